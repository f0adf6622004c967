/*
 * Loads controllers' views on demand, turns window changes into appearance callbacks and swaps the
 * children of the two containers. A view points back to its controller, and notifyWindowChange
 * follows those pointers down the tree. Containers retain their children, which point back through
 * a raw parent_. A change of the stack or the selection ends in show(), which puts the current
 * child's view beneath the bar. Raw pointers and callbacks that capture a container must be
 * cleared before it goes.
 */
#include "platform/uikit/ui_view_controller.h"

#include <functional>

#include "platform/foundation/run_loop.h"

namespace ui {
namespace {
// A container's own view: it places the children whenever its size changes.
class LayoutView : public UIView {
  public:
    explicit LayoutView(std::function<void()> layout)
        : UIView(UIScreen::mainScreen()->applicationFrame()), layout_(std::move(layout)) {}
    void layoutSubviews() override {
        if (layout_) layout_();
    }
    std::function<void()> layout_;
};

// The view and its bar may outlive their container in a window that is still drawn: they must
// not call back into it.
void forget_container(UIView *view) {
    if (auto *layout = dynamic_cast<LayoutView *>(view)) layout->layout_ = nullptr;
}
}  // namespace

void notifyWindowChange(UIView &view, bool inWindow) {
    // Appearance callbacks may rearrange the tree, so the view is retained and its subviews are
    // walked in a copy.
    ns::Ref<UIView> keep(&view);
    if (view.controller_) view.controller_->appear(inWindow);
    std::vector<ns::Ref<UIView>> subviews = view.subviews_;
    for (auto &sub : subviews) notifyWindowChange(*sub, inWindow);
}

// ---- UIViewController

UIViewController::~UIViewController() {
    // The view can outlive its controller in a superview; a back pointer that another controller
    // has taken over is left alone.
    if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
    if (navigation_item_) navigation_item_->onChange = nullptr;
}

UIView *UIViewController::view() {
    NS_ASSERT_MAIN_THREAD();
    if (!view_) {
        loadView();
        // An override of loadView may leave view_ empty; a plain view then stands in. An override
        // must call setView before it asks for view(), or the two would call each other without
        // end.
        if (!view_) setView(ns::make<UIView>(UIScreen::mainScreen()->applicationFrame()).get());
        viewDidLoad();
    }
    return view_.get();
}

// After a null view, the next call of view() loads afresh and runs viewDidLoad again.
void UIViewController::setView(UIView *view) {
    if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
    view_ = view;
    if (view_) view_->controller_ = this;
}

void UIViewController::loadView() {
    setView(ns::make<UIView>(UIScreen::mainScreen()->applicationFrame()).get());
}

void UIViewController::setTitle(const std::string &title) {
    title_ = title;
    if (navigation_item_) navigation_item_->setTitle(title);
    if (tab_bar_item_) tab_bar_item_->setTitle(title);
}

UITabBarItem *UIViewController::tabBarItem() {
    if (!tab_bar_item_) tab_bar_item_ = ns::make<UITabBarItem>(title_, nullptr, 0);
    return tab_bar_item_.get();
}

UINavigationItem *UIViewController::navigationItem() {
    if (!navigation_item_) navigation_item_ = ns::make<UINavigationItem>(title_);
    return navigation_item_.get();
}

UINavigationController *UIViewController::navigationController() const {
    // The search starts at the parent, so a navigation controller doesn't find itself, and it
    // passes through a tab bar controller in between.
    for (UIViewController *c = parent_; c; c = c->parent_)
        if (auto *nav = dynamic_cast<UINavigationController *>(c)) return nav;
    return nullptr;
}

UITabBarController *UIViewController::tabBarController() const {
    for (UIViewController *c = parent_; c; c = c->parent_)
        if (auto *tabs = dynamic_cast<UITabBarController *>(c)) return tabs;
    return nullptr;
}

UIResponder *UIViewController::nextResponder() const {
    // Reads view_ rather than view(), so walking the responder chain doesn't load a view.
    return view_ ? view_->superview() : nullptr;
}

void UIViewController::appear(bool on) {
    if (appeared_ == on) return;
    // Set before the callbacks, so a nested call with the same state returns at once.
    appeared_ = on;
    ns::Ref<UIViewController> keep(this);
    if (on) {
        viewWillAppear(false);
        viewDidAppear(false);
    } else {
        viewWillDisappear(false);
        viewDidDisappear(false);
    }
}

void UIViewController::presentModalViewController_animated(UIViewController *controller, bool) {
    NS_ASSERT_MAIN_THREAD();
    if (!controller || modal_) return;
    UIWindow *window = view()->window();
    if (!window) window = UIWindow::keyWindow();
    if (!window) return;
    // Recorded only once a window is found; without one modal_ stays empty and a later call can
    // still present.
    modal_ = controller;
    controller->presenter_ = this;
    controller->view()->setFrame(UIScreen::mainScreen()->applicationFrame());
    window->addSubview(controller->view());
}

void UIViewController::dismissModalViewControllerAnimated(bool animated) {
    NS_ASSERT_MAIN_THREAD();
    // Say A presented a navigation controller N that holds B. Asked of B, the loop finds no
    // presenter_ on B, then finds A on N, and A dismisses N.
    if (!modal_) {
        // The presented controller (or one inside it) asks its presenter.
        for (UIViewController *c = this; c; c = c->parent_) {
            if (c->presenter_) {
                c->presenter_->dismissModalViewControllerAnimated(animated);
                return;
            }
        }
        return;
    }
    // Keeps the controller alive past the clearing of modal_, which may be the last other
    // reference to it.
    ns::Ref<UIViewController> leaving = modal_;
    leaving->view()->removeFromSuperview();
    leaving->presenter_ = nullptr;
    modal_ = nullptr;
}

// ---- UINavigationController

UINavigationController::UINavigationController(UIViewController *root) {
    if (root) {
        stack_.push_back(root);
        root->parent_ = this;
    }
}

UINavigationController::~UINavigationController() {
    forget_container(view_.get());
    if (bar_) bar_->onBack = nullptr;
    for (auto &c : stack_)
        if (c->parent_ == this) c->parent_ = nullptr;
}

void UINavigationController::loadView() {
    setView(ns::make<LayoutView>([this] { layout(); }).get());
    bar_ = ns::make<UINavigationBar>(cg::CGRectMake(0, 0, 320, UINavigationBar::kHeight));
    bar_->onBack = [this] { popViewControllerAnimated(true); };
    view_->addSubview(bar_.get());
    // Brings in the root or the controllers pushed before there was a view, when show() returned
    // early.
    show();
}

UIViewController *UINavigationController::visibleViewController() const {
    UIViewController *top = topViewController();
    return modalViewController() ? modalViewController() : top;
}

void UINavigationController::layout() {
    if (!bar_) return;
    std::vector<ns::Ref<UINavigationItem>> items;
    for (auto &c : stack_) items.push_back(c->navigationItem());
    // Clearing the whole stack first leaves the top item as the only one on the stack whose change
    // runs layout() again.
    for (auto &item : items) item->onChange = nullptr;
    if (!items.empty()) items.back()->onChange = [this] { layout(); };
    bar_->setItems(items);
    double width = view_->bounds().size.width, height = view_->bounds().size.height;
    double bar_height = bar_->preferredHeight();
    bar_->setFrame(cg::CGRectMake(0, 0, width, bar_height));
    bar_->setNeedsDisplay();
    // The child gets what the bar leaves: in a view of 320 by 460 with a bar 44 high, it starts at
    // 44 and is 416 high.
    if (shown_) shown_->setFrame(cg::CGRectMake(0, bar_height, width, height - bar_height));
}

void UINavigationController::show() {
    if (!view_) return;
    UIViewController *top = topViewController();
    UIView *next = top ? top->view() : nullptr;
    if (shown_.get() != next) {
        if (shown_) shown_->removeFromSuperview();
        shown_ = next;
        // Sized before it enters the window, so that its appearance sees its real frame.
        layout();
        if (next) view_->insertSubview_atIndex(next, 0);
    }
    // Also needed when the shown view stays the same, since the bar's items may have changed.
    layout();
}

void UINavigationController::pushViewController_animated(UIViewController *controller, bool) {
    NS_ASSERT_MAIN_THREAD();
    if (!controller) return;
    stack_.push_back(controller);
    // Set before show(), which may load the view, so that viewDidLoad already finds its
    // navigationController().
    controller->parent_ = this;
    show();
}

ns::Ref<UIViewController> UINavigationController::popViewControllerAnimated(bool) {
    NS_ASSERT_MAIN_THREAD();
    // The root can't be popped; the caller gets null instead.
    if (stack_.size() < 2) return nullptr;
    ns::Ref<UIViewController> top = stack_.back();
    stack_.pop_back();
    show();
    // Cleared after show(), so the controller can still reach its container while its view is
    // taken out.
    top->parent_ = nullptr;
    return top;
}

// Pops one at a time, so from a stack of three the middle controller is shown before the root.
void UINavigationController::popToRootViewControllerAnimated(bool animated) {
    while (stack_.size() > 1) popViewControllerAnimated(animated);
}

// ---- UITabBarController

UITabBarController::~UITabBarController() {
    forget_container(view_.get());
    if (bar_) bar_->onSelect = nullptr;
    for (auto &c : controllers_)
        if (c->parent_ == this) c->parent_ = nullptr;
}

void UITabBarController::loadView() {
    setView(ns::make<LayoutView>([this] { show(); }).get());
    bar_ = ns::make<UITabBar>();
    bar_->onSelect = [this](size_t index) { setSelectedIndex(index); };
    view_->addSubview(bar_.get());
    show();
}

void UITabBarController::setViewControllers(const std::vector<ns::Ref<UIViewController>> &controllers) {
    // The old children are released first, so that one found in both lists ends up with its parent
    // set.
    for (auto &c : controllers_)
        if (c->parent_ == this) c->parent_ = nullptr;
    controllers_ = controllers;
    for (auto &c : controllers_) c->parent_ = this;
    // The selection stays if it still fits: index 3 with a new list of two falls back to 0.
    if (selected_ >= controllers_.size()) selected_ = 0;
    show();
}

UIViewController *UITabBarController::selectedViewController() const {
    return selected_ < controllers_.size() ? controllers_[selected_].get() : nullptr;
}

void UITabBarController::setSelectedIndex(size_t index) {
    NS_ASSERT_MAIN_THREAD();
    if (index >= controllers_.size()) return;
    selected_ = index;
    show();
}

void UITabBarController::show() {
    if (!view_) return;
    std::vector<ns::Ref<UITabBarItem>> items;
    for (auto &c : controllers_) items.push_back(c->tabBarItem());
    bar_->setItems(items);
    bar_->setSelectedIndex(selected_);
    double width = view_->bounds().size.width, height = view_->bounds().size.height;
    bar_->setFrame(cg::CGRectMake(0, height - UITabBar::kHeight, width, UITabBar::kHeight));
    UIViewController *chosen = selectedViewController();
    UIView *next = chosen ? chosen->view() : nullptr;
    // Sized before it is inserted, so it enters the window with its final frame. With a bar 49
    // high in a view of 460, the child gets 411 and the bar starts there.
    if (next) next->setFrame(cg::CGRectMake(0, 0, width, height - UITabBar::kHeight));
    if (shown_.get() != next) {
        if (shown_) shown_->removeFromSuperview();
        shown_ = next;
        if (next) view_->insertSubview_atIndex(next, 0);
    }
}

}  // namespace ui

/*
 * Keeps the view tree with its geometry, coordinate conversion, hit testing, layout and responder
 * chain. A view's place is held as centre, bounds and transform; the frame is computed from these,
 * and points pass between views by way of window coordinates. A parent holds references to its
 * subviews while superview_ is a plain back pointer, so insertion, removal and destruction must
 * update both sides. Size changes mark needs_layout_, which layoutIfNeeded later clears from
 * parent to child. Visible changes go through changed(), which requests a composite only for a
 * window on display.
 */
#include "platform/uikit/ui_view.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_display.h"
#include "platform/uikit/ui_painter.h"
#include "platform/uikit/ui_view_controller.h"

namespace ui {

namespace {
// Holds no reference: the destructor clears it, or it would dangle once the responder is gone.
UIResponder *first_responder = nullptr;
double status_bar_height = 20;
}  // namespace

// The touch is stored in window coordinates, so a null view gets the stored point unconverted.
cg::CGPoint UITouch::locationInView(UIView *view) const {
    return view ? view->convertPoint_fromView(window_point_, nullptr) : window_point_;
}

cg::CGPoint UITouch::previousLocationInView(UIView *view) const {
    return view ? view->convertPoint_fromView(previous_point_, nullptr) : previous_point_;
}

// By default a touch climbs the responder chain until a class overrides the method or the chain
// ends; an override that does not call this stops it there.
void UIResponder::touchesBegan_withEvent(const UITouchSet &touches, UIEvent *event) {
    if (UIResponder *next = nextResponder()) next->touchesBegan_withEvent(touches, event);
}
void UIResponder::touchesMoved_withEvent(const UITouchSet &touches, UIEvent *event) {
    if (UIResponder *next = nextResponder()) next->touchesMoved_withEvent(touches, event);
}
void UIResponder::touchesEnded_withEvent(const UITouchSet &touches, UIEvent *event) {
    if (UIResponder *next = nextResponder()) next->touchesEnded_withEvent(touches, event);
}

UIResponder::~UIResponder() {
    if (first_responder == this) first_responder = nullptr;
}

// The current responder must agree to resign first; if it refuses, it keeps the role and this
// returns false. A responder that already has the role returns true without a second
// didBecomeFirstResponder.
bool UIResponder::becomeFirstResponder() {
    NS_ASSERT_MAIN_THREAD();
    if (first_responder == this) return true;
    if (!canBecomeFirstResponder()) return false;
    if (first_responder && !first_responder->resignFirstResponder()) return false;
    first_responder = this;
    didBecomeFirstResponder();
    return true;
}

bool UIResponder::resignFirstResponder() {
    NS_ASSERT_MAIN_THREAD();
    if (first_responder == this) {
        // Cleared before the callback, so isFirstResponder() is already false inside it.
        first_responder = nullptr;
        didResignFirstResponder();
    }
    return true;
}

bool UIResponder::isFirstResponder() const {
    return first_responder == this;
}

UIResponder *UIResponder::firstResponder() {
    return first_responder;
}

UIView::UIView(const cg::CGRect &frame) : layer_(ns::make<ca::CALayer>()) {
    NS_ASSERT_MAIN_THREAD();
    setFrame(frame);
}

UIView::~UIView() {
    // Subviews that someone else still references outlive this view and must not point back to it.
    for (auto &view : subviews_) view->superview_ = nullptr;
}

// The index counts positions after the view has left its old place: with A, B, C, inserting A at 2
// gives B, C, A. An index past the end appends.
void UIView::insertSubview_atIndex(UIView *view, size_t index) {
    NS_ASSERT_MAIN_THREAD();
    if (!view || view == this) return;
    // Removal may drop the last reference, so this one keeps the view alive until it is back in a
    // list.
    ns::Ref<UIView> keep(view);
    view->removeFromSuperview();
    view->superview_ = this;
    subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), keep);
    changed();
    // A view moved within one window gets two notices: false from the removal, then true here.
    if (window()) notifyWindowChange(*view, true);
}

void UIView::bringSubviewToFront(UIView *view) {
    NS_ASSERT_MAIN_THREAD();
    if (!view || view->superview_ != this) return;
    auto it = std::find_if(subviews_.begin(), subviews_.end(),
                           [view](const ns::Ref<UIView> &v) { return v.get() == view; });
    // The end of the list is the front. With A, B, C, D, bringing B forward gives A, C, D, B; the
    // others keep their order.
    std::rotate(it, it + 1, subviews_.end());
    changed();
}

void UIView::sendSubviewToBack(UIView *view) {
    NS_ASSERT_MAIN_THREAD();
    if (!view || view->superview_ != this) return;
    auto it = std::find_if(subviews_.begin(), subviews_.end(),
                           [view](const ns::Ref<UIView> &v) { return v.get() == view; });
    std::rotate(subviews_.begin(), it, it + 1);
    changed();
}

// A view counts as its own descendant; null gives false.
bool UIView::isDescendantOfView(const UIView *view) const {
    for (const UIView *v = this; v; v = v->superview_)
        if (v == view) return true;
    return false;
}

UIView *UIView::viewWithTag(int tag) {
    if (tag_ == tag) return this;
    for (auto &sub : subviews_)
        if (UIView *found = sub->viewWithTag(tag)) return found;
    return nullptr;
}

// A flexible subview takes the parent's whole change: when the parent goes from 320 to 480 wide, a
// 300 wide subview becomes 460. Its origin stays, and setFrame passes the change on to its own
// subviews. bounds_ must already hold the new size.
void UIView::resized(const cg::CGSize &old) {
    double dw = bounds_.size.width - old.width, dh = bounds_.size.height - old.height;
    for (auto &sub : subviews_) {
        unsigned mask = sub->autoresizing_;
        if (!(mask & (FlexibleWidth | FlexibleHeight))) continue;
        cg::CGRect f = sub->frame();
        if (mask & FlexibleWidth) f.size.width = std::max(0.0, f.size.width + dw);
        if (mask & FlexibleHeight) f.size.height = std::max(0.0, f.size.height + dh);
        sub->setFrame(f);
    }
}

void UIView::setNeedsLayout() {
    needs_layout_ = true;
    changed();
}

void layoutIfNeeded(UIView &view) {
    if (view.needs_layout_) {
        // Cleared first, so that a setNeedsLayout made during layoutSubviews survives for the next
        // pass.
        view.needs_layout_ = false;
        view.layoutSubviews();
    }
    // Layout may add or remove subviews: walk a copy.
    std::vector<ns::Ref<UIView>> subviews = view.subviews_;
    // Going down after the parent's own layout means subviews it has just resized are laid out in
    // this same pass.
    for (auto &sub : subviews) layoutIfNeeded(*sub);
}

void UIView::setAlpha(double alpha) {
    NS_ASSERT_MAIN_THREAD();
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    changed();
}

// Each step applies the view's own transform first, then its parent's. The walk stops below the
// window, whose own transform is left out.
cg::CGAffineTransform UIView::transformToWindow() const {
    cg::CGAffineTransform m = cg::CGAffineTransformIdentity;
    for (const UIView *v = this; v && !v->isWindow(); v = v->superview_)
        m = cg::CGAffineTransformConcat(m, v->transformToSuperview());
    return m;
}

// Goes up to window coordinates, then down through the inverse of the target's path; a null view
// means the window. The two views need a common root for the result to mean anything.
cg::CGPoint UIView::convertPoint_toView(const cg::CGPoint &point, const UIView *view) const {
    cg::CGPoint inWindow = cg::CGPointApplyAffineTransform(point, transformToWindow());
    if (!view) return inWindow;
    return cg::CGPointApplyAffineTransform(inWindow, cg::CGAffineTransformInvert(view->transformToWindow()));
}

cg::CGPoint UIView::convertPoint_fromView(const cg::CGPoint &point, const UIView *view) const {
    cg::CGPoint inWindow = view ? cg::CGPointApplyAffineTransform(point, view->transformToWindow()) : point;
    return cg::CGPointApplyAffineTransform(inWindow, cg::CGAffineTransformInvert(transformToWindow()));
}

bool UIView::pointInside(const cg::CGPoint &p) const {
    return rectContains(bounds_, p);
}

// Searches front to back and returns the deepest view hit. A view that fails its own test hides
// its whole subtree, so a subview sticking out of its parent's bounds gets no touches there.
UIView *UIView::hitTest(const cg::CGPoint &point) {
    if (hidden_ || !interactive_ || alpha_ < 0.01 || !pointInside(point)) return nullptr;
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        UIView *sub = it->get();
        cg::CGPoint local =
            cg::CGPointApplyAffineTransform(point, cg::CGAffineTransformInvert(sub->transformToSuperview()));
        if (UIView *hit = sub->hitTest(local)) return hit;
    }
    return this;
}

// A view with a controller passes events to it instead of straight to the superview.
UIResponder *UIView::nextResponder() const {
    if (controller_) return controller_;
    return superview_;
}

UIResponder *UIWindow::nextResponder() const {
    return UIApplication::sharedApplication();
}

cg::CGRect UIHardware::fullScreenApplicationContentRect() {
    return cg::CGRectMake(0, status_bar_height, 320, 480 - status_bar_height);
}

void UIHardware::_setStatusBarHeight(double height) {
    status_bar_height = height;
}

double UIHardware::statusBarHeight() {
    return status_bar_height;
}

UIScreen *UIScreen::mainScreen() {
    static UIScreen screen;
    return &screen;
}

cg::CGRect UIScreen::applicationFrame() const {
    return cg::CGRectMake(0, 20, 320, 460);
}

// Alpha only decides between no colour, at 0 or below, and a colour; its value is not kept.
// Channels are clamped and rounded, so 0.5 gives 127.5 and then 128.
std::optional<uint32_t> UIColor::colorWithRed_green_blue_alpha(double red, double green, double blue,
                                                               double alpha) {
    if (alpha <= 0) return std::nullopt;
    auto c = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return cg::rgb(c(red), c(green), c(blue));
}

cg::CGRect UIView::frame() const {
    if (cg::CGAffineTransformIsIdentity(transform_)) {
        return cg::CGRectMake(center_.x - bounds_.size.width / 2, center_.y - bounds_.size.height / 2,
                              bounds_.size.width, bounds_.size.height);
    }
    // Under a transform the frame is the box around the four moved corners: a 100 by 50 view
    // centred on (100, 100) and turned by 90 degrees has the frame (75, 50, 50, 100).
    cg::CGAffineTransform toSuper = transformToSuperview();
    double x0 = bounds_.origin.x, y0 = bounds_.origin.y;
    double x1 = x0 + bounds_.size.width, y1 = y0 + bounds_.size.height;
    cg::CGPoint corners[4] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
    for (const cg::CGPoint &corner : corners) {
        cg::CGPoint p = cg::CGPointApplyAffineTransform(corner, toSuper);
        minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
        miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
    }
    return cg::CGRectMake(minx, miny, maxx - minx, maxy - miny);
}

// Sets centre and size but leaves the bounds origin and the transform alone, so a scrolled view
// keeps its offset. A frame of (10, 20, 100, 50) gives the centre (60, 45), if fittedSize keeps
// the size.
void UIView::setFrame(const cg::CGRect &asked) {
    NS_ASSERT_MAIN_THREAD();
    cg::CGSize size = fittedSize(asked.size);
    center_ = {asked.origin.x + size.width / 2, asked.origin.y + size.height / 2};
    cg::CGSize old = bounds_.size;
    if (!(bounds_.size == size)) needs_layout_ = true;
    bounds_.size = size;
    changed();
    if (!(old == size)) resized(old);
}

// The centre stays, so a new size grows or shrinks the view around it.
void UIView::setBounds(const cg::CGRect &asked) {
    NS_ASSERT_MAIN_THREAD();
    cg::CGSize old = bounds_.size;
    bounds_ = asked;
    bounds_.size = fittedSize(asked.size);
    // Set even when only the origin moves, because a table scrolls by its bounds origin and must
    // then lay out again.
    needs_layout_ = true;
    changed();
    if (!(old == bounds_.size)) resized(old);
}

void UIView::setCenter(const cg::CGPoint &center) {
    NS_ASSERT_MAIN_THREAD();
    center_ = center;
    changed();
}

void UIView::setTransform(const cg::CGAffineTransform &transform) {
    NS_ASSERT_MAIN_THREAD();
    transform_ = transform;
    changed();
}

// Turns add up: 30 and then 60 give 90. The transform is rebuilt from the total, replacing one
// given to setTransform.
void UIView::setRotationBy(float degrees) {
    NS_ASSERT_MAIN_THREAD();
    rotation_degrees_ += degrees;
    transform_ = cg::rotationByDegrees(rotation_degrees_);
    changed();
}

// With bounds (0, 100, 320, 460) and centre (160, 250) the middle is (160, 330), so the point (0,
// 100) goes to (-160, -230) and lands at (0, 20): the scroll offset drops out.
cg::CGAffineTransform UIView::transformToSuperview() const {
    // Bounds centre to the origin, then the transform, then onto the centre in the superview.
    cg::CGPoint middle{bounds_.origin.x + bounds_.size.width / 2, bounds_.origin.y + bounds_.size.height / 2};
    cg::CGAffineTransform m = cg::CGAffineTransformMakeTranslation(-middle.x, -middle.y);
    m = cg::CGAffineTransformConcat(m, transform_);
    return cg::CGAffineTransformConcat(m, cg::CGAffineTransformMakeTranslation(center_.x, center_.y));
}

// Adding a view that is already a subview moves it to the front.
void UIView::addSubview(UIView *view) {
    NS_ASSERT_MAIN_THREAD();
    if (!view || view == this) return;
    ns::Ref<UIView> keep(view);
    view->removeFromSuperview();
    view->superview_ = this;
    subviews_.push_back(keep);
    changed();
    if (window()) notifyWindowChange(*view, true);
}

void UIView::removeFromSuperview() {
    NS_ASSERT_MAIN_THREAD();
    UIView *parent = superview_;
    if (!parent) return;
    // The erase below may drop the last outside reference, and this object is still used after it.
    ns::Ref<UIView> keep(this);
    // Asked before unlinking, since window() climbs through superview_.
    bool shown = window() != nullptr;
    superview_ = nullptr;
    auto &list = parent->subviews_;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](const ns::Ref<UIView> &v) { return v.get() == this; }),
               list.end());
    // Called on the parent because this view no longer leads to a window.
    parent->changed();
    if (shown) notifyWindowChange(*this, false);
}

UIWindow *UIView::window() const {
    const UIView *view = this;
    while (view->superview_) view = view->superview_;
    return view->isWindow() ? static_cast<UIWindow *>(const_cast<UIView *>(view)) : nullptr;
}

void UIView::setNeedsDisplay() {
    NS_ASSERT_MAIN_THREAD();
    changed();
}

void UIView::setBackgroundColor(std::optional<uint32_t> rgb) {
    NS_ASSERT_MAIN_THREAD();
    background_ = rgb;
    changed();
}

void UIView::setHidden(bool hidden) {
    NS_ASSERT_MAIN_THREAD();
    hidden_ = hidden;
    changed();
}

void UIView::setClipsToBounds(bool clips) {
    NS_ASSERT_MAIN_THREAD();
    clips_ = clips;
    changed();
}

// Views outside a window, or in one that is neither key nor external, cause no composite.
void UIView::changed() {
    UIWindow *shown = window();
    if (shown && (shown == UIWindow::keyWindow() || shown == Display::shared().externalWindow()))
        Display::shared().setNeedsComposite();
}

void UIWindow::makeKeyAndVisible() {
    NS_ASSERT_MAIN_THREAD();
    Display::shared().setKeyWindow(this);
}

UIWindow *UIWindow::keyWindow() {
    return Display::shared().keyWindow();
}

}  // namespace ui

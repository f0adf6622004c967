#pragma once
// View controllers: a lazily loaded view with appearance callbacks, modal presentation, and
// the two containers, the navigation controller (a stack under a navigation bar) and the tab
// bar controller. A controller appears when its view enters a window and disappears when it
// leaves, so containers only swap views.

#include <string>
#include <vector>

#include "platform/uikit/ui_bars.h"
#include "platform/uikit/ui_view.h"

namespace ui {

class UINavigationController;
class UITabBarController;

enum class UIInterfaceOrientation {
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 4,
    LandscapeRight = 3
};

class UIViewController : public UIResponder {
  public:
    UIViewController() = default;
    // initWithNibName:bundle: with no nib is init.

    // Asking for the view loads it (loadView, then viewDidLoad) the first time.
    UIView *view();
    void setView(UIView *view);
    bool isViewLoaded() const { return view_ != nullptr; }
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool) {}
    virtual void viewDidAppear(bool) {}
    virtual void viewWillDisappear(bool) {}
    virtual void viewDidDisappear(bool) {}
    virtual bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) {
        return o == UIInterfaceOrientation::Portrait;
    }
    virtual void didReceiveMemoryWarning() {}

    const std::string &title() const { return title_; }
    void setTitle(const std::string &title);
    UITabBarItem *tabBarItem();
    void setTabBarItem(UITabBarItem *item) { tab_bar_item_ = item; }
    UINavigationItem *navigationItem();

    UINavigationController *navigationController() const;
    UITabBarController *tabBarController() const;
    UIViewController *parentViewController() const { return parent_; }
    UIViewController *modalViewController() const { return modal_.get(); }

    // Shows the controller's view over the whole screen; this controller retains it until
    // it is dismissed.
    void presentModalViewController_animated(UIViewController *controller, bool animated);
    // Sent to the presenter or to the presented controller itself.
    void dismissModalViewControllerAnimated(bool animated);

    UIResponder *nextResponder() const override;
    bool isAppeared() const { return appeared_; }

  protected:
    ~UIViewController() override;

  private:
    friend class UIView;
    friend class UINavigationController;
    friend class UITabBarController;
    friend void notifyWindowChange(UIView &view, bool inWindow);
    void appear(bool on);

    ns::Ref<UIView> view_;
    std::string title_;
    ns::Ref<UITabBarItem> tab_bar_item_;
    ns::Ref<UINavigationItem> navigation_item_;
    UIViewController *parent_ = nullptr;     // a container that holds us
    UIViewController *presenter_ = nullptr;  // who presented us modally
    ns::Ref<UIViewController> modal_;
    bool appeared_ = false;
};

class UINavigationController : public UIViewController {
  public:
    explicit UINavigationController(UIViewController *root);
    void pushViewController_animated(UIViewController *controller, bool animated);
    ns::Ref<UIViewController> popViewControllerAnimated(bool animated);
    void popToRootViewControllerAnimated(bool animated);
    UIViewController *topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
    UIViewController *visibleViewController() const;
    const std::vector<ns::Ref<UIViewController>> &viewControllers() const { return stack_; }
    UINavigationBar *navigationBar() {
        view();
        return bar_.get();
    }
    void loadView() override;

  protected:
    ~UINavigationController() override;

  private:
    void show();
    void layout();
    std::vector<ns::Ref<UIViewController>> stack_;
    ns::Ref<UINavigationBar> bar_;
    ns::Ref<UIView> shown_;
};

class UITabBarController : public UIViewController {
  public:
    UITabBarController() = default;
    void setViewControllers(const std::vector<ns::Ref<UIViewController>> &controllers);
    void setViewControllers_animated(const std::vector<ns::Ref<UIViewController>> &c, bool) {
        setViewControllers(c);
    }
    const std::vector<ns::Ref<UIViewController>> &viewControllers() const { return controllers_; }
    size_t selectedIndex() const { return selected_; }
    void setSelectedIndex(size_t index);
    UIViewController *selectedViewController() const;
    UITabBar *tabBar() {
        view();
        return bar_.get();
    }
    void loadView() override;

  protected:
    ~UITabBarController() override;

  private:
    void show();
    std::vector<ns::Ref<UIViewController>> controllers_;
    ns::Ref<UITabBar> bar_;
    ns::Ref<UIView> shown_;
    size_t selected_ = 0;
};

}  // namespace ui

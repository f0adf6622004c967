#pragma once
// Alert views and action sheets: modal boxes over the window with a dimmed screen behind.
// A shown alert or sheet is kept alive by the window until it is dismissed, however the
// caller dropped it. Alert buttons: cancel first (index 0), then the others; sheet buttons:
// destructive first, then the others, then cancel.

#include <string>
#include <vector>

#include "platform/uikit/ui_controls.h"

namespace ui {

class UIAlertView;
class UIActionSheet;

class UIAlertViewDelegate {
  public:
    virtual ~UIAlertViewDelegate() = default;
    virtual void alertView_clickedButtonAtIndex(UIAlertView *, int) {}
};

class UIActionSheetDelegate {
  public:
    virtual ~UIActionSheetDelegate() = default;
    virtual void actionSheet_clickedButtonAtIndex(UIActionSheet *, int) {}
};

// What alerts and sheets share: a box of texts and buttons over a dimmed window.
class UIModalBox : public UIView {
  public:
    int numberOfButtons() const { return static_cast<int>(titles_.size()); }
    std::string buttonTitleAtIndex(int index) const;
    bool isVisible() const { return visible_; }
    // Taps the button as a finger would (what the simulator does).
    void tapButtonAtIndex(int index);
    void buttonTapped(ns::Object *sender);
    // The topmost alert or sheet on screen, if any.
    static UIModalBox *topmost();
    const std::string &title() const { return title_; }
    virtual bool isSheet() const = 0;

  protected:
    UIModalBox() = default;
    ~UIModalBox() override;
    void present(UIWindow *window);
    void dismiss();
    void build();
    virtual void clicked(int index) = 0;
    // The old alert sheet stays up until its delegate dismisses it.
    virtual bool dismissesOnTap() const { return true; }

    std::string title_, message_;
    std::vector<std::string> titles_;
    int cancel_index_ = -1, destructive_index_ = -1;
    bool visible_ = false;
    std::vector<ns::Ref<UIButton>> buttons_;
    ns::Ref<UIView> dimmer_;
};

class UIAlertView : public UIModalBox {
  public:
    UIAlertView(const std::string &title, const std::string &message, UIAlertViewDelegate *delegate,
                const std::string &cancelButtonTitle, const std::vector<std::string> &otherButtonTitles);
    void show();
    void dismissWithClickedButtonIndex_animated(int index, bool animated);
    void setTitle(const std::string &title);
    void setMessage(const std::string &message);
    const std::string &message() const { return message_; }
    int cancelButtonIndex() const { return cancel_index_; }
    void setDelegate(UIAlertViewDelegate *delegate) { delegate_ = delegate; }
    bool isSheet() const override { return false; }
    void draw(Painter &painter) override;

  private:
    void clicked(int index) override;
    UIAlertViewDelegate *delegate_;
};

class UIActionSheet : public UIModalBox {
  public:
    UIActionSheet(const std::string &title, UIActionSheetDelegate *delegate,
                  const std::string &cancelButtonTitle, const std::string &destructiveButtonTitle,
                  const std::vector<std::string> &otherButtonTitles);
    void showInView(UIView *view);
    void dismissWithClickedButtonIndex_animated(int index, bool animated);
    int cancelButtonIndex() const { return cancel_index_; }
    int destructiveButtonIndex() const { return destructive_index_; }
    bool isSheet() const override { return true; }
    void draw(Painter &painter) override;

  private:
    void clicked(int index) override;
    UIActionSheetDelegate *delegate_;
};

}  // namespace ui

#pragma once
// Bars and their items: toolbars with bar button items, the navigation bar that shows a
// navigation item (title, prompt, left, right and back buttons) and the tab bar.

#include <functional>
#include <string>
#include <vector>

#include "platform/uikit/ui_controls.h"

namespace ui {

enum class UIBarButtonSystemItem { Done, Cancel, Add, FlexibleSpace, FixedSpace, Bookmarks, Refresh, Stop };
enum class UIBarButtonItemStyle { Plain, Bordered, Done };

class UIBarButtonItem : public ns::Object {
  public:
    UIBarButtonItem(const std::string &title, UIBarButtonItemStyle style, ns::Object *target,
                    const ns::Sel &action);
    UIBarButtonItem(UIImage *image, UIBarButtonItemStyle style, ns::Object *target, const ns::Sel &action);
    UIBarButtonItem(UIBarButtonSystemItem item, ns::Object *target, const ns::Sel &action);

    const std::string &title() const { return title_; }
    UIImage *image() const { return image_.get(); }
    bool isSystem() const { return system_; }
    UIBarButtonSystemItem systemItem() const { return system_item_; }
    double width() const { return width_; }
    void setWidth(double width) { width_ = width; }
    ns::Object *target() const { return target_; }
    // Sends the action to the target with the item as sender.
    void activate();
    // The text the item shows ("" for spaces).
    std::string displayTitle() const;
    bool isSpace() const;
    // Items the platform shows as a small picture rather than a word.
    bool isIcon() const { return system_ && system_item_ == UIBarButtonSystemItem::Bookmarks; }

  private:
    std::string title_;
    ns::Ref<UIImage> image_;
    UIBarButtonItemStyle style_ = UIBarButtonItemStyle::Plain;
    bool system_ = false;
    UIBarButtonSystemItem system_item_ = UIBarButtonSystemItem::Done;
    ns::Object *target_;
    ns::Sel action_;
    double width_ = 0;
};

// A button that stands for a bar item on a bar.
class UIBarItemButton : public UIButton {
  public:
    UIBarItemButton(UIBarButtonItem *item, bool bordered);
    UIBarButtonItem *item() const { return item_.get(); }
    void tapped(ns::Object *);
    void draw(Painter &painter) override;

  private:
    ns::Ref<UIBarButtonItem> item_;
};

enum class UIBarStyle { Default = 0, Black = 1, BlackTranslucent = 2 };

class UIToolbar : public UIView {
  public:
    explicit UIToolbar(const cg::CGRect &frame = {});
    const std::vector<ns::Ref<UIBarButtonItem>> &items() const { return items_; }
    void setItems(const std::vector<ns::Ref<UIBarButtonItem>> &items);
    void setItems_animated(const std::vector<ns::Ref<UIBarButtonItem>> &items, bool) { setItems(items); }
    void setBarStyle(UIBarStyle style);
    UIBarStyle barStyle() const { return style_; }
    void setTintColor(std::optional<uint32_t> tint);
    void layoutSubviews() override;
    void draw(Painter &painter) override;

  private:
    std::vector<ns::Ref<UIBarButtonItem>> items_;
    std::vector<ns::Ref<UIBarItemButton>> buttons_;
    UIBarStyle style_ = UIBarStyle::Default;
    std::optional<uint32_t> tint_;
};

class UINavigationItem : public ns::Object {
  public:
    explicit UINavigationItem(const std::string &title = "") : title_(title) {}
    const std::string &title() const { return title_; }
    void setTitle(const std::string &title);
    const std::string &prompt() const { return prompt_; }
    void setPrompt(const std::string &prompt);
    UIBarButtonItem *leftBarButtonItem() const { return left_.get(); }
    void setLeftBarButtonItem(UIBarButtonItem *item);
    UIBarButtonItem *rightBarButtonItem() const { return right_.get(); }
    void setRightBarButtonItem(UIBarButtonItem *item);
    void setHidesBackButton(bool hides) { hides_back_ = hides; }
    bool hidesBackButton() const { return hides_back_; }
    // Told when anything shown changes (the bar redraws).
    std::function<void()> onChange;

  private:
    void changed();
    std::string title_, prompt_;
    ns::Ref<UIBarButtonItem> left_, right_;
    bool hides_back_ = false;
};

class UINavigationBar;
class UINavigationBarDelegate {
  public:
    virtual ~UINavigationBarDelegate() = default;
    // The older bar's buttons: 0 the right one, 1 the left one.
    virtual void navigationBar_buttonClicked(UINavigationBar *, int) {}
};

class UINavigationBar : public UIView {
  public:
    static constexpr double kHeight = 44, kPromptHeight = 30;
    explicit UINavigationBar(const cg::CGRect &frame = {});
    void setBarStyle(UIBarStyle style);
    // The items from the root to the top; the top one is shown, the one below names the back button.
    void setItems(const std::vector<ns::Ref<UINavigationItem>> &items);
    UINavigationItem *topItem() const { return items_.empty() ? nullptr : items_.back().get(); }
    // The height the bar needs for its top item.
    double preferredHeight() const;
    // Sent when the back button is tapped.
    std::function<void()> onBack;
    // The older interface: items pushed one by one, and two titled buttons told to a delegate.
    void pushNavigationItem(UINavigationItem *item);
    void showButtonsWithLeftTitle_rightTitle_leftBack(const std::string &left, const std::string &right,
                                                      bool leftBack);
    void setDelegate(UINavigationBarDelegate *delegate) { delegate_ = delegate; }
    void legacyTapped(ns::Object *sender);
    void layoutSubviews() override;
    void draw(Painter &painter) override;
    void backTapped(ns::Object *);
    // Where the top item's title is drawn, between the buttons, and the font it takes there.
    cg::CGRect titleFrame(UIFont *font = nullptr) const;

  private:
    std::vector<ns::Ref<UINavigationItem>> items_;
    ns::Ref<UIButton> back_;
    ns::Ref<UIBarItemButton> left_, right_;
    UIBarStyle style_ = UIBarStyle::Default;
    UINavigationBarDelegate *delegate_ = nullptr;
    std::string legacy_left_, legacy_right_;
    ns::Ref<UIButton> legacy_left_button_, legacy_right_button_;
};

class UITabBarItem : public ns::Object {
  public:
    UITabBarItem(const std::string &title, UIImage *image, int tag)
        : title_(title), image_(image), tag_(tag) {}
    const std::string &title() const { return title_; }
    void setTitle(const std::string &title) { title_ = title; }
    UIImage *image() const { return image_.get(); }
    void setImage(UIImage *image) { image_ = image; }
    int tag() const { return tag_; }

  private:
    std::string title_;
    ns::Ref<UIImage> image_;
    int tag_;
};

class UITabBar : public UIView {
  public:
    static constexpr double kHeight = 49;
    explicit UITabBar(const cg::CGRect &frame = {});
    void setItems(const std::vector<ns::Ref<UITabBarItem>> &items);
    const std::vector<ns::Ref<UITabBarItem>> &items() const { return items_; }
    void setSelectedIndex(size_t index);
    size_t selectedIndex() const { return selected_; }
    // The index of the item a tap chose.
    std::function<void(size_t)> onSelect;
    // The rectangle of item `index` in the bar.
    cg::CGRect itemRect(size_t index) const;
    void draw(Painter &painter) override;
    void touchesEnded_withEvent(const UITouchSet &touches, UIEvent *event) override;
    void touchesBegan_withEvent(const UITouchSet &, UIEvent *) override {}

  private:
    std::vector<ns::Ref<UITabBarItem>> items_;
    size_t selected_ = 0;
};

}  // namespace ui

/*
 * Splits the work between plain views, which just draw, and controls, which also turn touches into
 * actions. UIControl receives the touch callbacks and offers its subclasses tracking hooks; the
 * slider, the switch and the text field override those hooks and leave the target list to the base
 * class. Every concrete view here paints itself in draw from the fields its setters left behind.
 * Images are held by reference count, while targets and delegates are bare pointers that their
 * owners must keep alive. Setters written inline just store, so they belong before the first draw.
 */
#pragma once
// The controls the screens are built from: labels, buttons, sliders, the switch, text fields,
// image views and the activity indicator. A control sends its actions to targets, as
// selectors with the control as argument, for the events they asked for.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/quartz/canvas.h"
#include "platform/uikit/ui_font.h"
#include "platform/uikit/ui_view.h"

namespace ui {

// Each event is one bit, so a registration can cover several at once: UIControlEventTouchUpInside
// | UIControlEventValueChanged is 0x40 | 0x1000 = 0x1040. The gaps between the bits keep the
// platform's own numbering.
enum UIControlEvents : unsigned {
    UIControlEventTouchDown = 1u << 0,
    UIControlEventTouchUpInside = 1u << 6,
    UIControlEventValueChanged = 1u << 12,
    UIControlEventEditingDidEndOnExit = 1u << 19,
};

class UIControl : public UIView {
  public:
    using UIView::UIView;
    // The events argument is a mask of UIControlEvents. The target has to outlive its
    // registration: the list keeps a bare pointer, so an object that dies first must be removed
    // before the next send.
    void addTarget_action_forControlEvents(ns::Object *target, const ns::Sel &action, unsigned events);
    // Takes no selector, despite the name, so a caller cannot pick out one of several actions a
    // target has registered for the same events.
    void removeTarget_action_forControlEvents(ns::Object *target, unsigned events);
    void sendActionsForControlEvents(unsigned events);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);

    // A subclass normally leaves these three alone and overrides the tracking hooks below, which
    // get a point already in the control's own coordinates.
    void touchesBegan_withEvent(const UITouchSet &touches, UIEvent *event) override;
    void touchesMoved_withEvent(const UITouchSet &touches, UIEvent *event) override;
    void touchesEnded_withEvent(const UITouchSet &touches, UIEvent *event) override;

  protected:
    // Tracking hooks, in the control's bounds.
    virtual void beginTracking(cg::CGPoint) {}
    virtual void continueTracking(cg::CGPoint) {}
    // The one hook with a body of its own in the base class, so an override replaces that
    // behaviour unless it calls it. The flag tells whether the finger lifted within the control.
    virtual void endTracking(cg::CGPoint point, bool inside);

  private:
    struct Action {
        ns::Object *target;  // not retained, as on the platform
        ns::Sel action;
        // A mask, not a single event: test it with & against the events being sent.
        unsigned events;
    };
    std::vector<Action> actions_;
    bool highlighted_ = false;
    bool enabled_ = true;
};

// Neither the bitmap nor the name has a setter, so several views can share one image without its
// pixels changing under them.
class UIImage : public ns::Object {
  public:
    // The bundle's PNG of that name, loaded once and kept; null when there is none.
    static ns::Ref<UIImage> imageNamed(const std::string &name);
    static ns::Ref<UIImage> imageWithBitmap(cg::Bitmap bitmap);
    const cg::Bitmap &bitmap() const { return bitmap_; }
    // One point per pixel, with no scale factor: a bitmap of 320 by 480 has the size 320.0 by
    // 480.0.
    cg::CGSize size() const {
        return {static_cast<double>(bitmap_.width), static_cast<double>(bitmap_.height)};
    }
    const std::string &name() const { return name_; }

    explicit UIImage(cg::Bitmap bitmap, std::string name = "")
        : bitmap_(std::move(bitmap)), name_(std::move(name)) {}

  private:
    cg::Bitmap bitmap_;
    std::string name_;
};

class UIImageView : public UIView {
  public:
    explicit UIImageView(UIImage *image = nullptr);
    // With interaction off, a touch on the picture is left to the views around it; turn it on
    // again for an image view that must react itself.
    UIImageView(const cg::CGRect &frame) : UIView(frame) { setUserInteractionEnabled(false); }
    UIImage *image() const { return image_.get(); }
    void setImage(UIImage *image);
    void draw(Painter &painter) override;

  private:
    // Keeps the picture alive while the view shows it. The getter hands out a borrowed pointer, so
    // a caller that needs the image after the next setImage must hold a reference of its own.
    ns::Ref<UIImage> image_;
};

class UILabel : public UIView {
  public:
    explicit UILabel(const cg::CGRect &frame = {});
    const std::string &text() const { return text_; }
    void setText(const std::string &text);
    UIFont font() const { return font_; }
    void setFont(const UIFont &font);
    uint32_t textColor() const { return text_colour_; }
    void setTextColor(uint32_t rgb);
    // While highlighted (its table cell selected) the text takes this colour, when there is one.
    std::optional<uint32_t> highlightedTextColor() const { return highlighted_colour_; }
    void setHighlightedTextColor(std::optional<uint32_t> rgb);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    UITextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(UITextAlignment alignment);
    UILineBreakMode lineBreakMode() const { return line_break_; }
    void setLineBreakMode(UILineBreakMode mode);
    int numberOfLines() const { return lines_; }
    void setNumberOfLines(int lines);
    bool adjustsFontSizeToFitWidth() const { return shrink_; }
    void setAdjustsFontSizeToFitWidth(bool shrink);
    // Stores the floor without asking for a redraw, so set it while configuring the label.
    void setMinimumFontSize(double size) { minimum_size_ = size; }
    // The font size the text is drawn at, after shrinking to fit.
    double drawnFontSize() const;
    void draw(Painter &painter) override;

  private:
    std::string text_;
    UIFont font_ = UIFont::systemFontOfSize(17);
    uint32_t text_colour_ = 0x000000;
    // Optional because no number could stand for "none": 0x000000 is black, a valid colour.
    std::optional<uint32_t> highlighted_colour_;
    bool highlighted_ = false;
    UITextAlignment alignment_ = UITextAlignment::Left;
    UILineBreakMode line_break_ = UILineBreakMode::TailTruncation;
    int lines_ = 1;
    bool shrink_ = false;
    double minimum_size_ = 8;
};

// The private label class: a UILabel under another name.
class UITextLabel : public UILabel {
  public:
    using UILabel::UILabel;
};

enum class UIButtonType { Custom, RoundedRect };

// The type is fixed at construction and has no setter; a different look needs a new button.
class UIButton : public UIControl {
  public:
    static ns::Ref<UIButton> buttonWithType(UIButtonType type);
    explicit UIButton(const cg::CGRect &frame = {}, UIButtonType type = UIButtonType::Custom);

    void setTitle(const std::string &title);  // setTitle:forState: for the normal state
    const std::string &title() const { return title_; }
    void setTitleColor(uint32_t rgb) { title_colour_ = rgb; }
    void setImage(UIImage *image);  // setImage:forState: normal
    void setBackgroundImage(UIImage *image);
    UIImage *image() const { return image_.get(); }
    UIImage *backgroundImage() const { return background_image_.get(); }
    UIFont font() const { return font_; }
    void setFont(const UIFont &font) { font_ = font; }
    void draw(Painter &painter) override;

  private:
    UIButtonType type_;
    std::string title_;
    // Has no initialiser here, as type_ has none, so any constructor must set both before they are
    // read.
    uint32_t title_colour_;
    // Either may be null, and then its getter returns null.
    ns::Ref<UIImage> image_, background_image_;
    UIFont font_ = UIFont::boldSystemFontOfSize(15);
};

class UISlider : public UIControl {
  public:
    explicit UISlider(const cg::CGRect &frame = {});
    float value() const { return value_; }
    void setValue(float value);
    float minimumValue() const { return minimum_; }
    float maximumValue() const { return maximum_; }
    // Stores the limit and leaves value_ as it is: with value_ at 0.5, setMinimumValue(1) still
    // leaves value() at 0.5. Set both limits first and the value after them.
    void setMinimumValue(float value) { minimum_ = value; }
    void setMaximumValue(float value) { maximum_ = value; }
    // Off: value-changed is sent once, when the finger lifts.
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool continuous) { continuous_ = continuous; }
    void draw(Painter &painter) override;

  protected:
    void beginTracking(cg::CGPoint point) override;
    void continueTracking(cg::CGPoint point) override;
    void endTracking(cg::CGPoint point, bool inside) override;

  private:
    // Takes the point in the slider's bounds, the same coordinates the three hooks above receive.
    void track(cg::CGPoint point);
    float value_ = 0, minimum_ = 0, maximum_ = 1;
    bool continuous_ = true;
};

// The private switch: a value 0 or 1 as a float, flipped by a tap. The value is read by the
// player thread, so it is atomic.
class _UISwitchSlider : public UIControl {
  public:
    explicit _UISwitchSlider(const cg::CGRect &frame = {});
    // Relaxed order is enough for a number that stands alone: the reader gets a whole float,
    // perhaps slightly old. It does not make other writes visible, so do not use it to signal that
    // further data is ready.
    float value() const { return value_.load(std::memory_order_relaxed); }
    void setValue(float value);
    // The flag is ignored; the switch jumps straight to its new value.
    void setValue_animated(float value, bool) { setValue(value); }
    void draw(Painter &painter) override;
    // The phone's switch is always this size, whatever frame it is given.
    static constexpr double width = 94, height = 27;

  protected:
    // The only hook the switch overrides, so a drag across it has no effect before the finger
    // lifts.
    void endTracking(cg::CGPoint point, bool inside) override;
    // Ignores the proposed size: 200 by 40 still gives 94 by 27.
    cg::CGSize fittedSize(const cg::CGSize &) const override { return {width, height}; }

  private:
    std::atomic<float> value_{0};
};
using UISwitch = _UISwitchSlider;

// Declared ahead because the delegate's method names the field before its class is defined.
class UITextField;
class UITextFieldDelegate {
  public:
    virtual ~UITextFieldDelegate() = default;
    // True: the field may end editing on Return.
    virtual bool textFieldShouldReturn(UITextField *) { return true; }
};

enum class UITextBorderStyle { None, Line, Bezel, RoundedRect };
enum class UIKeyboardType { Default, URL };
enum class UIReturnKeyType { Default, Done, Go };

// One line of text: control characters typed or set are dropped.
class UITextField : public UIControl {
  public:
    explicit UITextField(const cg::CGRect &frame = {});
    const std::string &text() const { return text_; }
    void setText(const std::string &text);
    const std::string &placeholder() const { return placeholder_; }
    void setPlaceholder(const std::string &text);
    // This setter and the ones after it, down to the delegate's, store without a redraw; on a
    // field already on screen, follow them with setNeedsDisplay.
    void setFont(const UIFont &font) { font_ = font; }
    void setBorderStyle(UITextBorderStyle style) { border_ = style; }
    void setKeyboardType(UIKeyboardType type) { keyboard_ = type; }
    void setAutocapitalizationType(int type) { autocapitalization_ = type; }
    void setReturnKeyType(UIReturnKeyType type) { return_key_ = type; }
    void setTextAlignment(UITextAlignment alignment) { alignment_ = alignment; }
    void setTextColor(uint32_t rgb) { colour_ = rgb; }
    UITextFieldDelegate *delegate() const { return delegate_; }
    // Not retained: a delegate that goes away before the field must first be replaced or set to
    // null.
    void setDelegate(UITextFieldDelegate *delegate) { delegate_ = delegate; }

    bool canBecomeFirstResponder() const override { return true; }
    void insertText(const std::string &text) override;
    void deleteBackward() override;
    void returnKeyPressed() override;
    void draw(Painter &painter) override;

  protected:
    void endTracking(cg::CGPoint point, bool inside) override;
    // Gaining or losing the focus changes none of the field's own members, so the redraw has to be
    // requested here and below.
    void didBecomeFirstResponder() override { setNeedsDisplay(); }
    void didResignFirstResponder() override { setNeedsDisplay(); }

  private:
    std::string text_, placeholder_;
    UIFont font_ = UIFont::systemFontOfSize(17);
    UITextBorderStyle border_ = UITextBorderStyle::None;
    UIKeyboardType keyboard_ = UIKeyboardType::Default;
    UIReturnKeyType return_key_ = UIReturnKeyType::Default;
    UITextAlignment alignment_ = UITextAlignment::Left;
    uint32_t colour_ = 0x000000;
    int autocapitalization_ = 1;
    UITextFieldDelegate *delegate_ = nullptr;
};

enum class UIActivityIndicatorViewStyle { WhiteLarge, White, Gray };

class UIActivityIndicatorView : public UIView {
  public:
    explicit UIActivityIndicatorView(const cg::CGRect &frame = {}, UIActivityIndicatorViewStyle style =
                                                                       UIActivityIndicatorViewStyle::White);
    void setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle style) { style_ = style; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    void setHidesWhenStopped(bool hides);
    bool hidesWhenStopped() const { return hides_; }
    void draw(Painter &painter) override;

  protected:
    // Protected, so outside code can neither delete an indicator nor put one on the stack; it goes
    // away through its reference count.
    ~UIActivityIndicatorView() override;

  private:
    UIActivityIndicatorViewStyle style_;
    bool animating_ = false, hides_ = true;
    int step_ = 0;
    uint64_t timer_ = 0;
};

}  // namespace ui

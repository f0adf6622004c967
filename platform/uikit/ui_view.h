#pragma once
// UIResponder, UIView and UIWindow: a tree of rectangles, each with a centre in its superview,
// its own bounds and an affine transform, drawn by the compositor into the screen's canvas.
// Touches go to the deepest view under the finger and travel up the responder chain (view,
// its controller, superview, ..., window, application) until a responder takes them. Views are
// main-thread objects.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/foundation/ns_object.h"
#include "platform/quartz/ca_layer.h"
#include "platform/quartz/cg_geometry.h"

namespace ui {

class UIWindow;
class UIView;
class UIViewController;
class Painter;
enum class TouchPhase { Began, Moved, Ended };

class UITouch : public ns::Object {
  public:
    UIView *view() const { return view_.get(); }
    TouchPhase phase() const { return phase_; }
    int tapCount() const { return 1; }
    // The touch's point in the view's bounds; null: in the window.
    cg::CGPoint locationInView(UIView *view) const;
    cg::CGPoint previousLocationInView(UIView *view) const;

  private:
    friend class TouchRouter;
    ns::Ref<UIView> view_;
    TouchPhase phase_ = TouchPhase::Began;
    cg::CGPoint window_point_, previous_point_;
};

// The set of touches of an event (always one: the platform is driven by one finger here).
struct UITouchSet {
    std::vector<ns::Ref<UITouch>> touches;
    UITouch *anyObject() const { return touches.empty() ? nullptr : touches.front().get(); }
    size_t count() const { return touches.size(); }
};

class UIEvent : public ns::Object {
  public:
    const UITouchSet &allTouches() const { return touches_; }

  private:
    friend class TouchRouter;
    UITouchSet touches_;
};

class UIResponder : public ns::Object {
  public:
    virtual UIResponder *nextResponder() const { return nullptr; }
    // Unhandled touches go to the next responder.
    virtual void touchesBegan_withEvent(const UITouchSet &touches, UIEvent *event);
    virtual void touchesMoved_withEvent(const UITouchSet &touches, UIEvent *event);
    virtual void touchesEnded_withEvent(const UITouchSet &touches, UIEvent *event);

    // One first responder at a time receives the keyboard's text.
    virtual bool canBecomeFirstResponder() const { return false; }
    bool becomeFirstResponder();
    bool resignFirstResponder();
    bool isFirstResponder() const;
    static UIResponder *firstResponder();
    // Keyboard input for the first responder.
    virtual void insertText(const std::string &) {}
    virtual void deleteBackward() {}
    virtual void returnKeyPressed() {}

  protected:
    ~UIResponder() override;
    virtual void didResignFirstResponder() {}
    virtual void didBecomeFirstResponder() {}
};

enum class UIViewContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Redraw, Center };

class UIView : public UIResponder {
  public:
    explicit UIView(const cg::CGRect &frame = {});  // initWithFrame:

    // The frame is where the bounds land in the superview; with a transform other than the
    // identity it is the box around them.
    cg::CGRect frame() const;
    void setFrame(const cg::CGRect &frame);
    // Setting the bounds keeps the centre.
    cg::CGRect bounds() const { return bounds_; }
    void setBounds(const cg::CGRect &bounds);
    cg::CGPoint center() const { return center_; }
    void setCenter(const cg::CGPoint &center);
    cg::CGAffineTransform transform() const { return transform_; }
    void setTransform(const cg::CGAffineTransform &transform);
    // Adds degrees to the view's rotation; the transform becomes that rotation.
    void setRotationBy(float degrees);
    double rotation() const { return rotation_degrees_; }

    ca::CALayer *layer() const { return layer_.get(); }

    void addSubview(UIView *view);
    void insertSubview_atIndex(UIView *view, size_t index);
    void removeFromSuperview();
    void bringSubviewToFront(UIView *view);
    void sendSubviewToBack(UIView *view);
    const std::vector<ns::Ref<UIView>> &subviews() const { return subviews_; }
    UIView *superview() const { return superview_; }
    UIWindow *window() const;
    bool isDescendantOfView(const UIView *view) const;

    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // This view or the first of its descendants, depth first, with the tag.
    UIView *viewWithTag(int tag);

    void setNeedsDisplay();
    virtual void drawRect(const cg::CGRect &) {}
    // Draws the view's own content over its background; subviews are drawn after it.
    virtual void draw(Painter &) {}
    // Places subviews after a size change; called before each composite of a changed view.
    virtual void layoutSubviews() {}
    void setNeedsLayout();

    // 0x00RRGGBB, or none for a clear background.
    std::optional<uint32_t> backgroundColor() const { return background_; }
    void setBackgroundColor(std::optional<uint32_t> rgb);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    bool clipsToBounds() const { return clips_; }
    void setClipsToBounds(bool clips);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    bool isUserInteractionEnabled() const { return interactive_; }
    void setUserInteractionEnabled(bool enabled) { interactive_ = enabled; }
    // Which of the subview's size follows the superview's size changes.
    enum : unsigned { FlexibleWidth = 1u << 1, FlexibleHeight = 1u << 4 };
    unsigned autoresizingMask() const { return autoresizing_; }
    void setAutoresizingMask(unsigned mask) { autoresizing_ = mask; }
    UIViewContentMode contentMode() const { return content_mode_; }
    void setContentMode(UIViewContentMode mode) { content_mode_ = mode; }

    // Maps a point of the bounds into the superview's bounds.
    cg::CGAffineTransform transformToSuperview() const;
    // Maps a point of the bounds into the window's (or the topmost superview's) coordinates.
    cg::CGAffineTransform transformToWindow() const;
    cg::CGPoint convertPoint_toView(const cg::CGPoint &point, const UIView *view) const;
    cg::CGPoint convertPoint_fromView(const cg::CGPoint &point, const UIView *view) const;
    bool pointInside(const cg::CGPoint &point) const;
    // The deepest visible, interactive view containing the point (in this view's bounds).
    virtual UIView *hitTest(const cg::CGPoint &point);

    UIResponder *nextResponder() const override;
    // The controller whose view this is (it comes before the superview in the responder chain).
    UIViewController *viewController() const { return controller_; }

  protected:
    ~UIView() override;
    virtual bool isWindow() const { return false; }
    // The compositor asks for layout of changed views.
    void changed();
    // The size the view takes when given `asked`: a control of a fixed size answers its own,
    // kept at the frame's origin.
    virtual cg::CGSize fittedSize(const cg::CGSize &asked) const { return asked; }

  private:
    cg::CGPoint center_;
    cg::CGRect bounds_;
    cg::CGAffineTransform transform_;
    double rotation_degrees_ = 0;
    ns::Ref<ca::CALayer> layer_;
    std::vector<ns::Ref<UIView>> subviews_;
    UIView *superview_ = nullptr;  // the superview owns us
    UIViewController *controller_ = nullptr;
    std::optional<uint32_t> background_;
    bool hidden_ = false;
    bool clips_ = false;
    bool opaque_ = true;
    bool interactive_ = true;
    bool needs_layout_ = true;
    double alpha_ = 1.0;
    int tag_ = 0;
    unsigned autoresizing_ = 0;
    void resized(const cg::CGSize &old);
    UIViewContentMode content_mode_ = UIViewContentMode::ScaleToFill;

    friend class UIWindow;
    friend class UIViewController;
    friend void layoutIfNeeded(UIView &view);
    friend void notifyWindowChange(UIView &view, bool inWindow);
};

// Tells the controllers of the view and its descendants that they entered or left a window.
void notifyWindowChange(UIView &view, bool inWindow);

// Runs layoutSubviews on the view and its descendants that asked for it.
void layoutIfNeeded(UIView &view);

class UIWindow : public UIView {
  public:
    explicit UIWindow(const cg::CGRect &frame) : UIView(frame) {}
    // The key window is the one the screen shows.
    virtual void makeKeyAndVisible();
    static UIWindow *keyWindow();
    void orderFront() { makeKeyAndVisible(); }
    UIResponder *nextResponder() const override;

  protected:
    bool isWindow() const override { return true; }
};

// The private hardware class: the size of the phone's screen, 320 x 480.
struct UIHardware {
    static cg::CGSize mainScreenSize() { return {320, 480}; }
    static cg::CGRect fullScreenApplicationContentRect();
    static void _setStatusBarHeight(double height);
    static double statusBarHeight();
};

struct UIScreen {
    static UIScreen *mainScreen();
    cg::CGRect bounds() const { return cg::CGRectMake(0, 0, 320, 480); }
    cg::CGRect applicationFrame() const;
};

// Colours as views take them: 0x00RRGGBB, none for clear.
namespace UIColor {
inline std::optional<uint32_t> blackColor() {
    return 0x000000;
}
inline std::optional<uint32_t> whiteColor() {
    return 0xFFFFFF;
}
inline std::optional<uint32_t> clearColor() {
    return std::nullopt;
}
inline std::optional<uint32_t> darkGrayColor() {
    return 0x555555;
}
inline std::optional<uint32_t> lightGrayColor() {
    return 0xAAAAAA;
}
inline std::optional<uint32_t> grayColor() {
    return 0x808080;
}
inline std::optional<uint32_t> groupTableViewBackgroundColor() {
    return 0xC5CCD4;
}
// Components 0..1; an alpha of 0 is clear, any other alpha shows the colour opaque.
std::optional<uint32_t> colorWithRed_green_blue_alpha(double red, double green, double blue, double alpha);
}  // namespace UIColor

}  // namespace ui

#pragma once
// UIView and UIWindow: a tree of rectangles, each with a centre in its superview, its own
// bounds and an affine transform, drawn by the compositor into the screen's canvas. Views are
// main-thread objects.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/foundation/ns_object.h"
#include "platform/quartz/ca_layer.h"
#include "platform/quartz/cg_geometry.h"

namespace ui {

class UIWindow;

class UIView : public ns::Object {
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
    void removeFromSuperview();
    const std::vector<ns::Ref<UIView>> &subviews() const { return subviews_; }
    UIView *superview() const { return superview_; }
    UIWindow *window() const;

    void setNeedsDisplay();
    virtual void drawRect(const cg::CGRect &) {}

    // 0x00RRGGBB, or none for a clear background.
    std::optional<uint32_t> backgroundColor() const { return background_; }
    void setBackgroundColor(std::optional<uint32_t> rgb);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    bool clipsToBounds() const { return clips_; }
    void setClipsToBounds(bool clips);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }

    // Maps a point of the bounds into the superview's bounds.
    cg::CGAffineTransform transformToSuperview() const;

  protected:
    ~UIView() override;
    virtual bool isWindow() const { return false; }

  private:
    void changed();

    cg::CGPoint center_;
    cg::CGRect bounds_;
    cg::CGAffineTransform transform_;
    double rotation_degrees_ = 0;
    ns::Ref<ca::CALayer> layer_;
    std::vector<ns::Ref<UIView>> subviews_;
    UIView *superview_ = nullptr;  // the superview owns us
    std::optional<uint32_t> background_;
    bool hidden_ = false;
    bool clips_ = false;
    bool opaque_ = true;

    friend class UIWindow;
};

class UIWindow : public UIView {
  public:
    explicit UIWindow(const cg::CGRect &frame) : UIView(frame) {}
    // The key window is the one the screen shows.
    void makeKeyAndVisible();
    static UIWindow *keyWindow();

  protected:
    bool isWindow() const override { return true; }
};

// The private hardware class: the size of the phone's screen, 320 x 480.
struct UIHardware {
    static cg::CGSize mainScreenSize() { return {320, 480}; }
};

}  // namespace ui

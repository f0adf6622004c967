#pragma once
// The phone's screen: the key window composited into a canvas, shown by a backend (a window
// on this machine's display, or nothing when headless) and written to PNG on demand. Changes
// of the view tree are coalesced into one composite per turn of the main run loop.

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/ns_object.h"
#include "platform/quartz/canvas.h"
#include "platform/quartz/cg_geometry.h"
#include "platform/uikit/ui_view.h"

namespace ui {

class DisplayBackend {
  public:
    virtual ~DisplayBackend() = default;
    virtual void present(const cg::Canvas &canvas) = 0;
    virtual bool hasWindow() const = 0;
    // The TV-out screen's picture; a backend without a second screen ignores it.
    virtual void presentExternal(const cg::Canvas &) {}
};

class Display {
  public:
    static Display &shared();

    // Null returns to headless.
    void setBackend(std::unique_ptr<DisplayBackend> backend);
    DisplayBackend *backend() const { return backend_.get(); }

    void setKeyWindow(UIWindow *window);
    // The TV-out screen's window (none when the TV output is off); composited with the key
    // window into a canvas of its own.
    void setExternalWindow(UIWindow *window);
    UIWindow *externalWindow() const { return external_window_.get(); }
    UIWindow *keyWindow() const { return key_window_.get(); }

    void setNeedsComposite();
    // Draws the key window into the canvas now and hands it to the backend.
    const cg::Canvas &composite();
    const cg::Canvas &canvas() const { return canvas_; }
    const cg::Canvas &externalCanvas() const { return external_canvas_; }
    int compositeCount() const { return composites_; }
    // Composites when anything changed, then writes the canvas; 0 on success.
    int snapshotPNG(const std::string &path);
    // The same for the TV-out screen; -1 when there is none.
    int snapshotExternalPNG(const std::string &path);

    // Where the backend's pointer presses go, in canvas coordinates; by default to the views.
    void setTouchHandler(std::function<void(TouchPhase, cg::CGPoint)> handler);
    void deliverTouch(TouchPhase phase, cg::CGPoint point);

    // Back to a headless screen with no window (tests).
    void reset();

  private:
    std::unique_ptr<DisplayBackend> backend_;
    ns::Ref<UIWindow> key_window_;
    ns::Ref<UIWindow> external_window_;
    cg::Canvas canvas_;
    cg::Canvas external_canvas_;
    bool pending_ = false;
    bool dirty_ = true;
    int composites_ = 0;
    std::function<void(TouchPhase, cg::CGPoint)> touch_handler_;
};

// Draws the window and its views into the canvas, which takes the window's size.
void compositeWindow(UIWindow &window, cg::Canvas &canvas);

}  // namespace ui

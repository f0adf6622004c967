/*
 * Keeps the composited pictures in step with the windows. A change calls setNeedsComposite, which
 * posts one block to the main run loop; that block, or a snapshot that cannot wait for it, runs
 * composite to redraw the canvases and hand them to the backend. dirty_ says that the canvases are
 * stale, pending_ that a posted block still has work to do. Touches travel the other way, through
 * deliverTouch to the installed handler or else to the views.
 */
#include "platform/uikit/ui_display.h"

#include "platform/foundation/run_loop.h"
#include "platform/quartz/png_file.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_view.h"

namespace ui {

Display &Display::shared() {
    static Display display;
    return display;
}

void Display::setBackend(std::unique_ptr<DisplayBackend> backend) {
    NS_ASSERT_MAIN_THREAD();
    backend_ = std::move(backend);
    dirty_ = true;
}

void Display::setKeyWindow(UIWindow *window) {
    NS_ASSERT_MAIN_THREAD();
    key_window_ = window;
    setNeedsComposite();
}

void Display::setExternalWindow(UIWindow *window) {
    NS_ASSERT_MAIN_THREAD();
    external_window_ = window;
    // Drops the last picture, so that externalCanvas() does not go on showing a window that has
    // left.
    if (!window) external_canvas_ = cg::Canvas();
    setNeedsComposite();
}

void Display::setNeedsComposite() {
    NS_ASSERT_MAIN_THREAD();
    dirty_ = true;
    // Ten changes in one turn post one block and cost one composite.
    if (pending_) return;
    pending_ = true;
    ns::RunLoop::main().post([this] {
        // A snapshot or a reset may have cleared the flag since the block was posted; there is
        // nothing left to do then.
        if (!pending_) return;
        pending_ = false;
        // The work left after the application ended runs without a screen to show it on.
        if (UIApplication *application = UIApplication::sharedApplication();
            application && application->isTerminated())
            return;
        composite();
    });
}

const cg::Canvas &Display::composite() {
    NS_ASSERT_MAIN_THREAD();
    if (key_window_) {
        compositeWindow(*key_window_, canvas_);
    } else {
        canvas_ = cg::Canvas();
    }
    if (external_window_) compositeWindow(*external_window_, external_canvas_);
    dirty_ = false;
    composites_++;
    if (backend_) {
        backend_->present(canvas_);
        if (external_window_) backend_->presentExternal(external_canvas_);
    }
    return canvas_;
}

int Display::snapshotPNG(const std::string &path) {
    NS_ASSERT_MAIN_THREAD();
    if (dirty_ || pending_) {
        // Cleared first, which turns the block already posted into a no-op.
        pending_ = false;
        composite();
    }
    // Without a key window composite leaves an empty canvas, and no file is written.
    if (canvas_.width == 0) return -1;
    return cg::writePNG(canvas_, path);
}

int Display::snapshotExternalPNG(const std::string &path) {
    NS_ASSERT_MAIN_THREAD();
    if (dirty_ || pending_) {
        pending_ = false;
        composite();
    }
    if (!external_window_ || external_canvas_.width == 0) return -1;
    return cg::writePNG(external_canvas_, path);
}

void Display::setTouchHandler(std::function<void(TouchPhase, cg::CGPoint)> handler) {
    touch_handler_ = std::move(handler);
}

void Display::deliverTouch(TouchPhase phase, cg::CGPoint point) {
    if (touch_handler_) {
        touch_handler_(phase, point);
    } else {
        ui::deliverTouch(phase, point);
    }
}

void Display::reset() {
    NS_ASSERT_MAIN_THREAD();
    backend_.reset();
    key_window_ = nullptr;
    external_window_ = nullptr;
    canvas_ = cg::Canvas();
    external_canvas_ = cg::Canvas();
    pending_ = false;
    dirty_ = true;
    composites_ = 0;
    touch_handler_ = nullptr;
}

}  // namespace ui

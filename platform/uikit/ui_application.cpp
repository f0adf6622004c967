/*
 * Starts the application, feeds it input and takes it down again. UIApplicationMain picks a
 * display, makes the application object, then runs either a script or the main loop until
 * terminate stops it. Touches go through one router that ties a whole gesture to the view it began
 * on, while text and editing keys go to the first responder. The input functions, like terminate,
 * must be called on the main thread.
 */
#include "platform/uikit/ui_application.h"

#include <cstdio>
#include <cstring>

#include "platform/backend/headless/headless_display.h"
#include "platform/backend/sdl/sdl_display.h"
#include "platform/celestial/AVSystemController.h"
#include "platform/foundation/ns_bundle.h"
#include "platform/foundation/ns_url_connection.h"
#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_display.h"
#include "platform/uikit/ui_simulator.h"

namespace ui {
namespace {
// Set by the constructor and not owning: whoever holds the object's references decides how long it
// lives.
UIApplication *shared_application = nullptr;
// A transfer ends at once when its socket is shut; only a name still being looked up can keep
// it longer, and the process then ends without waiting for it.
constexpr double transfer_stop_bound_s = 2;
}  // namespace

UIApplication::UIApplication() {
    shared_application = this;
}

UIApplication::~UIApplication() {
    // A later application object may have taken the place, and its pointer must survive the end of
    // an earlier one.
    if (shared_application == this) shared_application = nullptr;
}

UIApplication *UIApplication::sharedApplication() {
    return shared_application;
}

bool UIApplication::openURL(ns::NSURL *url) {
    if (!url) return false;
    opened_.push_back(url->absoluteString());
    ns::NSLog("openURL: %s", url->absoluteString().c_str());
    return true;
}

void UIApplication::terminate() {
    NS_ASSERT_MAIN_THREAD();
    if (terminated_) return;
    // Set before the callback, so an applicationWillTerminate that itself calls terminate does not
    // run twice.
    terminated_ = true;
    // The callback may release the application, so it is held until the loop has been told to
    // stop.
    ns::Ref<UIApplication> keep(this);
    applicationWillTerminate();
    ns::RunLoop::main().stop();
}

// Follows one touch at a time. Began finds the view and keeps it in touch_; Moved and Ended go to
// that same view wherever the finger is by then, and are dropped when Began hit nothing.
class TouchRouter {
  public:
    static TouchRouter &shared() {
        static TouchRouter router;
        return router;
    }

    void deliver(TouchPhase phase, cg::CGPoint point) {
        NS_ASSERT_MAIN_THREAD();
        UIWindow *window = UIWindow::keyWindow();
        if (phase == TouchPhase::Began) {
            // A new touch replaces one whose end never arrived.
            touch_ = nullptr;
            if (!window) return;
            // From screen to window coordinates: with the window at (0, 20), the point (100, 200)
            // becomes (100, 180).
            cg::CGPoint local = cg::CGPointApplyAffineTransform(
                point, cg::CGAffineTransformInvert(cg::CGAffineTransformMakeTranslation(
                           window->frame().origin.x, window->frame().origin.y)));
            UIView *hit = window->hitTest(local);
            if (!hit) return;
            touch_ = ns::make<UITouch>();
            touch_->view_ = hit;
            touch_->window_point_ = touch_->previous_point_ = local;
            // Kept for the whole gesture, so later points are measured from the same origin even
            // if the key window changes or moves.
            origin_ = window->frame().origin;
        }
        if (!touch_) return;
        ns::Ref<UITouch> touch = touch_;
        // On Began both points were just set to the same place, so the first event shows no
        // movement.
        touch->previous_point_ = touch->window_point_;
        touch->window_point_ = {point.x - origin_.x, point.y - origin_.y};
        touch->phase_ = phase;
        auto event = ns::make<UIEvent>();
        event->touches_.touches = {touch};
        UIView *view = touch->view();
        if (phase == TouchPhase::Began) view->touchesBegan_withEvent(event->allTouches(), event.get());
        if (phase == TouchPhase::Moved) view->touchesMoved_withEvent(event->allTouches(), event.get());
        if (phase == TouchPhase::Ended) {
            // Cleared before the view is told, so a touch begun from inside the handler is not
            // wiped out afterwards. The local reference keeps this one alive.
            touch_ = nullptr;
            view->touchesEnded_withEvent(event->allTouches(), event.get());
        }
    }

  private:
    ns::Ref<UITouch> touch_;
    cg::CGPoint origin_;
};

void deliverTouch(TouchPhase phase, cg::CGPoint windowPoint) {
    TouchRouter::shared().deliver(phase, windowPoint);
}

void deliverText(const std::string &utf8) {
    NS_ASSERT_MAIN_THREAD();
    if (UIResponder *responder = UIResponder::firstResponder()) {
        // Inserting text may make the responder go away, so it is held for the call.
        ns::Ref<UIResponder> keep(responder);
        responder->insertText(utf8);
    }
}

void deliverKey(Key key) {
    NS_ASSERT_MAIN_THREAD();
    UIResponder *responder = UIResponder::firstResponder();
    ns::Ref<UIResponder> keep(responder);
    switch (key) {
        case Key::Return:
            if (responder) responder->returnKeyPressed();
            break;
        case Key::Backspace:
            if (responder) responder->deleteBackward();
            break;
        case Key::Home:
            if (UIApplication *app = UIApplication::sharedApplication()) {
                // The application may end itself in this call, so a reference is held across it.
                ns::Ref<UIApplication> hold(app);
                app->applicationSuspend(nullptr);
            }
            break;
        case Key::VolumeUp:
        case Key::VolumeDown: {
            float volume = 0;
            AVSystemController *avs = AVSystemController::sharedAVSystemController();
            avs->getActiveCategoryVolume_andName(&volume, nullptr);
            // The phone's buttons move the volume in sixteenths.
            volume += key == Key::VolumeUp ? 1.0f / 16 : -1.0f / 16;
            avs->setActiveCategoryVolume(volume);
            break;
        }
    }
}

int UIApplicationMain(int argc, char **argv, const std::function<ns::Ref<UIApplication>()> &makeApplication) {
    NS_ASSERT_MAIN_THREAD();
    std::string script;
    bool headless = false;
    for (int i = 1; i < argc; i++) {
        // A "--script" with no file after it is ignored, as are unknown arguments. If it is given
        // twice, the last file wins.
        if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc)
            script = argv[++i];
        else if (std::strcmp(argv[i], "--headless") == 0)
            headless = true;
    }
    // When the window cannot be started, the program goes on with the headless display instead of
    // failing.
    bool window = !headless && sdlDisplayStart(1);
    if (!window) useHeadlessDisplay();
    ns::Ref<UIApplication> app = makeApplication();
    if (!app) return 1;
    if (window) {
        sdlDisplaySetQuitHandler([] { deliverKey(Key::Home); });
        // A display that went away ends the application as its home button does.
        sdlDisplaySetGoneHandler([] { deliverKey(Key::Home); });
    }
    app->applicationDidFinishLaunching(app.get());
    int status = 0;
    if (!script.empty()) {
        Simulator simulator;
        status = simulator.runScriptFile(script, stderr) ? 0 : 1;
        // A script need not end the application itself; terminate is called here so that
        // applicationWillTerminate still runs.
        if (!app->isTerminated()) app->terminate();
    } else if (!app->isTerminated()) {
        ns::RunLoop::main().run();
    }
    // No transfer's thread may post to the loop once it is gone, and a loading page would keep
    // its web view for ever.
    ns::NSURLConnection::stopAllTransfers(transfer_stop_bound_s);
    // Runs what was already posted to the loop, after the transfers have stopped and while the
    // application and display still exist.
    ns::RunLoop::main().drain();
    if (window) {
        // The handlers are taken off before the display stops, so that its stopping cannot press
        // the home button on an ended application.
        sdlDisplaySetQuitHandler(nullptr);
        sdlDisplaySetGoneHandler(nullptr);
        sdlDisplayStop();
    }
    return status;
}

}  // namespace ui

#pragma once
// UIApplication: the application object, its own delegate, and UIApplicationMain, which runs
// the main loop in a window (SDL) or headless, and runs a script of simulated input when the
// arguments hold "--script FILE". Input from the window and from the simulator enters through
// the same functions: touches, text, Return, Backspace, home (Esc or closing the window) and
// the volume buttons (+ and -).

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/ns_url.h"
#include "platform/uikit/ui_view.h"

namespace ui {

class UIApplication : public UIResponder {
  public:
    static UIApplication *sharedApplication();

    virtual void applicationDidFinishLaunching(UIApplication *) {}
    // The home button: the application decides (the player ends itself here).
    virtual void applicationSuspend(UIEvent *) {}
    virtual void applicationWillSuspendForEventsOnly() {}
    virtual void applicationWillTerminate() {}
    virtual void applicationDidResume() {}

    // Ends the main loop after applicationWillTerminate.
    void terminate();
    bool isTerminated() const { return terminated_; }
    void suspendWithAnimation(bool) { suspended_ = true; }
    bool isSuspended() const { return suspended_; }
    void setStatusBarMode_duration(int mode, double) { status_bar_mode_ = mode; }
    int statusBarMode() const { return status_bar_mode_; }
    void setStatusBarHidden_animated(bool hidden, bool) { status_bar_hidden_ = hidden; }
    bool isStatusBarHidden() const { return status_bar_hidden_; }
    // Hands a web address to the platform's browser. There is none here: the address is kept
    // (and written to the console) and the answer is whether there was one.
    bool openURL(ns::NSURL *url);
    const std::vector<std::string> &openedURLs() const { return opened_; }

  protected:
    UIApplication();
    ~UIApplication() override;

  private:
    bool terminated_ = false, suspended_ = false, status_bar_hidden_ = false;
    int status_bar_mode_ = 0;
    std::vector<std::string> opened_;
};

// Builds the application object (its principal and delegate class are one), sends it
// applicationDidFinishLaunching and runs the main loop until it terminates. Arguments:
// "--script FILE" runs the script after launch and ends with its result; "--headless" keeps
// the screen off any window. Returns the exit status.
int UIApplicationMain(int argc, char **argv, const std::function<ns::Ref<UIApplication>()> &makeApplication);

// Input, from the SDL backend or the simulator.
void deliverTouch(TouchPhase phase, cg::CGPoint windowPoint);
void deliverText(const std::string &utf8);
enum class Key { Return, Backspace, Home, VolumeUp, VolumeDown };
void deliverKey(Key key);

}  // namespace ui

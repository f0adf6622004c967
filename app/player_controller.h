#pragma once
// The player screen: the picture (a screen view), the control overlay and the subtitle labels on
// a black touch layer, with a one-second timer for the position, duration and cache texts. Its
// controls send commands and requests to the engine; a tap turns the picture or, while only
// audio plays, changes the visualiser style. With the TV output on, the picture goes to the
// TV-output window and this screen shows the controls only.

#include <atomic>
#include <cstdint>

#include "app/about_view_controller.h"
#include "app/screen_view.h"
#include "platform/foundation/ns_timer.h"
#include "platform/uikit/ui_bars.h"
#include "platform/uikit/ui_controls.h"
#include "platform/uikit/ui_view_controller.h"

class TovimarPlayerController;

// The touch layer, the player screen's view: taps go to its controller.
class DeepView : public ui::UIView {
  public:
    using ui::UIView::UIView;
    void touchesBegan_withEvent(const ui::UITouchSet &touches, ui::UIEvent *event) override;
    // Not retained: the controller owns this view.
    TovimarPlayerController *controller = nullptr;
};

class TovimarPlayerController : public ui::UIViewController {
  public:
    TovimarPlayerController() = default;
    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(ui::UIInterfaceOrientation orientation) override;

    void handleTimer(ns::Object *timer);
    void seekChanged(ns::Object *sender);
    void pauseSelected();
    void playSelected();
    void previousSelected();
    void nextSelected();
    void stopSelected();
    void OnRepeat(ns::Object *sender);
    void OnRandom(ns::Object *sender);
    void OnList(ns::Object *sender);
    void OnTV(ns::Object *sender);
    void OnAbout(ns::Object *sender);
    void volumeChanged(ns::Object *sender);
    void viewTouched(cg::CGPoint point);
    void playFile(ns::Object *) {}

    // The bridges' targets.
    void setMessage();
    void setBuffering();
    void dismissController();
    void render_sub();
    // Places the time, duration and cache labels for the texts they hold.
    void layoutStatusRow();
    // Shows the pause face while the engine plays, the play face while it is paused.
    void showPlaying(bool playing);

    ns::Ref<DeepView> deepView;
    ns::Ref<ui::UIView> overlayView;
    cg::CGRect ButtonTV, ButtonList, ButtonRepeat, ButtonRandom, ButtonAbout;
    ns::Ref<ui::UIButton> about, tv, list, repeat, random, norepeat, norandom;
    ns::Ref<ui::UILabel> title;
    ns::Ref<ui::UILabel> sub1, sub2, sub3, sub4, sub5, sub6;
    ns::Ref<ui::UIToolbar> topToolbar;
    ns::Ref<ui::UIBarButtonItem> closeItem;
    ns::Ref<ns::NSTimer> timer;
    ns::Ref<ui::UIImageView> shapeImageView;
    ns::Ref<ui::UISlider> volumeSlider, seekSlider;
    ns::Ref<ui::UILabel> time, duration, cache;
    ns::Ref<ui::UIButton> play, pause, next, prev;
    uint8_t viewShow = 0;
    // The engine's pause state when the timer last looked.
    int enginePaused = 0;
    // Set once the rotation layout has placed the controls; the status row then stays as placed.
    bool turnedLayout = false;
    // The About screen shown over this one (no control of the screen opens it).
    ns::Ref<AboutViewController> aboutScreen;

    // The playback run this screen shows (0 until its run is started); the run's end closes
    // only its own screen.
    uint64_t runToken = 0;

  protected:
    ~TovimarPlayerController() override;
};

// The live player screen, or null.
extern ns::Ref<TovimarPlayerController> player_controller;
// 1 once the engine has asked the live screen to close.
extern int player_dismissed_by_engine;

// The time texts of whole seconds: minutes and seconds under an hour ("02:05"), hours, minutes
// and seconds from one hour on ("1:02:05" for 3725.9); the duration as "/ 00:59".
std::string player_clock_text(int64_t seconds);
std::string player_time_text(double seconds);
std::string player_duration_text(int seconds);

// The on/off faces of one toggle: shows the face for the flag's new value and flips the flag
// (0 becomes 1, anything else 0).
void swap_faces(ui::UIView *bar, ui::UIButton *on, ui::UIButton *off, std::atomic<uint8_t> &flag);

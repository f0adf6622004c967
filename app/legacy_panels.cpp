/*
 * Turns taps on the two panels into player commands and request flags, and shows the play position
 * once a second. The transport handlers return at once when nothing is playing, and stop, previous
 * and next differ in the flag they set before sending the same quit. The status view switches
 * between a playing and an idle layout through ResetState, which the main view and the browser
 * reach by legacy_status_reset. Each panel publishes itself in a global pointer while it lives.
 */
#include "app/legacy_panels.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "app/legacy_browser.h"
#include "app/legacy_main_view.h"
#include "app/player_controller.h"
#include "engine/command.h"
#include "engine/play_file.h"
#include "engine/player_state.h"
#include "engine/player_thread.h"
#include "output/screen_bridges.h"
#include "output/screen_state.h"
#include "output/visualiser.h"
#include "platform/celestial/system_volume.h"
#include "platform/uikit/ui_painter.h"

PlayerView *legacy_player_view = nullptr;
StatusView *legacy_status_view = nullptr;

namespace {

bool playing() {
    // This is a momentary reading: the run may end right after it, so it does not promise that a
    // command sent next still finds a player.
    return player_running.load(std::memory_order_relaxed) != 0;
}

ns::Ref<ui::UILabel> clock_label(const cg::CGRect &frame) {
    auto label = ns::make<ui::UILabel>(frame);
    label->setText("00:00");
    // The 45-point labels hold "00:00" at the system size; times past an hour shrink to fit.
    label->setAdjustsFontSizeToFitWidth(true);
    return label;
}

// The button comes back without a parent. The caller adds it when its face is to show.
ns::Ref<ui::UIButton> image_button(const char *image, const cg::CGRect &frame, ns::Object *target,
                                   const ns::Sel &action) {
    auto button = ns::make<ui::UIButton>(frame);
    button->setBackgroundImage(ui::UIImage::imageNamed(image).get());
    button->addTarget_action_forControlEvents(target, action, ui::UIControlEventTouchUpInside);
    return button;
}

ns::Ref<ui::UISlider> seek_slider(const cg::CGRect &frame, ns::Object *target, const ns::Sel &action) {
    auto slider = ns::make<ui::UISlider>(frame);
    slider->setMinimumValue(0);
    slider->setMaximumValue(1);
    slider->setValue(0);
    // The action fires only when the finger lifts, so one drag sends one seek and not a seek for
    // each position passed.
    slider->setContinuous(false);
    slider->addTarget_action_forControlEvents(target, action, ui::UIControlEventValueChanged);
    return slider;
}

// Seeks are by percent and only within local files.
void seek_to(ui::UISlider *slider) {
    if (!playing() || !player_path_is_local()) return;
    // The slider runs from 0 to 1 and the cast drops the fraction: 0.256 gives 25.6 and so 25
    // percent, and the right end gives 100.
    player_send_seek_percent(static_cast<int>(slider->value() * 100));
}

// The removed view loses its parent's hold, so the caller must keep its own reference, as the
// panels do in their members.
void swap_face(ui::UIView *parent, ui::UIView *from, ui::UIView *to) {
    from->removeFromSuperview();
    parent->addSubview(to);
}

}  // namespace

PlayerView::PlayerView(const cg::CGRect &frame) : UIView(frame) {
    legacy_player_view = this;
    volumeSlider = ns::make<ui::UISlider>(cg::CGRectMake(50, 70, 220, 20));
    volumeSlider->setMinimumValue(0);
    volumeSlider->setMaximumValue(1);
    volumeSlider->setValue(0.5f);
    // Unlike the seek slider this one reports while it is dragged, so the volume follows the
    // finger.
    volumeSlider->setContinuous(true);
    volumeSlider->addTarget_action_forControlEvents(this, SEL_OF(PlayerView, volumeChanged),
                                                    ui::UIControlEventValueChanged);
    addSubview(volumeSlider.get());
    vol = ns::make<ui::UILabel>(cg::CGRectMake(10, 70, 50, 20));
    vol->setText("Vol:");
    vol->setBackgroundColor(std::nullopt);
    addSubview(vol.get());
    seekSlider = seek_slider(cg::CGRectMake(0, 0, 320, 20), this, SEL_OF(PlayerView, seekChanged));
    time = clock_label(cg::CGRectMake(10, 20, 50, 20));
    duration = clock_label(cg::CGRectMake(270, 20, 50, 20));

    play = image_button("play.png", ButtonPlay, this, SEL_OF(PlayerView, OnPlay));
    pause = image_button("pause.png", ButtonPause, this, SEL_OF(PlayerView, OnPause));
    prev = image_button("prev.png", ButtonPrev, this, SEL_OF(PlayerView, OnPrev));
    next = image_button("next.png", ButtonNext, this, SEL_OF(PlayerView, OnNext));
    stop = image_button("stop.png", ButtonStop, this, SEL_OF(PlayerView, OnStop));
    // play is left out because it shares its place with pause. OnPause and OnPlay exchange the
    // two, and a new panel starts with pause showing.
    for (ui::UIButton *button : {pause.get(), prev.get(), next.get(), stop.get()}) addSubview(button);

    timer = ns::NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
        1.0, this, SEL_OF(PlayerView, handleTimer), nullptr, true);
}

PlayerView::~PlayerView() {
    // A newer panel may have taken over the pointer, and then it must stay.
    if (legacy_player_view == this) legacy_player_view = nullptr;
}

// The point is in screen coordinates, not the panel's own: ButtonFullScreen spans y 108 to 372,
// the gap between the status view and the player panel, while the panel itself is only 108 high.
void PlayerView::controllerButtonPressedAtPoint(cg::CGPoint point) {
    if (!playing()) return;
    // With audio only, a tap anywhere also moves on to the next visualiser style, whether or not
    // the screen turns.
    if (audio_only_mode.load(std::memory_order_relaxed))
        visualizer_style.fetch_add(1, std::memory_order_relaxed);
    // In full screen the position is ignored and any tap leads back to portrait. In portrait a tap
    // at y 240 goes full screen, but one at y 400 lies on the player panel and does not.
    if (screen_landscape.load(std::memory_order_relaxed)) {
        ui_rotate_screen(270);
        screen_landscape.store(0, std::memory_order_relaxed);
        legacy_show_panels();
    } else if (ui::rectContains(ButtonFullScreen, point)) {
        ui_rotate_screen(90);
        screen_landscape.store(1, std::memory_order_relaxed);
        legacy_hide_panels();
    }
}

void PlayerView::OnPause(ns::Object *) {
    if (!playing()) return;
    swap_face(this, pause.get(), play.get());
    player_send_pause();
}

void PlayerView::OnPlay(ns::Object *) {
    if (!playing()) return;
    swap_face(this, play.get(), pause.get());
    // Play and pause send the same command, so the visible face is this panel's only record of
    // which of the two comes next.
    player_send_pause();
}

void PlayerView::OnStop(ns::Object *) {
    if (!playing()) return;
    // This puts the pause face back for the next run. If it is already showing, play has no parent
    // to leave and pause is merely added again.
    swap_face(this, play.get(), pause.get());
    // The flag is set before the quit is sent, so that it is already there when the quit is
    // handled. OnPrev and OnNext keep the same order.
    req_stop.store(1);
    player_send_quit();
}

void PlayerView::OnPrev(ns::Object *) {
    if (!playing()) return;
    req_prev.store(1);
    player_send_quit();
}

void PlayerView::OnNext(ns::Object *) {
    if (!playing()) return;
    req_next.store(1);
    player_send_quit();
}

void PlayerView::seekChanged(ns::Object *) {
    seek_to(seekSlider.get());
}

void PlayerView::volumeChanged(ns::Object *) {
    // The clamp turns -0.2 into 0 and 1.3 into 1. There is no playing test, so the volume can be
    // set while idle.
    system_volume.store(std::fmin(1.0f, std::fmax(0.0f, volumeSlider->value())), std::memory_order_relaxed);
}

StatusView::StatusView(const cg::CGRect &frame) : UIView(frame) {
    legacy_status_view = this;
    seekSlider = seek_slider(cg::CGRectMake(90, 10, 140, 20), this, SEL_OF(StatusView, seekChanged));
    title = ns::make<ui::UILabel>(cg::CGRectMake(10, 10, 200, 20));
    link = ns::make<ui::UILabel>(cg::CGRectMake(210, 10, 100, 20));
    about = ns::make<ui::UIButton>(ButtonAbout);
    about->addTarget_action_forControlEvents(this, SEL_OF(StatusView, OnAbout),
                                             ui::UIControlEventTouchUpInside);
    time = clock_label(cg::CGRectMake(40, 10, 45, 20));
    duration = clock_label(cg::CGRectMake(238, 10, 45, 20));
    repeat = image_button("repeat.png", ButtonRepeat, this, SEL_OF(StatusView, OnRepeat));
    norepeat = image_button("norepeat.png", ButtonRepeat, this, SEL_OF(StatusView, OnRepeat));
    random = image_button("random.png", ButtonRandom, this, SEL_OF(StatusView, OnRandom));
    norandom = image_button("norandom.png", ButtonRandom, this, SEL_OF(StatusView, OnRandom));
    // Only the two idle labels are attached here; the clocks, the slider and the repeat and random
    // faces wait for ResetState(1).
    addSubview(title.get());
    addSubview(link.get());
    timer = ns::NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
        1.0, this, SEL_OF(StatusView, handleTimer), nullptr, true);
}

StatusView::~StatusView() {
    if (legacy_status_view == this) legacy_status_view = nullptr;
}

void StatusView::ResetState(int state) {
    if (state == 1) {
        ui_rotate_screen(180);
        ui_rotate_screen(90);
        link->removeFromSuperview();
        title->removeFromSuperview();
        addSubview(time.get());
        addSubview(duration.get());
        addSubview(seekSlider.get());
        // Both faces fill the same rectangle, so just the one that matches the flag is added.
        // Random works the same way.
        addSubview(flag_repeat.load() ? repeat.get() : norepeat.get());
        addSubview(flag_random.load() ? random.get() : norandom.get());
    } else if (state == 0) {
        addSubview(title.get());
        addSubview(link.get());
        // Both faces of each pair are removed, which saves asking which one was showing.
        for (ui::UIView *view :
             {static_cast<ui::UIView *>(time.get()), static_cast<ui::UIView *>(duration.get()),
              static_cast<ui::UIView *>(repeat.get()), static_cast<ui::UIView *>(norepeat.get()),
              static_cast<ui::UIView *>(random.get()), static_cast<ui::UIView *>(norandom.get()),
              static_cast<ui::UIView *>(seekSlider.get())})
            view->removeFromSuperview();
        // Without this the next run would open with the times and slider position of the last one
        // until the first tick.
        time->setText("00:00");
        duration->setText("00:00");
        seekSlider->setValue(0);
        if (screen_landscape.load(std::memory_order_relaxed) == 0) ui_rotate_screen(90);
        screen_landscape.store(0, std::memory_order_relaxed);
    } else {
        // Only texts change and nothing is attached, so the browser can call this during playback
        // too; the labels then carry the new path when state 0 adds them back.
        title->setText(legacy_browser_path);
        link->setText(legacy_web_address);
    }
}

void StatusView::handleTimer(ns::Object *) {
    // While idle the labels keep their last values until ResetState(0) clears them.
    if (!playing()) return;
    // This comes before the loads so that a change it makes shows in this tick. At 45 of 180
    // seconds the slider then stands at 0.25.
    play_update_position();
    double position = play_position.load(std::memory_order_relaxed);
    int length = play_duration.load(std::memory_order_relaxed);
    time->setText(player_time_text(position));
    duration->setText(player_time_text(length));
    // A stream of unknown length keeps the slider at the start.
    seekSlider->setValue(length > 0 ? static_cast<float>(position / length) : 0.0f);
}

void StatusView::seekChanged(ns::Object *) {
    seek_to(seekSlider.get());
}

void StatusView::OnRepeat(ns::Object *) {
    // Both repeat faces have this action, so a tap on either one arrives here. The random pair is
    // wired the same way to OnRandom.
    swap_faces(this, repeat.get(), norepeat.get(), flag_repeat);
}

void StatusView::OnRandom(ns::Object *) {
    swap_faces(this, random.get(), norandom.get(), flag_random);
}

// The about button does nothing: the home page's address shows in the link label beside the path.
void StatusView::OnAbout(ns::Object *) {}

void ui_legacy_player_hit(double x, double y) {
    if (legacy_player_view) legacy_player_view->controllerButtonPressedAtPoint({x, y});
}

void legacy_status_show_path() {
    legacy_status_reset(2);
}

void legacy_status_reset(int state) {
    // The test lets the browser and the main view call this when no status view exists.
    if (legacy_status_view) legacy_status_view->ResetState(state);
}

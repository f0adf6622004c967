/*
 * Builds the player screen in viewDidLoad, then keeps it current from two sides. A one-second
 * timer reads the engine's shared state (position, duration, pause, cache fill) into the labels,
 * the slider and the play/pause face, while the controls' actions send commands or set request
 * flags for the engine. Taps outside the controls reach viewTouched through DeepView and turn the
 * picture or step the visualiser. The global player_controller is set when the view loads and
 * cleared in dismissController, which also stops the timer, so those two methods bracket the
 * screen's life.
 */
#include "app/player_controller.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/about_view_controller.h"
#include "app/player_bridges.h"
#include "app/player_start.h"
#include "app/settings_view_controller.h"
#include "app/subtitle_labels.h"
#include "app/tovimar_app.h"
#include "engine/command.h"
#include "engine/play_file.h"
#include "engine/player_state.h"
#include "engine/player_thread.h"
#include "output/screen_bridges.h"
#include "output/screen_state.h"
#include "output/visualiser.h"
#include "platform/celestial/system_volume.h"
#include "platform/foundation/ns_string.h"
#include "platform/mediaplayer/mp_movie_player.h"
#include "platform/quartz/ca_transition.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_painter.h"
#include "stream/cache.h"

// An owning reference: it keeps the live screen from being freed until dismissController clears it
// or a newer screen takes its place.
ns::Ref<TovimarPlayerController> player_controller;
// While this is non-zero, dismissController closes the screen without sending the engine a stop
// request.
int player_dismissed_by_engine = 0;

namespace {
// The TV-output window stays on the TV once made.
ns::Ref<mp::MPTVOutWindow> tv_out_window;

// Pads each field to at least two digits, so (2, 5) gives "02:05".
std::string two_fields(int a, int b) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2d:%.2d", a, b);
    return text;
}

// The status row as built holds "00:00", "/ 00:00" and the cache fill. Past an hour the times
// are wider at the same size (bold 13: "1:01:08" takes 43 points, "/ 1:05:00" 51), so the row
// spreads out, and the cache fill keeps left of the TV button, shrinking to fit there.
struct StatusRow {
    cg::CGRect time, duration, cache;
};
// In the wide row the labels follow each other closely: the time ends at 10 + 45 = 55, the
// duration runs from 56 to 108, and the cache fill from 108 to 180, which is where ButtonTV
// begins. Widening one label means moving the others.
StatusRow status_row(bool hours) {
    if (!hours)
        return {cg::CGRectMake(10, 55, 40, 25), cg::CGRectMake(48, 55, 45, 25),
                cg::CGRectMake(90, 55, 150, 25)};
    return {cg::CGRectMake(10, 55, 45, 25), cg::CGRectMake(56, 55, 52, 25), cg::CGRectMake(108, 55, 72, 25)};
}

// Works on the finished text: "1:02:05" has two colons, "/ 00:59" has one, and the duration's "/ "
// prefix makes no difference.
bool shows_hours(const std::string &text) {
    return std::count(text.begin(), text.end(), ':') == 2;
}

ns::Ref<ui::UILabel> make_label(const cg::CGRect &frame, double font_size) {
    auto label = ns::make<ui::UILabel>(frame);
    label->setBackgroundColor(ui::UIColor::clearColor());
    label->setTextColor(0xFFFFFF);
    label->setFont(ui::UIFont::boldSystemFontOfSize(font_size));
    return label;
}

// The picture goes into one of two slots: the toolbar icons use it as the background, the
// transport buttons as the image.
ns::Ref<ui::UIButton> make_button(const cg::CGRect &frame, const char *image, bool background) {
    auto button = ns::make<ui::UIButton>(frame);
    auto picture = ui::UIImage::imageNamed(image);
    if (background) {
        button->setBackgroundImage(picture.get());
    } else {
        button->setImage(picture.get());
    }
    button->setBackgroundColor(ui::UIColor::clearColor());
    return button;
}

}  // namespace

// Relies on the face in the bar matching the flag on entry, which viewDidLoad sets up. With the
// flag at 1 the on face is taken out, the off face goes in and the flag becomes 0. The
// controller's own references keep the removed button alive for the next swap.
void swap_faces(ui::UIView *bar, ui::UIButton *on, ui::UIButton *off, std::atomic<uint8_t> &flag) {
    if (flag.load()) {
        on->removeFromSuperview();
        bar->addSubview(off);
    } else {
        off->removeFromSuperview();
        bar->addSubview(on);
    }
    flag.store(flag.load() == 0 ? 1 : 0);
}

// 3599 gives "59:59" and 3600 gives "1:00:00". For 3725 the fields are 3725 / 3600 = 1, 62 % 60 =
// 2 and 3725 % 60 = 5, so "1:02:05". The hour is not padded.
std::string player_clock_text(int64_t seconds) {
    if (seconds < 3600) return two_fields(static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
    char text[40];
    std::snprintf(text, sizeof text, "%lld:%.2d:%.2d", static_cast<long long>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return text;
}

// The cast drops the fraction, so 59.9 still shows "00:59".
std::string player_time_text(double seconds) {
    return player_clock_text(static_cast<int>(seconds));
}

std::string player_duration_text(int seconds) {
    return "/ " + player_clock_text(seconds);
}

// Takes one touch of the set, so a tap with several fingers counts once. The point is in this
// view's own coordinates, which the rectangles in viewTouched depend on.
void DeepView::touchesBegan_withEvent(const ui::UITouchSet &touches, ui::UIEvent *) {
    ui::UITouch *touch = touches.anyObject();
    if (touch && controller) controller->viewTouched(touch->locationInView(this));
}

// The window or another holder may keep deepView longer than this controller, so its plain back
// pointer is cleared and a later touch finds null.
TovimarPlayerController::~TovimarPlayerController() {
    if (deepView) deepView->controller = nullptr;
}

void TovimarPlayerController::viewDidLoad() {
    // Read once, ahead of the layout: both the screen view placed under the overlay and the TV
    // window made at the end depend on this value.
    tv_out_mode.store(ui_tv_out_enabled());
    // A value left by an earlier screen would make closing this one skip the stop request.
    player_dismissed_by_engine = 0;
    UIViewController::viewDidLoad();

    // These frames are relative to topToolbar, which itself starts at 20, so a y of 57 lies at 77
    // in the overlay.
    ButtonAbout = cg::CGRectMake(152, 57, 20, 20);
    ButtonTV = cg::CGRectMake(180, 57, 30, 20);
    ButtonList = cg::CGRectMake(212, 58, 34, 20);
    ButtonRepeat = cg::CGRectMake(250, 58, 30, 20);
    ButtonRandom = cg::CGRectMake(285, 58, 30, 20);

    // One clear parent for the controls, so that viewTouched can hide or show them by removing or
    // adding a single view.
    overlayView = ns::make<ui::UIView>(cg::CGRectMake(0, 0, 320, 480));
    overlayView->setBackgroundColor(ui::UIColor::clearColor());
    // Must agree with whether overlayView is inside deepView; viewTouched goes by this value, not
    // by the view tree.
    viewShow = 1;

    // The index passed to subtitle_label_make must match the order render_sub uses: 0 to 2 are the
    // upright labels, 3 to 5 the landscape ones.
    ns::Ref<ui::UILabel> *subs[subtitle_label_count] = {&sub1, &sub2, &sub3, &sub4, &sub5, &sub6};
    for (int i = 0; i < subtitle_label_count; i++) *subs[i] = subtitle_label_make(i);

    deepView = ns::make<DeepView>(cg::CGRectMake(0, 0, 320, 480));
    deepView->controller = this;
    deepView->setBackgroundColor(ui::UIColor::blackColor());
    setView(deepView.get());

    // Added before the overlay, so the picture lies beneath the controls.
    if (tv_out_mode.load() == 0) {
        auto screen = ns::make<ScreenView>(cg::CGRectMake(0, 0, 320, 480));
        deepView->addSubview(screen.get());
    }

    topToolbar = ns::make<ui::UIToolbar>(cg::CGRectMake(0, 20, 320, 80));
    topToolbar->setBarStyle(ui::UIBarStyle::BlackTranslucent);
    topToolbar->setTintColor(ui::UIColor::darkGrayColor());
    topToolbar->setOpaque(false);
    closeItem = ns::make<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Done, this,
                                              SEL_OF(TovimarPlayerController, dismissController));

    // The slider runs from 0 to 1 as a fraction of the duration. It is not put in the toolbar
    // here; handleTimer adds it once something is playing.
    seekSlider = ns::make<ui::UISlider>(cg::CGRectMake(60, 30, 255, 20));
    seekSlider->setMinimumValue(0);
    seekSlider->setMaximumValue(1);
    seekSlider->setValue(0);
    // The action comes when the finger lifts, not during the drag; otherwise a single drag would
    // send the engine a stream of seek commands.
    seekSlider->setContinuous(false);
    seekSlider->addTarget_action_forControlEvents(this, SEL_OF(TovimarPlayerController, seekChanged),
                                                  ui::UIControlEventValueChanged);

    const StatusRow row = status_row(false);
    time = make_label(row.time, 13);
    duration = make_label(row.duration, 13);
    cache = make_label(row.cache, 13);
    // Should a fallback font run wider than the phone's, the texts shrink rather than cut.
    time->setAdjustsFontSizeToFitWidth(true);
    duration->setAdjustsFontSizeToFitWidth(true);
    cache->setAdjustsFontSizeToFitWidth(true);
    title = make_label(cg::CGRectMake(125, 2, 100, 30), 20);
    title->setText("tovimar");

    // The cache label is left out here: it concerns paths that are not local, and handleTimer,
    // setMessage and setBuffering add it when they have a text for it.
    topToolbar->setItems({closeItem});
    topToolbar->addSubview(time.get());
    topToolbar->addSubview(duration.get());
    topToolbar->addSubview(title.get());

    shapeImageView = ns::make<ui::UIImageView>(ui::UIImage::imageNamed("BackgroundShape.png").get());
    shapeImageView->setFrame(cg::CGRectMake(0, 384, 320, 96));
    overlayView->addSubview(topToolbar.get());
    overlayView->addSubview(shapeImageView.get());

    // Play and pause share one frame and take turns in it through showPlaying.
    play = make_button(cg::CGRectMake(140, 389, 40, 40), "PlayButton.png", false);
    play->addTarget_action_forControlEvents(this, SEL_OF(TovimarPlayerController, playSelected),
                                            ui::UIControlEventTouchUpInside);
    pause = make_button(cg::CGRectMake(140, 389, 40, 40), "Pause.png", false);
    pause->addTarget_action_forControlEvents(this, SEL_OF(TovimarPlayerController, pauseSelected),
                                             ui::UIControlEventTouchUpInside);
    next = make_button(cg::CGRectMake(220, 389, 40, 40), "nextButton.png", false);
    next->addTarget_action_forControlEvents(this, SEL_OF(TovimarPlayerController, nextSelected),
                                            ui::UIControlEventTouchUpInside);
    prev = make_button(cg::CGRectMake(60, 389, 40, 40), "previousButton.png", false);
    prev->addTarget_action_forControlEvents(this, SEL_OF(TovimarPlayerController, previousSelected),
                                            ui::UIControlEventTouchUpInside);
    // The screen opens with the pause face, which agrees with enginePaused starting at 0.
    overlayView->addSubview(pause.get());
    overlayView->addSubview(next.get());
    overlayView->addSubview(prev.get());

    volumeSlider = ns::make<ui::UISlider>(cg::CGRectMake(40, 444, 240, 20));
    volumeSlider->setMinimumValue(0);
    volumeSlider->setMaximumValue(1);
    volumeSlider->setValue(0.5f);
    // Unlike the seek slider, this one reports during the drag, so the volume follows the finger.
    volumeSlider->setContinuous(true);
    volumeSlider->addTarget_action_forControlEvents(this, SEL_OF(TovimarPlayerController, volumeChanged),
                                                    ui::UIControlEventValueChanged);
    overlayView->addSubview(volumeSlider.get());
    deepView->addSubview(overlayView.get());

    tv = make_button(ButtonTV, "tv.png", true);
    about = make_button(ButtonAbout, "about.png", true);
    list = make_button(ButtonList, "list.png", true);
    repeat = make_button(ButtonRepeat, "repeat.png", true);
    norepeat = make_button(ButtonRepeat, "norepeat.png", true);
    random = make_button(ButtonRandom, "random.png", true);
    norandom = make_button(ButtonRandom, "norandom.png", true);
    // The face shown first must match its flag, or the first swap_faces would remove the wrong
    // button.
    topToolbar->addSubview(flag_repeat.load() ? repeat.get() : norepeat.get());
    topToolbar->addSubview(flag_random.load() ? random.get() : norandom.get());
    topToolbar->addSubview(tv.get());
    topToolbar->addSubview(list.get());

    const unsigned up = ui::UIControlEventTouchUpInside;
    about->addTarget_action_forControlEvents(this, SEL_OF(TovimarPlayerController, OnAbout), up);
    tv->addTarget_action_forControlEvents(this, SEL_OF(TovimarPlayerController, OnTV), up);
    list->addTarget_action_forControlEvents(this, SEL_OF(TovimarPlayerController, OnList), up);
    repeat->addTarget_action_forControlEvents(this, SEL_OF(TovimarPlayerController, OnRepeat), up);
    norepeat->addTarget_action_forControlEvents(this, SEL_OF(TovimarPlayerController, OnRepeat), up);
    random->addTarget_action_forControlEvents(this, SEL_OF(TovimarPlayerController, OnRandom), up);
    norandom->addTarget_action_forControlEvents(this, SEL_OF(TovimarPlayerController, OnRandom), up);

    // The repeating timer holds its target, so this screen stays alive until dismissController
    // invalidates it.
    timer = ns::NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
        1.0, this, SEL_OF(TovimarPlayerController, handleTimer), nullptr, true);
    // From here the bridges can find this screen. app_start_player_thread also stores the run's
    // token through this global, so the view has to be loaded before the run is started.
    player_controller = this;

    deepView->addSubview(sub1.get());
    deepView->addSubview(sub2.get());
    deepView->addSubview(sub3.get());

    // The views nest: the screen view sits in the video view, and that in the TV window, which the
    // file-level reference keeps after this method returns.
    if (tv_out_mode.load() == 1) {
        auto tv_screen_view = ns::make<ScreenView>(cg::CGRectMake(0, 0, 560, 360));
        auto video = ns::make<mp::MPVideoView>(ui::UIScreen::mainScreen()->bounds());
        video->addSubview(tv_screen_view.get());
        tv_out_window = ns::make<mp::MPTVOutWindow>(video.get());
        tv_out_window->makeKeyAndVisible();
        // Making the TV window key took that role from the phone's window, so it is handed back
        // here.
        if (app_window) app_window->makeKeyAndVisible();
    }
}

void TovimarPlayerController::handleTimer(ns::Object *) {
    if (player_is_running()) {
        // The check avoids adding the slider again on each tick once it is in place.
        if (seekSlider->superview() != topToolbar.get()) topToolbar->addSubview(seekSlider.get());
        play_update_position();
        double position = play_position.load();
        int length = play_duration.load();
        time->setText(player_time_text(position));
        duration->setText(player_duration_text(length));
        // No length yet: the slider stays at the start rather than taking a quotient that is no number.
        float value = length > 0 ? static_cast<float>(position) / static_cast<float>(length) : 0.0f;
        seekSlider->setValue(std::isfinite(value) ? value : 0.0f);
        // Only a change is followed, so that a face just set for a command still on its way to
        // the engine is not turned back.
        int paused = player_paused.load();
        // Example: a tap on pause shows the play face at once while player_paused is still 0. That
        // equals enginePaused, so the tick leaves the face alone; when the engine reports 1, the
        // change is recorded and the same face confirmed.
        if (paused != enginePaused) {
            enginePaused = paused;
            showPlaying(paused == 0);
        }
    }
    // The run may have ended since the first check, so the state is asked again. Both ways out lay
    // out the row, since the texts may have changed width.
    if (!player_is_running() || player_path_is_local()) {
        layoutStatusRow();
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, " [Cache %.2d%%]", cache_fill_percent.load());
    cache->setText(text);
    // For these streams the time set above is replaced by the wall-clock time since the run
    // started. The start is in microseconds, so a start of 1000000000 and a clock of 1065 seconds
    // give 65, shown as "01:05".
    if (player_current_path().find("mms://") != std::string::npos) {
        struct timeval now;
        gettimeofday(&now, nullptr);
        time->setText(player_clock_text(now.tv_sec - playback_start_time.load() / 1000000));
    }
    topToolbar->addSubview(cache.get());
    layoutStatusRow();
}

void TovimarPlayerController::layoutStatusRow() {
    // The turned layout puts the times either side of the seek slider, where they only shrink.
    if (turnedLayout) return;
    // Either text can widen the row for both: "59:58" beside "/ 1:05:00" already uses the wide
    // frames, so nothing jumps when the position passes the hour.
    const StatusRow row = status_row(shows_hours(time->text()) || shows_hours(duration->text()));
    time->setFrame(row.time);
    duration->setFrame(row.duration);
    cache->setFrame(row.cache);
}

// Can be called again with the same value without effect. It works on overlayView, so the face is
// also right when the controls are hidden and later come back.
void TovimarPlayerController::showPlaying(bool playing) {
    ui::UIButton *shown = playing ? pause.get() : play.get();
    ui::UIButton *hidden = playing ? play.get() : pause.get();
    hidden->removeFromSuperview();
    if (shown->superview() != overlayView.get()) overlayView->addSubview(shown);
}

void TovimarPlayerController::seekChanged(ns::Object *) {
    // For a stream the move is ignored, and the next tick puts the slider back to the position.
    if (!player_is_running() || !player_path_is_local()) return;
    // The fraction becomes a whole percentage, rounded down: 0.437 sends 43.
    player_send_seek_percent(static_cast<int>(seekSlider->value() * 100));
    // The engine leaves a pause for any command: after a seek it plays.
    showPlaying(true);
}

// Pausing and resuming send the same command, a toggle; what differs between this and playSelected
// is the face shown.
void TovimarPlayerController::pauseSelected() {
    if (!player_is_running()) return;
    showPlaying(false);
    player_send_pause();
}

void TovimarPlayerController::playSelected() {
    if (!player_is_running()) return;
    showPlaying(true);
    player_send_pause();
}

void TovimarPlayerController::previousSelected() {
    if (!player_is_running()) return;
    // The request is stored before the quit, so it is already in place when the engine acts on the
    // command. nextSelected and stopSelected keep the same order.
    req_prev.store(1);
    player_send_quit();
    showPlaying(true);  // the entry before plays from its start
}

void TovimarPlayerController::nextSelected() {
    if (!player_is_running()) return;
    req_next.store(1);
    player_send_quit();
    showPlaying(true);
}

// Ends the run but does not take the screen down itself, unlike dismissController.
void TovimarPlayerController::stopSelected() {
    if (!player_is_running()) return;
    req_stop.store(1);
    player_send_quit();
}

void TovimarPlayerController::OnRepeat(ns::Object *) {
    swap_faces(topToolbar.get(), repeat.get(), norepeat.get(), flag_repeat);
}

void TovimarPlayerController::OnRandom(ns::Object *) {
    swap_faces(topToolbar.get(), random.get(), norandom.get(), flag_random);
}

void TovimarPlayerController::OnList(ns::Object *) {
    // Dismissing lets go of the references held by the timer and player_controller; this one keeps
    // the object valid until the handler returns.
    ns::Ref<TovimarPlayerController> keep(this);
    dismissController();
    if (tab_bar_controller) tab_bar_controller->setSelectedIndex(3);
}

void TovimarPlayerController::OnTV(ns::Object *) {
    ns::Ref<TovimarPlayerController> keep(this);
    dismissController();
    if (tab_bar_controller) tab_bar_controller->setSelectedIndex(2);
}

void TovimarPlayerController::OnAbout(ns::Object *) {
    // Kept by this screen, as its view's controls send their actions to it.
    aboutScreen = ns::make<AboutViewController>();
    deepView->addSubview(aboutScreen->view());
}

void TovimarPlayerController::volumeChanged(ns::Object *) {
    system_volume.store(volumeSlider->value());
}

// A tap that gets past the checks does two things together: it switches between upright and
// landscape, and it hides or shows the overlay with the status bar.
void TovimarPlayerController::viewTouched(cg::CGPoint point) {
    std::fprintf(stderr, "View is touched\n");
    if (!player_is_running() || tv_out_mode.load() == 1) return;
    // Taps near the controls are ignored, so a near miss on a button does not turn the picture:
    // (160, 410) lies in the lower area, (160, 240) in neither. The areas apply even while the
    // overlay is hidden.
    if (ui::rectContains(cg::CGRectMake(15, 364, 290, 100), point) ||
        ui::rectContains(cg::CGRectMake(0, 0, 320, 80), point))
        return;
    // With no picture to turn, the tap moves on to the next visualiser style; the counter is
    // raised here without wrapping.
    if (audio_only_mode.load()) {
        visualizer_style.fetch_add(1);
        return;
    }
    // This names the state being entered, not the current one: 90 goes with entering landscape,
    // 270 with leaving it.
    bool landscape = screen_landscape.load() == 0;
    ui_rotate_screen(landscape ? 90 : 270);
    screen_landscape.store(landscape ? 1 : 0);
    ui::UILabel *portrait_set[] = {sub1.get(), sub2.get(), sub3.get()};
    ui::UILabel *landscape_set[] = {sub4.get(), sub5.get(), sub6.get()};
    // The set being left is taken out before the other goes in, so the two never show together.
    // render_sub picks its set by screen_landscape, stored just above.
    for (ui::UILabel *label : landscape ? portrait_set : landscape_set) label->removeFromSuperview();
    for (ui::UILabel *label : landscape ? landscape_set : portrait_set) deepView->addSubview(label);

    auto transition = ca::CATransition::animation();
    transition->delegate = this;
    transition->duration = 0.2;
    transition->timingFunction =
        ca::CAMediaTimingFunction::functionWithName(ca::kCAMediaTimingFunctionLinear);
    transition->type = ca::kCATransitionFade;
    transition->subtype = ca::kCATransitionPush;
    ui::UIApplication *application = ui::UIApplication::sharedApplication();
    if (viewShow == 1) {
        std::fprintf(stderr, "View is there\n");
        overlayView->removeFromSuperview();
        viewShow = 0;
        deepView->layer()->addAnimation_forKey(transition.get(), "transitionViewAnimation");
        std::fprintf(stderr, "Should animate\n");
        if (application) application->setStatusBarHidden_animated(true, false);
    } else {
        std::fprintf(stderr, "View is hidden\n");
        deepView->addSubview(overlayView.get());
        viewShow = 1;
        deepView->layer()->addAnimation_forKey(transition.get(), "transitionViewAnimation");
        std::fprintf(stderr, "Should animate\n");
        if (application) application->setStatusBarHidden_animated(false, false);
    }
}

// Besides answering, this moves the controls to the frames for the new orientation. Upside down,
// or without a view, it agrees and moves nothing.
bool TovimarPlayerController::shouldAutorotateToInterfaceOrientation(ui::UIInterfaceOrientation orientation) {
    bool portrait = orientation == ui::UIInterfaceOrientation::Portrait;
    bool landscape = orientation == ui::UIInterfaceOrientation::LandscapeLeft ||
                     orientation == ui::UIInterfaceOrientation::LandscapeRight;
    if (!view() || (!portrait && !landscape)) return true;
    struct Layout {
        ui::UIView *control;
        cg::CGRect portrait, landscape;
    } layouts[] = {
        {shapeImageView.get(), cg::CGRectMake(0, 336, 320, 96), cg::CGRectMake(0, 220, 480, 70)},
        {play.get(), cg::CGRectMake(140, 350, 40, 40), cg::CGRectMake(225, 230, 40, 40)},
        {next.get(), cg::CGRectMake(220, 350, 40, 40), cg::CGRectMake(320, 230, 40, 40)},
        {prev.get(), cg::CGRectMake(60, 350, 40, 40), cg::CGRectMake(120, 230, 40, 40)},
        {volumeSlider.get(), cg::CGRectMake(40, 400, 240, 20), cg::CGRectMake(50, 280, 380, 20)},
        {time.get(), cg::CGRectMake(63, 10, 45, 25), cg::CGRectMake(63, 8, 45, 25)},
        {duration.get(), cg::CGRectMake(240, 10, 45, 25), cg::CGRectMake(440, 8, 45, 25)},
        {topToolbar.get(), cg::CGRectMake(0, 0, 320, 48), cg::CGRectMake(0, 0, 480, 40)},
        {seekSlider.get(), cg::CGRectMake(100, 13, 140, 20), cg::CGRectMake(100, 11, 300, 20)},
    };
    // The pointers in the table are used unchecked, so viewDidLoad must have created these
    // controls first.
    for (const Layout &layout : layouts)
        layout.control->setFrame(portrait ? layout.portrait : layout.landscape);
    // Without this the next tick's layoutStatusRow would pull the time and duration back to their
    // places in the status row.
    turnedLayout = true;
    return true;
}

// Does not ask whether anything is running, unlike setBuffering, so the text can show before
// playback begins.
void TovimarPlayerController::setMessage() {
    if (player_path_is_local()) return;
    cache->setText("Connecting ...");
    topToolbar->addSubview(cache.get());
}

void TovimarPlayerController::setBuffering() {
    if (!player_is_running() || player_path_is_local()) return;
    char text[64];
    // A fill of 7 reads "/ Buffering 07%". While the run goes on, the next tick replaces it with
    // the plain cache text.
    std::snprintf(text, sizeof text, "/ Buffering %.2d%%", cache_fill_percent.load());
    cache->setText(text);
    topToolbar->addSubview(cache.get());
}

void TovimarPlayerController::dismissController() {
    // The steps below drop references to this screen, perhaps the last ones; this keeps it valid
    // to the end of the method.
    ns::Ref<TovimarPlayerController> keep(this);
    if (player_dismissed_by_engine == 0) {
        // The user closes the screen: the whole run stops rather than moving to another entry.
        req_stop.store(1);
        player_send_quit();
    }
    if (deepView) deepView->removeFromSuperview();
    if (ui::UIApplication *application = ui::UIApplication::sharedApplication())
        application->setStatusBarHidden_animated(false, false);
    // A closed screen's timer would keep refreshing it, and keep it alive, for ever.
    if (timer) timer->invalidate();
    timer = nullptr;
    // A newer screen may already have put itself here, and must not be cleared by the closing of
    // an older one.
    if (player_controller.get() == this) player_controller = nullptr;
}

// The lines are read straight from the shared array, whose texts are valid only while the engine's
// hand-over waits, so they must not be kept past this call.
void TovimarPlayerController::render_sub() {
    ui::UILabel *const labels[subtitle_label_count] = {sub1.get(), sub2.get(), sub3.get(),
                                                       sub4.get(), sub5.get(), sub6.get()};
    subtitle_labels_show(labels, screen_landscape.load() == 1, subtitle_line_count, subtitle_lines);
}

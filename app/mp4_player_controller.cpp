/*
 * Plays one movie through the platform's player, driven by notifications. Loading the view picks
 * the URL, makes the player and registers the handlers. The first preload notice then either
 * starts playback or reports the error and sets a short timer that closes the screen. The notice
 * that playback finished closes it as well. A global flag, cleared for each screen, keeps the
 * second copy of the preload notice from being handled.
 */
#include "app/mp4_player_controller.h"

#include <cstdio>

#include "app/run_report.h"
#include "app/settings_view_controller.h"
#include "app/tovimar_app.h"
#include "base/log.h"
#include "engine/player_state.h"
#include "output/screen_state.h"
#include "platform/foundation/ns_bundle.h"

int movie_preload_seen = 0;

namespace {
// The TV-output window stays on the TV once made.
ns::Ref<mp::MPTVOutWindow> movie_tv_window;

// The player's reason for content that failed: one line on the console, and in the log.
void report_failure(ns::Object *notification) {
    // A null or foreign object, or a notice without an "error" entry, reports nothing, so the
    // playback handler can call this after a normal end too.
    auto *notice = dynamic_cast<ns::NSNotification *>(notification);
    if (!notice) return;
    auto error = notice->userInfo().find("error");
    if (error == notice->userInfo().end()) return;
    command_line_note_failed();
    std::fprintf(stderr, "tovimar: %s\n", error->second.c_str());
    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "tovimar: %s", error->second.c_str());
}
}  // namespace

ns::Ref<ns::NSURL> movie_url_for_path(const std::string &path) {
    // A stream made into a file URL could never load.
    if (path.find("://") != std::string::npos) return ns::NSURL::URLWithString(path);
    return ns::NSURL::fileURLWithPath(path);
}

// Undoes the registrations of initMoviePlayer. The null object matches every sender, so one call
// removes both preload registrations. The timer exists only after a failed preload.
Mp4PlayerController::~Mp4PlayerController() {
    ns::NSNotificationCenter *centre = ns::NSNotificationCenter::defaultCenter();
    centre->removeObserver_name_object(this, mp::MPMoviePlayerContentPreloadDidFinishNotification, nullptr);
    centre->removeObserver_name_object(this, mp::MPMoviePlayerPlaybackDidFinishNotification, nullptr);
    centre->removeObserver_name_object(this, mp::MPMoviePlayerScalingModeDidChangeNotification, nullptr);
    if (timer) timer->invalidate();
}

void Mp4PlayerController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // The screen is black while the movie loads: the tab beneath must not show through.
    view()->setBackgroundColor(ui::UIColor::blackColor());
    // Set before initMoviePlayer, which asks movieURL() for the content and would otherwise get
    // the bundled movie.
    mMovieURL = movie_url_for_path(player_current_path());
    initMoviePlayer();
    // Left at 1 by an earlier movie, the flag would make moviePreloadDidFinish return at once and
    // playback would not start.
    movie_preload_seen = 0;
}

// The pointer returned is borrowed: mMovieURL owns the URL and keeps it for later calls.
ns::NSURL *Mp4PlayerController::movieURL() {
    if (!mMovieURL) {
        std::string path = ns::NSBundle::mainBundle()->pathForResource_ofType("Zarezor", "m4v");
        mMovieURL = ns::NSURL::fileURLWithPath(path);
    }
    return mMovieURL.get();
}

void Mp4PlayerController::initMoviePlayer() {
    ns::NSNotificationCenter *centre = ns::NSNotificationCenter::defaultCenter();
    centre->addObserver_selector_name_object(this, SEL_OF(Mp4PlayerController, moviePreloadDidFinish),
                                             mp::MPMoviePlayerContentPreloadDidFinishNotification, nullptr);
    mMoviePlayer = ns::make<mp::MPMoviePlayerController>(movieURL());
    // Registered again for the player itself, so one preload notice arrives twice.
    centre->addObserver_selector_name_object(this, SEL_OF(Mp4PlayerController, moviePreloadDidFinish),
                                             mp::MPMoviePlayerContentPreloadDidFinishNotification,
                                             mMoviePlayer.get());
    // Bound to this player, unlike the first preload registration, so the end of another player's
    // movie does not close this screen.
    centre->addObserver_selector_name_object(this, SEL_OF(Mp4PlayerController, moviePlayBackDidFinish),
                                             mp::MPMoviePlayerPlaybackDidFinishNotification,
                                             mMoviePlayer.get());
    centre->addObserver_selector_name_object(this, SEL_OF(Mp4PlayerController, movieScalingModeDidChange),
                                             mp::MPMoviePlayerScalingModeDidChangeNotification,
                                             mMoviePlayer.get());
    mMoviePlayer->setScalingMode(mp::MPMovieScalingModeAspectFill);
    mMoviePlayer->setMovieControlMode(mp::MPMovieControlModeDefault);
    mMoviePlayer->setBackgroundColor(ui::UIColor::blackColor());

    // The setting is read once per movie, here; a change made while it plays does not move the
    // picture.
    tv_out_mode.store(ui_tv_out_enabled());
    if (tv_out_mode.load() == 1) {
        auto video = ns::make<mp::MPVideoView>(ui::UIScreen::mainScreen()->bounds());
        video->addSubview(view());
        movie_tv_window = ns::make<mp::MPTVOutWindow>(video.get());
        movie_tv_window->makeKeyAndVisible();
        // Making the TV window visible also made it the key window; this gives that role back to
        // the application's own window.
        if (app_window) app_window->makeKeyAndVisible();
    }
}

// The flag is set before any work, so the second notice does nothing. A notice with any user info
// counts as a failure; an empty one means the content is ready.
void Mp4PlayerController::moviePreloadDidFinish(ns::Object *notification) {
    if (movie_preload_seen == 1) return;
    movie_preload_seen = 1;
    auto *notice = dynamic_cast<ns::NSNotification *>(notification);
    if (notice && !notice->userInfo().empty()) {
        report_failure(notification);
        // Fires once, after a tenth of a second, so the screen closes from a later turn of the run
        // loop and not inside this notification.
        timer = ns::NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
            0.1, this, SEL_OF(Mp4PlayerController, handleTimer), nullptr, false);
        return;
    }
    command_line_note_played();
    mMoviePlayer->play();
}

void Mp4PlayerController::moviePlayBackDidFinish(ns::Object *notification) {
    // Dismissing may drop the last other reference to the screen; this one keeps it alive until
    // the method returns.
    ns::Ref<Mp4PlayerController> keep(this);
    // Content that loaded and then could not be played (a server gone meanwhile).
    report_failure(notification);
    dismissModalViewControllerAnimated(true);
}

void Mp4PlayerController::handleTimer(ns::Object *) {
    // Held for the same reason as in moviePlayBackDidFinish.
    ns::Ref<Mp4PlayerController> keep(this);
    dismissModalViewControllerAnimated(true);
}

// Needs the player that initMoviePlayer makes, so it may be called only once the view has loaded.
void Mp4PlayerController::playMovie(ns::Object *) {
    mMoviePlayer->play();
}

#include "app/player_start.h"

#include <cstdio>
#include <cstring>

#include "app/mp4_player_controller.h"
#include "app/player_bridges.h"
#include "app/player_controller.h"
#include "app/screen_view.h"
#include "app/tovimar_app.h"
#include "base/outside_text.h"
#include "base/url_shown.h"
#include "engine/command.h"
#include "engine/player_state.h"
#include "engine/player_thread.h"
#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_application.h"

namespace {
// True while a start waits for the run before it; the run loop turns meanwhile, and a second
// start from a tap in that time is refused rather than nested.
bool waiting_for_run = false;
}  // namespace

int player_is_running() {
    return player_running.load(std::memory_order_relaxed);
}

void app_stop_player_thread() {
    NS_ASSERT_MAIN_THREAD();
    if (player_busy()) {
        waiting_for_run = true;
        req_stop.store(1);
        player_send_quit();
        while (player_busy()) ns::RunLoop::main().runOnce(10000);
        waiting_for_run = false;
    }
    player_wait_idle();  // joins the finished threads; none is left running
}

void app_start_player_thread() {
    NS_ASSERT_MAIN_THREAD();
    std::string path = player_current_path();
    app_stop_player_thread();
    player_bridges_install();
    screen_view_install_bridges();
    uint64_t token = player_start(path.c_str());
    if (!token) {
        std::fprintf(stderr, "tovimar: cannot play %s\n", url_shown(path).c_str());
        return;
    }
    // The run's end hook closes this screen only, by its token; it cannot run before this
    // returns, as it waits for the main thread.
    if (player_controller) player_controller->runToken = token;
}

bool ui_start_playback(ui::UIViewController *caller, const std::string &path,
                       std::initializer_list<const char *> mp4_markers) {
    NS_ASSERT_MAIN_THREAD();
    if (waiting_for_run) {
        std::fprintf(stderr, "tovimar: still ending the playback before, %s not started\n",
                     url_shown(path).c_str());
        return false;
    }
    if (path.size() > static_cast<size_t>(current_path_max) || std::strlen(path.c_str()) != path.size()) {
        std::fprintf(stderr, "tovimar: path longer than %d bytes refused: %s\n", current_path_max,
                     outside_text(url_shown(path)).c_str());
        return false;
    }
    bool movie = false;
    for (const char *marker : mp4_markers)
        if (path.find(marker) != std::string::npos) movie = true;

    // The run before must have ended (its end hook turns the newest screen view and empties
    // the current path) before the new screen is built.
    app_stop_player_thread();
    if (!player_set_current_path(path.c_str())) return false;
    if (movie) {
        auto screen = ns::make<Mp4PlayerController>();
        if (caller) caller->presentModalViewController_animated(screen.get(), false);
        return true;
    }
    auto screen = ns::make<TovimarPlayerController>();
    if (app_window) app_window->addSubview(screen->view());
    app_start_player_thread();
    return true;
}

void app_play_from_command_line(const std::string &path) {
    ui::UIViewController *caller = tab_bar_controller.get();
    if (path.find("://") != std::string::npos) {
        ui_start_playback(caller, path, PLAYER_STREAM_MP4_MARKERS);
    } else {
        ui_start_playback(caller, path, PLAYER_FILE_MP4_MARKERS);
    }
}

void app_end_when_played() {
    ns::RunLoop::main().addTimer(0.2, true, [] {
        bool movie = tab_bar_controller && tab_bar_controller->modalViewController();
        if (player_busy() || player_controller || movie) return;
        ui::UIApplication *application = ui::UIApplication::sharedApplication();
        if (application && !application->isTerminated()) {
            ns::Ref<ui::UIApplication> keep(application);
            application->applicationSuspend(nullptr);
        }
    });
}

// The process entry: detect the device model, start the engine, prepare the data folders and
// play what was given, each once, in order, from the playlist. Until the tab screens exist, the
// player screen is the screen view alone: in a window when this machine has a display, headless
// otherwise, with sound through the audio queue's default sink. The process ends after the last
// run, or when the window is closed.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/device_model.h"
#include "app/screen_view.h"
#include "base/log.h"
#include "decode/device_model.h"
#include "engine/command.h"
#include "engine/engine_init.h"
#include "engine/play_file.h"
#include "engine/player_state.h"
#include "engine/player_thread.h"
#include "engine/playlist.h"
#include "engine/ui_bridge.h"
#include "output/screen_bridges.h"
#include "output/screen_state.h"
#include "platform/backend/sdl/sdl_display.h"
#include "platform/foundation/run_loop.h"
#include "platform/system/data_root.h"
#include "platform/uikit/ui_display.h"
#include "platform/uikit/ui_view.h"

namespace {
// The player screen of the run being shown; main thread.
uint64_t shown_run = 0;
bool window_closed = false;

// What the run played: each file started, and whether it reached the start hook.
struct Played {
    std::string path;
    bool started = false;
};
std::mutex played_lock;
std::vector<Played> played;

void note_event(const char *event) {
    std::lock_guard<std::mutex> lock(played_lock);
    if (std::strncmp(event, "play ", 5) == 0) {
        played.push_back({event + 5, false});
        std::printf("tovimar: playing %s\n", event + 5);
        std::fflush(stdout);
    } else if (std::strcmp(event, "start hook") == 0 && !played.empty()) {
        played.back().started = true;
    }
}

void note_playback_start() {
    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "tovimar: playback started");
    if (player_current_path().find("mms://") != std::string::npos) {
        play_position.store(0.0);
        play_duration.store(0);
    }
}

void dismiss_player(uint64_t run_token) {
    ns::RunLoop::main().postAndWait([run_token] {
        if (run_token == shown_run) shown_run = 0;
    });
}

void show_connecting() {
    ns::RunLoop::main().postAndWait([] {
        if (!player_path_is_local()) std::printf("tovimar: Connecting ...\n");
    });
}

std::string base_name(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The key window with the screen view; the view publishes the frame buffer the video output
// draws in.
bool open_screen() {
    tv_out_mode.store(0);
    screen_view_install_bridges();
    bool window = ui::sdlDisplayStart(1);
    if (window) ui::sdlDisplaySetQuitHandler([] { window_closed = true; });
    cg::CGRect frame = cg::CGRectMake(0, 0, 320, 480);
    auto key_window = ns::make<ui::UIWindow>(frame);
    key_window->makeKeyAndVisible();
    auto view = ns::make<ScreenView>(frame);
    key_window->addSubview(view.get());
    return window;
}

void close_screen(bool window) {
    screen_bridges_install(nullptr, nullptr);
    ns::RunLoop::main().reset();
    if (window) {
        ui::sdlDisplayStop();
        ui::sdlDisplaySetQuitHandler(nullptr);
    }
    screen_view = nullptr;
    ui::Display::shared().reset();
}
}  // namespace

int main(int argc, char **argv) {
    device_model_detect();
    engine_init();
    std::string app_folder = platform_path("/Applications/tovimar.app");
    std::string data_folder = platform_path("/private/var/mobile/.tovimar");
    if (!platform_make_dirs(app_folder) || !platform_make_dirs(data_folder) ||
        !platform_make_dirs(platform_path("/var/mobile/Media"))) {
        std::fprintf(stderr, "tovimar: cannot create the data folders under %s\n",
                     platform_data_root().c_str());
        return 1;
    }
    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "tovimar: started on model %d (%s)", device_model,
              device_model_name);
    std::printf("tovimar: data root %s\n", platform_data_root().c_str());
    std::printf("tovimar: device model %d (%s)\n", device_model, device_model_name);

    std::vector<std::string> paths;
    for (int i = 1; i < argc; i++) {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "tovimar: asked to play %s", argv[i]);
        if (!playlist_add_item(base_name(argv[i]).c_str(), argv[i]) && std::strlen(argv[i]) > 255)
            std::fprintf(stderr, "tovimar: %s: path too long for the playlist\n", argv[i]);
        paths.push_back(argv[i]);
    }
    if (!paths.empty()) {
        bool window = open_screen();
        std::printf("tovimar: %s\n", window ? "playing in a window" : "no display: playing headless");
        UiBridges bridges;
        bridges.note_playback_start = note_playback_start;
        bridges.dismiss_player = dismiss_player;
        bridges.show_connecting = show_connecting;
        ui_bridges_install(bridges);
        player_trace.store(note_event);

        // One run per path, in order: without repeat a run ends after its file.
        bool stop_sent = false;
        for (const std::string &path : paths) {
            if (window_closed) break;
            shown_run = player_start(path.c_str());
            if (!shown_run) {
                std::fprintf(stderr, "tovimar: %s: path too long\n", path.c_str());
                continue;
            }
            while (player_busy()) {
                ns::RunLoop::main().runOnce(20000);
                if (window_closed && !stop_sent) {
                    // Closing the window is the player screen's Stop.
                    req_stop.store(1);
                    player_send_quit();
                    stop_sent = true;
                }
            }
        }
        player_wait_idle();
        player_trace.store(nullptr);
        ui_bridges_install(UiBridges{});
        close_screen(window);

        for (const Played &file : played)
            std::printf("tovimar: %s %s\n", file.started ? "played" : "could not play", file.path.c_str());
    }
    std::printf("tovimar: log written to %s\n", platform_path(LOG_FILE_PATH).c_str());
    return 0;
}

#include "app/player_bridges.h"

#include <algorithm>
#include <cstdio>

#include "app/player_controller.h"
#include "app/settings_view_controller.h"
#include "engine/player_state.h"
#include "engine/ui_bridge.h"
#include "platform/foundation/run_loop.h"
#include "subtitles/osd.h"

int subtitle_line_count = 0;
char *subtitle_lines[subtitle_lines_max] = {};
std::atomic<int64_t> playback_start_time{0};

namespace {
// The screen is looked up on the main thread, inside the handed-over work, so that it cannot
// be closed between the test and the call.
template <typename Method>
void on_live_screen(Method method) {
    ns::RunLoop::main().postAndWait([method] {
        if (ns::Ref<TovimarPlayerController> screen = player_controller) method(screen.get());
    });
}

void note_playback_start() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    playback_start_time.store(int64_t{now.tv_sec} * 1000000 + now.tv_usec);
    if (player_current_path().find("mms://") != std::string::npos) {
        play_position.store(0.0);
        play_duration.store(0);
    }
}

void dismiss_player(uint64_t run_token) {
    on_live_screen([run_token](TovimarPlayerController *screen) {
        // A screen already showing a later run stays.
        if (screen->runToken != run_token) return;
        player_dismissed_by_engine = 1;
        screen->dismissController();
    });
}

void show_connecting() {
    on_live_screen([](TovimarPlayerController *screen) { screen->setMessage(); });
}
}  // namespace

void player_show_subtitle_lines(int count, char **lines) {
    if (!ui_subtitles_enabled()) return;
    if (lines && lines[0] && lines[0][0] == '\0') return;
    // Records may hold more lines than there is room for; the count stays, so such a subtitle
    // still shows nothing.
    subtitle_line_count = count;
    int copied = std::clamp(count, 0, subtitle_lines_max);
    for (int i = 0; i < copied; i++) subtitle_lines[i] = lines ? lines[i] : nullptr;
    on_live_screen([](TovimarPlayerController *screen) { screen->render_sub(); });
}

void ui_show_buffering() {
    on_live_screen([](TovimarPlayerController *screen) { screen->setBuffering(); });
}

void player_bridges_install() {
    UiBridges bridges;
    bridges.note_playback_start = note_playback_start;
    bridges.dismiss_player = dismiss_player;
    bridges.show_connecting = show_connecting;
    ui_bridges_install(bridges);
    osd_bridge_install(player_show_subtitle_lines);
}

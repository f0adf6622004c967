/*
 * Runs each test against a launched application on a headless display with the null audio sink.
 * The screen, engine bridges, run loop and volume live in process-wide state, so SetUp and
 * TearDown both reset it, keeping one test's leftovers from the next. Tests then turn the main
 * loop with runUntil to let playback advance.
 */
#include "tests/support/app_player_fixture.h"

#include <filesystem>

#include "app/player_bridges.h"
#include "app/player_controller.h"
#include "app/player_start.h"
#include "app/screen_view.h"
#include "engine/engine_init.h"
#include "engine/player_state.h"
#include "engine/player_thread.h"
#include "engine/playlist.h"
#include "engine/ui_bridge.h"
#include "output/screen_bridges.h"
#include "output/screen_state.h"
#include "output/visualiser.h"
#include "platform/audiotoolbox/audio_sink.h"
#include "platform/backend/headless/headless_display.h"
#include "platform/celestial/system_volume.h"
#include "platform/foundation/ns_notification.h"
#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_display.h"
#include "subtitles/osd.h"
#include "tests/support/launched_app.h"
#include "tests/support/media.h"

namespace {
void reset_shared_state() {
    ns::RunLoop::main().reset();
    ui::Display::shared().reset();
    ns::NSNotificationCenter::defaultCenter()->reset();
    screen_view = nullptr;
    screen_bridges_install(nullptr, nullptr);
    ui_bridges_install(UiBridges{});
    osd_bridge_install(nullptr);
    player_state_reset();
    screen_landscape = 0;
    tv_out_mode = 0;
    visualizer_style = 0;
    system_volume.store(1.0f);
}
}  // namespace

void AppPlayerTest::SetUp() {
    // The base fixture goes first and launch last, so the application starts with the display,
    // engine and sink already chosen.
    LaunchedAppTest::SetUp();
    reset_shared_state();
    ui::useHeadlessDisplay();
    engine_init();
    audio_queue_set_sink("null");
    launch();
}

void AppPlayerTest::TearDown() {
    // The player thread stops before the controller and the shared state go, so it cannot use them
    // while they are torn down.
    app_stop_player_thread();
    if (player_controller) player_controller->dismissController();
    LaunchedAppTest::TearDown();
    reset_shared_state();
    audio_queue_set_sink("");
}

bool AppPlayerTest::runUntil(const std::function<bool()> &done, double seconds) {
    return ns::RunLoop::main().runUntil(done, seconds);
}

std::string AppPlayerTest::placeMedia(const std::string &name, const std::string &as) {
    std::string path = root + "/" + as;
    // This overload throws on failure, so a missing source ends the test here; an earlier copy of
    // the same name is replaced.
    std::filesystem::copy_file(test_media_path(name), path,
                               std::filesystem::copy_options::overwrite_existing);
    return path;
}

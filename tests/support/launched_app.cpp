/*
 * Runs the whole application inside a test process, on the headless display and with its files
 * under a test root. SetUp prepares the main loop, display, media folder and browser setting, but
 * launch() is left to the test, which can first place files with media_file(). Much of the state
 * is global to the process, so TearDown stops the player and the app before it resets what the
 * next test will see.
 */
#include "tests/support/launched_app.h"

#include <filesystem>

#include "engine/command.h"
#include "engine/player_thread.h"
#include "engine/playlist.h"
#include "platform/backend/headless/headless_display.h"
#include "platform/celestial/system_volume.h"
#include "platform/foundation/ns_url_connection.h"
#include "platform/foundation/ns_user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "platform/system/data_root.h"
#include "platform/uikit/ui_display.h"
#include "tests/support/files.h"
#include "tests/support/loopback_server.h"

void LaunchedAppTest::SetUp() {
    TempRootTest::SetUp();
    ns::RunLoop::main().reset();
    ui::Display::shared().reset();
    ui::useHeadlessDisplay();
    platform_make_dirs(real_path("/var/mobile/Media"));
    keep_browser_offline();
}

// Points the browser's home page at a loopback port that is not in use, so loading it fails on
// this machine instead of going out to the network.
void keep_browser_offline() {
    ns::NSUserDefaults::standardUserDefaults()->reload();
    ns::NSUserDefaults::standardUserDefaults()->setObject_forKey(
        "http://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/", "BrowserHomePage");
}

void LaunchedAppTest::launch() {
    application = ns::Ref<app>::adopt(new app());
    application->applicationDidFinishLaunching(application.get());
    sim.settle();
}

void LaunchedAppTest::TearDown() {
    // Runs the main loop while waiting. The result is not checked, as player_busy() is asked again
    // below: a run still busy after the time limit is not joined.
    wait_player_idle();
    // Finished runs are joined, so no player thread outlives the test.
    if (!player_busy()) player_wait_idle();
    ns::RunLoop::main().runUntil([] { return ns::NSURLConnection::activeTransfers() == 0; }, 10);
    // A test may have terminated the app itself, and then it must not be told a second time.
    if (application && !application->isTerminated()) application->applicationWillTerminate();
    application = nullptr;
    lists_free_all();
    ns::RunLoop::main().reset();
    ui::Display::shared().reset();
    system_volume.store(1.0f);
    // A quit left set would stop the stream cache threads of the tests that follow in this process.
    quit_requested.store(0);
    ns::NSUserDefaults::standardUserDefaults()->removeObjectForKey("BrowserHomePage");
    TempRootTest::TearDown();
    ns::NSUserDefaults::standardUserDefaults()->reload();
}

// Returns the device path, which is what the app is given, while the bytes go to the real path
// behind it. The name may contain folders, as in "a/b.mp4"; they are created.
std::string LaunchedAppTest::media_file(const std::string &name, const std::string &contents) {
    std::string device = "/var/mobile/Media/" + name;
    std::string real = real_path(device.c_str());
    std::filesystem::create_directories(std::filesystem::path(real).parent_path());
    write_file(real, contents);
    return device;
}

// False means that the player was still busy when the time ran out.
bool LaunchedAppTest::wait_player_idle(double seconds) {
    return ns::RunLoop::main().runUntil([] { return !player_busy(); }, seconds);
}

void LaunchedAppTest::snapshot(const std::string &name) {
    std::filesystem::create_directories("app-snapshots");
    EXPECT_TRUE(sim.snapshot("app-snapshots/" + name));
}

// Swipes 100 points to the left at the row's mid-height: a row at y 88 that is 44 high is swiped
// at y 110. The row is taken from section 0. A failed ASSERT leaves only this function, so the
// calling test goes on unless it checks for fatal failures.
void swipe_delete_row(ui::Simulator &sim, ui::UITableView *table, size_t row) {
    cg::CGRect rect = table->rectForRowAtIndexPath({0, row});
    double y = rect.origin.y + rect.size.height / 2;
    cg::CGPoint from = table->convertPoint_toView({250, y}, nullptr);
    cg::CGPoint to = table->convertPoint_toView({150, y}, nullptr);
    sim.swipe(from, to);
    ASSERT_TRUE(table->rowShowingDelete().has_value());
    ASSERT_EQ(table->rowShowingDelete()->row, row);
    ASSERT_TRUE(sim.tapText("Delete"));
}

void LaunchedAppTest::close_movie_player(ui::UIViewController *caller) {
    // A movie that could not be loaded never showed its window.
    if (ui::UIWindow::keyWindow() != app_window) {
        EXPECT_TRUE(sim.tapText("Done"));
    }
    sim.settle();
    // The caller may still be presenting the player; dismissing it without animation lets the
    // check below see the final key window.
    if (caller->modalViewController()) caller->dismissModalViewControllerAnimated(false);
    EXPECT_EQ(ui::UIWindow::keyWindow(), app_window);
    // The player's preload notice and the screen's timer answering it come on the main loop.
    sim.wait(0.3);
}

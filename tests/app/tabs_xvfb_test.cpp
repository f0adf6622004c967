// The application itself in a window on an Xvfb display: a scripted run browses the media
// folder, plays a file from the Files tab and leaves a snapshot of the screen.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/log.h"
#include "platform/foundation/ns_user_defaults.h"
#include "platform/quartz/png_file.h"
#include "tests/support/launched_app.h"
#include "tests/support/media.h"
#include "tests/support/temp_root.h"
#include "tests/support/xvfb.h"

namespace {

class TabsWindowTest : public TempRootTest {};

TEST_F(TabsWindowTest, ScriptedRunBrowsesTheMediaFolderAndPlaysAFile) {
    XvfbDisplay xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << xvfb.problem();
    std::string media = real_path("/var/mobile/Media");
    std::filesystem::create_directories(media + "/sub");
    write_file(media + "/sub/inner.avi", "");
    std::filesystem::copy_file(test_media_path("flv1_mp3.flv"), media + "/clip.flv");
    // No test reaches the network: the browser's home page is a port nothing listens on.
    keep_browser_offline();

    std::string dir = std::filesystem::absolute("app-snapshots/xvfb").string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string script = dir + "/files.script", shot = dir + "/playing.png";
    std::ofstream(script) << "expect-label Browser\n"
                             "tab 1\n"
                             "expect-label /var/mobile/Media\n"
                             "tap sub\n"
                             "expect-label /var/mobile/Media/sub\n"
                             "expect-label inner.avi\n"
                             "tap ...\n"
                             "tap clip.flv\n"
                             "sheet 0\n"
                             "wait 1.5\n"
                             "snapshot "
                          << shot << "\nhome\n";
    pid_t app =
        spawn_program({TOVIMAR_PLAYER_PATH, "--script", script},
                      {"DISPLAY=" + xvfb.display(), "TOVIMAR_ROOT=" + root, "ASAN_OPTIONS=detect_leaks=0"});
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1200 && !ended; i++) {
        ended = waitpid(app, &status, WNOHANG) == app;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) stop_program(app);
    ASSERT_TRUE(ended) << "the application did not end at the home button";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the script failed";
    cg::Canvas canvas;
    ASSERT_EQ(cg::readPNG(shot, &canvas), 0);
    EXPECT_EQ(canvas.width, 320);
    EXPECT_EQ(canvas.height, 480);
    std::string log = read_file(real_path(LOG_FILE_PATH));
    // The engine opened the file under the media folder and started its decoders.
    EXPECT_EQ(log.find("cannot open"), std::string::npos) << log;
    EXPECT_NE(log.find("a/v codec="), std::string::npos) << log;
    ns::NSUserDefaults::standardUserDefaults()->removeObjectForKey("BrowserHomePage");
}

}  // namespace

// The scratch application in a real window on an Xvfb display: a scripted run's window, read
// back with xwd, shows the same pixels as the snapshot the script wrote headless-style.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/quartz/png_file.h"
#include "tests/support/xvfb.h"

TEST(UIKitWindow, ScriptedRunInXvfbMatchesItsSnapshot) {
    if (!path_exists("/usr/bin/xwd")) GTEST_SKIP() << "xwd is not installed";
    XvfbDisplay xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << xvfb.problem();
    std::string display = xvfb.display();
    std::string dir = std::filesystem::absolute("uikit-snapshots/xvfb").string();
    // A picture left by an earlier run would satisfy the wait below before the new one is written,
    // so the folder starts empty.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string script = dir + "/run.script", shot = dir + "/headless.png";
    {
        // The enclosing block closes the stream, so the script is complete on disk before the
        // application is started.
        std::ofstream out(script);
        // The final wait keeps the window open after the snapshot, long enough for xwd to capture
        // it.
        out << "tap Row 2\nexpect-label Detail of Row 2\ntap List\ntap Rename\ntap File Name\ntype typed in "
               "a window\n"
            << "snapshot " << shot << "\nwait 60\n";
    }
    pid_t app = spawn_program({TOVIMAR_SCRATCH_APP_PATH, "--script", script},
                              {"DISPLAY=" + display, "ASAN_OPTIONS=detect_leaks=0"});
    // The result is only stored here. Asserting at once would leave the test with the application
    // still running; the checks come after stop_program.
    bool written = wait_for_path(shot, 60);
    // The window shows the composite that the snapshot wrote; give the X server a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::string xwd = dir + "/window.xwd";
    pid_t grab =
        spawn_program({"/usr/bin/xwd", "-silent", "-display", display, "-name", "tovimar", "-out", xwd});
    int status = 0;
    waitpid(grab, &status, 0);
    stop_program(app);
    ASSERT_TRUE(written) << "the script wrote no snapshot";
    // The exit status means something only after a normal exit, so WIFEXITED is tested first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xwd failed";
    cg::Canvas headless, window;
    ASSERT_EQ(cg::readPNG(shot, &headless), 0);
    ASSERT_TRUE(read_xwd(xwd, &window));
    ASSERT_EQ(window.width, headless.width);
    ASSERT_EQ(window.height, headless.height);
    // Written before the comparison, so both pictures are there to look at if they differ.
    ASSERT_EQ(cg::writePNG(window, dir + "/window.png"), 0);
    int differing = 0;
    // One index serves both pictures, which the two size checks above make valid.
    for (size_t i = 0; i < window.pixels.size(); i++) differing += window.pixels[i] != headless.pixels[i];
    EXPECT_EQ(differing, 0);
}

TEST(UIKitWindow, HeadlessScriptRunEndsWithTheScriptsResult) {
    std::string dir = std::filesystem::absolute("uikit-snapshots/headless-run").string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    struct Case {
        const char *script;
        int status;
    } cases[] = {
        {"tab 1\ntap Sheet\nsheet 2\nexpect-label Sheet: 2 Delete\nsnapshot SHOT\n", 0},
        {"tab 1\nexpect-label Not on any screen\nsnapshot SHOT\n", 1},
        {"home\nexpect-label Not on any screen\n", 0},  // the application ends itself at home
    };
    int n = 0;
    for (const Case &c : cases) {
        // n is raised only in the second initializer, so the picture and the script of one case
        // share a number.
        std::string shot = dir + "/run" + std::to_string(n) + ".png",
                    script = dir + "/run" + std::to_string(n++) + ".script";
        std::string text = c.script;
        size_t at = text.find("SHOT");
        if (at != std::string::npos) text.replace(at, 4, shot);
        // The temporary stream closes at the end of this statement, before the program reads the
        // script.
        std::ofstream(script) << text;
        // Leak checking is off in the child, so its exit status reflects the script and not a leak
        // report.
        pid_t app = spawn_program({TOVIMAR_SCRATCH_APP_PATH, "--headless", "--script", script},
                                  {"ASAN_OPTIONS=detect_leaks=0"});
        int status = 0;
        waitpid(app, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << c.script;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.script;
        // A picture must exist exactly when the script succeeded and asked for one: the first case
        // does both, the second stops before its snapshot, and the third succeeds without naming a
        // file.
        EXPECT_EQ(path_exists(shot), c.status == 0 && text.find(shot) != std::string::npos) << c.script;
    }
}

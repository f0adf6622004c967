// The tool's runs that draw a screen: in a window, where the sanitizer build's leak check must
// tell the program's own leaks from what the system's libraries keep, and with snapshots, whose
// interval is bounded and which a signal ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/temp_root.h"
#include "tests/support/xvfb.h"

namespace {

using ToolWindowRuns = TempRootTest;

// With the leak check on and the project's suppressions of the system libraries' own
// allocations (D-Bus, loaded by SDL, keeps some to the end), a run in a window passes: the
// screen test, shown for a second or closed, and a real-time play on the screen.
TEST_F(ToolWindowRuns, WindowedRunsPassTheLeakCheck) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a build without the sanitizers has no leak check to pass";
#endif
    XvfbDisplay xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << xvfb.problem();
    const std::string environment = "DISPLAY=" + xvfb.display() + " TOVIMAR_ROOT=" + root +
                                    " SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=1 "
                                    "LSAN_OPTIONS=suppressions=" TOVIMAR_SOURCE_DIR
                                    "/scripts/lsan_suppressions.txt:print_suppressions=0 timeout 120 ";
    for (const std::string &arguments :
         {std::string("screen-test --show 1"),
          "play --vo screen --realtime --at 1 quit " + test_media_path("flv1_mp3.flv")}) {
        SCOPED_TRACE(arguments);
        CommandOutput run = run_shell_command(environment + TOVIMAR_TOOL_PATH + " " + arguments + " 2>&1");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos) << run.out;
    }
}

// An interval shorter than a picture's time is a mistake, named before anything is written: a
// billionth of a second wrote PNGs as fast as the disk took them, and the player, working
// through them inside one step of its clock, never came to a signal's stop.
TEST_F(ToolWindowRuns, ASnapshotIntervalShorterThanAPicturesTimeIsRefused) {
    const std::string film = test_media_path("flv1_mp3.flv");
    for (const char *interval : {"0.000000001", "0.001", "0.016"}) {
        SCOPED_TRACE(interval);
        const std::string dir = root + "/snaps";
        CommandOutput run = run_shell_command("TOVIMAR_ROOT=" + root + " timeout -s KILL 20 " +
                                              TOVIMAR_TOOL_PATH + " play --vo screen --snapshot-every " +
                                              interval + " " + dir + " " + film + " 2>&1 >/dev/null");
        ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
        EXPECT_EQ(WEXITSTATUS(run.status), 2) << run.out;
        EXPECT_EQ(output_lines(run.out),
                  std::vector<std::string>{"play: --snapshot-every " + std::string(interval) +
                                           ": shorter than a picture's time (1/60 s at the fastest)"});
        EXPECT_FALSE(std::filesystem::exists(dir));
    }
}

// A SIGTERM ends a snapshot run at once (status 143), however far into the song it is.
TEST_F(ToolWindowRuns, ASignalEndsASnapshotRunAtOnce) {
    const std::string song = root + "/song.mp3", dir = root + "/snaps", printed = root + "/printed.txt";
    ASSERT_EQ(
        std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=f=440:d=600 -ac 1 -ar 8000 -b:a 8k " + song)
                        .c_str()),
        0);
    const pid_t run =
        spawn_program({TOVIMAR_TOOL_PATH, "play", "--vo", "screen", "--snapshot-every", "0.02", dir, song},
                      {"TOVIMAR_ROOT=" + root, "ASAN_OPTIONS=detect_leaks=0"}, printed);
    int status = 0;
    ASSERT_TRUE(wait_for_program_up(
        run, [&] { return read_file(printed).find("snapshot ") != std::string::npos; }, &status))
        << read_file(printed);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(run, SIGTERM);
    // Room for a loaded machine and a sanitizer build's exit; a run that works on through its
    // snapshots takes minutes.
    const double took = wait_for_program_end(run, 20, &status);
    ASSERT_GE(took, 0) << "still running 20 s after SIGTERM";
    EXPECT_LT(took, 8);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
}

}  // namespace

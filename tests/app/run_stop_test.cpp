// The application ended from outside while a script waits, headless and in a window: a signal,
// Esc and the window's close button each end it at once, its lists written back where it changed
// them (here none), also in a wait for a label, and the wait sleeps meanwhile; a signal at any
// moment of the start, the start-up page still loading, ends it cleanly.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/app_data.h"
#include "base/log.h"
#include "engine/playlist.h"
#include "platform/foundation/ns_user_defaults.h"
#include "tests/support/files.h"
#include "tests/support/launched_app.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_root.h"
#include "tests/support/x_window_input.h"
#include "tests/support/xvfb.h"

namespace {

class RunStopTest : public TempRootTest {};

enum class Stop { Signal, Esc, Close };

TEST_F(RunStopTest, AScriptsWaitSleepsAndEndsAtOnceOnEveryStop) {
    keep_browser_offline();
    const std::string script = root + "/wait.txt", label_script = root + "/label.txt",
                      output = root + "/output.txt";
    write_file(script, "wait 30\n");
    write_file(label_script, "expect-label Nowhere\n");
    const bool xvfb_present = path_exists("/usr/bin/Xvfb");
    struct Case {
        const char *name;
        bool window;
        Stop stop;
        int signal_number;
        int status;
        // Stopped at once in a wait for a label that never comes, rather than in the script's
        // wait: the label's own bound (10 s) would end that wait by itself before the stop's.
        bool in_label = false;
    } cases[] = {
        {"headless, SIGTERM", false, Stop::Signal, SIGTERM, 143},
        {"headless, Ctrl-C", false, Stop::Signal, SIGINT, 130},
        {"headless, SIGHUP", false, Stop::Signal, SIGHUP, 129},
        {"window, SIGTERM", true, Stop::Signal, SIGTERM, 143},
        {"window, Ctrl-C", true, Stop::Signal, SIGINT, 130},
        {"window, Esc", true, Stop::Esc, 0, 0},
        {"window, closed", true, Stop::Close, 0, 0},
        {"headless, SIGTERM in expect-label", false, Stop::Signal, SIGTERM, 143, true},
    };
    const std::string lists = real_path(STREAMLIST_FILE_PATH);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.window && !xvfb_present) continue;
        std::unique_ptr<XvfbDisplay> xvfb;
        std::vector<std::string> args = {TOVIMAR_PLAYER_PATH, "--script", c.in_label ? label_script : script};
        std::vector<std::string> env = {"TOVIMAR_ROOT=" + root, "SDL_AUDIODRIVER=dummy",
                                        "ASAN_OPTIONS=detect_leaks=0"};
        if (c.window) {
            xvfb = std::make_unique<XvfbDisplay>();
            if (xvfb->display().empty()) GTEST_SKIP() << xvfb->problem();
            env.push_back("DISPLAY=" + xvfb->display());
        } else {
            args.insert(args.begin() + 1, "--headless");
        }
        const pid_t run = spawn_program(args, env, output);
        auto up = [&] {
            const std::string said = read_file(output);
            if (!c.window) return said.find("running headless") != std::string::npos;
            return said.find("window open") != std::string::npos &&
                   x_window_shown(xvfb->display(), "tovimar");
        };
        int status = 0;
        ASSERT_TRUE(wait_for_program_up(run, up, &status)) << read_file(output);
        if (!c.in_label) {
            // Settled into the wait, which sleeps: a spinning one takes a whole core, half of one
            // at twice the machine's load.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const double before = program_cpu_seconds(run);
            const auto from = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const double used = program_cpu_seconds(run) - before;
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
            EXPECT_LT(used, wall / 4) << used << " s of processor time in " << wall << " s";
        }

        // Another run empties a list meanwhile: this run, which did not change it, leaves it so.
        write_file(lists, "");
        if (c.stop == Stop::Signal) kill(run, c.signal_number);
        if (c.stop == Stop::Esc) {
            EXPECT_TRUE(x_window_send_key(xvfb->display(), "tovimar", "Escape"));
        } else if (c.stop == Stop::Close) {
            EXPECT_TRUE(x_window_close(xvfb->display(), "tovimar"));
        }
        // The kernel may take seconds to take down a sanitizer build's address space on a loaded
        // machine: the bound leaves room for that and still fails a wait that runs its 30 s.
        const double took = wait_for_program_end(run, 20, &status);
        const std::string said = read_file(output);
        ASSERT_GE(took, 0) << "still running 20 s after the stop\n" << said;
        EXPECT_LT(took, 8) << said;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status << "\n" << said;
        EXPECT_EQ(read_file(lists), "");
        for (const char *report : {"Sanitizer", "runtime error", "failed"})
            EXPECT_EQ(said.find(report), std::string::npos) << said;
    }
}

// A signal at 0.1 to 1 s after the start, and while the start-up page comes in a byte at a time
// (each byte posted to the main loop), headless and in a window: the run ends with 128 + the
// signal's number (or by the signal itself, before the handlers are in place), and the sanitizers
// report nothing: no transfer's thread posts to the loop after it is gone, and the page's web view
// and connection are not left holding each other.
TEST_F(RunStopTest, ASignalWhileTheStartUpPageLoadsEndsTheRunCleanly) {
    const std::string script = root + "/wait.txt", output = root + "/output.txt";
    write_file(script, "wait 30\n");
    LoopbackServer server(
        [&](int fd, const std::string &, int) {
            if (!send_all(fd, http_reply("200 OK", {"Content-Type: text/html", "Content-Length: 100000"},
                                         "<html><title>slow</title>")))
                return;
            for (int i = 0; i < 4000 && send_all(fd, "x") && server.hold_for(fd, 0.005); i++) {
            }
        },
        true, LoopbackServer::side_by_side);
    ns::NSUserDefaults::standardUserDefaults()->reload();
    ns::NSUserDefaults::standardUserDefaults()->setObject_forKey(server.url("/"), "BrowserHomePage");
    const std::vector<std::string> env = {"TOVIMAR_ROOT=" + root, "SDL_AUDIODRIVER=dummy",
                                          "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0",
                                          "LSAN_OPTIONS=suppressions=" TOVIMAR_SOURCE_DIR
                                          "/scripts/lsan_suppressions.txt:print_suppressions=0"};
    struct Run {
        bool window;
        bool after_request;  // the delay counts from the page's request, else from the start
        int delay_ms;
        int signal_number;
    };
    std::vector<Run> runs;
    for (int i = 0; i < 10; i++) runs.push_back({false, false, 100 + 100 * i, i % 2 ? SIGINT : SIGTERM});
    for (int delay_ms : {0, 50, 100, 200})
        runs.push_back({false, true, delay_ms, delay_ms % 100 ? SIGINT : SIGTERM});
    std::unique_ptr<XvfbDisplay> xvfb;
    if (path_exists("/usr/bin/Xvfb")) {
        xvfb = std::make_unique<XvfbDisplay>();
        if (!xvfb->display().empty()) {
            runs.push_back({true, true, 50, SIGTERM});
            runs.push_back({true, true, 150, SIGINT});
        }
    }
    for (const Run &r : runs) {
        SCOPED_TRACE(std::string(r.window ? "window" : "headless") + ", signal " +
                     std::to_string(r.signal_number) + " " + std::to_string(r.delay_ms) + " ms after the " +
                     (r.after_request ? "request" : "start"));
        std::vector<std::string> args = {TOVIMAR_PLAYER_PATH, "--script", script};
        std::vector<std::string> run_env = env;
        if (r.window)
            run_env.push_back("DISPLAY=" + xvfb->display());
        else
            args.insert(args.begin() + 1, "--headless");
        const size_t requests_before = server.requests().size();
        const pid_t run = spawn_program(args, run_env, output);
        if (r.after_request) {
            size_t seen = 0;
            ASSERT_TRUE(
                server.await_request([&](const std::string &) { return ++seen > requests_before; }, 30))
                << read_file(output);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
        kill(run, r.signal_number);
        int status = 0;
        const double took = wait_for_program_end(run, 20, &status);
        const std::string said = read_file(output);
        ASSERT_GE(took, 0) << "still running 20 s after the signal\n" << said;
        const bool by_handler = WIFEXITED(status) && WEXITSTATUS(status) == 128 + r.signal_number;
        const bool by_default_action =
            !r.after_request && WIFSIGNALED(status) && WTERMSIG(status) == r.signal_number;
        EXPECT_TRUE(by_handler || by_default_action) << status << "\n" << said;
        for (const char *report : {"Sanitizer", "runtime error"})
            EXPECT_EQ(said.find(report), std::string::npos) << said;
    }
    ns::NSUserDefaults::standardUserDefaults()->removeObjectForKey("BrowserHomePage");
}

// The display lost while the application opens its window and starts (the server ended 20 to
// 300 ms after the run came to its display, many runs): each run either ends with the
// application's own line and status 1, or never reached the display and ran headless; no crash,
// no report of Xlib's, and the lists stay whole.
TEST_F(RunStopTest, ADisplayLostWhileTheWindowOpensEndsWithTheApplicationsLine) {
    if (!path_exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    keep_browser_offline();
    const std::string output = root + "/output.txt", log = real_path(LOG_FILE_PATH);
    const std::vector<std::string> env = {"TOVIMAR_ROOT=" + root, "SDL_AUDIODRIVER=dummy",
                                          "ASAN_OPTIONS=detect_leaks=0"};
    // The lists as the first launch leaves them.
    ASSERT_EQ(run_shell_command("TOVIMAR_ROOT=" + root + " ASAN_OPTIONS=detect_leaks=0 " +
                                TOVIMAR_PLAYER_PATH + " --headless >/dev/null 2>&1")
                  .status,
              0);
    const std::string lists = real_path(STREAMLIST_FILE_PATH), list_text = read_file(lists);
    ASSERT_NE(list_text, "");
    // Started with the display, once the log's first line, which comes just before the display
    // is opened, is out; -1 when the run ended before.
    auto start = [&](const XvfbDisplay &xvfb, int *status) -> pid_t {
        std::remove(log.c_str());
        std::vector<std::string> with_display = env;
        with_display.push_back("DISPLAY=" + xvfb.display());
        const pid_t run = spawn_program({TOVIMAR_PLAYER_PATH}, with_display, output);
        for (int i = 0; i < 30000 && read_file(log).find("started on model") == std::string::npos; i++) {
            if (waitpid(run, status, WNOHANG) == run) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return run;
    };
    // The delays below are a release build's on an idle machine: they stretch with the time the
    // window takes to open here (a sanitizer build, a loaded machine), so that most losses still
    // come while it is being made.
    double stretch = 1;
    {
        XvfbDisplay xvfb;
        if (xvfb.display().empty()) GTEST_SKIP() << xvfb.problem();
        int status = 0;
        const pid_t run = start(xvfb, &status);
        ASSERT_GT(run, 0) << read_file(output);
        const auto from = std::chrono::steady_clock::now();
        for (int i = 0; i < 3000 && read_file(output).find("window open") == std::string::npos; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double open_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
        stop_program(run);
        stretch = std::max(1.0, open_ms / 300);
    }
    int lost_in_window = 0;
    for (int round = 0; round < 4; round++) {
        for (int delay_ms : {20, 50, 100, 200, 300}) {
            SCOPED_TRACE(std::to_string(delay_ms) + " ms times " + std::to_string(stretch) + ", round " +
                         std::to_string(round));
            XvfbDisplay xvfb;
            if (xvfb.display().empty()) GTEST_SKIP() << xvfb.problem();
            int status = 0;
            const pid_t run = start(xvfb, &status);
            ASSERT_GT(run, 0) << read_file(output);
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(delay_ms * stretch));
            xvfb.end();
            const double took = wait_for_program_end(run, 20, &status);
            const std::string said = read_file(output);
            ASSERT_GE(took, 0) << "still running 20 s after its display went away\n" << said;
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << said;
            const std::vector<std::string> lines = output_lines(said);
            const int app_lines =
                static_cast<int>(std::count(lines.begin(), lines.end(), "tovimar: the display went away"));
            if (said.find("running headless") != std::string::npos) {
                EXPECT_EQ(WEXITSTATUS(status), 0) << said;
            } else {
                lost_in_window++;
                EXPECT_EQ(WEXITSTATUS(status), 1) << said;
                EXPECT_EQ(app_lines, 1) << said;
            }
            for (const char *report : {"XIO", "X connection", "Sanitizer", "runtime error"})
                EXPECT_EQ(said.find(report), std::string::npos) << said;
            EXPECT_EQ(read_file(lists), list_text);
        }
    }
    // Most runs reach their display before it goes.
    EXPECT_GE(lost_in_window, 5);
}

}  // namespace

// The player's entry as a person starts it: it finds the data root and writes the log there.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_data.h"
#include "base/log.h"
#include "engine/playlist.h"
#include "tests/support/files.h"
#include "tests/support/launched_app.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/mov_edits.h"
#include "tests/support/python_http_server.h"
#include "tests/support/temp_root.h"
#include "tests/support/xvfb.h"

class RunTest : public TempRootTest {};

TEST_F(RunTest, ToolReportsThePlacedDevicePaths) {
    std::string command =
        "TOVIMAR_ROOT=" + root + " TOVIMAR_MACHINE=iPhone2,1 " + TOVIMAR_TOOL_PATH + " paths";
    CommandOutput run = run_shell_command(command);
    ASSERT_EQ(run.status, 0);
    const std::string &out = run.out;
    EXPECT_NE(out.find("log " + root + "/Applications/tovimar.app/log.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("data " + root + "/private/var/mobile/.tovimar\n"), std::string::npos) << out;
    EXPECT_NE(out.find("device_model 3\n"), std::string::npos) << out;
}

TEST_F(RunTest, PlayerCreatesItsFoldersAndWritesTheLog) {
    std::string fresh = root + "/fresh";
    std::string command = "TOVIMAR_ROOT=" + fresh + " " + TOVIMAR_PLAYER_PATH + " " +
                          test_media_path("flv1_mp3.flv") + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string log = read_file(fresh + LOG_FILE_PATH);
    EXPECT_NE(log.find("started on model 7"), std::string::npos) << log;
    EXPECT_NE(log.find("flv1_mp3.flv"), std::string::npos) << log;
    EXPECT_TRUE(file_exists(fresh + "/private/var/mobile/.tovimar"));
    EXPECT_TRUE(file_exists(fresh + "/var/mobile/Media"));
}

// The application as `./run` starts it: headless it opens on its first tab, places the demo
// clip at the first launch and ends; with a display it opens its window, here on Xvfb.
TEST_F(RunTest, FirstLaunchHeadlessPlacesTheDemoClipAndTheListsAndEnds) {
    std::string fresh = root + "/fresh";
    std::string command = "TOVIMAR_ROOT=" + fresh + " " + TOVIMAR_PLAYER_PATH + " --headless 2>&1";
    CommandOutput run = run_shell_command(command);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("no display: running headless"), std::string::npos) << run.out;
    EXPECT_TRUE(file_exists(fresh + "/var/mobile/Media/demo.flv"));
    EXPECT_EQ(read_file(fresh + "/private/var/mobile/.tovimar/playlist.m3u"), "");
    EXPECT_NE(read_file(fresh + "/private/var/mobile/.tovimar/streaming.m3u").find("#Flash Video\r\n"),
              std::string::npos);
    // A later launch leaves the media folder as the user left it.
    std::remove((fresh + "/var/mobile/Media/demo.flv").c_str());
    ASSERT_EQ(run_shell_command(command).status, 0);
    EXPECT_FALSE(file_exists(fresh + "/var/mobile/Media/demo.flv"));
}

TEST_F(RunTest, WithADisplayTheWindowOpensAndPlaysTheGivenFileOnThePlayerScreen) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run not installed";
    std::string script = root + "/script.txt";
    std::string png = root + "/window.png";
    write_file(script, "wait 1.5\nexpect-label tovimar\nsnapshot " + png + "\nhome\n");
    // The X and D-Bus client libraries keep allocations to the end, which the leak check would count.
    std::string command =
        "TOVIMAR_ROOT=" + root + " SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 xvfb-run -a " +
        TOVIMAR_PLAYER_PATH + " --script " + script + " " + test_media_path("app_xvid_mp3_8s.avi") + " 2>&1";
    CommandOutput run = run_shell_command(command);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("window open"), std::string::npos) << run.out;
    // The script found the player screen's title, so the screen was up.
    EXPECT_TRUE(file_exists(png));
}

// A display that is named but cannot be reached is no display: the run goes headless and ends
// once the film has played, in the engine as in the movie player; the line that says so names the
// program, the tool's window too.
TEST_F(RunTest, ADisplayThatCannotBeReachedRunsHeadless) {
    int number = 99;
    while (file_exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
           file_exists("/tmp/.X" + std::to_string(number) + "-lock"))
        number++;
    const std::string unreachable =
        "env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:" + std::to_string(number) +
        " TOVIMAR_ROOT=" + root + " SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 ";
    auto fell_back = [](const std::string &output, const std::string &program) {
        const std::vector<std::string> lines = output_lines(output);
        return std::find(lines.begin(), lines.end(),
                         program + ": no window (the display cannot be reached), running headless") !=
               lines.end();
    };
    for (const char *film : {"app_xvid_mp3_8s.avi", "e2e_h264_aac.mp4"}) {
        SCOPED_TRACE(film);
        // Bounded, as a run that took the missing display for a window would never end.
        CommandOutput run = run_shell_command(unreachable + "timeout 120 " + TOVIMAR_PLAYER_PATH + " " +
                                              test_media_path(film) + " 2>&1");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("no display: running headless"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("window open"), std::string::npos) << run.out;
        EXPECT_TRUE(fell_back(run.out, "tovimar")) << run.out;
    }
    CommandOutput tool =
        run_shell_command(unreachable + "timeout 60 " + TOVIMAR_TOOL_PATH + " screen-test --show 0.1 2>&1");
    EXPECT_TRUE(fell_back(tool.out, "tovimar-tool")) << tool.out;
}

// A display that goes away under the window (the X server ended: a session that ends, a
// forwarded connection that drops) ends the run at once, as the home button does where it still
// can: the lists it changed are written back (none here: the streaming list, emptied on disk by
// another meanwhile, stays so), one line says why and the status fails. The application on its first tab,
// playing a film and in a script's wait, and the tool's window.
TEST_F(RunTest, ADisplayThatGoesAwayEndsTheRunAtOnceWithItsListsKept) {
    if (!file_exists("/usr/bin/Xvfb") || !file_exists("/usr/bin/xwd")) GTEST_SKIP() << "Xvfb or xwd missing";
    keep_browser_offline();
    const std::string script = root + "/wait.txt", output = root + "/output.txt";
    write_file(script, "tab 2\nwait 120\n");
    const std::string app_line = "tovimar: the display went away";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string line;
        const char *started;  // in the log once the run is where the case wants it
    } cases[] = {
        {"first tab", {TOVIMAR_PLAYER_PATH}, app_line, nullptr},
        {"playing", {TOVIMAR_PLAYER_PATH, test_media_path("app_xvid_mp3_8s.avi")}, app_line, "a/v codec="},
        {"script", {TOVIMAR_PLAYER_PATH, "--script", script}, app_line, nullptr},
        {"tool",
         {TOVIMAR_TOOL_PATH, "screen-test", "--show", "120"},
         "tovimar-tool: the display went away",
         nullptr},
    };
    const std::string lists = real_path(STREAMLIST_FILE_PATH);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XvfbDisplay xvfb;
        if (xvfb.display().empty()) GTEST_SKIP() << xvfb.problem();
        const bool app = c.args[0] == TOVIMAR_PLAYER_PATH;
        std::remove(real_path(LOG_FILE_PATH).c_str());
        pid_t run = spawn_program(c.args,
                                  {"DISPLAY=" + xvfb.display(), "TOVIMAR_ROOT=" + root,
                                   "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"},
                                  output);
        // Up: its window is on the display, and the application has launched (or plays).
        auto up = [&] {
            if (app && read_file(output).find("window open") == std::string::npos) return false;
            if (c.started && read_file(real_path(LOG_FILE_PATH)).find(c.started) == std::string::npos)
                return false;
            return std::system(("/usr/bin/xwd -silent -display " + xvfb.display() +
                                " -name tovimar -out /dev/null 2>/dev/null")
                                   .c_str()) == 0;
        };
        int status = 0;
        bool ended = false, is_up = false;
        for (int i = 0; i < 600 && !ended && !(is_up = up()); i++) {
            ended = waitpid(run, &status, WNOHANG) == run;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!is_up && !ended) stop_program(run);
        ASSERT_TRUE(is_up) << read_file(output);
        if (app) write_file(lists, "");
        xvfb.end();
        // It says so at once, its last word before it ends; bounds that hold on a loaded machine and
        // still fail a run that hangs. The kernel may then take seconds to take down a sanitizer
        // build's address space there: the process is waited for longer.
        auto wait_until = [&](double seconds, const std::function<bool()> &done) {
            auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (!ended && !done() && std::chrono::steady_clock::now() < end) {
                ended = waitpid(run, &status, WNOHANG) == run;
                if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        };
        const auto said_it = [&] { return read_file(output).find(c.line + "\n") != std::string::npos; };
        wait_until(3, said_it);
        EXPECT_TRUE(said_it()) << "nothing said 3 s after its display went away\n" << read_file(output);
        wait_until(15, [] { return false; });
        if (!ended) stop_program(run);
        const std::string said = read_file(output);
        ASSERT_TRUE(ended) << "still running after its display went away\n" << said;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << said;
        int lines = 0;
        for (const std::string &line : output_lines(said)) lines += line == c.line;
        EXPECT_EQ(lines, 1) << said;
        for (const char *report : {"Sanitizer", "runtime error"})
            EXPECT_EQ(said.find(report), std::string::npos) << said;
        if (app) EXPECT_EQ(read_file(lists), "");
    }
}

// A script that cannot be read is said in one line and the run fails, before anything starts:
// headless, with or without a film, and in a window; a folder is no script. One whose line fails
// says which, with status 1.
TEST_F(RunTest, AScriptThatCannotBeReadIsSaidAndFails) {
    const std::string missing = root + "/nosuch.txt";
    write_file(root + "/bad.txt", "no-such-step\n");
    for (const std::string &script : {root + "/bad.txt", root}) {
        SCOPED_TRACE(script);
        const std::string errors = root + "/stderr.txt";
        CommandOutput run =
            run_shell_command("TOVIMAR_ROOT=" + root + " SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 " +
                              TOVIMAR_PLAYER_PATH + " --headless --script " + script + " 2>" + errors);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
        EXPECT_EQ(WEXITSTATUS(run.status), 1) << read_file(errors);
        const std::string said = script == root ? "tovimar: cannot read script " + root + ": Is a directory"
                                                : "script line 1 failed: no-such-step";
        EXPECT_NE(read_file(errors).find(said), std::string::npos) << read_file(errors);
    }
    std::vector<std::string> starts = {"--headless", "--headless " + test_media_path("app_xvid_mp3_8s.avi")};
    if (std::system("command -v xvfb-run >/dev/null 2>&1") == 0) starts.push_back("");
    for (const std::string &start : starts) {
        SCOPED_TRACE(start.empty() ? "window" : start);
        const std::string errors = root + "/stderr.txt";
        std::string command = "TOVIMAR_ROOT=" + root + " SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 " +
                              (start.empty() ? "xvfb-run -a " : "") + TOVIMAR_PLAYER_PATH + " --script " +
                              missing + " " + start + " 2>" + errors;
        CommandOutput run = run_shell_command(command);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
        EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.out;
        EXPECT_EQ(output_lines(read_file(errors)),
                  std::vector<std::string>{"tovimar: cannot read script " + missing +
                                           ": No such file or directory"});
    }
}

// An option the application does not take, or a machine name no device model has, is named in
// one line on standard error, status 2, before anything starts: no film is tried, no folder made.
TEST_F(RunTest, AnUnknownOptionOrMachineIsNamedWithStatusTwo) {
    const std::string film = test_media_path("app_xvid_mp3_8s.avi");
    const struct {
        std::string arguments, environment, said;
    } cases[] = {
        {"--bogus " + film, "", "tovimar: --bogus: no such option (tovimar --help lists them)"},
        {"--headless " + film, "TOVIMAR_MACHINE=bogus",
         "tovimar: TOVIMAR_MACHINE=bogus: no device model has that machine name ("},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments + " " + c.environment);
        const std::string fresh = root + "/fresh", errors = root + "/stderr.txt";
        CommandOutput run = run_shell_command("TOVIMAR_ROOT=" + fresh + " " + c.environment +
                                              " SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 " +
                                              TOVIMAR_PLAYER_PATH + " " + c.arguments + " 2>" + errors);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
        EXPECT_EQ(WEXITSTATUS(run.status), 2) << run.out;
        const std::vector<std::string> lines = output_lines(read_file(errors));
        EXPECT_EQ(lines.size(), 1u) << read_file(errors);
        EXPECT_EQ(lines.empty() ? std::string::npos : lines[0].rfind(c.said, 0), 0u) << read_file(errors);
        EXPECT_FALSE(file_exists(fresh));
    }
}

// A script that ends while the film plays: the run ends with the application, before the
// process's statics go, so no thread of it reads one destroyed (which the sanitizers would
// report, however the exit status came out).
TEST_F(RunTest, AScriptThatEndsDuringPlaybackEndsCleanly) {
    std::string script = root + "/script.txt";
    write_file(script, "wait 1\nexpect-label tovimar\n");
    // SDL's sound library keeps its allocations to the end of the process, which the leak check
    // would count.
    std::string command = "TOVIMAR_ROOT=" + root +
                          " UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=0"
                          " SDL_AUDIODRIVER=dummy " +
                          TOVIMAR_PLAYER_PATH + " --headless --script " + script + " " +
                          test_media_path("app_xvid_mp3_8s.avi") + " 2>&1";
    CommandOutput run = run_shell_command(command);
    EXPECT_EQ(run.status, 0) << run.out;
    for (const char *report : {"runtime error", "Sanitizer", "SUMMARY:"})
        EXPECT_EQ(run.out.find(report), std::string::npos) << report << "\n" << run.out;
    // The script ran while the film played: the player screen was up and the run was stopped.
    std::string log = read_file(root + LOG_FILE_PATH);
    EXPECT_NE(log.find("app_xvid_mp3_8s.avi"), std::string::npos) << log;
}

// A file that cannot be played says why in one line and ends with status 1, whether the engine
// or the movie player was to play it (the libraries' own lines stay off the terminal, and the
// movie player's reason goes to the log too); a plain playback keeps the sound library's
// complaints off the terminal, even with no sound card.
TEST_F(RunTest, AFileThatCannotPlayPrintsWhyAndFailsAndPlaybackKeepsTheTerminalQuiet) {
    write_file(root + "/garbage.avi", "this is not a movie at all");
    write_file(root + "/empty.mp4", "");
    ASSERT_EQ(
        std::system(
            ("ffmpeg -loglevel error -y -f lavfi -i sine=d=0.004 -ar 44100 " + root + "/tiny.wav").c_str()),
        0);
    LoopbackServer missing([](int fd, const std::string &, int) {
        send_all(fd, http_reply("404 Not Found", {"Content-Type: text/plain"}, "no"));
    });
    const std::string nobody = "http://127.0.0.1:" + std::to_string(unused_loopback_port());
    // A movie whose index follows its media data, from a server that sends no byte ranges.
    std::filesystem::create_directories(root + "/www");
    std::filesystem::copy_file(test_media_path("e2e_h264_aac.mp4"), root + "/www/clip.mov");
    PythonHttpServer plain(root + "/www");
    ASSERT_NE(plain.port(), 0);
    struct Case {
        std::string file, why;
    } cases[] = {
        {root + "/missing.avi", "missing.avi: cannot open"},
        {root + "/garbage.avi", "garbage.avi: no demuxer takes it"},
        {missing.url("/nothere.avi"), missing.url("/nothere.avi") + ": the server answered 404 Not Found"},
        {missing.url("/nothere.mov"), "could not be loaded: " + missing.url("/nothere.mov") + " ("},
        {nobody + "/x.mov", "could not be loaded: " + nobody + "/x.mov ("},
        {nobody + "/x.MP4", "could not be loaded: " + nobody + "/x.MP4 ("},
        {plain.url("/clip.mov"), "could not be loaded: " + plain.url("/clip.mov") + " ("},
        {root + "/empty.mp4", "could not be loaded: file://" + root + "/empty.mp4 ("},
        // Tracks no decoder of the model takes, and nothing else to play.
        {test_media_path("nodec_theora_ac3.mkv"),
         "nodec_theora_ac3.mkv: no decoder on this device model takes the pictures (Theora); no "
         "decoder on this device model takes the sound (AC-3)"},
        // Sound too short for the output to take any of it.
        {root + "/tiny.wav", "the run gave no picture and no sound"},
        {test_media_path("h264_444_vorbis.mkv"),
         "h264_444_vorbis.mkv: no H.264 picture decodes on this device model; no decoder on this "
         "device model takes the sound (Vorbis)"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string command =
            "TOVIMAR_ROOT=" + root + " " + TOVIMAR_PLAYER_PATH + " --headless " + c.file + " 2>&1";
        CommandOutput run = run_shell_command(command);
        EXPECT_NE(run.status, 0) << run.out;
        int reasons = 0;
        for (const std::string &line : output_lines(run.out)) {
            if (line.find(c.why) != std::string::npos) reasons++;
            // The libraries name their context in their own lines ("[mov,mp4,... @ 0x...]").
            EXPECT_EQ(line.find(" @ 0x"), std::string::npos) << line;
        }
        EXPECT_EQ(reasons, 1) << run.out;
        if (c.why.find("could not be loaded") != std::string::npos) {
            EXPECT_NE(read_file(root + LOG_FILE_PATH).find(c.why), std::string::npos);
        }
    }
    // The sound device as this machine has it (no SDL_AUDIODRIVER); without a card one line says so.
    std::string command = "env -u SDL_AUDIODRIVER TOVIMAR_ROOT=" + root + " " + TOVIMAR_PLAYER_PATH +
                          " --headless " + test_media_path("flv1_mp3.flv") + " 2>&1";
    CommandOutput run = run_shell_command(command);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("ALSA lib"), std::string::npos) << run.out;
    int sound_lines = 0;
    for (const std::string &line : output_lines(run.out))
        if (line.find("no sound device") != std::string::npos) sound_lines++;
    EXPECT_LE(sound_lines, 1) << run.out;
}

// A relative path names a file in the folder the command was started in: given to the player
// (an MP4 goes to the movie player as a file URL) and given to `./run`, which builds in the
// checkout first. `./run` runs here from a copy whose install and build steps do nothing, with
// the player of this build in place of the one it would build.
TEST_F(RunTest, ARelativePathNamesAFileInTheFolderTheCommandStartsIn) {
    namespace fs = std::filesystem;
    const std::string films = root + "/films", checkout = root + "/checkout", stubs = root + "/stubs";
    for (const std::string &folder : {films, checkout + "/scripts", checkout + "/build/release", stubs})
        fs::create_directories(folder);
    fs::copy_file(test_media_path("e2e_xvid_mp3.avi"), films + "/clip.avi");
    fs::copy_file(test_media_path("e2e_h264_aac.mp4"), films + "/clip.mp4");
    fs::copy_file(test_media_path("e2e_xvid_mp3.avi"), films + "/--clip.avi");
    fs::copy_file(std::string(TOVIMAR_SOURCE_DIR) + "/run", checkout + "/run");
    fs::create_symlink(TOVIMAR_PLAYER_PATH, checkout + "/build/release/tovimar");
    for (const std::string &stub : {checkout + "/scripts/install_deps.sh", stubs + "/cmake"}) {
        write_file(stub, "#!/bin/sh\nexit 0\n");
        fs::permissions(stub, fs::perms::owner_all);
    }
    struct Case {
        std::string name, command;
    } cases[] = {
        {"player, AVI", std::string(TOVIMAR_PLAYER_PATH) + " --headless clip.avi"},
        {"player, MP4", std::string(TOVIMAR_PLAYER_PATH) + " --headless clip.mp4"},
        {"./run, AVI", "PATH=" + stubs + ":$PATH " + checkout + "/run --headless clip.avi"},
        // "--" ends the options: a name that starts with dashes is a file's.
        {"player, --", std::string(TOVIMAR_PLAYER_PATH) + " --headless -- --clip.avi"},
        {"./run, --", "PATH=" + stubs + ":$PATH " + checkout + "/run --headless -- --clip.avi"},
    };
    for (const Case &c : cases) {
        std::string command = "cd " + films + " && TOVIMAR_ROOT=" + root +
                              " SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 " + c.command + " 2>&1";
        CommandOutput run = run_shell_command(command);
        EXPECT_EQ(run.status, 0) << c.name << "\n" << run.out;
        for (const char *failure : {"cannot open", "could not be loaded"})
            EXPECT_EQ(run.out.find(failure), std::string::npos) << c.name << "\n" << run.out;
    }
    // After "--", "--help" is a file's name to ./run as to the application.
    CommandOutput help = run_shell_command("cd " + films + " && TOVIMAR_ROOT=" + root + " PATH=" + stubs +
                                           ":$PATH SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 " +
                                           checkout + "/run --headless -- --help 2>&1");
    ASSERT_TRUE(WIFEXITED(help.status)) << help.out;
    EXPECT_EQ(WEXITSTATUS(help.status), 1) << help.out;
    EXPECT_EQ(help.out.find("usage:"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("tovimar: --help: cannot open"), std::string::npos) << help.out;
}

// What is not a file to play, said in one line: a folder, and after "--" a name that looks like
// an option; an empty script name is named with status 2.
TEST_F(RunTest, WhatIsNoFileToPlayIsSaidInOneLine) {
    std::filesystem::create_directories(root + "/films.mp4");
    struct Case {
        std::string arguments;
        int status;
        std::string said;
    } cases[] = {
        {"--headless " + root, 1, "tovimar: " + root + ": is a folder, not a file"},
        // One named as the movie player's is refused by it.
        {"--headless " + root + "/films.mp4", 1,
         "tovimar: The movie could not be loaded: file://" + root + "/films.mp4 (is a folder, not a file)"},
        {"--headless -- --help", 1, "tovimar: --help: cannot open (no such file or directory)"},
        {"--headless -- --headless", 1, "tovimar: --headless: cannot open (no such file or directory)"},
        {"--script ''", 2, "tovimar: --script \"\": an empty file name"},
        {"--headless ''", 2, "tovimar: \"\": an empty file name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string errors = root + "/stderr.txt";
        CommandOutput run =
            run_shell_command("TOVIMAR_ROOT=" + root + " SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 " +
                              TOVIMAR_PLAYER_PATH + " " + c.arguments + " 2>" + errors);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
        EXPECT_EQ(WEXITSTATUS(run.status), c.status) << read_file(errors);
        // (The first launch's web view notes its page too.)
        const std::vector<std::string> lines = output_lines(read_file(errors));
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.said), 1) << read_file(errors);
        for (const std::string &line : lines) {
            if (line.rfind("tovimar: ", 0) == 0) {
                EXPECT_EQ(line, c.said);
            }
        }
        EXPECT_EQ(run.out.find("usage:"), std::string::npos) << run.out;
    }
}

// MP4 media stored past 4 GiB (a hole in front of it, 64-bit chunk offsets) plays on the player
// screen as an .m4v file and as an .mp4 URL from a server that serves byte ranges, without a line
// about it.
TEST_F(RunTest, MediaPastFourGibPlaysOnThePlayerScreenWithoutALine) {
    const std::string path = root + "/far.m4v";
    ASSERT_TRUE(mov_write_with_hole_before_media(read_file(test_media_path("mov_far_media.mp4")),
                                                 4'300'000'000, path));
    LoopbackServer server(
        [&](int fd, const std::string &request, int) { serve_http_file_from_disk(fd, request, path); }, true,
        LoopbackServer::side_by_side);
    for (const std::string &source : {path, server.url("/far.mp4")}) {
        SCOPED_TRACE(source);
        CommandOutput run = run_shell_command("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root + " " +
                                              TOVIMAR_PLAYER_PATH + " --headless " + source + " 2>&1");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.find(source + ":"), std::string::npos) << run.out;
    }
    std::remove(path.c_str());
}

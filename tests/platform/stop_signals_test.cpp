// Ctrl-C, SIGTERM and SIGHUP stop the application and the tool's player as their own quit does,
// in every mode and also once the sound output plays (whose library used to take the signals for
// a window's event loop, so that a run without a window went on for ever); a double tap is one
// stop, and a closed pipe on the standard output and error costs no output.

#include "platform/system/stop_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/temp_root.h"
#include "tests/support/xvfb.h"

extern char **environ;

namespace {

// A program started with extra environment, its standard output and error in one file, or with
// `output` empty in a pipe whose reader has already gone; killed when the test leaves it running.
// The stop signals and SIGPIPE start with their default actions, whatever the test's own.
class SignalledProcess {
  public:
    SignalledProcess(const std::vector<std::string> &environment, const std::vector<std::string> &arguments,
                     const std::string &output) {
        std::vector<std::string> entries = environment;
        for (char **entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('=') + 1);
            bool replaced = false;
            for (const std::string &extra : environment) replaced = replaced || extra.rfind(name, 0) == 0;
            if (!replaced) entries.push_back(text);
        }
        std::vector<char *> envp, argv;
        for (std::string &entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> words = arguments;
        for (std::string &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        int closed_pipe[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!output.empty()) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        } else if (pipe2(closed_pipe, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, closed_pipe[1], STDOUT_FILENO);
        }
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signo);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        for (int fd : closed_pipe)
            if (fd >= 0) close(fd);
    }
    ~SignalledProcess() {
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    SignalledProcess(const SignalledProcess &) = delete;
    SignalledProcess &operator=(const SignalledProcess &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0 || ended_) return false;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return !ended_;
    }
    // Polls until `ready` holds while the program runs, for at most `bound_s`.
    bool await(const std::function<bool()> &ready, double bound_s) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(bound_s);
        while (running() && std::chrono::steady_clock::now() < deadline) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Sends the signals, 5 ms apart, and waits at most `bound_s` for the program to end: the
    // seconds it took, or -1 when it went on.
    double stop_with(const std::vector<int> &signals, double bound_s) {
        const auto sent = std::chrono::steady_clock::now();
        for (size_t i = 0; i < signals.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            kill(pid_, signals[i]);
        }
        while (running()) {
            if (std::chrono::steady_clock::now() - sent > std::chrono::duration<double>(bound_s)) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    }
    // As waitpid gives it, once ended.
    int status() const { return status_; }

  private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
};

// `arguments` started through a shell that ignores SIGINT and SIGTERM first, as a shell starts a
// background job: the program begins with both ignored.
std::vector<std::string> ignoring_stop_signals(const std::vector<std::string> &arguments) {
    std::vector<std::string> launched = {"/bin/sh", "-c", "trap '' INT TERM; exec \"$@\"", "sh"};
    launched.insert(launched.end(), arguments.begin(), arguments.end());
    return launched;
}

uintmax_t size_of(const std::string &path) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

uint32_t le32_at(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// What is wrong with a WAV file's sizes, against the file's length; "" when they agree and the
// data holds whole frames of `frame_bytes`.
std::string wav_sizes_fault(const std::string &wav, uint32_t frame_bytes) {
    if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0) return "no RIFF header";
    if (le32_at(wav, 4) != wav.size() - 8)
        return "RIFF size " + std::to_string(le32_at(wav, 4)) + " in a file of " + std::to_string(wav.size());
    for (size_t at = 12; at + 8 <= wav.size();) {
        const uint32_t size = le32_at(wav, at + 4);
        if (wav.compare(at, 4, "data") == 0) {
            if (size != wav.size() - at - 8)
                return "data size " + std::to_string(size) + " with " + std::to_string(wav.size() - at - 8) +
                       " bytes behind it";
            if (size == 0 || size % frame_bytes != 0) return "data size " + std::to_string(size);
            return "";
        }
        at += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return "no data chunk";
}

// A radio station's stream: MP3 frames without end and without a length, at twice their rate,
// until the client goes (the loop is bounded all the same).
void serve_endless_mp3(int fd, const std::string &frames) {
    if (!send_all(fd, http_reply("200 OK", {"Content-Type: audio/mpeg"}))) return;
    for (int round = 0; round < 2000; ++round)
        if (!send_at_rate(fd, frames, 16000)) return;
}

// What a user sends: each signal alone (SIGHUP: the terminal closed) and a double tap of Ctrl-C.
struct Taps {
    const char *what;
    std::vector<int> signals;
};
const Taps stop_taps[] = {
    {"SIGINT", {SIGINT}},
    {"SIGTERM", {SIGTERM}},
    {"SIGHUP", {SIGHUP}},
    {"two SIGINTs 5 ms apart", {SIGINT, SIGINT}},
};

// The stop itself takes a fraction of a second; the bound leaves room for a sanitized build on a
// machine loaded to twice its cores, and a run that ignores the signal never ends at all.
constexpr double stop_bound_s = 5;
// Start-up under the sanitizers, up to the sound's first bytes.
constexpr double start_bound_s = 60;

class PlayStoppedBySignal : public TempRootTest {};

// The application on `source`, stopped by the signals once its sound plays: it ends as the home
// button ends it, the lists written again and the status telling the first signal. With
// `closed_pipe` its standard output and error go to a pipe nobody reads.
void expect_app_ends_on(const Taps &taps, const std::string &data_root, const std::string &source,
                        const std::vector<std::string> &environment, const std::vector<std::string> &options,
                        bool closed_pipe = false, bool started_ignoring = false) {
    const std::string sound = data_root + ".raw";
    const std::string output = closed_pipe ? "" : data_root + ".out";
    std::vector<std::string> env = environment;
    // SDL's sound library keeps allocations to the end of the process.
    for (const std::string &entry :
         {"TOVIMAR_ROOT=" + data_root, std::string("SDL_AUDIODRIVER=disk"), "SDL_DISKAUDIOFILE=" + sound,
          std::string("ASAN_OPTIONS=detect_leaks=0")})
        env.push_back(entry);
    std::vector<std::string> args = {TOVIMAR_PLAYER_PATH};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(source);
    SignalledProcess app(env, started_ignoring ? ignoring_stop_signals(args) : args, output);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.await([&] { return size_of(sound) > 0; }, start_bound_s)) << read_file(output);
    // The lists were read at launch; the ending, which did not change them, leaves them whole.
    const std::string bookmarks = data_root + "/private/var/mobile/.tovimar/bookmark.m3u";
    const std::string bookmark_text = read_file(bookmarks);
    ASSERT_NE(bookmark_text, "");
    const double took = app.stop_with(taps.signals, stop_bound_s);
    ASSERT_GE(took, 0) << "still running " << stop_bound_s << " s after the signal\n" << read_file(output);
    EXPECT_TRUE(WIFEXITED(app.status()) && WEXITSTATUS(app.status()) == 128 + taps.signals[0])
        << "status " << app.status() << "\n"
        << read_file(output);
    EXPECT_EQ(read_file(bookmarks), bookmark_text);
    if (!closed_pipe) {
        EXPECT_NE(read_file(output).find("tovimar: log written to"), std::string::npos) << read_file(output);
    }
}

// The tool's player on `source` with the sound output `output` ("queue": SDL's sound, else the
// sink's text before the WAV file's path), stopped by the signals once its sound plays: it ends
// with its outputs closed, so that a WAV file's header counts the samples it holds, and the
// status telling the first signal.
void expect_tool_ends_on(const Taps &taps, const std::string &data_root, const std::string &base,
                         const std::string &source, const char *output_kind, bool started_ignoring = false) {
    const int signo = taps.signals[0];
    const bool queue = std::strcmp(output_kind, "queue") == 0;
    const std::string sound = base + (queue ? ".raw" : ".wav");
    const std::string output = base + ".out";
    const std::string ao = queue ? "queue" : output_kind + sound;
    const std::vector<std::string> args = {
        TOVIMAR_TOOL_PATH, "play", "--realtime", "--vo", "null", "--ao", ao, source};
    SignalledProcess tool({"TOVIMAR_ROOT=" + data_root, "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound,
                           "ASAN_OPTIONS=detect_leaks=0"},
                          started_ignoring ? ignoring_stop_signals(args) : args, output);
    ASSERT_TRUE(tool.started());
    // Past a WAV header and the first buffered writes: the sound plays.
    ASSERT_TRUE(tool.await([&] { return size_of(sound) > 8192; }, start_bound_s)) << "no sound\n"
                                                                                  << read_file(output);
    ASSERT_GE(tool.stop_with(taps.signals, stop_bound_s), 0)
        << "still running " << stop_bound_s << " s after the signal\n"
        << read_file(output);
    EXPECT_TRUE(WIFEXITED(tool.status()) && WEXITSTATUS(tool.status()) == 128 + signo)
        << "status " << tool.status() << "\n"
        << read_file(output);
    // The run's own ending, which counts what the outputs took.
    EXPECT_NE(read_file(output).find("pictures 0\n"), std::string::npos) << read_file(output);
    // The test file is 16-bit mono.
    if (!queue) {
        EXPECT_EQ(wav_sizes_fault(read_file(sound), 2), "");
    }
}

}  // namespace

// Headless, from a file, from a stream that never ends and in the movie player (MP4), and in a
// window.
TEST_F(PlayStoppedBySignal, TheApplicationEndsOnEitherSignalWithItsListsWhole) {
    const std::string frames = read_file(test_media_path("stop_stream_frames.mp3"));
    ASSERT_FALSE(frames.empty());
    LoopbackServer server([&](int fd, const std::string &, int) { serve_endless_mp3(fd, frames); }, true,
                          LoopbackServer::side_by_side);
    const std::string file = test_media_path("stop_long_300s.wav");
    int run = 0;
    for (const std::string &source :
         {file, server.url("/radio.mp3"), test_media_path("stop_long_120s.mp4")}) {
        for (const Taps &taps : stop_taps) {
            SCOPED_TRACE(source + ", " + taps.what);
            expect_app_ends_on(taps, root + "/run" + std::to_string(++run), source, {}, {"--headless"});
        }
    }
    {
        SCOPED_TRACE("output into a closed pipe");
        expect_app_ends_on(stop_taps[0], root + "/run" + std::to_string(++run), file, {}, {"--headless"},
                           true);
    }
    XvfbDisplay x;
    if (x.display().empty()) GTEST_SKIP() << "the window not tried: " << x.problem();
    for (const Taps &taps : stop_taps) {
        SCOPED_TRACE(std::string("window, ") + taps.what);
        // The X client libraries keep allocations to the end as well.
        expect_app_ends_on(taps, root + "/run" + std::to_string(++run), file,
                           {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11"}, {});
    }
}

// The tool's player with the audio queue (here SDL's sound written to a file in real time), with
// its own WAV output and with the queue's WAV sink: each ends on either signal with its outputs
// closed, so that a WAV file's header counts the samples it holds.
TEST_F(PlayStoppedBySignal, TheToolsPlayerEndsOnEitherSignalWithItsOutputsClosed) {
    const std::string frames = read_file(test_media_path("stop_stream_frames.mp3"));
    ASSERT_FALSE(frames.empty());
    LoopbackServer server([&](int fd, const std::string &, int) { serve_endless_mp3(fd, frames); }, true,
                          LoopbackServer::side_by_side);
    struct Case {
        const char *what;
        std::string source;
        const char *output;  // "queue" (SDL), or the sink's text before the WAV file's path
    };
    const std::string wav = test_media_path("stop_long_300s.wav");
    const Case cases[] = {
        {"queue, file", wav, "queue"},
        {"queue, endless stream", server.url("/radio.mp3"), "queue"},
        {"the tool's WAV output", wav, "wav:"},
        {"the queue's WAV sink", wav, "queue:wav-realtime:"},
    };
    int run = 0;
    for (const Case &c : cases) {
        for (const Taps &taps : stop_taps) {
            SCOPED_TRACE(std::string(c.what) + ", " + taps.what);
            expect_tool_ends_on(taps, root, root + "/run" + std::to_string(++run), c.source, c.output);
        }
    }
}

// `tovimar-tool play ... | head -c 1`: the run plays on to the end of the file with nobody reading
// its lines, its WAV the same as a run's that prints into a file, and its status 0.
TEST_F(PlayStoppedBySignal, TheToolsPlayerIntoAClosedPipeWritesItsWholeOutputs) {
    const std::string source = test_media_path("audio_tone.wav");
    std::string wavs[2];
    for (int closed = 0; closed < 2; ++closed) {
        SCOPED_TRACE(closed ? "into a closed pipe" : "into a file");
        const std::string base = root + "/pipe" + std::to_string(closed);
        wavs[closed] = base + ".wav";
        SignalledProcess tool(
            {"TOVIMAR_ROOT=" + root, "ASAN_OPTIONS=detect_leaks=0"},
            {TOVIMAR_TOOL_PATH, "play", "--vo", "null", "--ao", "wav:" + wavs[closed], source},
            closed ? "" : base + ".out");
        ASSERT_TRUE(tool.started());
        ASSERT_GE(tool.stop_with({}, start_bound_s), 0) << "still running";
        EXPECT_TRUE(WIFEXITED(tool.status()) && WEXITSTATUS(tool.status()) == 0)
            << "status " << tool.status();
        // The test file is 16-bit stereo.
        EXPECT_EQ(wav_sizes_fault(read_file(wavs[closed]), 4), "");
    }
    EXPECT_TRUE(read_file(wavs[0]) == read_file(wavs[1])) << "the closed pipe's WAV differs";
}

// `tovimar-tool play --at 0 repeat` over 30 one-second MP3s, stopped by one SIGINT at moments
// spread over a file's set-up, playing and teardown and the step from one file to the next (the
// walk takes a few hundredths of a second a file): every run ends, as the Stop button ends it,
// with its WAV closed.
TEST_F(PlayStoppedBySignal, OneSignalEndsAWalkOfShortFilesWhateverMomentItLands) {
    const std::string mp3 = read_file(test_media_path("stop_walk_1s.mp3"));
    ASSERT_FALSE(mp3.empty());
    std::vector<std::string> args = {TOVIMAR_TOOL_PATH, "play", "--vo", "null", "--ao", "", "--at", "0",
                                     "repeat"};
    for (int i = 1; i <= 30; ++i) {
        args.push_back(root + "/walk" + std::to_string(i) + ".mp3");
        ASSERT_TRUE(::write_file(args.back(), mp3));
    }
    // Enough runs that a stop lost one time in twelve fails the test all but once in fifty.
    constexpr int runs = 48;
    for (int run = 0; run < runs; ++run) {
        // The n-th file's start seen, then a delay that moves the landing across the files.
        const int file = 1 + run % 4;
        const int delay_ms = run * 7 % 45;
        SCOPED_TRACE("signal " + std::to_string(delay_ms) + " ms after file " + std::to_string(file) +
                     " was seen starting");
        const std::string base = root + "/walk-run" + std::to_string(run);
        args[5] = "wav:" + base + ".wav";
        SignalledProcess tool({"TOVIMAR_ROOT=" + root, "ASAN_OPTIONS=detect_leaks=0"}, args, base + ".out");
        ASSERT_TRUE(tool.started());
        ASSERT_TRUE(tool.await(
            [&] {
                const std::string printed = read_file(base + ".out");
                int starts = 0;
                for (size_t at = printed.find("play "); at != std::string::npos;
                     at = printed.find("play ", at + 1))
                    ++starts;
                return starts >= file;
            },
            start_bound_s))
            << read_file(base + ".out");
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ASSERT_GE(tool.stop_with({SIGINT}, stop_bound_s), 0)
            << "still walking " << stop_bound_s << " s after the signal";
        EXPECT_TRUE(WIFEXITED(tool.status()) && WEXITSTATUS(tool.status()) == 128 + SIGINT)
            << "status " << tool.status();
        // 16-bit stereo.
        EXPECT_EQ(wav_sizes_fault(read_file(base + ".wav"), 4), "");
    }
}

// Started as a shell starts a background job, with SIGINT and SIGTERM ignored: either still
// stops the tool's player and the application, so that a script can stop what it started.
TEST_F(PlayStoppedBySignal, ARunStartedWithTheSignalsIgnoredStillStopsOnThem) {
    const std::string file = test_media_path("stop_long_300s.wav");
    int run = 0;
    for (const Taps &taps : {stop_taps[0], stop_taps[1]}) {
        SCOPED_TRACE(std::string("started ignoring them, ") + taps.what);
        expect_tool_ends_on(taps, root, root + "/tool" + std::to_string(++run), file, "wav:", true);
        expect_app_ends_on(taps, root + "/app" + std::to_string(run), file, {}, {"--headless"}, false, true);
    }
}

// Started ignoring them, a signal that comes while the tool's player still loads its libraries,
// before its handlers are in place, ends it too instead of being lost.
TEST_F(PlayStoppedBySignal, ASignalWhileTheToolStillLoadsEndsIt) {
    const std::string file = test_media_path("stop_long_300s.wav");
    const std::string base = root + "/loading";
    SignalledProcess tool({"TOVIMAR_ROOT=" + root, "ASAN_OPTIONS=detect_leaks=0"},
                          ignoring_stop_signals({TOVIMAR_TOOL_PATH, "play", "--realtime", "--vo", "null",
                                                 "--ao", "wav:" + base + ".wav", file}),
                          base + ".out");
    ASSERT_TRUE(tool.started());
    // The launcher has handed over: the program with the player is loading.
    const std::string exe = "/proc/" + std::to_string(tool.pid()) + "/exe";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(start_bound_s);
    bool loading = false;
    while (!loading && tool.running() && std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        loading = std::filesystem::read_symlink(exe, error).filename() == "tovimar-tool-all";
        if (!loading) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(loading) << read_file(base + ".out");
    ASSERT_GE(tool.stop_with({SIGINT}, stop_bound_s), 0)
        << "still running " << stop_bound_s << " s after the signal";
    // By the default action while it loads, or by its own stop once its handlers are in place.
    EXPECT_TRUE((WIFSIGNALED(tool.status()) && WTERMSIG(tool.status()) == SIGINT) ||
                (WIFEXITED(tool.status()) && WEXITSTATUS(tool.status()) == 128 + SIGINT))
        << "status " << tool.status();
}

// A program without handlers of its own that opens SDL's sound (the tool's "ao-test") ends on
// Ctrl-C or SIGTERM by their default action, as any command does, rather than playing on while
// SDL turns the signal into a quit event that no window's loop reads.
TEST_F(PlayStoppedBySignal, AProgramWithoutItsOwnHandlersEndsOnThemWhileSDLSoundPlays) {
    const std::string file = test_media_path("stop_long_300s.wav");
    int run = 0;
    for (const Taps &taps : {stop_taps[0], stop_taps[1]}) {
        SCOPED_TRACE(taps.what);
        const std::string base = root + "/ao" + std::to_string(++run);
        const std::string sound = base + ".raw";
        SignalledProcess tool({"TOVIMAR_ROOT=" + root, "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound,
                               "ASAN_OPTIONS=detect_leaks=0"},
                              {TOVIMAR_TOOL_PATH, "ao-test", "--ao", "queue:sdl", file}, base + ".out");
        ASSERT_TRUE(tool.started());
        ASSERT_TRUE(tool.await([&] { return size_of(sound) > 8192; }, start_bound_s))
            << "no sound\n"
            << read_file(base + ".out");
        ASSERT_GE(tool.stop_with(taps.signals, stop_bound_s), 0)
            << "still playing " << stop_bound_s << " s after the signal\n"
            << read_file(base + ".out");
        EXPECT_TRUE(WIFSIGNALED(tool.status()) && WTERMSIG(tool.status()) == taps.signals[0])
            << "status " << tool.status();
    }
}

namespace {
// The handlers in a process of their own (a death test) with nothing acting on the stop, so that
// it hangs; raised on the process's own thread, each signal's handler has run when raise returns.
void install_for_a_hanging_stop() {
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) signal(signo, SIG_DFL);
    stop_signals_install(nullptr);
}

std::atomic<bool> slow_stop_began{false}, slow_stop_done{false};
void slow_stop(int) {
    slow_stop_began.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    slow_stop_done.store(true);
}
}  // namespace

// A double tap, of one signal or two, is the one stop the first asked for; a third signal, or a
// second once the stop has had a few seconds, ends the process at once by its default action; a
// signal ignored from the start (nohup) stays ignored.
TEST(StopSignalsDeathTest, ASecondSignalSoonIsTheSameStopAndALaterOneEndsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            install_for_a_hanging_stop();
            raise(SIGINT);
            raise(SIGINT);
            std::_Exit(stop_signal_caught());
        },
        testing::ExitedWithCode(SIGINT), "");
    EXPECT_EXIT(
        {
            install_for_a_hanging_stop();
            raise(SIGTERM);
            raise(SIGHUP);
            std::_Exit(stop_signal_caught());
        },
        testing::ExitedWithCode(SIGTERM), "");
    EXPECT_EXIT(
        {
            install_for_a_hanging_stop();
            raise(SIGINT);
            raise(SIGHUP);
            raise(SIGINT);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGINT), "");
    EXPECT_EXIT(
        {
            install_for_a_hanging_stop();
            raise(SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(3500));
            raise(SIGTERM);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_EXIT(
        {
            signal(SIGHUP, SIG_IGN);
            stop_signals_install(nullptr);
            raise(SIGHUP);
            std::_Exit(stop_signal_caught());
        },
        testing::ExitedWithCode(0), "");
}

// At the end of main, a stop being taken is waited for, so that nothing is posted after main's
// run loop is gone.
TEST(StopSignalsDeathTest, RetiringWaitsForTheStopUnderWay) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (int signo : {SIGINT, SIGTERM, SIGHUP}) signal(signo, SIG_DFL);
            stop_signals_install(slow_stop);
            raise(SIGINT);
            for (int waited = 0; !slow_stop_began.load(); ++waited) {
                if (waited > 60000) std::_Exit(2);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            stop_signals_retire();
            std::_Exit(slow_stop_done.load() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

#include "app/run_report.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "demux/demuxer.h"
#include "engine/play_file.h"
#include "engine/player_state.h"
#include "output/video_output.h"
#include "platform/foundation/run_loop.h"

namespace {
std::atomic<bool> played{false};

// The file that started last with a video track, for the check that its pictures come.
std::mutex watched_lock;
std::string watched_path;
std::chrono::steady_clock::time_point watched_since;
bool watched = false;

// A video that has shown no picture after this long is taken for one the decoders refuse.
constexpr auto picture_patience = std::chrono::seconds(2);

void print_line(const std::string &path, const char *why) {
    std::fprintf(stderr, "tovimar: %s: %s\n", path.c_str(), why);
    std::fflush(stderr);
}

std::atomic<bool> failed{false};

void print_message(const char *message) {
    std::fprintf(stderr, "tovimar: %s\n", message);
    std::fflush(stderr);
}

void print_failure(const char *message) {
    failed.store(true, std::memory_order_relaxed);
    print_message(message);
}

// Player thread, at each file's start. A video track that could not be set up is dropped and
// the sound plays alone, which the screen shows only as audio bars; one the decoder refuses
// frame by frame looks the same.
void note_event(const char *event) {
    if (std::strcmp(event, "start hook") != 0) return;
    played.store(true, std::memory_order_relaxed);
    const PlayerContext &ctx = player_ctx;
    std::lock_guard<std::mutex> held(watched_lock);
    watched = ctx.video_header != nullptr;
    watched_path = play_file_name;
    watched_since = std::chrono::steady_clock::now();
    if (ctx.video_header || !ctx.demuxer) return;
    for (VideoStreamHeader *header : ctx.demuxer->video_headers) {
        if (!header) continue;
        print_line(play_file_name,
                   "the video cannot be decoded on this device model; playing the sound only");
        return;
    }
}

// Main thread.
void check_pictures() {
    std::lock_guard<std::mutex> held(watched_lock);
    if (!watched) return;
    if (!player_running.load(std::memory_order_relaxed) ||
        audio_only_mode.load(std::memory_order_relaxed) == 0) {
        if (audio_only_mode.load(std::memory_order_relaxed) == 0) watched = false;
        return;
    }
    if (std::chrono::steady_clock::now() - watched_since < picture_patience) return;
    watched = false;
    print_line(watched_path, "no picture decodes on this device model; playing the sound only");
}
}  // namespace

void command_line_report_install() {
    player_failure.store(print_failure, std::memory_order_release);
    player_notice.store(print_message, std::memory_order_release);
    player_trace.store(note_event, std::memory_order_release);
    ns::RunLoop::main().addTimer(0.5, true, [] { check_pictures(); });
}

void command_line_note_played() {
    played.store(true, std::memory_order_relaxed);
}

bool command_line_played() {
    return played.load(std::memory_order_relaxed) && !failed.load(std::memory_order_relaxed);
}

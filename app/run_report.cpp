#include "app/run_report.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine/play_file.h"

namespace {
std::atomic<bool> played{false};

std::atomic<bool> failed{false};

void print_message(const char *message) {
    std::fprintf(stderr, "tovimar: %s\n", message);
    std::fflush(stderr);
}

void print_failure(const char *message) {
    failed.store(true, std::memory_order_relaxed);
    print_message(message);
}

// Whether a file the engine played came to its teardown, and whether any of them put a picture
// on the screen or sound in the output.
std::atomic<bool> file_ended{false};
std::atomic<bool> gave_output{false};

// Player thread, at each file's start and teardown. What a file goes without (a track no decoder
// takes, pictures none of which decode) the engine's notices name.
void note_event(const char *event) {
    if (std::strcmp(event, "start hook") == 0) {
        played.store(true, std::memory_order_relaxed);
        return;
    }
    // The first decoder's uninit comes while the file's context still holds what it gave.
    if (std::strcmp(event, "uninit audio decoder") != 0 && std::strcmp(event, "uninit video decoder") != 0)
        return;
    file_ended.store(true, std::memory_order_relaxed);
    if (player_ctx.picture_shown || player_ctx.sound_given > 0)
        gave_output.store(true, std::memory_order_relaxed);
}
}  // namespace

void command_line_report_install() {
    player_failure.store(print_failure, std::memory_order_release);
    player_notice.store(print_message, std::memory_order_release);
    player_trace.store(note_event, std::memory_order_release);
}

void command_line_note_played() {
    played.store(true, std::memory_order_relaxed);
}

void command_line_note_failed() {
    failed.store(true, std::memory_order_relaxed);
}

bool command_line_played() {
    return played.load(std::memory_order_relaxed) && !failed.load(std::memory_order_relaxed);
}

bool command_line_gave_nothing() {
    return file_ended.load(std::memory_order_relaxed) && !gave_output.load(std::memory_order_relaxed);
}

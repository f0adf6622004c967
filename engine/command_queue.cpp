// The ring between the player screen (the one producer, on the main thread) and the player
// thread (the one consumer). One lock keeps the count and indices consistent between them and
// publishes the requests the screen stores before it pushes "quit".

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "engine/command.h"

std::atomic<int> quit_requested{0};

namespace {
struct CommandQueue {
    std::mutex lock;
    PlayerCommand *slots[CMDQ_SIZE] = {};
    int count = 0;
    int read_index = 0;
    int write_index = 0;
    uint64_t pushed = 0;  // commands ever queued: the sequence number of the next one
};

CommandQueue command_ring;

// A command refused by a full queue is dropped, and so freed here.
int send_text(const char *text) {
    PlayerCommand *command = cmd_parse(text);
    if (cmdq_push(command)) return 1;
    cmd_free(command);
    return 0;
}

int push_locked(PlayerCommand *command) {
    if (command_ring.count >= CMDQ_SIZE) return 0;
    command_ring.slots[command_ring.write_index] = command;
    command_ring.write_index = (command_ring.write_index + 1) % CMDQ_SIZE;
    command_ring.count++;
    command_ring.pushed++;
    return 1;
}

int quit_queued_locked() {
    for (int i = 0; i < command_ring.count; i++) {
        const PlayerCommand *command = command_ring.slots[(command_ring.read_index + i) % CMDQ_SIZE];
        if (command && command->id == CMD_QUIT) return 1;
    }
    return 0;
}
}  // namespace

int cmdq_push(PlayerCommand *command) {
    std::lock_guard<std::mutex> guard(command_ring.lock);
    return push_locked(command);
}

PlayerCommand *cmdq_get(int peek) {
    std::lock_guard<std::mutex> guard(command_ring.lock);
    if (command_ring.count == 0) return nullptr;
    PlayerCommand *command = command_ring.slots[command_ring.read_index];
    if (!peek) {
        command_ring.slots[command_ring.read_index] = nullptr;
        command_ring.read_index = (command_ring.read_index + 1) % CMDQ_SIZE;
        command_ring.count--;
    }
    return command;
}

int cmdq_quit_pending() {
    std::lock_guard<std::mutex> guard(command_ring.lock);
    return quit_queued_locked();
}

void cmdq_reset_quit_flag() {
    std::lock_guard<std::mutex> guard(command_ring.lock);
    quit_requested.store(quit_queued_locked(), std::memory_order_relaxed);
}

int cmdq_check_interrupt() {
    PlayerCommand *head = nullptr;
    {
        std::lock_guard<std::mutex> guard(command_ring.lock);
        if (command_ring.count == 0) return 0;
        head = command_ring.slots[command_ring.read_index];
        if (!head) return 0;
        if (head->id == CMD_QUIT) return 1;
        command_ring.slots[command_ring.read_index] = nullptr;
        command_ring.read_index = (command_ring.read_index + 1) % CMDQ_SIZE;
        command_ring.count--;
    }
    cmd_free(head);
    return 0;
}

uint64_t cmdq_mark() {
    std::lock_guard<std::mutex> guard(command_ring.lock);
    return command_ring.pushed;
}

void cmdq_clear_before(uint64_t mark) {
    PlayerCommand *taken[CMDQ_SIZE];
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(command_ring.lock);
        // The queue holds the last `count` commands pushed, oldest first.
        uint64_t oldest = command_ring.pushed - static_cast<uint64_t>(command_ring.count);
        uint64_t older = mark > oldest ? mark - oldest : 0;
        int drop =
            older < static_cast<uint64_t>(command_ring.count) ? static_cast<int>(older) : command_ring.count;
        for (; count < drop; count++) {
            taken[count] = command_ring.slots[command_ring.read_index];
            command_ring.slots[command_ring.read_index] = nullptr;
            command_ring.read_index = (command_ring.read_index + 1) % CMDQ_SIZE;
        }
        command_ring.count -= drop;
    }
    for (int i = 0; i < count; i++) cmd_free(taken[i]);
}

int player_send_seek_percent(int percent) {
    char text[32];
    std::snprintf(text, sizeof text, "seek %d 1", percent);
    return send_text(text);
}

int player_send_pause() {
    return send_text("pause");
}

int player_send_quit() {
    PlayerCommand *command = cmd_parse("quit");
    {
        // The flag and the command together: a file starting meanwhile sees both or neither.
        std::lock_guard<std::mutex> guard(command_ring.lock);
        quit_requested.store(1, std::memory_order_relaxed);
        if (push_locked(command)) return 1;
    }
    cmd_free(command);
    return 0;
}

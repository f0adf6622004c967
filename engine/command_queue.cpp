// The ring between the player screen (the one producer, on the main thread) and the player
// thread (the one consumer). One lock keeps the count and indices consistent between them and
// publishes the requests the screen stores before it pushes "quit".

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
};

CommandQueue command_ring;

// A command refused by a full queue is dropped, and so freed here.
int send_text(const char *text) {
    PlayerCommand *command = cmd_parse(text);
    if (cmdq_push(command)) return 1;
    cmd_free(command);
    return 0;
}
}  // namespace

int cmdq_push(PlayerCommand *command) {
    std::lock_guard<std::mutex> guard(command_ring.lock);
    if (command_ring.count >= CMDQ_SIZE) return 0;
    command_ring.slots[command_ring.write_index] = command;
    command_ring.write_index = (command_ring.write_index + 1) % CMDQ_SIZE;
    command_ring.count++;
    return 1;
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
    for (int i = 0; i < command_ring.count; i++) {
        const PlayerCommand *command = command_ring.slots[(command_ring.read_index + i) % CMDQ_SIZE];
        if (command && command->id == CMD_QUIT) return 1;
    }
    return 0;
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

void cmdq_clear() {
    PlayerCommand *taken[CMDQ_SIZE];
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(command_ring.lock);
        for (; count < command_ring.count; count++) {
            int index = (command_ring.read_index + count) % CMDQ_SIZE;
            taken[count] = command_ring.slots[index];
            command_ring.slots[index] = nullptr;
        }
        command_ring.count = 0;
        command_ring.read_index = command_ring.write_index = 0;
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
    quit_requested.store(1, std::memory_order_relaxed);
    return send_text("quit");
}

// The main thread sends while the player thread takes, peeks and asks for interrupts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/command.h"

// Each command carries its own number as the seek target, so the taking side finds a lost, doubled
// or swapped command by comparing it with a running count.
TEST(CommandQueueThreads, OneProducerOneConsumerKeepOrderAndLoseNothing) {
    cmdq_clear_before(UINT64_MAX);
    quit_requested.store(0);
    constexpr int total = 20000;
    // Frees a producer that is spinning on a full queue. Without it, the join after a failed check
    // would never return.
    std::atomic<bool> give_up{false};

    std::thread producer([&] {
        for (int i = 0; i < total; i++) {
            // Parsed once and offered again until the queue accepts it. A refused command still
            // belongs to this thread, which is why giving up frees it.
            PlayerCommand *command = cmd_parse(("seek " + std::to_string(i) + " 2").c_str());
            while (!cmdq_push(command)) {
                if (give_up.load()) {
                    cmd_free(command);
                    return;
                }
                std::this_thread::yield();
            }
        }
        // A full queue drops a sent "quit"; the screen would send it again.
        while (!player_send_quit() && !give_up.load()) std::this_thread::yield();
    });

    int expected = 0;
    bool saw_quit = false;
    bool flag_seen_with_quit = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!saw_quit) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "no quit after " << expected << " commands";
            give_up.store(true);
            break;
        }
        // A peek and a take between them must see the same head.
        PlayerCommand *peeked = cmdq_get(1);
        if (!peeked) {
            std::this_thread::yield();
            continue;
        }
        // cmdq_check_interrupt removes a head that is not "quit", so it is called only once the
        // peek has shown "quit". The flag is read here, while the command is still queued.
        if (peeked->id == CMD_QUIT) {
            EXPECT_EQ(cmdq_check_interrupt(), 1);
            flag_seen_with_quit = quit_requested.load() == 1;
            saw_quit = true;
        }
        PlayerCommand *taken = cmdq_get(0);
        // Targets up to 19999 are exact in a float, so the cast back to int loses nothing.
        bool in_order = taken == peeked &&
                        (taken->id != CMD_SEEK || static_cast<int>(taken->arguments[0].value.f) == expected);
        if (taken->id == CMD_SEEK) expected++;
        cmd_free(taken);
        if (!in_order) {
            ADD_FAILURE() << "out of order at " << expected - 1;
            give_up.store(true);
            break;
        }
    }
    producer.join();
    EXPECT_EQ(expected, total);
    EXPECT_TRUE(flag_seen_with_quit);
    EXPECT_EQ(cmdq_get(1), nullptr);
    cmdq_clear_before(UINT64_MAX);
}

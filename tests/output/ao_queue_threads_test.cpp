// The player thread plays while the queue's thread counts buffers back: no count may get lost.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "output/ao_queue.h"
#include "platform/audiotoolbox/audio_sink.h"

namespace {
TEST(AoQueueThreads, CountsReturnToZeroAndNoAudioIsLost) {
    ASSERT_TRUE(audio_queue_set_sink("manual"));
    audio_queue_manual_clear_record();
    ASSERT_EQ(ao_open_best_driver(nullptr, 0, 48000, 2, 9, 0), &queue_audio_output);
    int created = audio_queue_created_count();

    constexpr uint64_t total = 4u << 20;
    std::vector<uint8_t> pcm(40000, 0x22);
    std::atomic<bool> producing{true};
    // Played out before the threads start, so the first play rebuilds the queue at least.
    uint64_t taken_total = static_cast<uint64_t>(ao_queue_play(pcm.data(), 1024, 0));
    ASSERT_EQ(audio_queue_manual_complete(1), 1);

    std::thread producer([&] {
        std::mt19937 random(1);
        while (taken_total < total) {
            // Lengths that are and are not whole chunks, larger than the queue too.
            int length = static_cast<int>(random() % pcm.size());
            int taken = ao_queue_play(pcm.data(), length, 0);
            EXPECT_EQ(taken % 1024, 0);
            EXPECT_LE(taken, length);
            int space = ao_queue_get_space();
            EXPECT_GE(space, 0);
            EXPECT_LE(space, 32768);
            taken_total += static_cast<uint64_t>(taken);
            if (random() % 4 == 0) std::this_thread::yield();
        }
        producing = false;
    });
    std::thread consumer([&] {
        std::mt19937 random(2);
        // Draining now and then lets the queue run dry, so that rebuilds happen too.
        while (producing) {
            if (audio_queue_manual_complete(static_cast<int>(random() % 5)) == 0) std::this_thread::yield();
        }
    });
    producer.join();
    consumer.join();
    while (audio_queue_manual_complete(4) > 0) {
    }

    EXPECT_EQ(ao_queue_get_space(), 32768);
    EXPECT_FLOAT_EQ(ao_queue_get_delay(), 0.0f);
    EXPECT_EQ(audio_queue_manual_played_bytes(), taken_total);
    EXPECT_GT(audio_queue_created_count(), created);
    EXPECT_EQ(audio_queue_live_count(), 1);
    ao_queue_uninit(1);
    EXPECT_EQ(audio_queue_live_count(), 0);
}
}  // namespace

// The SDL sink through SDL's dummy device, which consumes samples in real time without sound.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "output/ao_queue.h"
#include "platform/audiotoolbox/audio_sink.h"

namespace {
TEST(AudioQueueSdl, PlaysThroughTheDeviceInRealTime) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(audio_queue_set_sink("sdl"));
    ASSERT_EQ(ao_open_best_driver(nullptr, 0, 8000, 1, 9, 0), &queue_audio_output);
    std::vector<uint8_t> pcm(16384, 0);  // about a second, in whole chunks

    auto start = std::chrono::steady_clock::now();
    size_t at = 0;
    while (at < pcm.size()) {
        size_t offer = std::min(pcm.size() - at, static_cast<size_t>(ao_queue_get_space()));
        at += static_cast<size_t>(ao_queue_play(pcm.data() + at, static_cast<int>(offer), 0));
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    while (ao_queue_get_space() < 32768) {
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    ao_queue_uninit(1);
    // The device keeps about one buffer (0.5 s here) ahead of the count.
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    unsetenv("SDL_AUDIODRIVER");
}
}  // namespace

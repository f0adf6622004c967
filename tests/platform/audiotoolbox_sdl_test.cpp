// The SDL sink through SDL's dummy device, which consumes samples in real time without sound, and
// its disk device, which writes what it plays to a file.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/sample_format.h"
#include "output/ao_queue.h"
#include "platform/audiotoolbox/AudioQueue.h"
#include "platform/audiotoolbox/audio_sink.h"
#include "tests/support/files.h"
#include "tools/clocked_audio_queue.h"

namespace {
TEST(AudioQueueSdl, PlaysThroughTheDeviceInRealTime) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(audio_queue_set_sink("sdl"));
    ASSERT_EQ(ao_open_best_driver(nullptr, 0, 8000, 1, 9, 0), &queue_audio_output);
    std::vector<uint8_t> pcm(static_cast<size_t>(16000 - 16000 % ao_params.chunk_size),
                             0);  // a second, in whole chunks

    auto start = std::chrono::steady_clock::now();
    size_t at = 0;
    while (at < pcm.size()) {
        size_t offer = std::min(pcm.size() - at, static_cast<size_t>(ao_queue_get_space()));
        at += static_cast<size_t>(ao_queue_play(pcm.data() + at, static_cast<int>(offer), 0));
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    while (ao_queue_get_space() < 4 * ao_queue_buffer_fill_for(2, 8000)) {
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    ao_queue_uninit(1);
    // The device keeps its own buffer and one of the queue's (0.17 s here) ahead of the count.
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    unsetenv("SDL_AUDIODRIVER");
}

TEST(AudioQueueSdl, TheOutputsDelayAndTheHeadlessModelCountWhatTheOutputHoldsAtEveryRate) {
    // What the output holds until a sample is heard, as the rig measures it: the device's buffer
    // grows in time as the rate falls, the sound server's part does not. `stepped_ms` is the
    // movie player's figure, which moves on through each step itself.
    struct Case {
        int rate;
        double held_ms, stepped_ms;
    };
    const Case cases[] = {{8000, 217.25, 243.25},  {11025, 168.07, 176.51}, {12000, 157.5, 162.17},
                          {16000, 127.62, 121.62}, {22050, 103.04, 88.25},  {32000, 82.81, 60.81},
                          {44100, 70.5, 44.13},    {48000, 67.88, 40.54},   {96000, 52.94, 20.27}};
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(audio_queue_set_sink("sdl"));
    for (const Case &c : cases) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << channels << " channels");
            EXPECT_NEAR(1000.0 * static_cast<double>(AudioQueueDeviceHeldFrames(c.rate)) / c.rate, c.held_ms,
                        0.1);
            EXPECT_NEAR(1000.0 * static_cast<double>(AudioQueueSteppedClockHeldFrames(c.rate)) / c.rate,
                        c.stepped_ms, 0.1);
            // The engine's output, empty: all it counts is what the output holds.
            ASSERT_EQ(ao_open_best_driver(nullptr, 0, c.rate, channels, AF_FORMAT_S16_LE, 0),
                      &queue_audio_output);
            EXPECT_NEAR(ao_queue_get_delay() * 1000.0, c.held_ms, 0.1);
            ao_queue_uninit(1);
            // The headless player's model of it, empty and with a buffer given.
            ClockedAudioQueue model;
            model.shape(c.rate, channels, 2);
            model.start();
            AudioOutputParams params{};
            params.bps = c.rate * channels * 2;
            EXPECT_NEAR(model.delay(params) * 1000.0, c.held_ms, 0.1);
            std::vector<uint8_t> bytes(8192);
            const int buffer = model.buffer_capacity;
            ASSERT_EQ(model.enqueue(bytes.data(), buffer, [](const uint8_t *, int) {}), buffer);
            EXPECT_NEAR(model.delay(params) * 1000.0, c.held_ms + buffer * 1000.0 / params.bps, 0.1);
        }
    }
    unsetenv("SDL_AUDIODRIVER");
}

// Holds the buffer's return in its callback, where the sink has let the buffer go but its owner
// has not yet taken it back.
struct HeldReturn {
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false, released = false;
    static void callback(void *user, AudioQueueRef, AudioQueueBufferRef) {
        auto *self = static_cast<HeldReturn *>(user);
        std::unique_lock<std::mutex> held(self->lock);
        self->inside = true;
        self->changed.notify_all();
        self->changed.wait(held, [self] { return self->released; });
    }
};

TEST(AudioQueueSdl, ABufferComingBackIsCountedOnce) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(audio_queue_set_sink("sdl"));
    const double rate = 8000;
    AudioStreamBasicDescription format{rate,
                                       kAudioFormatLinearPCM,
                                       kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                                       2,
                                       1,
                                       2,
                                       1,
                                       16,
                                       0};
    HeldReturn returns;
    AudioQueueRef queue = nullptr;
    ASSERT_EQ(AudioQueueNewOutput(&format, HeldReturn::callback, &returns, nullptr, nullptr, 0, &queue), 0);
    AudioQueueBufferRef buffer = nullptr;
    const uint32_t frames = 4000;  // half a second, far longer than the reading takes
    ASSERT_EQ(AudioQueueAllocateBuffer(queue, 2 * frames, &buffer), 0);
    std::fill_n(static_cast<int16_t *>(buffer->mAudioData), frames, int16_t{0});
    buffer->mAudioDataByteSize = 2 * frames;
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    ASSERT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), 0);
    {
        std::unique_lock<std::mutex> held(returns.lock);
        ASSERT_TRUE(returns.changed.wait_for(held, std::chrono::seconds(10), [&] { return returns.inside; }));
    }
    // At most the one buffer is still to be heard beyond what the output holds.
    int64_t queued = 0, device = 0;
    ASSERT_EQ(AudioQueueGetHeldFrames(queue, &queued, &device), 0);
    const int64_t output = AudioQueueDeviceHeldFrames(rate);
    EXPECT_LE(queued + device - output, static_cast<int64_t>(frames))
        << "queued " << queued << ", device " << device;
    EXPECT_GE(queued + device - output, 0);
    {
        std::lock_guard<std::mutex> held(returns.lock);
        returns.released = true;
    }
    returns.changed.notify_all();
    // Back with its owner, the buffer is the device's alone.
    const auto start = std::chrono::steady_clock::now();
    do {
        ASSERT_EQ(AudioQueueGetHeldFrames(queue, &queued, &device), 0);
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    } while (queued != 0);
    EXPECT_LE(device - output, static_cast<int64_t>(frames));
    EXPECT_GE(device - output, 0);
    AudioQueueDispose(queue, true);
    unsetenv("SDL_AUDIODRIVER");
}

// A stop at once on a seek drops what the queue holds, but the device is not left empty until the
// new sound comes: a device's buffer at 8 kHz is 1024 frames (128 ms), and one taken empty is a
// gap heard. SDL's disk device, slowed to a buffer every second so that the test's own steps take
// no part, writes what it plays: the sound before the stop, then the device's buffer it held, then
// straight on the new sound.
TEST(AudioQueueSdl, AStopAtOnceLeavesTheDeviceItsSoundUntilTheNextSoundReplacesIt) {
    const std::string heard = testing::TempDir() + "sdl_disk_heard.raw";
    std::remove(heard.c_str());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", heard.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1000", 1);
    ASSERT_TRUE(audio_queue_set_sink("sdl"));
    const AudioStreamBasicDescription format{8000,
                                             kAudioFormatLinearPCM,
                                             kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                                             2,
                                             1,
                                             2,
                                             1,
                                             16,
                                             0};
    std::atomic<int> returned{0};
    auto count = [](void *user, AudioQueueRef, AudioQueueBufferRef) {
        static_cast<std::atomic<int> *>(user)->fetch_add(1);
    };
    AudioQueueRef queue = nullptr;
    ASSERT_EQ(AudioQueueNewOutput(&format, count, &returned, nullptr, nullptr, 0, &queue), 0);
    constexpr uint32_t frames = kAudioQueueDeviceBufferFrames;
    constexpr int16_t old_place = 3000, new_place = 6000;
    AudioQueueBufferRef buffers[4] = {};
    auto fill = [&](AudioQueueBufferRef buffer, int16_t value) {
        std::fill_n(static_cast<int16_t *>(buffer->mAudioData), frames, value);
        buffer->mAudioDataByteSize = 2 * frames;
        ASSERT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), 0);
    };
    auto wait_for = [](const std::function<bool()> &done) {
        const auto start = std::chrono::steady_clock::now();
        while (!done()) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    for (AudioQueueBufferRef &buffer : buffers)
        ASSERT_EQ(AudioQueueAllocateBuffer(queue, 2 * frames, &buffer), 0);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    for (AudioQueueBufferRef buffer : buffers) fill(buffer, old_place);
    // The device has played a buffer of the old place and holds one more beyond the one it plays.
    ASSERT_TRUE(wait_for([&] {
        int64_t queued = 0, device = 0;
        AudioQueueGetHeldFrames(queue, &queued, &device);
        return returned.load() >= 2 && device - AudioQueueDeviceHeldFrames(8000) >= frames;
    }));
    ASSERT_EQ(AudioQueueStop(queue, true), 0);
    // The seek takes longer than a device buffer (so the device takes one while it waits), and
    // ends well before the two it held are played, however the stop fell against its takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    fill(buffers[0], new_place);
    fill(buffers[1], new_place);
    // Back once the device has played the first of them.
    ASSERT_TRUE(wait_for([&] { return returned.load() >= 4; }));
    AudioQueueDispose(queue, true);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");

    const std::string bytes = read_file(heard);
    std::vector<int16_t> played(bytes.size() / 2);
    std::memcpy(played.data(), bytes.data(), played.size() * 2);
    const auto first = std::find(played.begin(), played.end(), old_place);
    ASSERT_NE(first, played.end()) << "nothing of the old place played";
    const auto ended = std::find_if(first, played.end(), [](int16_t v) { return v != old_place; });
    const long old_frames = ended - first;
    EXPECT_GE(old_frames, 2L * frames) << "the device did not play on from what it held";
    EXPECT_LE(old_frames, 3L * frames) << "what the queue held beyond the device was played";
    ASSERT_NE(ended, played.end());
    EXPECT_EQ(*ended, new_place) << "a gap of " << std::find(ended, played.end(), new_place) - ended
                                 << " frames";
    EXPECT_GE(std::count(ended, played.end(), new_place), long{frames});
    std::remove(heard.c_str());
}
}  // namespace

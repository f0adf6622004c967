// The fake audio output stands in for the audio-queue output in engine tests, so its counting
// has to match that output's.

#include "tests/support/fake_audio_output.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/audiotoolbox/AudioQueue.h"
#include "platform/system/clock.h"

namespace {
class FakeAudioOutputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_set_clock(&clock);
        fake_audio_output_reset();
    }
    void TearDown() override {
        fake_audio_output_reset();
        platform_set_clock(nullptr);
    }
    int play(int length) { return fake_audio_output.play(bytes.data(), length, 0); }

    ManualClock clock{5000000};
    std::vector<uint8_t> bytes = std::vector<uint8_t>(65536, 0x5A);
};
}  // namespace

TEST_F(FakeAudioOutputTest, InitFillsTheParameters) {
    struct Case {
        int rate, channels, format, bps, chunk;
    } cases[] = {{44100, 2, 9, 176400, 1024},
                 {44100, 2, 1, 88200, 512},  // the queue's 1024 bytes of 16-bit samples, in 8-bit ones
                 {22050, 1, 3, 22050, 128},  // 128 frames: a chunk holds a time, at every rate
                 {48000, 2, 29, 192000, 1024}};
    for (const Case &c : cases) {
        ASSERT_EQ(fake_audio_output.init(c.rate, c.channels, c.format, 0), 1);
        EXPECT_EQ(ao_params.rate, c.rate);
        EXPECT_EQ(ao_params.channels, c.channels);
        EXPECT_EQ(ao_params.format, c.format);
        EXPECT_EQ(ao_params.bps, c.bps);
        EXPECT_EQ(ao_params.chunk_size, c.chunk);
        EXPECT_EQ(ao_params.buffer_size, 65536);
    }
    fake_audio_output_state().init_fails = true;
    EXPECT_EQ(fake_audio_output.init(44100, 2, 9, 0), 0);
}

TEST_F(FakeAudioOutputTest, PlayTakesWholeChunksIntoFourBuffers) {
    struct Case {
        int length, taken, space_after;
    } cases[] = {{1023, 0, 32768}, {20000, 19456, 24576}, {8192, 8192, 32768}, {40960, 32768, 16384}};
    // The device takes the first buffer at once and more while it plays it: a buffer comes back
    // once the device holds no more than it beyond what the output holds until a sample is heard
    // (about 2400 frames at 44.1 kHz).
    for (const Case &c : cases) {
        ASSERT_EQ(fake_audio_output.init(44100, 2, 9, 0), 1);
        EXPECT_EQ(play(c.length), c.taken) << c.length;
        EXPECT_EQ(fake_audio_output.get_space(), c.space_after) << c.length;
    }
    EXPECT_EQ(play(16384), 16384);
    EXPECT_EQ(play(1024), 0);  // full
}

TEST_F(FakeAudioOutputTest, QueueDrainsAtTheOutputRate) {
    ASSERT_EQ(fake_audio_output.init(44100, 2, 9, 0), 1);
    ASSERT_EQ(play(24576), 24576);
    // All three buffers are with the device, the third not yet back.
    EXPECT_NEAR(fake_audio_output.get_delay(), 24576 / 176400.0, 1e-6);
    EXPECT_EQ(fake_audio_output.get_space(), 24576);
    // It comes back once the device holds what the output holds and the buffer itself.
    const int64_t output_bytes = AudioQueueDeviceHeldFrames(44100) * 4;
    const int64_t drained = 24576 - 8192 - output_bytes;
    auto time_of = [](int64_t bytes) { return static_cast<uint64_t>((bytes * 1000000 + 176399) / 176400); };
    clock.advance_us(time_of(drained) - 1);
    EXPECT_EQ(fake_audio_output.get_space(), 24576);
    clock.advance_us(1);
    EXPECT_EQ(fake_audio_output.get_space(), 32768);

    fake_audio_output.pause();
    clock.advance_us(1000000);
    EXPECT_EQ(fake_audio_output_state().queue.played_bytes, drained);
    fake_audio_output.resume();
    clock.advance_us(time_of(24576 - drained));
    EXPECT_EQ(fake_audio_output.get_space(), 32768);
    EXPECT_EQ(fake_audio_output_state().queue.played_bytes, 24576);
    // What the output holds is counted while it is open.
    EXPECT_NEAR(fake_audio_output.get_delay(), output_bytes / 176400.0, 1e-6);
}

TEST_F(FakeAudioOutputTest, TheLastBufferComesBackWhileTheDeviceStillHoldsItsOwnBuffer) {
    // The queue asks for more once its last buffer is back. Then the device still holds what the
    // output holds until a sample is heard, and its own buffer of 1024 frames (128 ms at 8 kHz)
    // or the queue's buffer (46 ms) where that is longer, so that it never runs dry: at 8 kHz a
    // buffer is shorter than the device's own, at 44.1 kHz longer.
    struct Case {
        int rate, channels;
        double held_ms;  // 217.25 + 128, 168.07 + 92.88, 70.5 + 46.44
    } cases[] = {{8000, 1, 345.25}, {8000, 2, 345.25}, {11025, 1, 260.95}, {44100, 2, 116.94}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        ASSERT_EQ(fake_audio_output.init(c.rate, c.channels, 9, 0), 1);
        const int all = fake_audio_output.get_space();
        for (int round = 0; round < 8 && fake_audio_output.get_space() > 0; round++)
            ASSERT_GT(play(fake_audio_output.get_space()), 0);
        ASSERT_EQ(fake_audio_output.get_space(), 0);
        int steps = 0;
        while (fake_audio_output.get_space() < all) {
            clock.advance_us(50);
            ASSERT_LT(++steps, 20000) << "the buffers never came back";
        }
        EXPECT_NEAR(fake_audio_output.get_delay() * 1000.0, c.held_ms, 0.1);
        fake_audio_output.uninit(1);
    }
}

TEST_F(FakeAudioOutputTest, WhatIsHeardFollowsTheDelayWhenTheDeviceStartsWithLessThanItHolds) {
    // Four buffers at 8 kHz (184 ms) are less than the output holds until a sample is heard
    // (217 ms): the device plays silence for the rest first, so that the last byte given is heard
    // when the delay said, at the start and after a reset alike. At 44.1 kHz the four buffers are
    // longer than that and nothing is put before them.
    struct Case {
        int rate, channels;
        bool silence_first;
    } cases[] = {{8000, 1, true}, {8000, 2, true}, {44100, 2, false}};
    for (const Case &c : cases) {
        ASSERT_EQ(fake_audio_output.init(c.rate, c.channels, 9, 0), 1);
        for (int round = 0; round < 2; round++) {
            const int bps = ao_params.bps;
            const int written = 4 * fake_audio_output_state().queue.buffer_capacity;
            ASSERT_EQ(play(written), written);
            const int64_t before = fake_audio_output_state().queue.played_bytes;
            const uint64_t delay_us = static_cast<uint64_t>(fake_audio_output.get_delay() * 1e6 + 0.5);
            EXPECT_EQ(delay_us > static_cast<uint64_t>(written) * 1000000 / bps + 1, c.silence_first) << c.rate;
            clock.advance_us(delay_us - 2000);
            fake_audio_output.get_space();
            EXPECT_LT(fake_audio_output_state().queue.played_bytes - before, written) << c.rate;
            clock.advance_us(2001);
            fake_audio_output.get_space();
            EXPECT_EQ(fake_audio_output_state().queue.played_bytes - before, written) << c.rate;
            fake_audio_output.reset();
        }
    }
}

TEST_F(FakeAudioOutputTest, ResetForgetsTheQueueAndEverythingIsCaptured) {
    ASSERT_EQ(fake_audio_output.init(22050, 1, 3, 0), 1);
    for (int i = 0; i < 2048; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    ASSERT_EQ(play(2048), 2048);
    fake_audio_output.reset();
    EXPECT_EQ(fake_audio_output.get_space(), 4096) << "four buffers of 1024 frames (46 ms)";
    fake_audio_output.uninit(1);
    FakeAudioOutput &ao = fake_audio_output_state();
    EXPECT_EQ(ao.reset_calls, 1);
    EXPECT_EQ(ao.uninit_calls, 1);
    EXPECT_EQ(ao.last_uninit_immediate, 1);
    EXPECT_EQ(ao.captured, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2048));
}

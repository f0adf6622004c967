#include "output/ao_queue.h"

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "base/sample_format.h"
#include "engine/player_state.h"
#include "output/screen_state.h"
#include "output/visualiser.h"
#include "platform/audiotoolbox/audio_sink.h"
#include "platform/system/clock.h"
#include "tests/support/temp_root.h"
#include "tools/clocked_audio_queue.h"

namespace {

class AoQueueTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        player_state_reset();
        ASSERT_TRUE(audio_queue_set_sink("manual"));
        audio_queue_manual_clear_record();
        // The default choice, so that no sub-device of an earlier selection chooses the sink.
        ASSERT_EQ(ao_open_best_driver(nullptr, 0, 44100, 2, AF_FORMAT_S16_LE, 0), &queue_audio_output);
    }
    void TearDown() override {
        ao_queue_uninit(1);
        screen_buffer.store(nullptr);
        audio_queue_set_sink("sdl");
        TempRootTest::TearDown();
    }
    std::string log_text() { return read_file(real_path(LOG_FILE_PATH)); }

    std::vector<uint8_t> pcm = std::vector<uint8_t>(65536, 0x11);
};

TEST_F(AoQueueTest, PlayTakesWholeChunksIntoFourBuffers) {
    struct Case {
        int length;
        int taken;
        std::vector<uint32_t> buffers;
        int ring_index;
        bool full;
    };
    const Case cases[] = {
        {1023, 0, {}, 0, false},
        {20000, 19456, {8192, 8192, 3072}, 3, false},
        {40960, 32768, {8192, 8192, 8192, 8192}, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        ao_queue_reset();
        audio_queue_manual_clear_record();
        std::remove(real_path(LOG_FILE_PATH).c_str());

        EXPECT_EQ(ao_queue_play(pcm.data(), c.length, 0), c.taken);
        EXPECT_EQ(ao_queue_ring_index(), c.ring_index);
        EXPECT_EQ(ao_queue_get_space(), 32768 - 8192 * static_cast<int>(c.buffers.size()));
        EXPECT_EQ(log_text(), c.full ? "full_buffers \n\r\n" : "");

        EXPECT_EQ(audio_queue_manual_complete(4), static_cast<int>(c.buffers.size()));
        EXPECT_EQ(audio_queue_manual_played_sizes(), c.buffers);
        EXPECT_EQ(ao_queue_get_space(), 32768);
    }
}

TEST_F(AoQueueTest, FullQueueTakesNothingUntilABufferHasPlayed) {
    ASSERT_EQ(ao_queue_play(pcm.data(), 32768, 0), 32768);
    EXPECT_EQ(ao_queue_get_space(), 0);
    EXPECT_EQ(ao_queue_play(pcm.data(), 1024, 0), 0);
    EXPECT_EQ(log_text(), "full_buffers \n\r\n");

    ASSERT_EQ(audio_queue_manual_complete(1), 1);
    EXPECT_EQ(ao_queue_get_space(), 8192);
    EXPECT_EQ(ao_queue_play(pcm.data(), 16384, 0), 8192);
    EXPECT_EQ(log_text(), "full_buffers \n\r\nfull_buffers \n\r\n");
    EXPECT_EQ(audio_queue_manual_complete(8), 4);
    EXPECT_EQ(audio_queue_manual_played_bytes(), 32768u + 8192u);
}

TEST_F(AoQueueTest, OpeningFillsTheParametersAndDelayCountsQueuedBytes) {
    EXPECT_EQ(ao_params.rate, 44100);
    EXPECT_EQ(ao_params.channels, 2);
    EXPECT_EQ(ao_params.format, AF_FORMAT_S16_LE);
    EXPECT_EQ(ao_params.bps, 176400);
    EXPECT_EQ(ao_params.chunk_size, 1024);
    EXPECT_EQ(ao_params.buffer_size, 65536);

    // The buffer size is the engine's to size its buffer by; the delay counts what is queued (a
    // manual queue has no device holding more).
    EXPECT_FLOAT_EQ(ao_queue_get_delay(), 0.0f);
    ASSERT_EQ(ao_queue_play(pcm.data(), 16384, 0), 16384);
    EXPECT_FLOAT_EQ(ao_queue_get_delay(), 16384.0f / 176400.0f);
    ASSERT_EQ(audio_queue_manual_complete(1), 1);
    EXPECT_FLOAT_EQ(ao_queue_get_delay(), 8192.0f / 176400.0f);
    EXPECT_FLOAT_EQ(ao_queue_bytes_to_ms(17640), 100.0f);
}

TEST_F(AoQueueTest, OtherSampleFormatsAreCountedInTheDecodersBytes) {
    // The queue plays 16-bit: its 8192-byte buffers hold 4096 samples of any format.
    struct Case {
        int format;
        int sample_bytes;
    };
    const Case cases[] = {{3, 1}, {8, 2}, {17, 3}, {24, 4}, {29, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        ao_queue_uninit(1);
        audio_queue_manual_clear_record();
        ASSERT_EQ(ao_queue_init(44100, 2, c.format, 0), 1);
        EXPECT_EQ(ao_params.format, c.format);
        EXPECT_EQ(ao_params.bps, 88200 * c.sample_bytes);
        EXPECT_EQ(ao_params.chunk_size, 512 * c.sample_bytes);
        EXPECT_EQ(ao_params.buffer_size, 32768 * c.sample_bytes);
        EXPECT_EQ(ao_queue_get_space(), 16384 * c.sample_bytes);
        // A piece of a chunk stays with the caller.
        int whole = 4096 * c.sample_bytes + 512 * c.sample_bytes;
        EXPECT_EQ(ao_queue_play(pcm.data(), whole + c.sample_bytes, 0), whole);
        EXPECT_FLOAT_EQ(ao_queue_get_delay(), 4608.0f / 88200.0f);
        EXPECT_EQ(audio_queue_manual_complete(4), 2);
        EXPECT_EQ(audio_queue_manual_played_sizes(), (std::vector<uint32_t>{8192, 1024}));
    }
}

TEST_F(AoQueueTest, ABufferHoldsATimeAtEveryRate) {
    // What the queue holds is heard after a seek: a buffer holds the 46.44 ms it holds of 16-bit
    // stereo at 44.1 kHz, never more, at every rate, short of it by no more than a sample frame a
    // chunk (whole frames only), or less where its 8192 bytes are full; play takes eighths of it.
    constexpr double buffer_ms = 46.44;
    const int rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 192000};
    for (int rate : rates) {
        for (int channels : {1, 2, 6}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels");
            ao_queue_uninit(1);
            audio_queue_manual_clear_record();
            ASSERT_EQ(ao_queue_init(rate, channels, AF_FORMAT_S16_LE, 0), 1);
            const int frame_bytes = 2 * channels;
            const double byte_ms = 1000.0 / (frame_bytes * rate);
            const int fill = ao_queue_get_space() / 4;
            const double held_ms = fill * byte_ms;
            EXPECT_EQ(fill % frame_bytes, 0);
            EXPECT_LE(held_ms, buffer_ms + 0.01);
            const bool bytes_full = fill > 8192 - 8 * frame_bytes;
            EXPECT_TRUE(held_ms > buffer_ms - 8 * frame_bytes * byte_ms || bytes_full)
                << held_ms << " ms in " << fill << " bytes";
            EXPECT_EQ(ao_params.chunk_size * 8, fill);
            // Two buffers given are played as two full buffers.
            EXPECT_EQ(ao_queue_play(pcm.data(), 2 * fill + ao_params.chunk_size - 2, 0), 2 * fill);
            EXPECT_EQ(audio_queue_manual_complete(4), 2);
            const std::vector<uint32_t> played = audio_queue_manual_played_sizes();
            ASSERT_EQ(played.size(), 2u);
            for (uint32_t size : played) EXPECT_EQ(size, static_cast<uint32_t>(fill));
        }
    }
}

TEST_F(AoQueueTest, AfterPlayingOutTheNextPlayRebuildsTheQueueAndKeepsItsAudio) {
    ASSERT_EQ(ao_queue_play(pcm.data(), 8192, 0), 8192);
    ASSERT_EQ(audio_queue_manual_complete(1), 1);
    int created = audio_queue_created_count();

    EXPECT_EQ(ao_queue_play(pcm.data(), 4096, 0), 4096);
    EXPECT_EQ(audio_queue_created_count(), created + 1);
    EXPECT_EQ(audio_queue_live_count(), 1);
    EXPECT_EQ(ao_queue_ring_index(), 1);
    EXPECT_EQ(ao_queue_get_space(), 32768 - 8192);

    // The 4096 bytes went into the new queue, not the old one.
    EXPECT_EQ(audio_queue_manual_complete(4), 1);
    EXPECT_EQ(audio_queue_manual_played_sizes(), (std::vector<uint32_t>{8192, 4096}));
    EXPECT_EQ(ao_queue_get_space(), 32768);
}

TEST_F(AoQueueTest, ResetDropsWhatTheQueueHoldsAndGoesOnWithTheSameQueue) {
    ASSERT_EQ(ao_queue_play(pcm.data(), 24576, 0), 24576);
    ASSERT_EQ(audio_queue_manual_complete(1), 1);
    audio_queue_manual_clear_record();
    const int created = audio_queue_created_count();
    ao_queue_reset();
    EXPECT_EQ(ao_queue_get_space(), 32768);
    EXPECT_EQ(ao_queue_ring_index(), 0);
    EXPECT_FLOAT_EQ(ao_queue_get_delay(), 0.0f);

    // The queue's device is not opened again: that would start it empty.
    EXPECT_EQ(ao_queue_play(pcm.data(), 2048, 0), 2048);
    EXPECT_EQ(audio_queue_created_count(), created);
    EXPECT_EQ(audio_queue_live_count(), 1);
    // The buffers from before the reset are not played.
    EXPECT_EQ(audio_queue_manual_complete(8), 1);
    EXPECT_EQ(audio_queue_manual_played_sizes(), (std::vector<uint32_t>{2048}));
    EXPECT_EQ(ao_queue_get_space(), 32768);
    // A buffer played out after the reset rebuilds the queue as before.
    EXPECT_EQ(ao_queue_play(pcm.data(), 1024, 0), 1024);
    EXPECT_EQ(audio_queue_created_count(), created + 1);
    EXPECT_EQ(audio_queue_manual_complete(8), 1);
}

TEST_F(AoQueueTest, PlayTakesWholeFramesOfEveryChannelCount) {
    // A chunk and a buffer hold whole frames; a piece smaller than a chunk stays with the caller.
    struct Case {
        int channels, chunk, fill;
    };
    const Case cases[] = {{1, 512, 4096},  {2, 1024, 8192}, {3, 1020, 8160}, {4, 1024, 8192},
                          {5, 1020, 8160}, {6, 1020, 8160}, {7, 1022, 8176}, {8, 1024, 8192}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channels);
        ao_queue_uninit(1);
        audio_queue_manual_clear_record();
        ASSERT_EQ(ao_queue_init(44100, c.channels, AF_FORMAT_S16_LE, 0), 1);
        EXPECT_EQ(ao_params.chunk_size, c.chunk);
        EXPECT_EQ(ao_queue_get_space(), 4 * c.fill);
        const int frame = 2 * c.channels;
        const int length = 10000 - 10000 % frame + frame / 2;  // whole frames and half of one
        const int whole_chunks = length - length % c.chunk;
        EXPECT_EQ(ao_queue_play(pcm.data(), length, 0), whole_chunks);
        EXPECT_EQ(ao_queue_play(pcm.data() + whole_chunks, length - whole_chunks, 0), 0);
        std::vector<uint32_t> buffers;
        for (int left = whole_chunks; left > 0; left -= c.fill)
            buffers.push_back(static_cast<uint32_t>(std::min(left, c.fill)));
        EXPECT_EQ(audio_queue_manual_complete(4), static_cast<int>(buffers.size()));
        EXPECT_EQ(audio_queue_manual_played_sizes(), buffers);
    }
}

TEST_F(AoQueueTest, PausedQueueHoldsItsBuffers) {
    ASSERT_EQ(ao_queue_play(pcm.data(), 16384, 0), 16384);
    ao_queue_pause();
    EXPECT_EQ(audio_queue_manual_complete(2), 0);
    EXPECT_EQ(ao_queue_get_space(), 16384);
    ao_queue_resume();
    EXPECT_EQ(audio_queue_manual_complete(2), 2);
    EXPECT_EQ(ao_queue_get_space(), 32768);
}

TEST_F(AoQueueTest, PlayDrawsOnlyWhileAudioOnlyWithAFrame) {
    std::vector<uint8_t> frame(screen_bytes, 0x55);
    struct Case {
        bool frame;
        int audio_only;
        bool counts;
    };
    const Case cases[] = {{true, 0, false}, {false, 1, false}, {true, 1, true}};
    for (const Case &c : cases) {
        screen_buffer.store(c.frame ? frame.data() : nullptr);
        audio_only_mode.store(c.audio_only);
        float before = visualiser_accumulated_ms();
        ASSERT_EQ(ao_queue_play(pcm.data(), 8192, 0), 8192);
        ASSERT_EQ(audio_queue_manual_complete(1), 1);
        EXPECT_EQ(visualiser_accumulated_ms() != before, c.counts) << c.frame << c.audio_only;
    }
    EXPECT_EQ(frame[0], 0x55);
}

TEST_F(AoQueueTest, ControlAnswersMinusOne) {
    EXPECT_EQ(ao_queue_control(0, nullptr), -1);
    EXPECT_EQ(queue_audio_output.control(3, nullptr), -1);
}

// The queue's WAV sink on a manual clock holds what the headless player's own sound output holds
// (tools/clocked_audio_queue.h): fed the same sound at the same times, through seeks, pauses and
// sound given late, the two give the same room and the same delay at every step, so that a player
// hands both the same sound. At 8 kHz four buffers are less than a device holds until heard, so
// it starts with silence; at 44.1 kHz they are more.
TEST_F(AoQueueTest, WavSinkOnAManualClockHoldsWhatTheToolsOwnOutputHolds) {
    ao_queue_uninit(1);
    ManualClock clock(1000000);
    platform_set_clock(&clock);
    struct Case {
        int rate, channels;
    } cases[] = {{8000, 1}, {22050, 1}, {44100, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        ASSERT_TRUE(audio_queue_set_sink("wav:" + root + "/" + std::to_string(c.rate) + ".wav"));
        ASSERT_EQ(ao_open_best_driver(nullptr, 0, c.rate, c.channels, AF_FORMAT_S16_LE, 0),
                  &queue_audio_output);
        ClockedAudioQueue model;
        model.shape(c.rate, c.channels, 2);
        model.start();
        const int bps = ao_params.bps;
        AudioOutputParams params{};
        params.bps = bps;
        uint32_t random = 1;
        const auto next = [&random](uint32_t below) {
            random = random * 1103515245u + 12345u;
            return (random >> 16) % below;
        };
        for (int step = 0; step < 600; step++) {
            const uint32_t pick = next(100);
            if (pick < 3) {
                ao_queue_reset();
                model.clear();
            } else if (pick < 6) {
                ao_queue_pause();
                model.paused = true;
                clock.advance_us(next(100000));
                audio_queue_settle_clock();
                model.drain(bps);
                ao_queue_resume();
                model.paused = false;
            } else if (pick < 70) {
                // As much as there is room for, or less; the rest of the steps give nothing, and
                // the device may run dry.
                const int room = ao_queue_get_space();
                const int length = std::min<int>(room, static_cast<int>(next(5) * 8192 + next(8192)));
                const int taken = ao_queue_play(pcm.data(), length, 0);
                ASSERT_EQ(model.enqueue(pcm.data(), length, [](const uint8_t *, int) {}), taken) << step;
                // What the queue's thread does at once with the sound given is done before its
                // owner looks again, the clock standing still.
                model.drain(bps);
                ASSERT_EQ(ao_queue_get_space(), model.space()) << step;
                ASSERT_EQ(ao_queue_get_delay(), model.delay(params)) << step;
            }
            // Now and then long enough for the device to run dry, and the queue to be made anew.
            clock.advance_us(next(20) == 0 ? 400000 : next(40000));
            audio_queue_settle_clock();
            model.drain(bps);
            ASSERT_EQ(ao_queue_get_space(), model.space()) << step;
            ASSERT_EQ(ao_queue_get_delay(), model.delay(params)) << step;
        }
        ao_queue_uninit(1);
    }
    platform_set_clock(nullptr);
}

TEST(AoQueueOpen, RefusesFormatsItCannotConvert) {
    ASSERT_TRUE(audio_queue_set_sink("manual"));
    AudioOutputParams before = ao_params;
    // No sample format, 64-bit float, non-PCM data.
    for (int format : {0, 2, 61, -1, 64, 0x2000}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(ao_queue_init(44100, 2, format, 0), 0);
        EXPECT_EQ(audio_queue_live_count(), 0);
    }
    for (auto [rate, channels] : {std::pair{0, 2}, {44100, 0}, {-8000, 2}, {0x40000000, 2}}) {
        EXPECT_EQ(ao_queue_init(rate, channels, AF_FORMAT_S16_LE, 0), 0) << rate << " " << channels;
    }
    EXPECT_EQ(ao_params.buffer_size, before.buffer_size);
    EXPECT_EQ(ao_params.bps, before.bps);
}

TEST(AoQueueOpen, WithoutAQueueInitFailsAndTheRestDoesNothing) {
    ASSERT_TRUE(audio_queue_set_sink("wav:/nonexistent-folder/x.wav"));
    EXPECT_EQ(ao_queue_init(44100, 2, AF_FORMAT_S16_LE, 0), 0);
    std::vector<uint8_t> pcm(4096);
    EXPECT_EQ(ao_queue_play(pcm.data(), 4096, 0), 0);
    ao_queue_pause();
    ao_queue_resume();
    ao_queue_reset();
    ao_queue_uninit(0);
    ao_queue_uninit(1);
    ao_queue_dispose();
    EXPECT_EQ(audio_queue_live_count(), 0);
}

TEST(AoOpenBestDriver, ChoosesByShortNamePrefix) {
    ASSERT_TRUE(audio_queue_set_sink("manual"));
    const char *null_name[] = {"null", nullptr};
    const char *prefix[] = {"nu", nullptr};
    const char *empty_list[] = {nullptr};
    const char *empty_text[] = {"", nullptr};
    const char *second[] = {"queue", "n", nullptr};
    const char *unknown[] = {"queue", nullptr};
    const char *longer[] = {"nullx", nullptr};
    struct Case {
        const char *const *list;
        const AudioOutputDriver *driver;
    };
    const Case cases[] = {
        {null_name, &queue_audio_output},
        {prefix, &queue_audio_output},
        {nullptr, &queue_audio_output},
        {empty_list, &queue_audio_output},
        {empty_text, &queue_audio_output},
        {second, &queue_audio_output},
        {unknown, nullptr},
        {longer, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ao_open_best_driver(c.list, 0, 44100, 2, AF_FORMAT_S16_LE, 0), c.driver)
            << (c.list && c.list[0] ? c.list[0] : "(none)");
        ao_queue_uninit(1);
    }
    EXPECT_EQ(ao_last_driver(), &queue_audio_output);
}

TEST(AoOpenBestDriver, SubdeviceChoosesTheSinkAndIsForgottenByTheDefaultChoice) {
    ASSERT_TRUE(audio_queue_set_sink("null"));
    const char *manual[] = {"null:manual", nullptr};
    ASSERT_EQ(ao_open_best_driver(manual, 0, 22050, 1, AF_FORMAT_S16_LE, 0), &queue_audio_output);
    EXPECT_STREQ(ao_subdevice(), "manual");
    EXPECT_EQ(audio_queue_sink(), "manual");
    ao_queue_uninit(1);

    const char *bad_sink[] = {"null:speakers", nullptr};
    EXPECT_EQ(ao_open_best_driver(bad_sink, 0, 22050, 1, AF_FORMAT_S16_LE, 0), nullptr);

    ASSERT_EQ(ao_open_best_driver(nullptr, 0, 22050, 1, AF_FORMAT_S16_LE, 0), &queue_audio_output);
    EXPECT_EQ(ao_subdevice(), nullptr);
    ao_queue_uninit(1);
}
}  // namespace

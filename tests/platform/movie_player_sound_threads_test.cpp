// The platform movie player's sound through the audio queue, its clock for the pictures, its
// stops, and network content. Threaded: the decoder, the queue and the main loop meet here.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/audiotoolbox/audio_sink.h"
#include "platform/audiotoolbox/wav_file.h"
#include "platform/celestial/system_volume.h"
#include "platform/foundation/ns_notification.h"
#include "platform/mediaplayer/mp_movie_player.h"
#include "platform/mediaplayer/mp_movie_sound.h"
#include "tests/support/compare.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/movie_player_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Finished : ns::Object {
    void note(ns::Object *notification) {
        count++;
        at = std::chrono::steady_clock::now();
        auto *notice = static_cast<ns::NSNotification *>(notification);
        error = notice->userInfo().count("error") ? notice->userInfo().at("error") : "";
    }
    int count = 0;
    std::chrono::steady_clock::time_point at;
    std::string error;  // of the last notice
};

struct Wav {
    int rate = 0, channels = 0;
    std::vector<int16_t> samples;
    double seconds() const { return rate && channels ? double(samples.size()) / channels / rate : 0; }
};

Wav read_wav(const std::string &path) {
    Wav wav;
    std::vector<uint8_t> bytes;
    std::string error;
    WavPcm pcm;
    if (!wav_read_file(path, 64u << 20, &bytes, &error) || !wav_parse_pcm16(bytes, &pcm, &error)) {
        ADD_FAILURE() << path << ": " << error;
        return wav;
    }
    wav.rate = pcm.rate;
    wav.channels = pcm.channels;
    wav.samples = s16_samples(
        std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(pcm.data_offset),
                             bytes.begin() + static_cast<ptrdiff_t>(pcm.data_offset + pcm.data_bytes)));
    return wav;
}

class MovieSoundTest : public MoviePlayerTest {
  protected:
    void SetUp() override {
        MoviePlayerTest::SetUp();
        audio_queue_manual_clear_record();
        finished = ns::make<Finished>();
        ns::NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
            finished.get(), SEL_OF(Finished, note), mp::MPMoviePlayerPlaybackDidFinishNotification, nullptr);
    }
    void TearDown() override {
        player = nullptr;
        ns::NSNotificationCenter::defaultCenter()->removeObserver(finished.get());
        audio_queue_set_sink("");
        system_volume.store(1.0f);
        MoviePlayerTest::TearDown();
    }
    void play(ns::NSURL *url) {
        player = ns::make<mp::MPMoviePlayerController>(url);
        ns::RunLoop::main().drain();
        player->play();
        ASSERT_TRUE(player->isPlaying());
    }
    bool run_to_end(double timeout = 60) {
        return ns::RunLoop::main().runUntil([&] { return !player->isPlaying(); }, timeout);
    }
    static void run_for(double seconds) {
        ns::RunLoop::main().runUntil([] { return false; }, seconds);
    }

    ns::Ref<Finished> finished;
    ns::Ref<mp::MPMoviePlayerController> player;
};

// The reference is ffmpeg's decode of the stereo AAC track to 16-bit samples (the same as "-ac
// 2"). Both go through libavcodec's AAC decoder, so only the float to 16-bit rounding and the
// queue's Q16 volume may differ: 60 dB is far above what a lost, doubled or misplaced buffer, a
// channel swap or a wrong volume leaves (under 10 dB). The length may differ by at most one AAC
// frame (1024 samples).
TEST_F(MovieSoundTest, PlaysTheMoviesSoundAsTheReferenceDecodesItAtTheSystemVolume) {
    const auto reference = s16_samples(read_file(test_media_path("e2e_h264_aac.mp4.s16")));
    ASSERT_GT(reference.size(), 44100u * 2);
    for (float volume : {1.0f, 0.5f}) {
        SCOPED_TRACE(volume);
        std::string path = root + "/sound" + std::to_string(volume) + ".wav";
        ASSERT_TRUE(audio_queue_set_sink("wav:" + path));
        system_volume.store(volume);
        int ends = finished->count;
        play(ns::NSURL::fileURLWithPath(test_media_path("e2e_h264_aac.mp4")).get());
        ASSERT_TRUE(run_to_end());
        EXPECT_EQ(finished->count, ends + 1);
        EXPECT_GT(player->picturesShown(), 0);
        EXPECT_EQ(audio_queue_live_count(), 0);

        Wav wav = read_wav(path);
        EXPECT_EQ(wav.rate, 44100);
        ASSERT_EQ(wav.channels, 2);
        EXPECT_NEAR(double(wav.samples.size()), double(reference.size()), 2 * 1024.0);
        std::vector<int16_t> expected(reference);
        for (int16_t &sample : expected) sample = static_cast<int16_t>(std::lrint(sample * volume));
        EXPECT_GT(snr_db(expected, wav.samples), 60.0);
    }
}

// 96 kHz sound in MOV (version-2 sound descriptions: AAC behind a "wave" atom, "lpcm" of each
// kind) plays at its rate as ffmpeg decodes it, beside pictures or alone.
TEST_F(MovieSoundTest, NinetySixKilohertzSoundPlaysAtItsRate) {
    for (const char *file : {"mov_aac_96k.mov", "mov_lpcm_s16le_96k.mov", "mov_lpcm_s16be_96k.mov",
                             "mov_lpcm_s24le_96k.mov", "mov_lpcm_f32le_96k.mov"}) {
        SCOPED_TRACE(file);
        const std::string path = root + "/" + file + ".wav";
        ASSERT_TRUE(audio_queue_set_sink("wav:" + path));
        play(ns::NSURL::fileURLWithPath(test_media_path(file)).get());
        ASSERT_TRUE(run_to_end());
        EXPECT_EQ(finished->error, "");
        const std::vector<int16_t> reference = ffmpeg_decode_s16(test_media_path(file));
        ASSERT_FALSE(reference.empty());
        Wav wav = read_wav(path);
        EXPECT_EQ(wav.rate, 96000);
        EXPECT_NEAR(double(wav.samples.size()), double(reference.size()), 2 * 2 * 1024.0);
        EXPECT_GT(snr_db(reference, wav.samples), 60.0);
    }
}

// Mono stays mono at the stream's rate; the player finishes once the sound has played, in real
// time.
TEST_F(MovieSoundTest, SoundOnlyContentFinishesAfterItsSound) {
    const std::string media = test_media_path("mp_sound_only.m4a");
    const auto reference = ffmpeg_decode_s16(media);
    ASSERT_GT(reference.size(), 22050u);
    std::string path = root + "/only.wav";
    ASSERT_TRUE(audio_queue_set_sink("wav-realtime:" + path));
    auto start = Clock::now();
    play(ns::NSURL::fileURLWithPath(media).get());
    ASSERT_TRUE(run_to_end());
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(finished->count, 1);
    EXPECT_EQ(player->picturesShown(), 0);

    Wav wav = read_wav(path);
    EXPECT_EQ(wav.rate, 22050);
    ASSERT_EQ(wav.channels, 1);
    EXPECT_NEAR(double(wav.samples.size()), double(reference.size()), 1024.0);
    EXPECT_GT(snr_db(reference, wav.samples), 60.0);
    // The last buffer counts as played once its time has passed.
    EXPECT_GT(took, wav.seconds() - 0.1);
}

// The amplitude of one frequency in a run of samples (a single-bin Fourier transform).
double tone_amplitude(const std::vector<double> &samples, double frequency, int rate) {
    double re = 0, im = 0;
    for (size_t n = 0; n < samples.size(); n++) {
        double phase = 2 * M_PI * frequency * double(n) / rate;
        re += samples[n] * std::cos(phase);
        im += samples[n] * std::sin(phase);
    }
    return samples.empty() ? 0 : 2 * std::hypot(re, im) / double(samples.size());
}

// A movie atom that indexes only the first fragment (ffmpeg's "-movflags frag_keyframe" without
// "empty_moov") plays whole: the sound of all three seconds, not of the first one.
TEST_F(MovieSoundTest, MovieFragmentsAfterTheMovieAtomPlay) {
    const std::string media = test_media_path("mp_frag_keyframe.mp4");
    const auto reference = ffmpeg_decode_s16(media);
    ASSERT_GT(reference.size(), 2u * 44100 * 2);
    std::string path = root + "/fragments.wav";
    ASSERT_TRUE(audio_queue_set_sink("wav:" + path));
    play(ns::NSURL::fileURLWithPath(media).get());
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(finished->error, "");
    Wav wav = read_wav(path);
    ASSERT_EQ(wav.channels, 2);
    EXPECT_NEAR(double(wav.samples.size()), double(reference.size()), 2 * 1024.0);
    EXPECT_GT(wav.seconds(), 2.9);
}

// More than two channels are mixed to stereo: each side takes its own channels, the centre goes
// to both at -3 dB, and each side is scaled by the sum of its weights (1 + 0.707 + 0.707 for
// 5.1). The centre's 440 Hz tone is all the right side holds; the back left's 1 kHz tone is all
// that tells the left side from the right. Each at 0.5 x 0.707 / 2.414 of full scale, within 10%
// (the AAC coding's error is far smaller).
TEST_F(MovieSoundTest, SurroundSoundIsMixedDownToStereo) {
    std::string path = root + "/surround.wav";
    ASSERT_TRUE(audio_queue_set_sink("wav:" + path));
    play(ns::NSURL::fileURLWithPath(test_media_path("mp_surround.m4a")).get());
    ASSERT_TRUE(run_to_end());
    Wav wav = read_wav(path);
    EXPECT_EQ(wav.rate, 48000);
    ASSERT_EQ(wav.channels, 2);
    ASSERT_GT(wav.samples.size(), 2u * 40000);
    std::vector<double> right, difference;
    for (size_t i = 2 * 4096; i + 2 * 4096 < wav.samples.size(); i += 2) {
        right.push_back(wav.samples[i + 1]);
        difference.push_back(double(wav.samples[i]) - wav.samples[i + 1]);
    }
    const double expected = 0.5 * 32768 * 0.70710678 / 2.41421356;
    EXPECT_NEAR(tone_amplitude(right, 440, 48000), expected, expected * 0.1);
    EXPECT_LT(tone_amplitude(right, 1000, 48000), expected * 0.05);
    EXPECT_NEAR(tone_amplitude(difference, 1000, 48000), expected, expected * 0.1);
    EXPECT_LT(tone_amplitude(difference, 440, 48000), expected * 0.05);
}

// Held by a queue that plays only what the test lets it, the pictures wait for the sound: real
// time alone shows nothing new. A stop ends the sound at once: the queue is gone when stop
// returns and nothing more is played.
TEST_F(MovieSoundTest, PicturesFollowTheSoundsClockAndStopEndsTheSoundAtOnce) {
    ASSERT_TRUE(audio_queue_set_sink("manual"));
    play(ns::NSURL::fileURLWithPath(test_media_path("e2e_h264_aac.mp4")).get());
    ASSERT_TRUE(ns::RunLoop::main().runUntil([&] { return audio_queue_live_count() == 1; }, 20));
    run_for(0.5);
    // At most the first picture, at the sound's start: on the wall clock it would be a dozen.
    EXPECT_LE(player->picturesShown(), 1);

    // About one second of sound (44100 frames of 4 bytes) lets about a second of pictures through.
    while (audio_queue_manual_played_bytes() < 44100u * 4) {
        audio_queue_manual_complete(1);
        run_for(0.005);
    }
    ASSERT_TRUE(ns::RunLoop::main().runUntil([&] { return player->picturesShown() >= 3; }, 20));
    run_for(0.2);
    int shown = player->picturesShown();
    // Never ahead of the sound: pictures 0 to 1.0 s at 25 a second, and one buffer's slack.
    EXPECT_LE(shown, 27);
    run_for(0.5);
    // Pictures left behind by a slow decode may still catch up with the sound meanwhile, but
    // only those due within a picture's time (0.04 s) of its clock and its buffer's slack
    // (0.023 s): at most two, where the wall clock would bring a dozen.
    EXPECT_LE(player->picturesShown(), shown + 2);
    EXPECT_LE(player->picturesShown(), 27);
    EXPECT_TRUE(player->isPlaying());

    uint64_t played = audio_queue_manual_played_bytes();
    player->stop();
    EXPECT_EQ(audio_queue_live_count(), 0);
    EXPECT_EQ(audio_queue_manual_complete(5), 0);
    EXPECT_EQ(audio_queue_manual_played_bytes(), played);
    EXPECT_EQ(finished->count, 1);
    run_for(0.2);
    EXPECT_EQ(finished->count, 1);
}

// Each picture comes at its own time on the sink's clock. The clock is what the sink has played
// (here a buffer of 1024 frames each time the test lets one through) and, between those steps,
// runs on in real time for at most one buffer, as the sound goes on playing meanwhile: a
// picture due within the buffer now playing is shown without waiting for the next step, and
// none before its time. Before anything is heard not even the first picture shows: the movie's
// sound (16-bit PCM at 44.1 kHz) and its pictures (25 a second) both start at 0.
TEST_F(MovieSoundTest, EachPictureComesAtItsTimeOnTheSinksClock) {
    ASSERT_TRUE(audio_queue_set_sink("manual"));
    play(ns::NSURL::fileURLWithPath(test_media_path("mp_pcm_timed.mov")).get());
    ASSERT_TRUE(ns::RunLoop::main().runUntil([&] { return audio_queue_live_count() == 1; }, 20));
    run_for(0.3);
    EXPECT_EQ(player->picturesShown(), 0);
    for (int buffers = 1; buffers <= 60; buffers++) {
        SCOPED_TRACE(buffers);
        ASSERT_TRUE(ns::RunLoop::main().runUntil([] { return audio_queue_manual_complete(1) == 1; }, 20));
        double clock = (buffers + 1) * 1024 / 44100.0;
        int due = static_cast<int>(std::floor(clock * 25)) + 1;
        // A picture due within a millisecond of the clock's end may go either way.
        if (std::fabs(clock * 25 - std::round(clock * 25)) < 0.025) continue;
        EXPECT_TRUE(ns::RunLoop::main().runUntil([&] { return player->picturesShown() >= due; }, 10));
        run_for(0.05);
        EXPECT_EQ(player->picturesShown(), due);
    }
}

// Stop and the stand-in's playing time end a two-second movie early. The sound written in real
// time is no longer than the time it played: the queued buffers (a quarter of a second) are
// dropped, not played out. The playing time's timer counts from play(), so on a loaded machine it
// may fire before any sound was written, or late: that case is bounded by when the movie ended.
TEST_F(MovieSoundTest, StopAndPlayingTimeCutTheSoundShort) {
    for (double playing_time : {0.0, 0.5}) {  // 0: stop() half a second into the sound
        SCOPED_TRACE(playing_time);
        std::string path = root + "/cut-" + std::to_string(playing_time) + ".wav";
        ASSERT_TRUE(audio_queue_set_sink("wav-realtime:" + path));
        mp::MPMoviePlayerController::setStandInPlayingTime(playing_time);
        int ends = finished->count;
        auto start = Clock::now();
        play(ns::NSURL::fileURLWithPath(test_media_path("e2e_h264_aac.mp4")).get());
        double stopped_at = 0;
        if (playing_time == 0) {
            // A loaded machine may take a while to start the sound: stop half a second into it.
            for (int wait = 0; wait < 600 && !std::filesystem::exists(path); ++wait) run_for(0.05);
            run_for(0.5);
            stopped_at = std::chrono::duration<double>(Clock::now() - start).count();
            player->stop();
        }
        ASSERT_TRUE(run_to_end());
        EXPECT_EQ(finished->count, ends + 1);
        EXPECT_EQ(audio_queue_live_count(), 0);
        // The timer may end the movie before its sound was opened.
        if (playing_time > 0 && !std::filesystem::exists(path)) continue;
        Wav wav = read_wav(path);
        if (playing_time == 0) {
            EXPECT_GT(wav.seconds(), 0.1);
            EXPECT_LT(wav.seconds(), stopped_at + 0.1);
        } else {
            EXPECT_LT(wav.seconds(), std::chrono::duration<double>(finished->at - start).count() + 0.1);
            EXPECT_LT(wav.seconds(), 1.5) << "the playing time ended the movie, not its end";
        }
    }
}

// Network content plays through the same decoder: sound and pictures from a loopback server.
TEST_F(MovieSoundTest, PlaysAMovieFromAnHttpServer) {
    const std::string movie = read_file(test_media_path("mp_faststart.mp4"));
    ASSERT_FALSE(movie.empty());
    LoopbackServer server([&](int fd, const std::string &, int) {
        send_all(fd,
                 http_reply("200 OK",
                            {"Content-Type: video/mp4", "Content-Length: " + std::to_string(movie.size())},
                            movie));
    });
    std::string path = root + "/net.wav";
    ASSERT_TRUE(audio_queue_set_sink("wav:" + path));
    play(ns::NSURL::URLWithString(server.url("/clip.mp4")).get());
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(finished->count, 1);
    EXPECT_GT(player->picturesShown(), 0);
    const auto reference = s16_samples(read_file(test_media_path("e2e_h264_aac.mp4.s16")));
    Wav wav = read_wav(path);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_NEAR(double(wav.samples.size()), double(reference.size()), 2 * 1024.0);
    EXPECT_GT(snr_db(reference, wav.samples), 60.0);
}

// A server that is not there ends a play with one finish notice that gives the reason, whether
// the play was asked for at once (before or after the refusal reached the main loop: the load
// runs aside) or after the failed preload's notice; one that never answers is left at once by
// a stop.
TEST_F(MovieSoundTest, NetworkFailuresFinishAndAStopLeavesAServerThatNeverAnswers) {
    ASSERT_TRUE(audio_queue_set_sink("null"));
    auto preloads = ns::make<Finished>();
    ns::NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
        preloads.get(), SEL_OF(Finished, note), mp::MPMoviePlayerContentPreloadDidFinishNotification,
        nullptr);
    const std::string refused = "http://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/x.mp4";
    for (bool after_preload : {false, true}) {
        SCOPED_TRACE(after_preload);
        int ends = finished->count, loads = preloads->count;
        player = ns::make<mp::MPMoviePlayerController>(ns::NSURL::URLWithString(refused).get());
        if (after_preload) {
            ASSERT_TRUE(ns::RunLoop::main().runUntil([&] { return preloads->count > loads; }, 20));
            EXPECT_NE(preloads->error.find("(Connection refused)"), std::string::npos) << preloads->error;
        }
        player->play();
        ASSERT_TRUE(ns::RunLoop::main().runUntil([&] { return finished->count > ends; }, 20));
        EXPECT_NE(finished->error.find("The movie could not be loaded: " + refused), std::string::npos)
            << finished->error;
        EXPECT_FALSE(player->isPlaying());
        ASSERT_TRUE(ns::RunLoop::main().runUntil([&] { return preloads->count > loads; }, 20));
        run_for(0.1);
        EXPECT_EQ(finished->count, ends + 1);
    }
    ns::NSNotificationCenter::defaultCenter()->removeObserver(preloads.get());

    int ends = finished->count;
    LoopbackServer silent([&](int fd, const std::string &, int) { silent.hold(fd); });
    play(ns::NSURL::URLWithString(silent.url("/clip.mp4")).get());
    run_for(0.3);
    EXPECT_TRUE(player->isPlaying());
    auto start = Clock::now();
    player->stop();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(finished->count, ends + 1);
    EXPECT_EQ(finished->error, "");
}

// The queue runs dry between buffers while the device still plays what it took (a sink gives its
// first buffer back at once): the clock then runs on in real time, but once buffers flow again it
// counts the sound's own frames, so the dry spell is not added to the sound's time for good.
TEST(MovieSoundClock, ADrySpellLeavesTheSoundAtTheTimeOfItsFrames) {
    ASSERT_TRUE(audio_queue_set_sink("manual"));
    std::mutex lock;
    std::condition_variable wake;
    std::atomic<bool> stop{false};
    {
        constexpr int rate = 8000, frames = 1024;
        constexpr double buffer_seconds = double(frames) / rate;
        mp::MovieSound sound(lock, wake, stop);
        ASSERT_TRUE(sound.open(rate, 1));
        std::vector<int16_t> samples(frames, 0);
        sound.append(samples.data(), frames, 10.0);
        ASSERT_EQ(audio_queue_manual_complete(1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double dry = sound.clock();
        EXPECT_GE(dry, 10.0 + buffer_seconds + 0.3 - 1e-3);

        constexpr int more = 8;
        for (int i = 0; i < more; i++) {
            sound.append(samples.data(), frames, 0);
            ASSERT_EQ(audio_queue_manual_complete(1), 1);
        }
        const double after = sound.clock();
        EXPECT_GE(after, 10.0 + (more + 1) * buffer_seconds);
        // Counted from where the dry spell left it, the clock would stand a whole buffer further
        // for each buffer since; it stands where those frames are, or where the dry spell had
        // taken it, whichever is later (it never goes back).
        EXPECT_LT(after, dry + more * buffer_seconds - 0.1);
    }
    audio_queue_set_sink("");
}

}  // namespace

// The movie decoder's two threads: the sound read and played on while the pictures' consumer
// holds a picture, and the pictures that came too late left out.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audiotoolbox/audio_sink.h"
#include "platform/mediaplayer/mp_movie_decoder.h"
#include "tests/support/compare.h"
#include "tests/support/media.h"

namespace {

// Polls `done` until it holds or a minute has gone: the minute only ends a run that would hang.
template <typename Done>
bool eventually(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The consumer holds the first picture of a 1080 x 1920 movie while the test plays two seconds of
// its sound a buffer at a time: every buffer comes, full, although the pictures do not move (a
// picture outweighs a second of sound, so pictures decoded ahead cannot carry the sound). Let go,
// the consumer gets the pictures of the sound's time, those it missed left out, and the sound
// plays to its end whole: as many samples as ffmpeg decodes, each buffer full but the last.
TEST(MovieDecoderThreads, TheSoundPlaysOnWholeWhileThePicturesAreHeldAndTheLateOnesAreLeftOut) {
    const std::string media = test_media_path("mp_portrait_1080x1920.mp4");
    const std::vector<int16_t> reference = ffmpeg_decode_s16(media);
    ASSERT_GT(reference.size(), 3u * 48000 * 2);
    ASSERT_TRUE(audio_queue_set_sink("manual"));
    audio_queue_manual_clear_record();
    constexpr double held_for = 2.0, frames_a_second = 30, movie_seconds = 4;
    constexpr uint64_t bytes_a_second = 48000 * 2 * 2;
    auto played_seconds = [] { return double(audio_queue_manual_played_bytes()) / bytes_a_second; };

    std::mutex lock;
    std::condition_variable changed;
    bool release = false, ended = false;
    int pictures = 0;
    std::string why = "not ended";
    std::vector<std::pair<int, int>> sizes;
    {
        mp::MovieDecoder decoder(
            media,
            [&](cg::Bitmap bitmap) {
                std::unique_lock<std::mutex> held(lock);
                pictures++;
                sizes.emplace_back(bitmap.width, bitmap.height);
                changed.wait(held, [&] { return release; });
            },
            [&](const std::string &reason) {
                std::lock_guard<std::mutex> held(lock);
                ended = true;
                why = reason;
            },
            mp::PictureBox{480, 320, ui::UIViewContentMode::ScaleAspectFit});
        // Lets the consumer go before the decoder stops, whatever the test's outcome.
        struct Release {
            std::mutex &lock;
            std::condition_variable &changed;
            bool &release;
            ~Release() {
                std::lock_guard<std::mutex> held(lock);
                release = true;
                changed.notify_all();
            }
        } let_go{lock, changed, release};
        auto count = [&] {
            std::lock_guard<std::mutex> held(lock);
            return pictures;
        };

        // The first picture is due once the first buffer of its sound (which starts a little
        // before it) has been heard, and is not late until a picture's time later.
        ASSERT_TRUE(eventually([] { return audio_queue_manual_complete(1) == 1; }));
        ASSERT_TRUE(eventually([&] { return count() == 1; }));
        while (played_seconds() < held_for)
            ASSERT_TRUE(eventually([] { return audio_queue_manual_complete(1) == 1; }))
                << "the sound stopped at " << played_seconds() << " s";
        EXPECT_EQ(count(), 1);

        {
            std::lock_guard<std::mutex> held(lock);
            release = true;
        }
        changed.notify_all();
        // With the sound standing still, the picture of its time comes: those between were late.
        ASSERT_TRUE(eventually([&] { return count() == 2; }));
        ASSERT_TRUE(eventually([&] {
            audio_queue_manual_complete(1);
            std::lock_guard<std::mutex> held(lock);
            return ended;
        }));
    }
    EXPECT_EQ(why, "");
    // The first picture, then none before the sound's time when it was let go.
    EXPECT_LE(pictures, 1 + static_cast<int>((movie_seconds - held_for) * frames_a_second) + 2);
    for (const auto &size : sizes) EXPECT_EQ(size, std::make_pair(180, 320));

    const std::vector<uint32_t> buffers = audio_queue_manual_played_sizes();
    ASSERT_FALSE(buffers.empty());
    for (size_t i = 0; i + 1 < buffers.size(); i++) ASSERT_EQ(buffers[i], 1024u * 4) << "buffer " << i;
    EXPECT_EQ(audio_queue_manual_played_bytes(), reference.size() * 2);
    audio_queue_set_sink("");
}

}  // namespace

// The self-timed media reads back as it was made: every picture of ffmpeg's decode gives its
// frame number, every window of its sound the time it was taken from.

#include "tests/support/timed_media.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/files.h"
#include "tests/support/media.h"

TEST(TimedMedia, FrameNumbersAndSoundTimesReadBack) {
    std::vector<int> numbers = y4m_frame_numbers(test_media_path("timed_check.mp4.y4m"));
    ASSERT_EQ(numbers.size(), 100u);
    for (size_t i = 0; i < numbers.size(); i++) EXPECT_EQ(numbers[i], static_cast<int>(i)) << "picture " << i;

    const int rate = 44100;
    std::vector<double> sound = s16_channel(read_file(test_media_path("timed_check.mp4.s16")), 1, 0);
    std::vector<double> times = chirp_timeline(sound, rate);
    ASSERT_GT(times.size(), 150u);
    int read = 0;
    for (size_t w = 0; w < times.size(); w++) {
        double centre = (static_cast<double>(w) * 1024 + 511.5) / rate;
        if (times[w] < 0) continue;
        read++;
        EXPECT_NEAR(times[w], centre, 0.003) << "window " << w;
    }
    EXPECT_GT(read, static_cast<int>(times.size()) - 3);
}

TEST(TimedMedia, ASpliceOrSilenceDoesNotReadAsATime) {
    const int rate = 44100;
    std::vector<double> window(1024, 0.0);
    EXPECT_EQ(chirp_time(window, rate), -1);
    // Half a window at 1 s, half at 3 s: no single time.
    for (size_t i = 0; i < window.size(); i++) {
        double t = (i < 512 ? 1.0 : 3.0) + static_cast<double>(i) / rate;
        window[i] = 16000 * std::sin(2 * M_PI * (200 + 200 * t) * t);
    }
    EXPECT_EQ(chirp_time(window, rate), -1);
    std::vector<uint8_t> grey(320 * 240, 128);
    EXPECT_EQ(barcode_frame_number(grey.data(), 320, 240, 320), -1);
}

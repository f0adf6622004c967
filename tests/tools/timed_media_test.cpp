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

TEST(TimedMedia, AY4mFileCutShortOrWithADamagedHeaderGivesItsWholePicturesOnly) {
    const std::string whole = read_file(test_media_path("timed_check.mp4.y4m"));
    ASSERT_GT(whole.size(), 1000u);
    const std::string path = ::testing::TempDir() + "/timed_media_damaged.y4m";
    const size_t first_line = whole.find('\n');
    struct {
        const char *name;
        std::string bytes;
        size_t pictures;
    } cases[] = {
        // 100 pictures of one size each follow the header line.
        {"cut inside the third picture",
         whole.substr(0, first_line + 1 + (whole.size() - first_line - 1) / 50 + 100), 2},
        {"a size far beyond the file", "YUV4MPEG2 W2000000000 H2000000000" + whole.substr(first_line), 0},
        {"no size", "YUV4MPEG2 F25:1" + whole.substr(first_line), 0},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(write_file(path, c.bytes));
        EXPECT_EQ(y4m_frame_numbers(path).size(), c.pictures) << c.name;
    }
    std::remove(path.c_str());
}

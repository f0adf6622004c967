#include "output/visualiser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "output/screen_state.h"

namespace {
// A picture step: the counted time is past 50 ms, so this call draws.
constexpr int rate = 44100;
constexpr int channels = 2;

struct LitPixels {
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;  // inclusive
    int white = 0;                                               // white pixels
    int other = 0;                                               // neither black nor white
};

LitPixels lit_pixels(const std::vector<uint8_t> &frame, int width = screen_width,
                     int height = screen_height) {
    LitPixels box;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, frame.data() + (static_cast<size_t>(y) * width + x) * 4, 4);
            if (pixel == 0) continue;
            if (pixel != 0xFFFFFFFFu) {
                ++box.other;
                continue;
            }
            ++box.white;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box;
}

class VisualiserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        visualiser_reset();
        visualizer_style.store(0);
    }
    // Counts 8192 bytes of audio three times; the third call draws.
    int draw(const std::vector<int16_t> &samples, int style) {
        visualizer_style.store(style);
        const auto *data = reinterpret_cast<const uint8_t *>(samples.data());
        int length = static_cast<int>(samples.size() * 2);
        EXPECT_EQ(visualiser_step(frame.data(), width, height, data, length, 8192, rate, channels), 0);
        EXPECT_EQ(visualiser_step(frame.data(), width, height, data, length, 8192, rate, channels), 0);
        return visualiser_step(frame.data(), width, height, data, length, 8192, rate, channels);
    }

    int width = screen_width, height = screen_height;
    std::vector<uint8_t> frame = std::vector<uint8_t>(screen_bytes, 0x55);
};

TEST_F(VisualiserTest, OneSampleDrawsOneBar) {
    struct Case {
        int style;
        int index;
        int16_t value;
        LitPixels expected;  // left, top, right, bottom
    };
    const Case cases[] = {
        {1, 80, 32767, {80, 160, 83, 302}},    {1, 80, -32768, {80, 16, 83, 159}},
        {0, 80, 32767, {80, 17, 83, 159}},     {0, 392, -32768, {392, 16, 395, 159}},
        {3, 399, 32767, {399, 160, 399, 302}}, {2, 81, -1, {81, 159, 81, 159}},
        {3, 81, -1, {81, 159, 81, 159}},       {1, 88, 228, {88, 160, 91, 160}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "style " << c.style << " index " << c.index << " value " << c.value);
        std::vector<int16_t> samples(400, 0);
        samples[c.index] = c.value;
        visualiser_reset();
        ASSERT_EQ(draw(samples, c.style), 1);
        LitPixels box = lit_pixels(frame);
        EXPECT_EQ(box.left, c.expected.left);
        EXPECT_EQ(box.right, c.expected.right);
        EXPECT_EQ(box.top, c.expected.top);
        EXPECT_EQ(box.bottom, c.expected.bottom);
        EXPECT_EQ(box.white, (box.right - box.left + 1) * (box.bottom - box.top + 1));
        EXPECT_EQ(box.other, 0);
    }
}

TEST_F(VisualiserTest, StyleIsReducedModuloFourAndStoredBack) {
    std::vector<int16_t> loud(400, 32767);
    ASSERT_EQ(draw(loud, 6), 1);
    EXPECT_EQ(visualizer_style.load(), 2);
    // Single-pixel magnitude lines for every sample from 80 to 399.
    LitPixels box = lit_pixels(frame);
    EXPECT_EQ(box.left, 80);
    EXPECT_EQ(box.right, 399);
    EXPECT_EQ(box.top, 17);
    EXPECT_EQ(box.bottom, 159);
    EXPECT_EQ(box.white, 320 * 143);

    // A negative remainder keeps its sign and draws as style 0: 40 bars of 4 columns.
    visualiser_reset();
    ASSERT_EQ(draw(loud, -5), 1);
    EXPECT_EQ(visualizer_style.load(), -1);
    box = lit_pixels(frame);
    EXPECT_EQ(box.left, 80);
    EXPECT_EQ(box.right, 395);
    EXPECT_EQ(box.white, 40 * 4 * 143);
}

TEST_F(VisualiserTest, SilenceClearsTheFrameAndStillDraws) {
    std::vector<int16_t> silence(400, 0);
    ASSERT_EQ(draw(silence, 3), 1);
    EXPECT_EQ(frame, std::vector<uint8_t>(screen_bytes, 0));
}

TEST_F(VisualiserTest, PicturesComeEveryFiftyMillisecondsOfCountedAudio) {
    std::vector<int16_t> samples(4096, 1000);
    const auto *data = reinterpret_cast<const uint8_t *>(samples.data());
    // 8192 bytes at 44.1 kHz stereo count 46.44 ms: two calls count, the third draws and
    // does not count itself.
    EXPECT_EQ(visualiser_step(frame.data(), screen_width, screen_height, data, 8192, 8192, rate, channels),
              0);
    EXPECT_NEAR(visualiser_accumulated_ms(), 46.44, 0.01);
    EXPECT_EQ(visualiser_step(frame.data(), screen_width, screen_height, data, 8192, 8192, rate, channels),
              0);
    EXPECT_NEAR(visualiser_accumulated_ms(), 92.88, 0.01);
    EXPECT_EQ(frame[0], 0x55);
    EXPECT_EQ(visualiser_step(frame.data(), screen_width, screen_height, data, 8192, 8192, rate, channels),
              1);
    EXPECT_EQ(visualiser_accumulated_ms(), 0.0f);
    // Nothing taken counts nothing.
    EXPECT_EQ(visualiser_step(frame.data(), screen_width, screen_height, data, 8192, 0, rate, channels), 0);
    EXPECT_EQ(visualiser_accumulated_ms(), 0.0f);
}

TEST_F(VisualiserTest, ReadsOnlyTheSamplesItWasHanded) {
    // 81 samples: index 80 is the last one there; the rest count as silence. The buffer is
    // exactly that long so that a read past it is caught by the address sanitiser.
    std::vector<int16_t> samples(81, 32767);
    ASSERT_EQ(draw(samples, 3), 1);
    LitPixels box = lit_pixels(frame);
    EXPECT_EQ(box.left, 80);
    EXPECT_EQ(box.right, 80);

    // A length ending inside sample 80 leaves it out as well.
    visualiser_reset();
    std::vector<int16_t> empty;
    const auto *data = reinterpret_cast<const uint8_t *>(samples.data());
    visualiser_step(frame.data(), screen_width, screen_height, data, 161, 8192, rate, channels);
    visualiser_step(frame.data(), screen_width, screen_height, data, 161, 8192, rate, channels);
    ASSERT_EQ(visualiser_step(frame.data(), screen_width, screen_height, data, 161, 8192, rate, channels), 1);
    EXPECT_EQ(lit_pixels(frame).white, 0);

    visualiser_reset();
    ASSERT_EQ(draw(empty, 1), 1);
    EXPECT_EQ(lit_pixels(frame).white, 0);
}

// The TV's 780 x 440 surface is cleared whole and shows the picture in its middle: the middle
// row is the surface's, the samples from 80 on start at column 230.
TEST_F(VisualiserTest, OnTheTvSurfaceThePictureStandsInTheMiddle) {
    width = 780;
    height = 440;
    frame.assign(static_cast<size_t>(width) * height * 4, 0x55);
    std::vector<int16_t> samples(400, 0);
    samples[80] = 32767;
    samples[399] = -32768;
    ASSERT_EQ(draw(samples, 3), 1);
    LitPixels box = lit_pixels(frame, width, height);
    EXPECT_EQ(box.other, 0);
    EXPECT_EQ(box.left, 230);
    EXPECT_EQ(box.right, 150 + 399);
    EXPECT_EQ(box.top, 60 + 16);
    EXPECT_EQ(box.bottom, 60 + 302);
    EXPECT_EQ(box.white, 143 + 144);
}
}  // namespace

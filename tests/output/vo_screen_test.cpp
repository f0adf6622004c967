/*
 * Draws pictures through the screen driver into a buffer the fixture owns and reads the pixels
 * back. Configuring comes first, since it sets up the driver's frame and sizes; draw_slice then
 * puts the scaled picture in the middle of screen_buffer and asks for one redraw. The mode flags
 * and buffer pointers are globals shared with the driver, so the fixture sets them before each
 * test and clears them after. The tests cover positions, clearing, refused sizes, chroma order and
 * colours, and a sweep of sizes checks the guards around the buffers.
 */
#include "output/vo_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/player_state.h"
#include "output/aspect.h"
#include "output/screen_bridges.h"
#include "output/screen_state.h"
#include "tests/support/colour_chart.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/yuv_picture.h"

namespace {

int redraws;
// The driver reaches this through the bridge SetUp installs, so redraws tells how many pictures
// were announced.
void count_redraw() {
    redraws++;
}

struct Box {
    int x, y, width, height;
    bool operator==(const Box &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Box &b) {
    return out << "(" << b.x << "," << b.y << " " << b.width << "x" << b.height << ")";
}

enum Mode { portrait, landscape, tv };
const char *mode_name(Mode mode) {
    return mode == portrait ? "portrait" : mode == landscape ? "landscape" : "tv";
}

class VoScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vo_screen_reset();
        player_state_reset();
        aspect_reset_all();
        // This has to match the 780 x 440 surface that use_mode allocates for tv. The resets come
        // earlier, so they cannot undo what is set from here on.
        tv_out_width = 780;
        tv_out_height = 440;
        redraws = 0;
        screen_bridges_install(count_redraw, nullptr);
        use_mode(portrait);
    }

    void TearDown() override {
        // The pointers are cleared here because the surface they point into is freed with the
        // fixture, after TearDown; left behind, they would dangle into the next test.
        screen_buffer = nullptr;
        tv_screen_buffer = nullptr;
        screen_bridges_install(nullptr, nullptr);
        vo_screen_reset();
        player_state_reset();
        screen_landscape = 1;
        tv_out_mode = 0;
    }

    // A fresh zeroed surface of the mode's size, guarded on both sides.
    void use_mode(Mode mode) {
        tv_out_mode = mode == tv ? 1 : 0;
        screen_landscape = mode == landscape ? 1 : 0;
        surface_w = mode == tv ? 780 : 480;
        surface_h = mode == tv ? 440 : 320;
        // Cleared first so that it does not point at the old surface while that is being freed.
        screen_buffer = nullptr;
        surface = std::make_unique<GuardedBuffer>(static_cast<size_t>(surface_w) * surface_h * 4, 16384);
        screen_buffer = surface->data();
        tv_screen_buffer = mode == tv ? surface->data() : nullptr;
    }

    static int configure(int width, int height) {
        const VideoOutputDriver *driver = vo_open_best_driver(nullptr);
        return vo_configure(driver, width, height, width, height, 0, "tovimar", 0x30323449);
    }

    uint32_t pixel(int x, int y) const {
        uint32_t word;
        std::memcpy(&word, surface->data() + (static_cast<size_t>(y) * surface_w + x) * 4, 4);
        return word;
    }
    void set_pixel(int x, int y, uint32_t word) {
        std::memcpy(surface->data() + (static_cast<size_t>(y) * surface_w + x) * 4, &word, 4);
    }

    // The box around every non-zero pixel.
    Box drawn_box() const {
        // Starting past the far edges and at -1 lets the first pixel found set all four bounds; an
        // x1 still at -1 means that nothing was drawn. The maxima are inclusive, hence the + 1:
        // columns 80 to 399 give a width of 320.
        int x0 = surface_w, y0 = surface_h, x1 = -1, y1 = -1;
        for (int y = 0; y < surface_h; y++) {
            for (int x = 0; x < surface_w; x++) {
                if (pixel(x, y) == 0) continue;
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
        return x1 < 0 ? Box{0, 0, 0, 0} : Box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }

    // Configures for a white picture of the size and draws it through the driver.
    static void draw_white(int width, int height) {
        ASSERT_EQ(configure(width, height), 0);
        // Luma 235 with neutral chroma 128 is video white, so no picture pixel is zero and
        // drawn_box sees the whole picture.
        YuvPicture picture(width, height, 235, 128, 128);
        screen_video_output.draw_slice(picture.planes, picture.strides, width, height, 0, 0);
        ASSERT_TRUE(picture.guardsIntact());
    }

    std::unique_ptr<GuardedBuffer> surface;
    int surface_w = 0, surface_h = 0;
};

}  // namespace

TEST_F(VoScreenTest, PicturesLandAtTheirWorkedPositions) {
    // Landscape takes 640 x 360 to 480 x 270, centred by (320 - 270) / 2 = 25 rows; portrait holds
    // it to 320 columns, so x = (480 - 320) / 2 = 80. In exact proportion 320 x 240 would be 426.7
    // wide at 320 rows and 586.7 at 440; the boxes have 432 and 592, the next multiples of 16. On
    // the TV 640 x 360 would need 782 columns and is held to 780. Landscape enlarges a width of
    // 240 but not 239.
    struct Case {
        int width, height;
        Mode mode;
        Box box;
    } cases[] = {
        {640, 360, landscape, {0, 25, 480, 270}},  {640, 360, portrait, {80, 70, 320, 180}},
        {320, 240, landscape, {24, 0, 432, 320}},  {320, 240, portrait, {80, 40, 320, 240}},
        {176, 144, portrait, {152, 88, 176, 144}}, {176, 144, landscape, {152, 88, 176, 144}},
        {240, 180, portrait, {120, 70, 240, 180}}, {240, 180, landscape, {24, 0, 432, 320}},
        {239, 180, portrait, {120, 70, 239, 180}}, {239, 180, landscape, {120, 70, 239, 180}},
        {400, 300, portrait, {80, 40, 320, 240}},  {320, 240, tv, {94, 0, 592, 440}},
        {640, 360, tv, {0, 0, 780, 440}},
    };
    for (const Case &c : cases) {
        use_mode(c.mode);
        redraws = 0;
        draw_white(c.width, c.height);
        EXPECT_EQ(drawn_box(), c.box) << c.width << "x" << c.height << " " << mode_name(c.mode);
        EXPECT_EQ(redraws, 1) << c.width << "x" << c.height << " " << mode_name(c.mode);
        EXPECT_EQ(pixel(c.box.x, c.box.y), 0x00FFFFFFu);
        EXPECT_TRUE(surface->guardsIntact());
    }
}

// A new screen sets the TV-output mode while the player thread still draws into the phone's
// buffer: the pictures keep to that buffer's size, and so does the visualiser's.
TEST_F(VoScreenTest, TvModeSetOverThePhonesBufferKeepsToThatBuffer) {
    for (Mode mode : {portrait, landscape}) {
        use_mode(mode);
        // Only the flag changes: tv_screen_buffer stays null, so this is still the phone's 480 x
        // 320 buffer. use_mode(tv) below sets both, and then the size is 780 x 440.
        tv_out_mode = 1;
        draw_white(640, 360);
        EXPECT_EQ(drawn_box(), mode == portrait ? (Box{80, 70, 320, 180}) : (Box{0, 25, 480, 270}));
        EXPECT_TRUE(surface->guardsIntact());
        EXPECT_EQ(screen_buffer_size(surface->data()).width, 480);
        EXPECT_EQ(screen_buffer_size(surface->data()).height, 320);
    }
    use_mode(tv);
    EXPECT_EQ(screen_buffer_size(surface->data()).width, 780);
    EXPECT_EQ(screen_buffer_size(surface->data()).height, 440);
}

TEST_F(VoScreenTest, DrawsNothingWhileAudioOnlyOrWithoutAFrameBuffer) {
    ASSERT_EQ(configure(176, 144), 0);
    YuvPicture picture(176, 144, 235, 128, 128);
    // Set after configure, which puts audio_only_mode back to 0.
    audio_only_mode = 1;
    screen_video_output.draw_slice(picture.planes, picture.strides, 176, 144, 0, 0);
    EXPECT_EQ(drawn_box(), (Box{0, 0, 0, 0}));
    audio_only_mode = 0;
    screen_buffer = nullptr;
    screen_video_output.draw_slice(picture.planes, picture.strides, 176, 144, 0, 0);
    EXPECT_EQ(redraws, 0);
}

TEST_F(VoScreenTest, ModeChangeClearsTheBufferOnceBeforeTheNextPicture) {
    ASSERT_EQ(configure(176, 144), 0);
    YuvPicture picture(176, 144, 235, 128, 128);
    auto draw = [&] { screen_video_output.draw_slice(picture.planes, picture.strides, 176, 144, 0, 0); };
    struct Step {
        int landscape;
        bool cleared;
    } steps[] = {{0, true}, {0, false}, {1, true}, {1, false}, {0, true}};  // drawn mode starts as landscape
    for (const Step &step : steps) {
        screen_landscape = step.landscape;
        // The picture covers columns 152 to 327 and rows 88 to 231, so it cannot overwrite the
        // corner; the mark goes only if the buffer is cleared.
        set_pixel(0, 0, 0x123456);
        draw();
        EXPECT_EQ(pixel(0, 0), step.cleared ? 0u : 0x123456u) << "landscape " << step.landscape;
        EXPECT_EQ(screen_landscape_drawn, step.landscape);
    }
}

TEST_F(VoScreenTest, ControlAndPreinitAnswers) {
    uint32_t format = 0x32315659;
    EXPECT_EQ(screen_video_output.control(VOCTRL_QUERY_FORMAT, &format), 1);
    // A null argument gets the same 1, so the answer does not depend on the format handed over.
    EXPECT_EQ(screen_video_output.control(VOCTRL_QUERY_FORMAT, nullptr), 1);
    EXPECT_EQ(screen_video_output.control(VOCTRL_SCREEN_INFO, nullptr), VO_NOTIMPL);
    EXPECT_EQ(screen_video_output.control(VOCTRL_DRAW_IMAGE, nullptr), VO_NOTIMPL);
    EXPECT_EQ(screen_video_output.preinit(nullptr), 0);
    EXPECT_EQ(screen_video_output.preinit(""), 78);
    EXPECT_EQ(screen_video_output.preinit("x"), 78);
    EXPECT_STREQ(screen_video_output.info->name, "video output drv");
    EXPECT_STREQ(screen_video_output.info->short_name, "null");
}

TEST_F(VoScreenTest, ConfigureReplacesTheFrameAndClearsTheBufferEachTime) {
    for (int round = 0; round < 2; round++) {
        std::memset(surface->data(), 0xFF, surface->size());
        audio_only_mode = 1;
        // The second round is one pixel wider, so sizes left over from the first would show.
        ASSERT_EQ(configure(320 + round, 241), 0);
        EXPECT_EQ(audio_only_mode.load(), 0);
        EXPECT_NE(vo_screen_frame, nullptr);
        EXPECT_EQ(vo_screen_width, 320 + round);
        EXPECT_EQ(vo_screen_height, 241);
        EXPECT_EQ(drawn_box(), (Box{0, 0, 0, 0}));
    }
    // The aspect has 16 fraction bits and is rounded to nearest by adding half the height, 120:
    // 21037176 / 241 gives 87291, about 1.332. Without the 120 it would be 87290.
    EXPECT_EQ(vo_screen_aspect, ((321u << 16) + 120) / 241);
    // The first frame was freed: the leak checker would report it otherwise.
}

TEST_F(VoScreenTest, ConfigureRefusesSizesItCannotHold) {
    // A valid size goes first, so that there is a frame the refused sizes must leave in place.
    ASSERT_EQ(configure(176, 144), 0);
    uint8_t *frame = vo_screen_frame;
    // The last pair keeps each side within the limit and is still refused, so the two sides are
    // bounded together as well.
    const int sizes[][2] = {{0, 240},
                            {320, 0},
                            {vo_screen_max_side + 1, 16},
                            {16, vo_screen_max_side + 1},
                            {vo_screen_max_side, vo_screen_max_side}};
    for (const auto &size : sizes) {
        audio_only_mode = 1;
        EXPECT_NE(configure(size[0], size[1]), 0) << size[0] << "x" << size[1];
        EXPECT_EQ(audio_only_mode.load(), 1);
        EXPECT_EQ(vo_screen_frame, frame);
        EXPECT_EQ(vo_screen_width, 176);
    }
}

TEST_F(VoScreenTest, ChromaPlanesAreExchangedInTheCallersArray) {
    ASSERT_EQ(configure(176, 144), 0);
    YuvPicture red(176, 144, 81, 90, 240);  // Y, U = Cb, V = Cr
    // Saved before drawing, as draw_slice swaps the entries in the caller's array. Drawing the
    // same array again would hand the planes over in the other order, which goes unseen only when
    // both hold the same values, such as the grey 128 used above.
    uint8_t *u = red.planes[1], *v = red.planes[2];
    screen_video_output.draw_slice(red.planes, red.strides, 176, 144, 0, 0);
    EXPECT_EQ(red.planes[1], v);
    EXPECT_EQ(red.planes[2], u);
    // Bytes blue, green, red of a red pixel: the converter took V as its first chroma plane.
    EXPECT_EQ(pixel(152, 88), 0u | 0u << 8 | 254u << 16);
}

TEST_F(VoScreenTest, DrawOsdHandsThePictureSizeToTheSubtitleHandoff) {
    // Statics can be reached without a capture, so the lambda can stand in for a plain function
    // pointer.
    static int seen_width, seen_height;
    static VoDrawCallback seen_callback;
    vo_osd_handoff = [](int width, int height, VoDrawCallback draw) {
        seen_width = width, seen_height = height, seen_callback = draw;
        return 0;
    };
    ASSERT_EQ(configure(352, 288), 0);
    screen_video_output.draw_osd();
    vo_osd_handoff = nullptr;
    EXPECT_EQ(seen_width, 352);
    EXPECT_EQ(seen_height, 288);
    EXPECT_EQ(seen_callback, &vo_draw_callback_noop);
    screen_video_output.draw_osd();  // no hand-off installed: nothing happens
}

// Odd and awkward sizes in every mode, including pictures that would leave the frame or the
// surface if the display box were not bounded (240 x 161 and 480 x 271 in landscape, pictures
// as wide as the TV surface), and pictures smaller than the size configured.
TEST_F(VoScreenTest, GuardBandSweepTouchesNothingOutside) {
    // 481 and 321 are one past the phone's surface, 781 and 441 one past the TV's, so each edge is
    // crossed by the smallest step.
    const int widths[] = {1,   2,   3,   7,   16,  17,  33,  161, 239, 240,
                          241, 319, 320, 321, 480, 481, 640, 781, 1280};
    const int heights[] = {1, 2, 3, 7, 17, 144, 161, 239, 271, 319, 320, 321, 360, 441, 720};
    for (Mode mode : {portrait, landscape, tv}) {
        use_mode(mode);
        for (int width : widths) {
            for (int height : heights) {
                ASSERT_EQ(configure(width, height), 0);
                YuvPicture picture =
                    YuvPicture::random(width, height, static_cast<uint32_t>(width * 7 + height));
                screen_video_output.draw_slice(picture.planes, picture.strides, width, height, 0, 0);
                ASSERT_TRUE(picture.guardsIntact()) << width << "x" << height << " " << mode_name(mode);
                // A smaller picture handed over than was configured.
                YuvPicture smaller(std::max(1, width / 2), std::max(1, height - 1), 200, 60, 60);
                // No configure comes in between, so the driver still holds the larger size while
                // these planes are smaller. The floor of 1 above keeps a 1 x 1 picture from
                // becoming 0 x 0.
                screen_video_output.draw_slice(smaller.planes, smaller.strides, smaller.width, smaller.height,
                                               0, 0);
                ASSERT_TRUE(smaller.guardsIntact()) << width << "x" << height << " " << mode_name(mode);
                ASSERT_TRUE(surface->guardsIntact()) << width << "x" << height << " " << mode_name(mode);
            }
        }
    }
}

// Known colours drawn through the output are the colours ffmpeg gives the same picture, within 3
// in every channel: unscaled on the phone, scaled across it, and on the TV output.
TEST_F(VoScreenTest, ColoursMatchFfmpegsInEveryMode) {
    std::unique_ptr<ColourChart> chart = make_colour_chart();
    ASSERT_TRUE(chart) << "ffmpeg could not make the colour chart";
    const int w = ColourChart::width, h = ColourChart::height;
    struct Case {
        Mode mode;
        Box box;
    } cases[] = {
        {portrait, {80, 40, 320, 240}},
        {landscape, {24, 0, 432, 320}},
        {tv, {94, 0, 592, 440}},
    };
    for (const Case &c : cases) {
        use_mode(c.mode);
        ASSERT_EQ(configure(w, h), 0);
        // The output exchanges the chroma planes in the array it is handed.
        uint8_t *planes[3] = {chart->yuv->planes[0], chart->yuv->planes[1], chart->yuv->planes[2]};
        screen_video_output.draw_slice(planes, chart->yuv->strides, w, h, 0, 0);
        // The centre of the box's pixels that chart pixel (x, y) became.
        auto shown = [&](int x, int y) {
            // Doubling both terms keeps the pixel centre in whole numbers. Unscaled, (2x + 1) *
            // 320 / 640 gives x back; at 432 wide, x = 160 gives 321 * 432 / 640 = 216, which is
            // column 240 of the surface.
            return pixel(c.box.x + (2 * x + 1) * c.box.width / (2 * w),
                         c.box.y + (2 * y + 1) * c.box.height / (2 * h));
        };
        std::string where;
        EXPECT_LE(colour_chart_worst_difference(*chart, shown, 3, &where), 3)
            << mode_name(c.mode) << ", " << where;
    }
}

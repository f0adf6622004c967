/*
 * Follows a picture from the view's surface to the pixels on the display: a view is created, the
 * real video output draws, and the main run loop is drained before the presented canvas is read.
 * The current view, its buffer pointer and the TV and landscape modes are globals, so a mode is
 * set before the view is created or the output is configured. The phone surface is 480 by 320 on a
 * 320 by 480 screen. Upright, surface pixel (x, y) shows at screen (x - 80, y + 80); turned a
 * quarter clockwise, it shows at (319 - y, x).
 */
#include "app/screen_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/player_state.h"
#include "output/screen_bridges.h"
#include "output/screen_state.h"
#include "output/video_output.h"
#include "platform/foundation/run_loop.h"
#include "platform/quartz/png_file.h"
#include "platform/uikit/ui_display.h"
#include "tests/support/colour_chart.h"
#include "tests/support/screen_test.h"
#include "tests/support/yuv_picture.h"

namespace {

class ScreenViewTest : public ScreenTest {};

// Draws a solid picture through the real video output, as the player thread does.
void draw_picture(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
    const VideoOutputDriver *driver = vo_open_best_driver(nullptr);
    // A failed ASSERT returns from this helper alone; the calling test runs on and fails again at
    // its pixel checks.
    ASSERT_NE(driver, nullptr);
    audio_only_mode = 1;
    ASSERT_EQ(vo_configure(driver, width, height, width, height, 0, "tovimar", 0x30323449), 0);
    YuvPicture picture(width, height, y, u, v);
    driver->draw_slice(picture.planes, picture.strides, width, height, 0, 0);
}

}  // namespace

TEST_F(ScreenViewTest, PublishesItsSurfaceAsTheFrameBuffer) {
    // The pitch is four bytes a pixel with no padding at the row ends: 480 * 4 = 1920 and 780 * 4
    // = 3120.
    struct Case {
        int tv, width, height, pitch;
    } cases[] = {{0, 480, 320, 1920}, {1, 780, 440, 3120}};
    for (const Case &c : cases) {
        // The mode has to be in place before the view is made, because the surface is already
        // sized when the constructor returns.
        tv_out_mode = c.tv;
        auto view = ns::make<ScreenView>(cg::CGRectMake(0, 0, 320, 480));
        EXPECT_EQ(screen_view, view.get());
        ASSERT_TRUE(view->screenSurface);
        EXPECT_EQ(screen_buffer.load(), view->screenSurface->baseAddress());
        EXPECT_EQ(view->screenSurface->pixelWidth(), c.width);
        EXPECT_EQ(view->screenSurface->pixelHeight(), c.height);
        EXPECT_EQ(view->screenSurface->bytesPerRow(), c.pitch);
        EXPECT_EQ(view->screenSurface->lockCount(), 0);
        EXPECT_EQ(view->screenLayer->frame(), cg::CGRectMake(0, 0, c.width, c.height));
        EXPECT_EQ(view->screenLayer->contents(), view->screenSurface.get());
        EXPECT_EQ(view->screenLayer->superlayer(), view->layer());
        // The bounds stay 480 by 320 in TV mode too, while the layer takes the surface's size.
        // Centred on (160, 240), an upright view runs from -80 to 400 across and from 80 to 400
        // down, so 80 columns are off the screen on each side.
        EXPECT_EQ(view->bounds(), cg::CGRectMake(0, 0, 480, 320));
        EXPECT_EQ(view->center(), (cg::CGPoint{160, 240}));
        EXPECT_EQ(view->rotation(), 360.0) << "created turned a whole circle";
        EXPECT_TRUE(cg::CGAffineTransformIsIdentity(view->transform()));
    }
}

TEST_F(ScreenViewTest, NewestViewTakesOverAndEachSizeKeepsOneSurface) {
    auto first = ns::make<ScreenView>(cg::CGRectMake(0, 0, 320, 480));
    uint8_t *phone_buffer = screen_buffer;
    // The last picture of the film before, as the engine's end hook leaves it (the top half cleared).
    const size_t bytes = static_cast<size_t>(screen_bytes);
    // The bytes must be non-zero here, or the count below would pass without the second view
    // clearing anything.
    std::memset(phone_buffer + bytes / 2, 0x7F, bytes / 2);
    auto second = ns::make<ScreenView>(cg::CGRectMake(0, 0, 320, 480));
    EXPECT_EQ(screen_view, second.get());
    EXPECT_EQ(screen_buffer.load(), phone_buffer) << "a surface of the same size is reused";
    size_t lit = 0;
    for (size_t i = 0; i < bytes; i++) lit += phone_buffer[i] != 0;
    EXPECT_EQ(lit, 0u) << "a new screen starts black";
    tv_out_mode = 1;
    auto tv = ns::make<ScreenView>(cg::CGRectMake(0, 0, 560, 360));
    EXPECT_EQ(screen_view, tv.get());
    EXPECT_NE(screen_buffer.load(), phone_buffer);
    // With both phone views released, phone_buffer stays valid only if something other than a view
    // owns the surface. The lookup by size must then hand out that same memory.
    first = nullptr;
    second = nullptr;
    // The phone surface outlives its views: the engine's hooks still clear it.
    std::memset(phone_buffer, 0, screen_bytes);
    EXPECT_EQ(screen_surface_for_size(480, 320)->baseAddress(), phone_buffer);
}

TEST_F(ScreenViewTest, RotateBridgeTurnsTheNewestViewAndBack) {
    ui_rotate_screen(90);  // no view yet: nothing to turn
    auto view = ns::make<ScreenView>(cg::CGRectMake(0, 0, 320, 480));
    // Angles add up: 360 + 90 = 450, and 270 more makes 720, two whole circles, which is the
    // identity again. The call made before the view existed must not be remembered, or this one
    // would end at 540.
    ui_rotate_screen(90);
    EXPECT_EQ(view->rotation(), 450.0);
    EXPECT_EQ(view->frame(), cg::CGRectMake(0, 0, 320, 480)) << "lies across the screen";
    ui_rotate_screen(270);
    EXPECT_TRUE(cg::CGAffineTransformIsIdentity(view->transform()));
}

TEST_F(ScreenViewTest, RedrawBridgeRedisplaysOnTheMainLoop) {
    makeWindow();
    ui_request_screen_redraw();  // no view: the request finds nothing to redisplay
    ns::RunLoop::main().drain();
    auto view = ns::make<ScreenView>(cg::CGRectMake(0, 0, 320, 480));
    window->addSubview(view.get());
    // Adding the view may cause a present of its own; draining it here leaves the request as the
    // one thing the count below measures.
    ns::RunLoop::main().drain();
    int before = display->presentCount();
    ui_request_screen_redraw();
    EXPECT_EQ(display->presentCount(), before) << "the request does not run on the caller's stack";
    ns::RunLoop::main().drain();
    EXPECT_EQ(display->presentCount(), before + 1);
}

// Drawn pictures as a person sees them on the phone: the portrait picture in the middle of
// the screen, the landscape one across it, turned a quarter.
TEST_F(ScreenViewTest, DrawnPicturesShowOnTheScreen) {
    makeWindow();
    auto view = ns::make<ScreenView>(cg::CGRectMake(0, 0, 320, 480));
    window->addSubview(view.get());
    const uint32_t white = cg::rgb(255, 255, 255);

    // The picture is centred on the surface: (480 - 176) / 2 = 152 and (320 - 144) / 2 = 88. Luma
    // 235 with both chroma values at 128 is video-range white.
    draw_picture(176, 144, 235, 128, 128);  // unscaled at surface (152, 88)
    ns::RunLoop::main().drain();
    std::string portrait_png = std::filesystem::temp_directory_path() / "tovimar-screen-portrait.png";
    ASSERT_EQ(ui::Display::shared().snapshotPNG(portrait_png), 0);
    cg::Canvas portrait;
    ASSERT_EQ(cg::readPNG(portrait_png, &portrait), 0);
    std::filesystem::remove(portrait_png);
    // Two opposite corners and their outside neighbours pin both position and size. The left edge
    // is 152 - 80 = 72 and the top 88 + 80 = 168; 176 columns and 144 rows later the last white
    // pixel is (247, 311).
    EXPECT_EQ(portrait.at(72, 168), white);
    EXPECT_EQ(portrait.at(247, 311), white);
    EXPECT_EQ(portrait.at(71, 168), 0u);
    EXPECT_EQ(portrait.at(72, 167), 0u);
    EXPECT_EQ(portrait.at(248, 311), 0u);
    EXPECT_EQ(portrait.at(247, 312), 0u);

    ui_rotate_screen(90);
    // The flag is set before draw_picture configures the output again, so the new picture is
    // fitted to the whole surface height instead of being drawn unscaled.
    screen_landscape = 1;
    draw_picture(320, 240, 81, 90, 240);  // 432 x 320 from surface column 24
    ns::RunLoop::main().drain();
    const cg::Canvas &across = display->lastPresented();
    const uint32_t shown_red = cg::rgb(254, 0, 0);
    // Turned, surface columns become screen rows, so 432 columns from 24 fill rows 24 to 455. The
    // three x values are the two edges and the middle of the screen, showing that the picture
    // spans its full width.
    for (int x : {0, 160, 319}) {
        EXPECT_EQ(across.at(x, 24), shown_red) << x;
        EXPECT_EQ(across.at(x, 455), shown_red) << x;
        EXPECT_EQ(across.at(x, 23), 0u) << x;
        EXPECT_EQ(across.at(x, 456), 0u) << x;
    }
}

// Known colours on the player screen as a person sees it, upright and turned across the screen,
// are the colours ffmpeg gives the same picture, within 3 in every channel.
TEST_F(ScreenViewTest, DrawnColoursShowAsFfmpegShowsThem) {
    std::unique_ptr<ColourChart> chart = make_colour_chart();
    ASSERT_TRUE(chart) << "ffmpeg could not make the colour chart";
    makeWindow();
    auto view = ns::make<ScreenView>(cg::CGRectMake(0, 0, 320, 480));
    window->addSubview(view.get());
    const int w = ColourChart::width, h = ColourChart::height;
    // Configures the output on each call, so the second call picks up the landscape flag, and
    // drains the loop so that the chart is on the display when it returns.
    auto draw_chart = [&] {
        const VideoOutputDriver *driver = vo_open_best_driver(nullptr);
        audio_only_mode = 1;
        ASSERT_EQ(vo_configure(driver, w, h, w, h, 0, "tovimar", 0x30323449), 0);
        uint8_t *planes[3] = {chart->yuv->planes[0], chart->yuv->planes[1], chart->yuv->planes[2]};
        driver->draw_slice(planes, chart->yuv->strides, w, h, 0, 0);
        ns::RunLoop::main().drain();
    };
    // Filled by the comparison and streamed into the message afterwards, since the expectation
    // evaluates its arguments first.
    std::string where;

    draw_chart();  // unscaled at surface (80, 40): the screen shows surface columns 80 to 399
    const cg::Canvas &upright = display->lastPresented();
    // Chart column 0 is surface column 80, which is screen column 0, so x needs no offset. Chart
    // row 0 is surface row 40, which is screen row 40 + 80 = 120.
    auto upright_pixel = [&](int x, int y) { return upright.at(x, 120 + y); };
    EXPECT_LE(colour_chart_worst_difference(*chart, upright_pixel, 3, &where), 3) << "portrait, " << where;

    ui_rotate_screen(90);
    screen_landscape = 1;
    draw_chart();  // 432 x 320 from surface column 24, turned a quarter clockwise
    const cg::Canvas &across = display->lastPresented();
    auto across_pixel = [&](int x, int y) {
        // Maps the centre of a chart pixel to the enlarged picture, multiplying before dividing to
        // keep the fraction. For a 320 by 240 chart, x = 0 gives column 24 and x = 319 gives 24 +
        // 639 * 432 / 640 = 455, the picture's last column. The quarter turn then makes the
        // surface row count from the right edge, hence 319 - surface_y.
        int surface_x = 24 + (2 * x + 1) * 432 / (2 * w), surface_y = (2 * y + 1) * 320 / (2 * h);
        return across.at(319 - surface_y, surface_x);
    };
    EXPECT_LE(colour_chart_worst_difference(*chart, across_pixel, 3, &where), 3) << "landscape, " << where;
}

/*
 * Checks how a driver is picked from a list of names and what vo_configure passes on to it. A fake
 * driver records the sizes it is given, and its answer to VOCTRL_SCREEN_INFO decides whether the
 * aspect fit changes them. The last test checks that filling rows stays within the given width and
 * row count.
 */
#include "output/video_output.h"

#include <gtest/gtest.h>

#include "output/aspect.h"
#include "output/vo_screen.h"

TEST(VideoOutput, ChoosesDriversByExactShortName) {
    struct Case {
        std::vector<const char *> list;  // without the terminating null
        bool null_list;
        const VideoOutputDriver *expected;
    } cases[] = {
        {{}, true, &screen_video_output},
        {{}, false, &screen_video_output},  // first text missing
        {{"null"}, false, &screen_video_output},
        {{"null:sub"}, false, nullptr},
        {{"null:"}, false, nullptr},
        {{""}, false, &screen_video_output},
        {{"other", ""}, false, &screen_video_output},
        {{"other", "null"}, false, &screen_video_output},
        {{"other"}, false, nullptr},
        {{"Null"}, false, nullptr},
        {{"nul"}, false, nullptr},
    };
    for (const Case &c : cases) {
        std::vector<const char *> list = c.list;
        list.push_back(nullptr);
        EXPECT_EQ(vo_open_best_driver(c.null_list ? nullptr : list.data()), c.expected)
            << (c.list.empty() ? "(empty)" : c.list[0]);
    }
    // The last case, "nul", found nothing, so a failed search leaves the earlier driver in place.
    EXPECT_EQ(vo_last_driver(), &screen_video_output);
}

namespace {
int screen_info_answer;
uint32_t configured[4];
int fake_control(uint32_t request, void *) {
    return request == VOCTRL_SCREEN_INFO ? screen_info_answer : VO_NOTIMPL;
}
int fake_config(uint32_t w, uint32_t h, uint32_t dw, uint32_t dh, uint32_t, const char *, uint32_t) {
    configured[0] = w, configured[1] = h, configured[2] = dw, configured[3] = dh;
    // The 7 has to come back from vo_configure, which shows that the driver's own result is passed
    // on.
    return 7;
}
const OutputDriverInfo fake_info = {"fake", "fake", "", ""};
// Beyond config and control the entries are null, so vo_configure must not call them.
const VideoOutputDriver fake_driver = {&fake_info, nullptr, fake_config, fake_control, nullptr,
                                       nullptr,    nullptr, nullptr,     nullptr,      nullptr};
}  // namespace

TEST(VideoOutput, ConfigureFitsOnlyForDriversThatReportAScreen) {
    aspect_reset_all();
    aspect_settings.monitor_aspect_setting = 4.0f / 3.0f;
    aspect_store_screen_size(480, 320);
    aspect_settings.panscan_x = 9;

    screen_info_answer = VO_NOTIMPL;
    EXPECT_EQ(vo_configure(&fake_driver, 320, 240, 320, 240, 0, "t", 0), 7);
    EXPECT_EQ(configured[2], 320u);
    EXPECT_EQ(configured[3], 240u);
    EXPECT_EQ(aspect_settings.panscan_x, 0);
    EXPECT_EQ(aspect_state.source_height, 240);
    EXPECT_EQ(aspect_state.prescaled_width, 320);

    screen_info_answer = 1;
    // With a 4:3 monitor on 480 x 320 pixels, a pixel is (4/3) / 1.5 = 0.889 as wide as it is
    // tall, so 320 columns become 360.
    vo_configure(&fake_driver, 320, 240, 320, 240, 0, "t", 0);
    EXPECT_EQ(configured[0], 320u);
    EXPECT_EQ(configured[2], 360u);
    EXPECT_EQ(configured[3], 240u);
    aspect_reset_all();
}

TEST(VideoOutput, FillRowsSetsEveryByteOfTheRowsOnly) {
    uint8_t pixels[3 * 4 * 4] = {};
    // Two pixels of a four-pixel pitch are 8 of 16 bytes, and the third row must stay zero.
    vo_fill_rows(pixels, 2, 2, 4);
    for (int row = 0; row < 3; row++) {
        for (int byte = 0; byte < 16; byte++) {
            EXPECT_EQ(pixels[row * 16 + byte], row < 2 && byte < 8 ? 100 : 0) << row << "," << byte;
        }
    }
}

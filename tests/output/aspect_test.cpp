/*
 * Stores screen, source and prescaled sizes in shared aspect state, then checks what aspect_fit
 * makes of a width and height passed by pointer. The stores have to come before the fit, and the
 * fixture resets the state around each test so that settings do not carry over.
 */
#include "output/aspect.h"

#include <gtest/gtest.h>

class AspectTest : public ::testing::Test {
  protected:
    void SetUp() override { aspect_reset_all(); }
    void TearDown() override { aspect_reset_all(); }
};

// A 480 x 320 screen with the monitor aspect derived from it (1.5).
TEST_F(AspectTest, FitsTheWorkedExamples) {
    struct Case {
        int pw, ph, zoom, width, height;
    } cases[] = {
        {320, 240, 0, 320, 240},
        {320, 240, 1, 426, 320},
        {640, 360, 0, 640, 360},
    };
    // Zoomed, 320 x 240 grows to the screen's 320 rows, and 320 * 320 / 240 = 426.67 is cut to
    // 426.
    for (const Case &c : cases) {
        aspect_store_screen_size(480, 320);
        aspect_store_source_size(c.pw, c.ph);
        aspect_store_prescaled_size(c.pw, c.ph);
        int width = c.pw, height = c.ph;
        aspect_fit(&width, &height, c.zoom);
        EXPECT_EQ(width, c.width) << c.pw << "x" << c.ph << " zoom " << c.zoom;
        EXPECT_EQ(height, c.height) << c.pw << "x" << c.ph << " zoom " << c.zoom;
        EXPECT_FLOAT_EQ(aspect_state.fitted_aspect, static_cast<float>(c.width) / c.height);
    }
    EXPECT_FLOAT_EQ(aspect_settings.monitor_aspect, 1.5f);
}

TEST_F(AspectTest, FixedSizeLeavesTheSizeUnlessZoomed) {
    aspect_settings.fixed_size = 1;
    aspect_store_screen_size(480, 320);
    aspect_store_source_size(320, 240);
    aspect_store_prescaled_size(320, 240);
    int width = 1, height = 2;
    // 1 x 2 matches none of the stored sizes, so finding it unchanged shows that nothing was
    // written.
    aspect_fit(&width, &height, 0);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 2);
    aspect_fit(&width, &height, 1);
    EXPECT_EQ(width, 426);
    EXPECT_EQ(height, 320);
}

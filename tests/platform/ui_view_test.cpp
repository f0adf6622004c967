/*
 * Checks view geometry, compositing and redraw scheduling by building small view trees and reading
 * the resulting pixels. A tree hangs from a window made key and visible; composite() on the shared
 * Display then returns a canvas that the tests compare point by point, or a drained run loop
 * presents it to the headless backend. The run loop and the Display are process-wide, so the
 * fixture resets both around each test. The numbered surface makes a misplaced pixel name the
 * source pixel it came from.
 */
#include "platform/uikit/ui_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/backend/headless/headless_display.h"
#include "platform/coresurface/core_surface.h"
#include "platform/foundation/run_loop.h"
#include "platform/quartz/png_file.h"
#include "platform/uikit/ui_controls.h"
#include "platform/uikit/ui_display.h"
#include "platform/uikit/ui_painter.h"
#include "tests/support/temp_root.h"

namespace {

class UIViewTest : public TempRootTest {
  protected:
    // The base class goes first so that the temporary root exists; the two resets then drop
    // whatever an earlier test left in the shared run loop and display.
    void SetUp() override {
        TempRootTest::SetUp();
        ns::RunLoop::main().reset();
        ui::Display::shared().reset();
    }
    // Undone in the opposite direction: the shared objects are cleared while the temporary root
    // still stands, and the base class goes last.
    void TearDown() override {
        ns::RunLoop::main().reset();
        ui::Display::shared().reset();
        TempRootTest::TearDown();
    }
};

// A 480 x 320 surface whose every pixel is different: its index, y x 480 + x.
CoreSurfaceBufferRef numbered_surface() {
    CFDictionary properties;
    // The pitch is in bytes: 480 pixels x 4 = 1920, and 1920 x 320 rows = 614400 for the
    // allocation below. With no padding at the end of a row, the fill loop can treat the surface
    // as one run of words.
    CFDictionarySetValue(&properties, kCoreSurfaceBufferPitch, int32_t{1920});
    CFDictionarySetValue(&properties, kCoreSurfaceBufferWidth, int32_t{480});
    CFDictionarySetValue(&properties, kCoreSurfaceBufferHeight, int32_t{320});
    CFDictionarySetValue(&properties, kCoreSurfaceBufferPixelFormat, kCoreSurfacePixelFormatARGB);
    CFDictionarySetValue(&properties, kCoreSurfaceBufferAllocSize, int32_t{614400});
    CoreSurfaceBufferRef surface = CoreSurfaceBufferCreate(&properties);
    auto *words = reinterpret_cast<uint32_t *>(surface->baseAddress());
    // The last index is 153599 (0x257FF), so the numbers never reach the top byte of a pixel and
    // can be compared with the canvas as they are.
    for (uint32_t i = 0; i < 480 * 320; i++) words[i] = i;
    return surface;
}

}  // namespace

TEST_F(UIViewTest, BoundsKeepTheCentreAndTurnsAddUp) {
    auto view = ns::make<ui::UIView>(cg::CGRectMake(0, 0, 320, 480));
    view->setBounds(cg::CGRectMake(0, 0, 480, 320));
    EXPECT_EQ(view->center(), (cg::CGPoint{160, 240}));
    // Changing the bounds resizes around the centre: 160 - 480 / 2 = -80 and 240 - 320 / 2 = 80.
    EXPECT_EQ(view->frame(), cg::CGRectMake(-80, 80, 480, 320));
    view->setRotationBy(90);
    // A quarter turn swaps the sides about the same centre, so 480 x 320 covers 320 x 480 again,
    // from 160 - 160 = 0 and 240 - 240 = 0.
    EXPECT_EQ(view->frame(), cg::CGRectMake(0, 0, 320, 480));
    view->setRotationBy(180);
    view->setRotationBy(90);
    // setRotationBy adds to the angle, 90 + 180 + 90, and the total is reported as 360, not
    // wrapped to 0. The transform must still come out as the identity.
    EXPECT_EQ(view->rotation(), 360.0);
    EXPECT_TRUE(cg::CGAffineTransformIsIdentity(view->transform()));
    view->setRotationBy(90);
    view->setRotationBy(270);
    // The total is now 720, a second full turn, so an error that built up from turn to turn would
    // show here.
    EXPECT_TRUE(cg::CGAffineTransformIsIdentity(view->transform()));
}

// The screen view's arrangement: a landscape-shaped surface on the portrait screen shows its
// middle 320 columns when unturned, and lies across the whole screen after a quarter turn.
TEST_F(UIViewTest, TurnedSurfaceShowsItsMiddleThenLiesAcross) {
    auto window = ns::make<ui::UIWindow>(cg::CGRectMake(0, 0, 320, 480));
    window->makeKeyAndVisible();
    auto view = ns::make<ui::UIView>(cg::CGRectMake(0, 0, 320, 480));
    // The wider bounds keep the centre, so the view now covers x from -80 to 400 and y from 80 to
    // 400 on a screen 320 wide.
    view->setBounds(cg::CGRectMake(0, 0, 480, 320));
    auto layer = ns::make<ca::CALayer>();
    layer->setFrame(cg::CGRectMake(0, 0, 480, 320));
    CoreSurfaceBufferRef surface = numbered_surface();
    layer->setContents(surface.get());
    view->layer()->addSublayer(layer.get());
    window->addSubview(view.get());
    // The three turns add up to 360 degrees, so the first picture is the unturned one even though
    // it was reached by turning.
    view->setRotationBy(90);
    view->setRotationBy(180);
    view->setRotationBy(90);

    ui::Display &display = ui::Display::shared();
    const cg::Canvas &portrait = display.composite();
    ASSERT_EQ(portrait.width, 320);
    ASSERT_EQ(portrait.height, 480);
    for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 320; x++) {
            // The view starts at (-80, 80), so screen point (x, y) shows column x + 80 of row y -
            // 80: (0, 80) shows 80 and (319, 399) shows 319 x 480 + 399 = 153519. Above and below
            // that band nothing draws and the canvas stays 0.
            uint32_t expected = y >= 80 && y < 400 ? static_cast<uint32_t>((y - 80) * 480 + x + 80) : 0;
            ASSERT_EQ(portrait.at(x, y), expected) << x << "," << y;
        }
    }
    ASSERT_EQ(display.snapshotPNG(root + "/portrait.png"), 0);

    // The total becomes 450 degrees, which draws as a single quarter turn.
    view->setRotationBy(90);
    const cg::Canvas &across = display.composite();
    for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 320; x++) {
            // After the turn, screen y runs along the surface's columns and screen x runs up its
            // rows from the last one: (0, 0) shows 319 x 480 = 153120 and (319, 479) shows 479.
            ASSERT_EQ(across.at(x, y), static_cast<uint32_t>((319 - x) * 480 + y)) << x << "," << y;
        }
    }
    ASSERT_EQ(display.snapshotPNG(root + "/landscape.png"), 0);
    cg::Canvas read_back;
    ASSERT_EQ(cg::readPNG(root + "/landscape.png", &read_back), 0);
    // Reading the file back pixel for pixel shows that the PNG keeps these values unchanged.
    EXPECT_EQ(read_back.pixels, across.pixels);
}

// Surfaces, backgrounds, text and images under quarter turns, stretches, fractional
// positions, clips and fades (and one view at an odd angle): the column-and-row mapping must
// draw exactly what the pixel-by-pixel mapping draws.
TEST_F(UIViewTest, ColumnAndRowMappingDrawsWhatPixelByPixelMappingDraws) {
    CoreSurfaceBufferRef surface = numbered_surface();
    cg::Bitmap bits(7, 5);
    // Alternately half and fully opaque, every colour different.
    for (size_t i = 0; i < bits.pixels.size(); i++)
        bits.pixels[i] = 0x7F000000u + 0x80000000u * (i % 2) + 0x010203u * static_cast<uint32_t>(i);
    auto image = ui::UIImage::imageWithBitmap(bits);
    // A fixed seed repeats the same scene in the same build, so the seed in a failure message is
    // enough to get it back. The draws depend on their order: adding or moving a pick changes
    // every later value of that round.
    for (unsigned seed = 1; seed <= 12; seed++) {
        std::mt19937 random(seed);
        auto pick = [&random](double low, double high) {
            return std::uniform_real_distribution<double>(low, high)(random);
        };
        // The remainder is 0 to 3, so the turn is 0, 90, 180 or 270 degrees.
        auto quarter = [&random] { return 90.0f * static_cast<float>(random() % 4); };
        auto window = ns::make<ui::UIWindow>(cg::CGRectMake(0, 0, 320, 480));
        window->makeKeyAndVisible();
        auto picture = ns::make<ui::UIView>(cg::CGRectMake(pick(-40, 40), pick(-40, 40), 320, 480));
        picture->setBounds(cg::CGRectMake(0, 0, pick(200, 520), pick(150, 360)));
        auto layer = ns::make<ca::CALayer>();
        // The layer's size is chosen apart from the surface's 480 x 320, so the surface is
        // stretched or squeezed by different factors each way, and it starts at a fractional
        // position.
        layer->setFrame(cg::CGRectMake(pick(-3, 3), pick(-3, 3), pick(100, 700), pick(100, 500)));
        layer->setContents(surface.get());
        picture->layer()->addSublayer(layer.get());
        picture->setRotationBy(quarter());
        window->addSubview(picture.get());

        auto panel =
            ns::make<ui::UIView>(cg::CGRectMake(pick(0, 100), pick(0, 200), pick(60, 200), pick(60, 200)));
        panel->setClipsToBounds(true);
        panel->setBackgroundColor(static_cast<uint32_t>(random() & 0xFFFFFF));
        // The lower limit of 0.3 keeps the panel faint but visible, so the blending over the
        // picture beneath it shows in the result.
        panel->setAlpha(pick(0.3, 1.0));
        panel->setRotationBy(quarter());
        // The label may start up to 20 points outside the panel, which brings the panel's clipping
        // into play.
        auto label = ns::make<ui::UILabel>(cg::CGRectMake(pick(-20, 20), pick(-20, 20), 150, 30));
        label->setText("Seek 00:42 tovimar");
        // Without a background of its own, the text blends with the panel's colour beneath it.
        label->setBackgroundColor(std::nullopt);
        label->setTextColor(static_cast<uint32_t>(random() & 0xFFFFFF));
        auto picture_view = ns::make<ui::UIImageView>(image.get());
        picture_view->setFrame(cg::CGRectMake(pick(0, 40), pick(0, 40), pick(5, 60), pick(5, 60)));
        picture_view->setRotationBy(quarter());
        panel->addSubview(label.get());
        panel->addSubview(picture_view.get());
        window->addSubview(panel.get());

        auto tilted = ns::make<ui::UIView>(cg::CGRectMake(200, 300, 50, 40));
        tilted->setBackgroundColor(cg::rgb(0, 200, 90));
        // An angle between 5 and 80 degrees is never a quarter turn, so each source column depends
        // on both x and y. This view checks that switching the separable mapping on leaves such a
        // view drawn as before.
        tilted->setRotationBy(static_cast<float>(pick(5, 80)));
        window->addSubview(tilted.get());

        ui::setSeparableMapping(false);
        // This is a copy, not a reference: the second composite() may hand out the same canvas,
        // and the comparison would then set it against itself.
        cg::Canvas reference = ui::Display::shared().composite();
        // The switch is global. It goes back on before the round's first assertion, so a failed
        // one does not leave it off for later tests.
        ui::setSeparableMapping(true);
        const cg::Canvas &fast = ui::Display::shared().composite();
        ASSERT_EQ(fast.width, reference.width);
        for (int y = 0; y < reference.height; y++)
            for (int x = 0; x < reference.width; x++)
                ASSERT_EQ(fast.at(x, y), reference.at(x, y)) << "seed " << seed << " at " << x << "," << y;
    }
}

TEST_F(UIViewTest, BackgroundsHiddenViewsAndClipping) {
    auto window = ns::make<ui::UIWindow>(cg::CGRectMake(0, 0, 40, 40));
    window->makeKeyAndVisible();
    auto clip = ns::make<ui::UIView>(cg::CGRectMake(10, 10, 10, 10));
    clip->setClipsToBounds(true);
    // In window coordinates this view would cover 5 to 35 both ways; the clip view leaves only 10
    // to 19 of it.
    auto inner = ns::make<ui::UIView>(cg::CGRectMake(-5, -5, 30, 30));
    inner->setBackgroundColor(cg::rgb(255, 0, 0));
    auto hidden = ns::make<ui::UIView>(cg::CGRectMake(0, 0, 40, 40));
    hidden->setBackgroundColor(cg::rgb(0, 255, 0));
    // The hidden view is added last and spans the whole window, so it would paint over every pixel
    // if hiding failed.
    hidden->setHidden(true);
    window->addSubview(clip.get());
    clip->addSubview(inner.get());
    window->addSubview(hidden.get());
    const cg::Canvas &canvas = ui::Display::shared().composite();
    for (int y = 0; y < 40; y++) {
        for (int x = 0; x < 40; x++) {
            bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
            ASSERT_EQ(canvas.at(x, y), inside ? cg::rgb(255, 0, 0) : 0u) << x << "," << y;
        }
    }
    // inner was added to clip and not to the window itself, so its window has to be found through
    // its superview.
    EXPECT_EQ(inner->window(), window.get());
    // Removal must clear both sides, the child's superview and the parent's list. The local
    // reference keeps inner alive for the checks that follow.
    inner->removeFromSuperview();
    EXPECT_EQ(inner->superview(), nullptr);
    EXPECT_TRUE(clip->subviews().empty());
}

TEST_F(UIViewTest, ChangesAreCompositedOncePerLoopTurn) {
    ui::HeadlessDisplay *backend = ui::useHeadlessDisplay();
    auto window = ns::make<ui::UIWindow>(cg::CGRectMake(0, 0, 8, 8));
    window->makeKeyAndVisible();
    auto view = ns::make<ui::UIView>(cg::CGRectMake(0, 0, 4, 4));
    window->addSubview(view.get());
    // Ten requests before the loop turns must merge into one present, together with the changes
    // made while the window was built.
    for (int i = 0; i < 10; i++) view->setNeedsDisplay();
    ns::RunLoop::main().drain();
    EXPECT_EQ(backend->presentCount(), 1);
    // No setNeedsDisplay here: the new background has to ask for the redraw by itself.
    view->setBackgroundColor(cg::rgb(1, 2, 3));
    ns::RunLoop::main().drain();
    EXPECT_EQ(backend->presentCount(), 2);
    EXPECT_EQ(backend->lastPresented().at(0, 0), cg::rgb(1, 2, 3));
    auto offscreen = ns::make<ui::UIView>(cg::CGRectMake(0, 0, 4, 4));
    offscreen->setNeedsDisplay();  // not in the key window: nothing to show
    ns::RunLoop::main().drain();
    EXPECT_EQ(backend->presentCount(), 2);
}

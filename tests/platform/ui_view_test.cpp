#include "platform/uikit/ui_view.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/backend/headless/headless_display.h"
#include "platform/coresurface/core_surface.h"
#include "platform/foundation/run_loop.h"
#include "platform/quartz/png_file.h"
#include "platform/uikit/ui_display.h"
#include "tests/support/temp_root.h"

namespace {

class UIViewTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        ns::RunLoop::main().reset();
        ui::Display::shared().reset();
    }
    void TearDown() override {
        ns::RunLoop::main().reset();
        ui::Display::shared().reset();
        TempRootTest::TearDown();
    }
};

// A 480 x 320 surface whose every pixel is different: its index, y x 480 + x.
CoreSurfaceBufferRef numbered_surface() {
    CFDictionary properties;
    CFDictionarySetValue(&properties, kCoreSurfaceBufferPitch, int32_t{1920});
    CFDictionarySetValue(&properties, kCoreSurfaceBufferWidth, int32_t{480});
    CFDictionarySetValue(&properties, kCoreSurfaceBufferHeight, int32_t{320});
    CFDictionarySetValue(&properties, kCoreSurfaceBufferPixelFormat, kCoreSurfacePixelFormatARGB);
    CFDictionarySetValue(&properties, kCoreSurfaceBufferAllocSize, int32_t{614400});
    CoreSurfaceBufferRef surface = CoreSurfaceBufferCreate(&properties);
    auto *words = reinterpret_cast<uint32_t *>(surface->baseAddress());
    for (uint32_t i = 0; i < 480 * 320; i++) words[i] = i;
    return surface;
}

}  // namespace

TEST_F(UIViewTest, BoundsKeepTheCentreAndTurnsAddUp) {
    auto view = ns::make<ui::UIView>(cg::CGRectMake(0, 0, 320, 480));
    view->setBounds(cg::CGRectMake(0, 0, 480, 320));
    EXPECT_EQ(view->center(), (cg::CGPoint{160, 240}));
    EXPECT_EQ(view->frame(), cg::CGRectMake(-80, 80, 480, 320));
    view->setRotationBy(90);
    EXPECT_EQ(view->frame(), cg::CGRectMake(0, 0, 320, 480));
    view->setRotationBy(180);
    view->setRotationBy(90);
    EXPECT_EQ(view->rotation(), 360.0);
    EXPECT_TRUE(cg::CGAffineTransformIsIdentity(view->transform()));
    view->setRotationBy(90);
    view->setRotationBy(270);
    EXPECT_TRUE(cg::CGAffineTransformIsIdentity(view->transform()));
}

// The screen view's arrangement: a landscape-shaped surface on the portrait screen shows its
// middle 320 columns when unturned, and lies across the whole screen after a quarter turn.
TEST_F(UIViewTest, TurnedSurfaceShowsItsMiddleThenLiesAcross) {
    auto window = ns::make<ui::UIWindow>(cg::CGRectMake(0, 0, 320, 480));
    window->makeKeyAndVisible();
    auto view = ns::make<ui::UIView>(cg::CGRectMake(0, 0, 320, 480));
    view->setBounds(cg::CGRectMake(0, 0, 480, 320));
    auto layer = ns::make<ca::CALayer>();
    layer->setFrame(cg::CGRectMake(0, 0, 480, 320));
    CoreSurfaceBufferRef surface = numbered_surface();
    layer->setContents(surface.get());
    view->layer()->addSublayer(layer.get());
    window->addSubview(view.get());
    view->setRotationBy(90);
    view->setRotationBy(180);
    view->setRotationBy(90);

    ui::Display &display = ui::Display::shared();
    const cg::Canvas &portrait = display.composite();
    ASSERT_EQ(portrait.width, 320);
    ASSERT_EQ(portrait.height, 480);
    for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 320; x++) {
            uint32_t expected = y >= 80 && y < 400 ? static_cast<uint32_t>((y - 80) * 480 + x + 80) : 0;
            ASSERT_EQ(portrait.at(x, y), expected) << x << "," << y;
        }
    }
    ASSERT_EQ(display.snapshotPNG(root + "/portrait.png"), 0);

    view->setRotationBy(90);
    const cg::Canvas &across = display.composite();
    for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 320; x++) {
            ASSERT_EQ(across.at(x, y), static_cast<uint32_t>((319 - x) * 480 + y)) << x << "," << y;
        }
    }
    ASSERT_EQ(display.snapshotPNG(root + "/landscape.png"), 0);
    cg::Canvas read_back;
    ASSERT_EQ(cg::readPNG(root + "/landscape.png", &read_back), 0);
    EXPECT_EQ(read_back.pixels, across.pixels);
}

TEST_F(UIViewTest, BackgroundsHiddenViewsAndClipping) {
    auto window = ns::make<ui::UIWindow>(cg::CGRectMake(0, 0, 40, 40));
    window->makeKeyAndVisible();
    auto clip = ns::make<ui::UIView>(cg::CGRectMake(10, 10, 10, 10));
    clip->setClipsToBounds(true);
    auto inner = ns::make<ui::UIView>(cg::CGRectMake(-5, -5, 30, 30));
    inner->setBackgroundColor(cg::rgb(255, 0, 0));
    auto hidden = ns::make<ui::UIView>(cg::CGRectMake(0, 0, 40, 40));
    hidden->setBackgroundColor(cg::rgb(0, 255, 0));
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
    EXPECT_EQ(inner->window(), window.get());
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
    for (int i = 0; i < 10; i++) view->setNeedsDisplay();
    ns::RunLoop::main().drain();
    EXPECT_EQ(backend->presentCount(), 1);
    view->setBackgroundColor(cg::rgb(1, 2, 3));
    ns::RunLoop::main().drain();
    EXPECT_EQ(backend->presentCount(), 2);
    EXPECT_EQ(backend->lastPresented().at(0, 0), cg::rgb(1, 2, 3));
    auto offscreen = ns::make<ui::UIView>(cg::CGRectMake(0, 0, 4, 4));
    offscreen->setNeedsDisplay();  // not in the key window: nothing to show
    ns::RunLoop::main().drain();
    EXPECT_EQ(backend->presentCount(), 2);
}

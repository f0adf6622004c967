#include "app/screen_view.h"

#include <cstring>
#include <map>
#include <utility>

#include "output/screen_bridges.h"
#include "output/screen_state.h"
#include "platform/foundation/run_loop.h"

ns::Ref<ScreenView> screen_view;

CoreSurfaceBuffer *screen_surface_for_size(int width, int height) {
    NS_ASSERT_MAIN_THREAD();
    static std::map<std::pair<int, int>, CoreSurfaceBufferRef> surfaces;
    auto &cached = surfaces[{width, height}];
    if (cached) return cached.get();

    const int32_t pitch = width * 4;
    CFDictionary properties;
    CFDictionarySetValue(&properties, kCoreSurfaceBufferGlobal, true);
    CFDictionarySetValue(&properties, kCoreSurfaceBufferMemoryRegion, std::string("PurpleGFXMem"));
    CFDictionarySetValue(&properties, kCoreSurfaceBufferPitch, pitch);
    CFDictionarySetValue(&properties, kCoreSurfaceBufferWidth, int32_t{width});
    CFDictionarySetValue(&properties, kCoreSurfaceBufferHeight, int32_t{height});
    CFDictionarySetValue(&properties, kCoreSurfaceBufferPixelFormat, kCoreSurfacePixelFormatARGB);
    CFDictionarySetValue(&properties, kCoreSurfaceBufferAllocSize, pitch * height);
    cached = CoreSurfaceBufferCreate(&properties);
    return cached.get();
}

ScreenView::ScreenView(const cg::CGRect &frame) : UIView(frame) {
    screen_view = this;
    createSurface();
}

ScreenView::~ScreenView() = default;  // releasing screenLayer is the members' teardown

void ScreenView::createSurface() {
    NS_ASSERT_MAIN_THREAD();
    const auto [width, height] = screen_surface_size();
    screenSurface = screen_surface_for_size(width, height);
    CoreSurfaceBufferLock(screenSurface.get(), 3);
    // The surfaces are kept for reuse: a new screen starts black as a new surface would, not
    // with the last picture of the film before (no run is playing while a screen is built).
    if (void *pixels = CoreSurfaceBufferGetBaseAddress(screenSurface.get()))
        std::memset(pixels, 0, screenSurface->allocSize());
    screenLayer = ns::make<ca::CALayer>();

    // Landscape-shaped bounds centred on the portrait frame.
    cg::CGSize hardware = ui::UIHardware::mainScreenSize();
    setBounds(cg::CGRectMake(0, 0, hardware.height, hardware.width));
    setRotationBy(90);
    screenLayer->setFrame(cg::CGRectMake(0, 0, width, height));
    screenLayer->setContents(screenSurface.get());
    screenLayer->setOpaque(true);
    layer()->addSublayer(screenLayer.get());

    CoreSurfaceBufferUnlock(screenSurface.get());
    auto *base = static_cast<uint8_t *>(CoreSurfaceBufferGetBaseAddress(screenSurface.get()));
    if (tv_out_mode.load(std::memory_order_relaxed) == 1 && base)
        tv_screen_buffer.store(base, std::memory_order_release);
    screen_buffer.store(base, std::memory_order_release);
    screen_view->setRotationBy(180);
    screen_view->setRotationBy(90);
}

void ScreenView::destroySurface() {
    NS_ASSERT_MAIN_THREAD();
    screen_buffer.store(nullptr, std::memory_order_release);
    screenLayer = nullptr;
}

void ScreenView::updateScreen() {
    NS_ASSERT_MAIN_THREAD();
    setNeedsDisplay();
}

namespace {

void request_redraw_on_main() {
    // The view is looked up on the main thread, where it cannot change under us.
    ns::RunLoop::main().post([] {
        if (ScreenView *view = screen_view.get()) view->updateScreen();
    });
}

void rotate_on_main(int degrees) {
    auto turn = [degrees] {
        if (ScreenView *view = screen_view.get()) view->setRotationBy(static_cast<float>(degrees));
    };
    // The player thread's turn at the end of playback is queued ahead of the screen's dismissal.
    if (ns::isMainThread()) {
        turn();
    } else {
        ns::RunLoop::main().post(turn);
    }
}

}  // namespace

void screen_view_install_bridges() {
    screen_bridges_install(request_redraw_on_main, rotate_on_main);
}

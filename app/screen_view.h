#pragma once
// The screen view: the player screen's video picture. It owns a frame buffer surface, shows it
// through a layer and publishes its base address as screen_buffer for the outputs to draw in.
// The view itself is landscape-shaped (480 x 320) on the portrait screen; turning it a quarter
// lays the whole surface across the screen.

#include "platform/coresurface/core_surface.h"
#include "platform/foundation/ns_timer.h"
#include "platform/quartz/ca_layer.h"
#include "platform/uikit/ui_view.h"

class ScreenView : public ui::UIView {
  public:
    // initWithFrame: becomes the newest screen view and creates its surface.
    explicit ScreenView(const cg::CGRect &frame);

    void createSurface();
    void destroySurface();
    void updateScreen();
    void drawRect(const cg::CGRect &) override {}

    CoreSurfaceBufferRef screenSurface;
    ns::Ref<ns::NSTimer> timer;  // nothing uses it
    ns::Ref<ca::CALayer> screenLayer;

  protected:
    ~ScreenView() override;
};

// The newest screen view; main thread only. A strong reference, so that the bridges never
// reach a view that has gone.
extern ns::Ref<ScreenView> screen_view;

// Puts the screen view's bridges (redraw request, rotation) in place for the outputs and the
// engine.
void screen_view_install_bridges();

// The surface of a size, made once and kept for the life of the process, so that screen_buffer
// never points at freed memory; null when it cannot be made.
CoreSurfaceBuffer *screen_surface_for_size(int width, int height);

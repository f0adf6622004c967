#pragma once
// The screen with no window: composites are kept, counted and written as PNG on demand.

#include "platform/uikit/ui_display.h"

namespace ui {

class HeadlessDisplay : public DisplayBackend {
  public:
    void present(const cg::Canvas &canvas) override;
    bool hasWindow() const override { return false; }
    int presentCount() const { return presents_; }
    const cg::Canvas &lastPresented() const { return last_; }

  private:
    int presents_ = 0;
    cg::Canvas last_;
};

// Installs a headless backend and returns it (owned by the display).
HeadlessDisplay *useHeadlessDisplay();

}  // namespace ui

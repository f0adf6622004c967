/*
 * Counts the composites and keeps the latest for its owner to look at.
 */
#include "platform/backend/headless/headless_display.h"

#include <memory>

namespace ui {

void HeadlessDisplay::present(const cg::Canvas &canvas) {
    presents_++;
    last_ = canvas;
}

HeadlessDisplay *useHeadlessDisplay() {
    auto backend = std::make_unique<HeadlessDisplay>();
    // Taken before the move, which leaves `backend` null.
    HeadlessDisplay *installed = backend.get();
    Display::shared().setBackend(std::move(backend));
    return installed;
}

}  // namespace ui

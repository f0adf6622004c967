// The generic video-output layer: the driver list, choosing a driver by name and configuring it.

#include "output/video_output.h"

#include <cstring>
#include <string>

#include "output/aspect.h"
#include "output/vo_screen.h"

std::atomic<int> audio_only_mode{1};

const VideoOutputDriver *video_output_drivers[] = {&screen_video_output, nullptr};

namespace {
const VideoOutputDriver *first_usable_driver() {
    for (const VideoOutputDriver *const *driver = video_output_drivers; *driver; driver++) {
        // Zero means success for preinit, the opposite of init in the audio drivers. Null stands
        // for no sub-device.
        if ((*driver)->preinit(nullptr) == 0) return *driver;
    }
    return nullptr;
}
}  // namespace

const VideoOutputDriver *vo_open_best_driver(const char *const *list) {
    if (!list || !list[0]) return first_usable_driver();
    for (const char *const *entry = list; *entry; entry++) {
        std::string name = *entry;
        // An empty entry ends the named choices and falls back to the first driver that starts;
        // entries after it are not tried.
        if (name.empty()) return first_usable_driver();
        std::string subdevice;
        // Kept separately so that "name:" passes an empty text while "name" passes null.
        bool has_subdevice = false;
        if (auto colon = name.find(':'); colon != std::string::npos) {
            subdevice = name.substr(colon + 1);
            name.resize(colon);
            has_subdevice = true;
        }
        for (const VideoOutputDriver *const *driver = video_output_drivers; *driver; driver++) {
            // The whole name must match, and preinit runs only on a match. The sub-device string
            // lives only for this entry, so its pointer is valid just during the call.
            if (name == (*driver)->info->short_name &&
                (*driver)->preinit(has_subdevice ? subdevice.c_str() : nullptr) == 0) {
                return *driver;
            }
        }
    }
    return nullptr;
}

int vo_configure(const VideoOutputDriver *driver, uint32_t width, uint32_t height, uint32_t display_width,
                 uint32_t display_height, uint32_t flags, const char *title, uint32_t format) {
    // The sizes go into the shared state before the fit, because aspect_fit reads them from there
    // rather than from its arguments.
    panscan_reset();
    aspect_store_source_size(static_cast<int>(width), static_cast<int>(height));
    aspect_store_prescaled_size(static_cast<int>(display_width), static_cast<int>(display_height));
    // A driver that does not answer 1 gets the requested display size unchanged. The fit also uses
    // the stored screen size, which has to be set by this point.
    if (driver->control(VOCTRL_SCREEN_INFO, nullptr) == 1) {
        int fitted_width = static_cast<int>(display_width), fitted_height = static_cast<int>(display_height);
        aspect_fit(&fitted_width, &fitted_height, 0);
        display_width = static_cast<uint32_t>(fitted_width);
        display_height = static_cast<uint32_t>(fitted_height);
    }
    return driver->config(width, height, display_width, display_height, flags, title, format);
}

const VideoOutputDriver *vo_last_driver() {
    const VideoOutputDriver *last = nullptr;
    for (const VideoOutputDriver *const *driver = video_output_drivers; *driver; driver++) last = *driver;
    return last;
}

void vo_draw_callback_noop(int, int, int, int, uint8_t *, uint8_t *, int) {}

// The stride counts pixels, hence the factor of 4, and may exceed the width; the pixels between
// are left alone. All four bytes of a pixel get the same value, so the channel order does not
// matter.
void vo_fill_rows(uint8_t *pixels, int width, int rows, int stride) {
    if (!pixels || width <= 0) return;
    for (int row = 0; row < rows; row++) {
        std::memset(pixels + static_cast<ptrdiff_t>(row) * stride * 4, 100, static_cast<size_t>(width) * 4);
    }
}

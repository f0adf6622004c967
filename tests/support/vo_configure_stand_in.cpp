// TEMPORARY: stands in for the video output layer's vo_configure until the screen output is on
// main. Weak, so the real definition wins as soon as it is linked; delete this file then.

#include "output/video_output.h"

__attribute__((weak)) int vo_configure(const VideoOutputDriver *driver, uint32_t width, uint32_t height,
                                       uint32_t display_width, uint32_t display_height, uint32_t flags,
                                       const char *title, uint32_t format) {
    return driver->config(width, height, display_width, display_height, flags, title, format);
}

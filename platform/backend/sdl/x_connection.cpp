/*
 * Hands Xlib's fatal I/O error to one plain function, kept in a global since the callback receives
 * only the display.
 */
#include "platform/backend/sdl/x_connection.h"

#include <X11/Xlib.h>

namespace ui {
namespace {
void (*on_lost)() = nullptr;

int connection_lost(::Display *) {
    if (on_lost) on_lost();
    return 0;
}
}  // namespace

void xConnectionOnLost(void (*lost)()) {
    on_lost = lost;
    XSetIOErrorHandler(connection_lost);
}

}  // namespace ui

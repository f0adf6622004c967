#pragma once
// The X server going away under the windows (its session ended, a forwarded connection
// dropped). Xlib's own answer is exit(), whose destructors then call SDL on the dead connection
// and wait on it for ever.

namespace ui {

// From here on a lost X connection calls `lost` on the thread that found it, from inside Xlib,
// which ends the process itself should `lost` return. Call it before SDL's X driver opens the
// display, which may go while the window is being made.
void xConnectionOnLost(void (*lost)());

}  // namespace ui

#pragma once
// The two bridges from the outputs and the engine to the screen view. They are declared here
// and installed by the application; until then they do nothing, and tests install fakes.

// Asks the screen view to redisplay the frame buffer, on the main thread; never waits.
void ui_request_screen_redraw();
// Turns the screen view by the degrees (90, 180, 270); from another thread the turn is posted
// to the main thread and does not wait.
void ui_rotate_screen(int degrees);

// Either may be null.
void screen_bridges_install(void (*request_redraw)(), void (*rotate)(int degrees));

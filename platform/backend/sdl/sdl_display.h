#pragma once
// The screen in a window on this machine's display, through SDL2. The main run loop then waits
// in SDL's event queue, so posted work and window events wake it alike. Pointer presses become
// touches; closing the window runs the quit handler.

#include <functional>
#include <string>

namespace ui {

// Opens the window (320 x 480 times scale) when a display is present or SDL_VIDEODRIVER names
// a driver; false, and the screen stays headless, otherwise, and also when the display cannot
// be reached and SDL would fall back to a driver that shows nothing. Main thread only. Keys: Return,
// Backspace and typed text go to the first responder, Esc is the home button, + and - move the
// system volume when no field takes the keyboard.
bool sdlDisplayStart(int scale = 1);
void sdlDisplayStop();
bool sdlDisplayActive();
// What closing the window does; by default it stops the main run loop.
void sdlDisplaySetQuitHandler(std::function<void()> handler);
// What the program does when its display goes away (the X server ended, a forwarded connection
// dropped): the handler runs once on the main thread, with the windows gone and nothing called on
// them any more. The process then ends at once with status 1 and one line that says so, also
// when the handler has not returned within a bound well under a second.
void sdlDisplaySetGoneHandler(std::function<void()> handler);

// Input queued as the window would receive it, handled on the next turn of the main loop
// (tests of the mapping). Keys are named as SDL names them ("Return", "Escape", "+", "-").
enum class SdlInputKind { MouseDown, MouseMove, MouseUp, Text, Key, Close };
struct SdlInput {
    SdlInputKind kind;
    int x = 0, y = 0;  // window pixels
    std::string text;  // the text typed, or the key's name
    bool tv = false;   // from the TV-out window rather than the phone's
};
// False when no window is open (the TV's, for input from it) or the event cannot be queued.
bool sdlDisplayPushInput(const SdlInput &input);

// Where the two windows lie on the display, in its pixels; false until the TV window is open.
struct SdlWindowFrame {
    int x = 0, y = 0, width = 0, height = 0;
};
bool sdlDisplayWindowFrames(SdlWindowFrame *phone, SdlWindowFrame *tv);

}  // namespace ui

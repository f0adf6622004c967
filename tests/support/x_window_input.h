#pragma once
// Input from outside a program's window, as a person or a window manager sends it: a key and
// the close button, to the top-level window of that title on an X display.

#include <functional>
#include <string>

// Whether the display shows a window of that title.
bool x_window_shown(const std::string &display, const std::string &title);
// False when the display or the window cannot be found.
bool x_window_send_key(const std::string &display, const std::string &title, const std::string &key_name);
// The window manager's close (WM_DELETE_WINDOW).
bool x_window_close(const std::string &display, const std::string &title);
// Opens the display, runs `meanwhile`, then waits for the server's answer to a request: a server
// gone meanwhile is found there, and Xlib calls its handler of a lost connection. False when the
// display cannot be opened.
bool x_lose_connection(const std::string &display, const std::function<void()> &meanwhile);

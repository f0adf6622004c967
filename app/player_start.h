#pragma once
// Starting playback from a screen: the path goes into the engine's current path, then either the
// platform's movie player (MP4 and MOV, by the caller's markers) or the player screen with a new
// playback run. A new run never overlaps the one before it.

#include <initializer_list>
#include <string>

namespace ui {
class UIViewController;
}

// Refuses (false, a console message, nothing opened) a path the engine cannot hold. A path
// containing one of the markers is presented in a Mp4PlayerController, modally from `caller`
// without animation; any other path gets a TovimarPlayerController's view on app_window and a
// playback run. Main thread.
bool ui_start_playback(ui::UIViewController *caller, const std::string &path,
                       std::initializer_list<const char *> mp4_markers);

// Starts a playback run of the current path. A run still alive is stopped first (stop request
// and "quit") and waited for while the main run loop turns, since its end hook waits for the
// main thread; then it is joined. Installs the bridges to the player screen. Main thread.
void app_start_player_thread();

// Stops a run still alive and waits for it as above, and joins the threads of ended runs.
// Main thread.
void app_stop_player_thread();

// Non-zero while a file is being played.
int player_is_running();

// The markers by which the tab screens send a path to the movie player: the file manager and
// playlist test all four, the streams tab and the browser not ".mp4".
#define PLAYER_FILE_MP4_MARKERS \
    { ".mp4", ".MP4", ".mov", ".MOV" }
#define PLAYER_STREAM_MP4_MARKERS \
    { ".MP4", ".mov", ".MOV" }

// A path or URL from the command line, started as the file manager (a file) or the streams
// tab (a URL) would start it, over the tab bar. Main thread, after launch.
void app_play_from_command_line(const std::string &path);

// Suspends the application (lists written, process ended) as soon as nothing plays: no run,
// no player screen, no movie screen. For the headless application.
void app_end_when_played();

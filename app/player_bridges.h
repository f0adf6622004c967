#pragma once
// The engine's ways into the player screen: each hands one method of the live screen to the
// main thread and waits for it (the screen is looked up there, so it cannot go in between);
// none does anything when no player screen is live.

#include <atomic>
#include <cstdint>

// The subtitle lines handed over last: the count as given, and at most the first ten pointers
// (the texts stay the engine's; they are read only while the hand-over waits).
constexpr int subtitle_lines_max = 10;
extern int subtitle_line_count;
extern char *subtitle_lines[subtitle_lines_max];

// Wall-clock time at which the current playback run started, in microseconds since 1970;
// stamped by the player thread, read by the screen's timer.
extern std::atomic<int64_t> playback_start_time;

// What ui_show_subtitle_lines does once installed: shows the lines on the player screen, or
// empties its labels for (0, null); nothing when the subtitle switch is off or the first line is
// empty. Player thread.
void player_show_subtitle_lines(int count, char **lines);

// The buffering message; nothing in the system calls it.
void ui_show_buffering();

// Puts the bridges in place for the engine, the network layer and the OSD hand-off.
void player_bridges_install();

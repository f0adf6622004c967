#pragma once
// One timed subtitle with its text lines, and the line edits the engine makes on it.

#include <cstdint>

constexpr int sub_max_lines = 12;

struct SubtitleRecord {
    int lines = 0;       // in use, 0 to 12
    uint32_t start = 0;  // hundredths of a second, or a frame number for frame-based files
    uint32_t end = 0;
    char *text[sub_max_lines] = {};      // each allocated with malloc and owned by the record
    double end_pts[sub_max_lines] = {};  // when the line expires; the no-pts value: never
    uint8_t alignment = 0;
};

// Removes the lines whose end has passed at pts; the no-pts value removes every line.
// 1 when a line was removed.
int sub_clear_expired_lines(SubtitleRecord *record, double pts);

// Appends demuxed text as new lines expiring at end_pts: markup in "<>" and "{}" dropped,
// backslash-n, backslash-N, line feeds and carriage returns break lines; lines hold at most
// 511 characters.
void sub_append_text(SubtitleRecord *record, const char *text, int length, double end_pts);

#pragma once
// Which subtitle of a loaded file to show for a playback time, remembering the last record
// found and the gap around the last time that had none, so that most calls do not search.

#include <cstdint>

struct SubtitleData;

// The record found last, and the open interval of keys known to show nothing.
extern int subtitle_index;
extern int subtitle_gap_start;
extern int subtitle_gap_end;

// Sets current_subtitle for the key (hundredths of a second, or a frame number for frame-based
// files), or to none in a gap; the OSD is told when that may have changed.
void sub_find_current(SubtitleData *data, int key);
// Moves n subtitles forward (n > 0) or back by changing subtitle_delay, from playback time pts.
void sub_step(SubtitleData *data, float pts, int n);
// A fresh index and gap, for a file that comes into use.
void sub_lookup_reset();

#pragma once
// Reshaping an ffmpeg-made MOV/MP4 into what other writers make: the sound or picture track given
// an edit list of the test's own, so that edit lists no writer makes (hundreds of edits, edits
// shorter than a coded frame, pictures taken out of order) can be played; the media data of each
// track laid together, as a writer with a long interleave time lays it.

#include <cstdint>
#include <string>
#include <vector>

struct SoundEdit {
    double seconds;      // how long the edit plays, on the movie's timeline
    int32_t media_time;  // where in the sound it starts, in the track's units; -1 for none
    bool dwell = false;  // media rate 0, which QuickTime holds and others play on
};

// The movie with the first sound track's edit list replaced by `edits`; "" when the file has no
// movie atom behind its media data (one in front would move the data) or no sound track.
std::string mov_with_sound_edits(const std::string &movie, const std::vector<SoundEdit> &edits);
// The movie with its media data reordered track by track: every chunk of the first track, then
// every chunk of the second, and so on, the chunk offsets moved with them (the movie atom keeps
// its size, so the file does too). "" when a track's offsets are 64-bit or its chunks do not
// fill the media data exactly.
std::string mov_tracks_one_after_another(const std::string &movie);
// The same for the first picture track.
std::string mov_with_picture_edits(const std::string &movie, const std::vector<SoundEdit> &edits);
// The movie with the first picture track's first sample lasting no time, as VLC writes it: the
// samples after it keep their lengths, so each starts one sample's length earlier. "" where
// the movie atom lies in front of the media data or there is no picture track.
std::string mov_with_unlengthed_first_picture(const std::string &movie);
// The movie with every edit list written as version 1, 64-bit durations and media times, as
// phones' recorders write them; the values stay. "" where the movie atom lies in front of the
// media data.
std::string mov_with_wide_edit_lists(const std::string &movie);
// The movie whose first sound track has no sample description: its "stsd" left out, or holding
// no entry (`empty_table`). "" where the movie atom lies in front of the media data or there is
// no sound track.
std::string mov_without_sound_description(const std::string &movie, bool empty_table);
// The movie with a "free" atom of `size` bytes between its movie atom and its media data, as
// some phone recordings lay them out, the chunk offsets moved on with the data. "" unless the
// movie atom comes first, or where its offsets are 64-bit.
std::string mov_with_free_before_media(const std::string &movie, uint32_t size);
// Writes the movie to `path` with a "free" atom of `gap` bytes (64-bit size) right before its
// media data, left as a hole so that the file takes little disk whatever its length, and every
// chunk offset table rewritten as "co64" with the offsets moved on with the data; the movie atom
// may lie in front of the media data or behind it. False when the movie has no movie atom or
// media data, `gap` is below 16, or the file cannot be written.
bool mov_write_with_hole_before_media(const std::string &movie, uint64_t gap, const std::string &path);

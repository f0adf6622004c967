#pragma once
// The sound's packets read ahead of the decoder, listed for the sound's timeline: each one's time
// and where its sound begins after the sound whose time was read. Raw samples count that by their
// bytes; other sound by the packets, each holding the sound measured between two packets whose
// times were read (a codec's frame), since no packet ahead is decoded.

#include <cstdint>
#include <vector>

#include "demux/demuxer.h"
#include "engine/sound_timeline.h"

struct SoundReadAhead {
    // The packet the last time read comes from: where it begins among the stream's bytes taken,
    // its number among the packets taken and its time stamp.
    bool anchored = false;
    int64_t anchor_offset = 0;
    int anchor_packet = 0;
    double anchor_time = 0;
    // Sound decoded since the start or the last seek, and where the first and the last packet
    // that a time was read from began in it.
    double decoded = 0;
    bool measured = false;
    int first_packet = 0;
    double first_at = 0;
    int last_packet = 0;
    double last_at = 0;
};

// Forgets all: at the start of a file and after a seek.
void sound_read_ahead_reset(SoundReadAhead *ahead);

// The time about to be read comes from the packet that starts at or before byte `offset` of
// those the stream gave (the next one queued where `offset` is all it gave). Where none with a
// time is known, there is none.
void sound_read_ahead_anchor(SoundReadAhead *ahead, DemuxStream *ds, int64_t offset);

// `seconds` of sound were decoded, read at `time` (no_pts_value for none; `sound_ahead` taken off
// the packets' times as it was off that time).
void sound_read_ahead_count(SoundReadAhead *ahead, double time, double sound_ahead, double seconds);

// The packets taken and queued after the one `time` was read from, whose sound begins within
// `reach` seconds of that time's, read on into the queue as far as that takes and its limits
// allow; raw samples count `bytes_per_second` (0 for other sound). Says whether the stream ends
// within the reach.
SoundTimesRead sound_read_ahead_list(const SoundReadAhead *ahead, DemuxStream *ds, double time,
                                     double sound_ahead, double bytes_per_second, double reach);

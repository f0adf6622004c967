#pragma once
// Mixing a decoder's channels down to the channels the output plays.

#include <cstdint>

// Where a channel is heard, as decoders report it (FAAD2's numbering).
enum ChannelPosition : uint8_t {
    channel_unknown = 0,
    channel_front_center = 1,
    channel_front_left = 2,
    channel_front_right = 3,
    channel_side_left = 4,
    channel_side_right = 5,
    channel_back_left = 6,
    channel_back_right = 7,
    channel_back_center = 8,
    channel_lfe = 9,
};

// Mixes `frames` interleaved 16-bit frames of `in_channels` channels into `out_channels`.
// One channel is heard alike on every output channel and two become one as their mean. More
// than two become stereo with the usual weights (centre, sides and backs at -3 dB, a back centre
// at -3 dB on each side, the LFE left out), scaled so that a sound in every channel cannot clip,
// and mono as that stereo's mean. `positions` (may be null, or all unknown) gives each input
// channel's place; without it, or with a place untold, AAC's channel order for the count stands. An output of
// more than two channels that differ from the input takes the first input channels and silence.
void channel_mix(const int16_t *in, int in_channels, const uint8_t *positions, int64_t frames, int16_t *out,
                 int out_channels);

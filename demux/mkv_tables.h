#pragma once
// Constant tables of the Matroska demuxer: native video codec ids, the sound codecs whose every
// frame starts cleanly, RealAudio byte rates by flavour, and the nibble-block exchanges that
// restore SIPR frames.

#include <cstdint>

struct MkvVideoCodec {
    const char *codec_id;
    uint32_t fourcc;
    bool append_private;  // the private data follows the bitmap header
};

// Ended by a row with no codec id.
extern const MkvVideoCodec mkv_video_codec_map[];

// Codec ID prefixes of sound whose every frame decodes on its own, so that playback may start at
// any block after a seek whether or not the muxer set its key flag, which a muxer may set on no
// sound block at all. Ended by a null.
extern const char *const mkv_clean_start_sound[];

extern const int mkv_atrc_byte_rates[8];
extern const int mkv_cook_byte_rates[34];
extern const int mkv_sipr_byte_rates[4];

extern const uint8_t mkv_sipr_nibble_swaps[38][2];

#pragma once
// Sound formats that the containers name and the decoders tell apart, each number written once.

#include <cstdint>

#include "base/fourcc.h"

// Windows Media Audio's format tags: versions 1 and 2, which the WMA decoder kit decodes, and Pro
// and Lossless, which it does not.
constexpr uint32_t audio_format_wma1 = 0x160;
constexpr uint32_t audio_format_wma2 = 0x161;
constexpr uint32_t audio_format_wma_pro = 0x162;
constexpr uint32_t audio_format_wma_lossless = 0x163;

// MPEG audio layer II's and layer III's wave format tags.
constexpr uint32_t audio_format_mp2 = 0x50;
constexpr uint32_t audio_format_mp3 = 0x55;

// AC-3's wave format tag, and DTS's, which the containers give DTS of every kind.
constexpr uint32_t audio_format_ac3 = 0x2000;
constexpr uint32_t audio_format_dts = 0x2001;

// "m4a" and an MPEG-4 audio object type, for the configurations that are told apart before a
// decoder is chosen: 29, AAC with parametric stereo, for the decoder that needs to know; 36,
// lossless audio (ALS), and 42, unified speech and audio coding (USAC), which are not AAC.
constexpr uint32_t audio_format_aac_ps = 0x1D61346D;
constexpr uint32_t audio_format_aac_als = 0x2461346D;
constexpr uint32_t audio_format_usac = 0x2A61346D;

// Every wave format tag and FourCC the containers give these codings, for the table of the
// codings' names and the decoders' table alike.
constexpr uint32_t audio_tags_mp3[] = {audio_format_mp3, fourcc("ms\0U"), fourcc(".mp3"), fourcc("MP3 "),
                                       fourcc("LAME")};
constexpr uint32_t audio_tags_aac[] = {fourcc("mp4a"), fourcc("MP4A"), fourcc("AAC "),     fourcc("AACP"),
                                       0xFF,           0x706D,         audio_format_aac_ps};
// Whole samples: integers (tag 1), floats (3), and the FourCCs of their widths and byte orders.
constexpr uint32_t audio_tags_pcm[] = {0x1,
                                       0x3,
                                       fourcc("raw "),
                                       fourcc("twos"),
                                       fourcc("sowt"),
                                       fourcc("NONE"),
                                       fourcc("in24"),
                                       fourcc("42ni"),
                                       fourcc("in32"),
                                       fourcc("23ni"),
                                       fourcc("fl32"),
                                       fourcc("23lf"),
                                       fourcc("fl64"),
                                       fourcc("46lf")};
// The versions the WMA decoder kit decodes.
constexpr uint32_t audio_tags_wma[] = {audio_format_wma1, audio_format_wma2};

#pragma once
// Decoding a whole audio track through the audio decoder framework, as the playback loop does
// (a pass-through filter chain, the output's sizes), and comparing samples with a reference.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/compare.h"  // snr_db, which the users of a decoded track compare with

struct AudioStreamHeader;

// Everything the initialised header's driver delivers until it has nothing more, as 16-bit
// samples; fails the test when the filter chain cannot be set up.
std::vector<int16_t> decode_audio_track(AudioStreamHeader *header);

// 16-bit little-endian samples of a raw file.
std::vector<int16_t> read_s16_file(const std::string &path);

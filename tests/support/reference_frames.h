#pragma once
// Pictures as Debian's ffmpeg decodes them, for comparing the system's own video decoders with a
// reference (tests/support/compare.h measures the difference).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The first video stream of the file as I420 frames of width x height (chroma rounded up);
// `options` go before the input (e.g. "-flags +bitexact").
std::vector<std::vector<uint8_t>> ffmpeg_i420_frames(const std::string &path, int width, int height,
                                                     const std::string &options = "");

// The 4:2:0 pictures of a y4m file (the play tool's "--vo y4m:FILE"), each `size` bytes.
std::vector<std::string> y4m_pictures_of_size(const std::string &y4m, size_t size);

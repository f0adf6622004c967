#pragma once
// The sample formats of decoded audio, as decoders, filters and outputs name them.

// Sample format codes: bit 0 little-endian, bit 1 unsigned, bit 2 floating point, bits 3 to 5
// bytes per sample minus 1; 64 and up name non-PCM data.
enum : int {
    AF_FORMAT_S8 = 1,
    AF_FORMAT_U8 = 3,
    AF_FORMAT_S16_BE = 8,
    AF_FORMAT_S16_LE = 9,
    AF_FORMAT_S24_BE = 16,
    AF_FORMAT_S24_LE = 17,
    AF_FORMAT_S32_BE = 24,
    AF_FORMAT_S32_LE = 25,
    AF_FORMAT_FLOAT_BE = 28,
    AF_FORMAT_FLOAT_LE = 29,
};

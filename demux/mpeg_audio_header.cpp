/*
 * Turns the four bytes of an MPEG audio frame header into the frame's length and stream
 * parameters. Bit fields pick entries from two constant tables, and the length is computed from
 * the bitrate and sample rate found there. Every refusal comes before the first output is written,
 * so a failed call leaves the caller's variables untouched.
 */
#include "demux/mpeg_audio_header.h"

namespace {
// kbit/s by [MPEG-1 or not][layer - 1][index]; index 0 (free format) and 15 are refused.
constexpr int bitrates[2][3][15] = {
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    },
};

// Hz by [MPEG-1, MPEG-2, MPEG-2.5][index].
constexpr int mpeg_sample_rates[3][3] = {
    {44100, 48000, 32000},
    {22050, 24000, 16000},
    {11025, 12000, 8000},
};
}  // namespace

int mp3_parse_header(const uint8_t *header, int *channels, int *sample_rate, int *samples_per_frame,
                     int *layer, int *bitrate) {
    if (header[0] != 0xFF || header[1] < 0xE0) return -1;
    int version_bits = (header[1] >> 3) & 3;
    int version = version_bits == 3 ? 0 : version_bits == 2 ? 1 : 2;  // 1, 2, 2.5
    int layer_bits = (header[1] >> 1) & 3;
    if (layer_bits == 0) return -1;
    int layer_number = 4 - layer_bits;
    int bitrate_index = header[2] >> 4;
    int rate_index = (header[2] >> 2) & 3;
    // Index 15 and rate index 3 would read past the ends of the table rows.
    if (bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return -1;
    int padding = (header[2] >> 1) & 1;

    int kbps = bitrates[version == 0 ? 0 : 1][layer_number - 1][bitrate_index];
    int rate = mpeg_sample_rates[version][rate_index];
    int length;
    if (layer_number == 1)
        length = (12000 * kbps / rate + padding) * 4;
    else if (layer_number == 2 || version == 0)
        length = 144000 * kbps / rate + padding;
    else
        length = 144000 * kbps / (2 * rate) + padding;

    if (channels) *channels = (header[3] >> 6) == 3 ? 1 : 2;
    if (sample_rate) {
        *sample_rate = rate;
        // Below 32000 Hz the version is MPEG-2 or 2.5, whose layer III frames hold half the
        // samples, matching the doubled divisor above.
        if (samples_per_frame)
            *samples_per_frame = layer_number == 1   ? 384
                                 : layer_number == 2 ? 1152
                                 : rate < 32000      ? 576
                                                     : 1152;
    }
    if (layer) *layer = layer_number;
    if (bitrate) *bitrate = kbps;
    return length;
}

/*
 * Converts interleaved 16-bit audio from one channel count to another. channel_mix picks the path
 * by the two counts: a plain copy, duplication of a single channel, the mean of two, a weighted
 * mix to one or two outputs, or the leading channels with silence behind. The weighted mix settles
 * each input channel's place, turns it into left and right weights, then applies one common scale
 * to all frames. Nothing is kept between calls.
 */
#include "decode/channel_mix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr int max_mixed_channels = 64;

// AAC's order of the channels of configurations 1 to 7 (7 as 7.1), and of a seven-channel
// program config element's usual 6.1.
const uint8_t *aac_order(int channels) {
    // Rows are indexed by channel count, not by configuration number: configuration 7 has eight
    // channels and so stands in row 8.
    static const uint8_t orders[9][8] = {
        {},
        {channel_front_center},
        {channel_front_left, channel_front_right},
        {channel_front_center, channel_front_left, channel_front_right},
        {channel_front_center, channel_front_left, channel_front_right, channel_back_center},
        {channel_front_center, channel_front_left, channel_front_right, channel_back_left,
         channel_back_right},
        {channel_front_center, channel_front_left, channel_front_right, channel_back_left, channel_back_right,
         channel_lfe},
        {channel_front_center, channel_front_left, channel_front_right, channel_side_left, channel_side_right,
         channel_back_center, channel_lfe},
        {channel_front_center, channel_front_left, channel_front_right, channel_side_left, channel_side_right,
         channel_back_left, channel_back_right, channel_lfe},
    };
    return channels >= 0 && channels <= 8 ? orders[channels] : nullptr;
}

// Weights of one position on the left and right.
void stereo_weights(uint8_t position, double *left, double *right) {
    constexpr double minus_3db = 0.70710678118654752;
    switch (position) {
        case channel_front_left:
            *left = 1, *right = 0;
            break;
        case channel_front_right:
            *left = 0, *right = 1;
            break;
        case channel_side_left:
        case channel_back_left:
            *left = minus_3db, *right = 0;
            break;
        case channel_side_right:
        case channel_back_right:
            *left = 0, *right = minus_3db;
            break;
        case channel_back_center:
            *left = *right = minus_3db * minus_3db;
            break;
        case channel_lfe:
            *left = *right = 0;
            break;
        default:
            *left = *right = minus_3db;
            break;  // centre, or a place not told
    }
}

// Clamping comes before the cast, so a loud sum sticks at the limit instead of wrapping.
int16_t clip16(double value) {
    return static_cast<int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
}

void mix_to_stereo_or_mono(const int16_t *in, int in_channels, const uint8_t *positions, int64_t frames,
                           int16_t *out, int out_channels) {
    // A decoder that leaves some places untold (FAAD2 on ADTS 7.1) gives AAC's order all the same.
    const bool told = positions && std::none_of(positions, positions + in_channels,
                                                [](uint8_t p) { return p == channel_unknown; });
    // One unknown place drops the whole reported list. Above eight channels aac_order gives null,
    // and every channel then weighs the same on both sides.
    const uint8_t *order = told ? positions : aac_order(in_channels);
    double left[max_mixed_channels], right[max_mixed_channels];
    double left_sum = 0, right_sum = 0;
    for (int c = 0; c < in_channels; ++c) {
        stereo_weights(order ? order[c] : uint8_t{channel_unknown}, &left[c], &right[c]);
        left_sum += left[c];
        right_sum += right[c];
    }
    // For 5.1 each side sums to 1 + 0.7071 + 0.7071 = 2.414, so the scale is 0.414. The 1.0 keeps
    // small sums from being amplified and avoids a division by zero when every weight is 0.
    const double scale = 1 / std::max({left_sum, right_sum, 1.0});
    for (int64_t f = 0; f < frames; ++f) {
        const int16_t *frame = in + f * in_channels;
        double l = 0, r = 0;
        for (int c = 0; c < in_channels; ++c) {
            l += left[c] * frame[c];
            r += right[c] * frame[c];
        }
        if (out_channels == 1) {
            out[f] = clip16((l + r) * scale / 2);
        } else {
            out[2 * f] = clip16(l * scale);
            out[2 * f + 1] = clip16(r * scale);
        }
    }
}
}  // namespace

void channel_mix(const int16_t *in, int in_channels, const uint8_t *positions, int64_t frames, int16_t *out,
                 int out_channels) {
    if (in_channels <= 0 || out_channels <= 0 || frames <= 0) return;
    if (in_channels == out_channels) {
        std::memmove(out, in, static_cast<size_t>(frames * in_channels) * sizeof *in);
    } else if (in_channels == 1) {
        // Runs backwards so that out may be the same buffer as in: frame f is written at f *
        // out_channels, beyond the samples still to be read.
        for (int64_t f = frames - 1; f >= 0; --f) std::fill_n(out + f * out_channels, out_channels, in[f]);
    } else if (in_channels == 2 && out_channels == 1) {
        // The sum is an int, so two samples cannot overflow it; the division rounds toward zero,
        // -3 and 0 giving -1.
        for (int64_t f = 0; f < frames; ++f) out[f] = static_cast<int16_t>((in[2 * f] + in[2 * f + 1]) / 2);
    } else if (out_channels <= 2 && in_channels <= max_mixed_channels) {
        mix_to_stereo_or_mono(in, in_channels, positions, frames, out, out_channels);
    } else {
        // Also taken by more than 64 inputs, which the fixed weight arrays could not hold. Six
        // channels into four keep the first four; three into six leave three silent.
        const int kept = std::min(in_channels, out_channels);
        for (int64_t f = 0; f < frames; ++f) {
            for (int c = 0; c < out_channels; ++c)
                out[f * out_channels + c] = c < kept ? in[f * in_channels + c] : int16_t{0};
        }
    }
}

// BSAC bit-sliced spectral decoding: each line's magnitude plane by plane, most significant first,
// interleaved over lines and channels, with its sign after its first 1 bit. A call can stop
// anywhere within its budget and the next one continues exactly there.

#include <algorithm>

#include "codecs/aac/bsac_layers.h"

namespace {
// Probability-table offsets by cband_si: insignificant lines at distance d = 0, 1, 2, 3+ below the
// cband's top plane, then significant lines at d = 1, 2, 3, 4+.
constexpr int16_t row_table9[8] = {932, 505, 570, 635, 947, 948, 951, 958};
constexpr int16_t row_table10[8] = {974, 726, 791, 856, 989, 990, 993, 1000};
// Row n serves cband_si n, and -1 marks a distance its plane count cannot reach. A cband_si of 5
// has 3 planes, so d runs from 0 to 2: insignificant lines start at 192, 207 and 272, significant
// ones at 337 and 338.
constexpr int16_t model_rows[11][8] = {
    {-1, -1, -1, -1, -1, -1, -1, -1},          {0, -1, -1, -1, -1, -1, -1, -1},
    {15, -1, -1, -1, -1, -1, -1, -1},          {30, 45, -1, -1, 110, -1, -1, -1},
    {111, 126, -1, -1, 191, -1, -1, -1},       {192, 207, 272, -1, 337, 338, -1, -1},
    {341, 356, 421, -1, 486, 487, -1, -1},     {490, 505, 570, 635, 700, 701, 704, -1},
    {711, 726, 791, 856, 921, 922, 925, -1},   {932, 505, 570, 635, 947, 948, 951, 958},
    {974, 726, 791, 856, 989, 990, 993, 1000},
};

const int16_t *row_of(int cband_si) {
    if (cband_si <= 10) return model_rows[cband_si];
    return cband_si == 12 || cband_si == 14 ? row_table10 : row_table9;
}

// Picks the table entry by the distance d from the cband's top plane down to plane p. A
// significant line is then indexed by its higher bits read as a number: for cband_si 7 and p = 2,
// d is 2 and an upper of 3 gives 701 + 3 - 1 = 703.
uint32_t probability(const bsac_layer_state &state, int c, int line, int vector, int cband_si, int p) {
    const int16_t *row = row_of(cband_si);
    const int d = bsac_msb_of(cband_si) - p;
    int index;
    const int32_t upper = state.upper[c][line];
    if (upper > 0) {
        const int offset = row[4 + std::clamp(d - 1, 0, 3)];
        index = std::max(offset, 0) + std::min(upper, 16) - 1;
    } else {
        const int offset = row[std::clamp(d, 0, 3)];
        // The key joins the vector's bits from earlier planes, the line's place in the vector and
        // the bits already read on this plane. Its largest value, (15 * 4 + 3) * 8 + 7 = 511, is
        // the last of the 512 positions.
        const int context = bsac_context_position[((state.seen[c][vector] & 15) * 4 + line % 4) * 8 +
                                                  (state.now[c][vector] & 7)];
        index = std::max(offset, 0) + std::max(context, 0);
    }
    return bsac_probabilities[std::min(index, 1015)];
}
}  // namespace

// Progress is kept in the state between calls: plane holds the next plane a line needs, upper its
// magnitude bits so far, and sign_done whether its sign has been read.
int bsac_decode_bit_slices(bsac_layer_state *state, int first_group, int end_group, const int32_t *start_line,
                           const int32_t *end_line, int lowest_plane, int budget) {
    first_group = std::max(first_group, 0);
    end_group = std::min(end_group, 8);
    const int nch = state->nch;
    auto line_range = [&](int g, int *from, int *to) {
        const int base = state->group_line[g];
        *from = base + std::clamp<int32_t>(start_line[g], 0, 1024);
        *to = std::min<int32_t>(base + std::max<int32_t>(end_line[g], 0), 1024);
    };
    int p = 0;
    for (int g = first_group; g < end_group; ++g) {
        int from, to;
        line_range(g, &from, &to);
        for (int c = 0; c < nch; ++c) {
            for (int j = from; j < to; ++j) p = std::max(p, state->plane[c][j]);
        }
    }
    // With no plane pending at or above the lowest one, or no bits to spend, the arithmetic
    // decoder is not touched.
    if (p < lowest_plane || p < 1 || budget < 1) return 0;
    int left = budget;
    for (;; --p) {
        for (int g = first_group; g < end_group; ++g) {
            int from, to;
            line_range(g, &from, &to);
            const int first_line = state->group_line[g];
            for (int j = from; j < to; ++j) {
                const int local = j - first_line;
                const int vector = j / 4;
                for (int c = 0; c < nch; ++c) {
                    // p starts at the highest pending plane, so a line lies below p only if it has
                    // fewer planes or an earlier call already took it through this one.
                    if (state->plane[c][j] < p) continue;
                    if (local % 4 == 0) {
                        state->seen[c][vector] =
                            static_cast<uint8_t>(state->seen[c][vector] | state->now[c][vector]);
                        state->now[c][vector] = 0;
                    }
                    const int cband_si = state->cband_si[c][g][std::min(local / 32, 31)];
                    // A nonzero upper without a sign means the budget ran out between the two, so
                    // the magnitude bit must not be read again.
                    if (!(state->upper[c][j] > 0 && !state->sign_done[c][j])) {
                        uint32_t prob = probability(*state, c, j, vector, cband_si, p);
                        if (state->sba_mode == 1 && left <= 13) {
                            // Near the end of the budget neither outcome may be rarer than
                            // 2^-left. With 5 bits left the limit is 512 and the probability stays
                            // within 512 to 15872; with 1 bit left it is forced to 8192, an even
                            // chance.
                            const uint32_t limit = 16384u >> left;
                            prob = std::min(std::max(prob, limit), 16384 - limit);
                        }
                        int bit = 0;
                        left -= bsac_ac_decode_bit(&state->ac, prob, &bit);
                        if (bit) {
                            // Plane p weighs 2^(p - 1), so bits 1, 0, 1 on planes 3 to 1 make 5.
                            // The sign is known after the first 1, so later bits of a negative
                            // line are subtracted: -4 becomes -5.
                            const int32_t weight = int32_t{1} << (p - 1);
                            state->value[c][j] += state->value[c][j] >= 0 ? weight : -weight;
                        }
                        state->now[c][vector] = static_cast<uint8_t>((state->now[c][vector] * 2 + bit) & 15);
                        state->upper[c][j] = std::min<int32_t>(state->upper[c][j] * 2 + bit, 1 << 16);
                    }
                    if (state->upper[c][j] > 0 && !state->sign_done[c][j]) {
                        // Returning before plane is lowered leaves the line pending at p, which
                        // brings the next call back to its sign.
                        if (left < 1) return budget - left;
                        int sign = 0;
                        left -= bsac_ac_decode_bit(&state->ac, 8192, &sign);
                        if (sign) state->value[c][j] = -state->value[c][j];
                        state->sign_done[c][j] = 1;
                    }
                    // Lowered before the budget test, so that a line finished with the last bit is
                    // not decoded twice.
                    state->plane[c][j] -= 1;
                    if (left < 1) return budget - left;
                }
            }
        }
        if (p - 1 < lowest_plane || p - 1 < 1) return budget - left;
    }
}

// The version 4 and 5 prediction kernels on packed pixel pairs: columns c and c + 2 in the two
// 16-bit lanes of one word. Raw filter sums and residual sums are ORed over the block; when a lane
// left its range the block is recomputed by the exact routine.

#include <cstdint>
#include <cstring>

#include "codecs/wmv/mc_kernels.h"

namespace {
// Predicts 8x8 blocks two samples at a time, with columns c and c + 2 sharing a 32-bit word, and
// adds the residual in the same form. Filters and sums run without clamping while their bits are
// gathered in OR accumulators. After the block is written these show whether a lane left its
// range, and if so the exact kernel with the same index redoes it. Entries that need the centre
// position first build a buffer of horizontal values, which has its own overflow check and repair.
// Since the redo reads the inputs again, dst must not overlap src or the residual.
constexpr uint32_t kLanes = 0x00ff00ffu;
// Bits 12 to 15 of each lane: a raw sum of 0..4095 becomes 0..255 after the shift by 4, while
// 4598, the largest possible, sets bit 12 and a negative one sets the top bits.
constexpr uint32_t kRawOverflow = 0xf000f000u;
constexpr uint32_t kSumOverflow = 0xff00ff00u;

// (-1, 9, 9, -1) on four packed words, rounded; lanes are exact while their value is 0..4095.
uint32_t four_tap_raw(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // The positive part is at most 9 * 510 + 8 = 4598 a lane, so nothing carries into the upper
    // lane. A negative lower lane borrows from it, but that also sets bits tested by kRawOverflow.
    return 9 * (b + c) - a - d + 0x00080008u;
}
uint32_t average(uint32_t a, uint32_t b) {
    return ((a + b + 0x00010001u) >> 1) & kLanes;
}

struct Block {
    const uint8_t *src;
    int stride;
    uint32_t raw_or = 0;
    uint32_t pk(int x, int y) const { return wmvdec_load_pair(src + y * stride + x); }
    uint32_t filtered(uint32_t raw) {
        // Collected before the shift and mask, which would discard the evidence of an overflow.
        raw_or |= raw;
        return (raw >> 4) & kLanes;
    }
    uint32_t h(int x, int y) {
        return filtered(four_tap_raw(pk(x - 1, y), pk(x, y), pk(x + 1, y), pk(x + 2, y)));
    }
    uint32_t v(int x, int y) {
        return filtered(four_tap_raw(pk(x, y - 1), pk(x, y), pk(x, y + 1), pk(x, y + 2)));
    }
};

// The clamped horizontal half-sample values of rows -1 .. 9, 8 bytes a row.
struct Intermediate {
    // Centre filtering of rows 0..7 reaches one row up and two down, so eleven rows are stored,
    // with row -1 first.
    uint8_t rows[11 * 8];
    uint32_t pk(int x, int y) const { return wmvdec_load_pair(rows + (y + 1) * 8 + x); }
};

void fill_intermediate(const uint8_t *src, int stride, Intermediate &im) {
    // This Block has its own raw_or, so a horizontal overflow is repaired here and does not send
    // the whole block to the exact kernel.
    Block b{src, stride};
    for (int y = -1; y < 10; ++y)
        for (int half = 0; half < 2; ++half) {
            uint32_t bytes = b.h(4 * half, y) | (b.h(4 * half + 1, y) << 8);
            for (int k = 0; k < 4; ++k) im.rows[(y + 1) * 8 + 4 * half + k] = uint8_t(bytes >> (8 * k));
        }
    if (b.raw_or & kRawOverflow) {
        // Some horizontal value left 0..255: build the intermediate sample by sample.
        auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
        for (int y = -1; y < 10; ++y)
            for (int x = 0; x < 8; ++x) {
                const uint8_t *p = src + y * stride + x;
                im.rows[(y + 1) * 8 + x] = uint8_t(clamp((9 * (p[0] + p[1]) - p[-1] - p[2] + 8) >> 4));
            }
    }
}

template <int Entry>
void packed_kernel(uint8_t *dst, const uint8_t *src, uint32_t stride_word, const int16_t *residual) {
    const int stride = int(stride_word & 0xFFFF);
    // Puts the rounding bit in both lanes, so one addition rounds two samples.
    const uint32_t r = ((stride_word >> 16) & 1) * 0x00010001u;
    Block b{src, stride};
    Intermediate im;
    constexpr bool centre = Entry == 8 || Entry == 12 || Entry == 13;
    // The buffer is filled just for the entries that call centre_v; for the others it stays
    // uninitialised and unread.
    if constexpr (centre) fill_intermediate(src, stride, im);
    auto centre_v = [&](int x, int y) {
        // Goes through b, so vertical overflow at the centre position lands in the raw_or tested
        // at the end.
        return b.filtered(four_tap_raw(im.pk(x, y - 1), im.pk(x, y), im.pk(x, y + 1), im.pk(x, y + 2)));
    };
    auto predict = [&](int x, int y) -> uint32_t {
        switch (Entry) {
            case 0:
                return ((b.pk(x, y) + b.pk(x + 1, y) + b.pk(x, y + 1) + b.pk(x + 1, y + 1) + 0x00010001u +
                         r) >>
                        2) &
                       kLanes;
            case 1:
                return ((b.pk(x, y) + b.pk(x, y + 1) + r) >> 1) & kLanes;
            case 2:
                return ((b.pk(x, y) + b.pk(x + 1, y) + r) >> 1) & kLanes;
            case 8:
                return centre_v(x, y);
            case 9:
                return b.v(x, y);
            case 10:
                return b.h(x, y);
            case 12:
                return average(b.v(x + 1, y), centre_v(x, y));
            case 13:
                return average(b.v(x, y), centre_v(x, y));
            case 14:
                return average(b.h(x, y), b.pk(x + 1, y));
            case 15:
                return average(b.h(x, y), b.pk(x, y));
            default:
                return b.pk(x, y);
        }
    };
    auto residual_word = [&](int index) {
        return uint32_t(uint16_t(residual[index])) | (uint32_t(uint16_t(residual[index + 1])) << 16);
    };
    uint32_t sum_or = 0;
    for (int half = 0; half < 2; ++half)
        for (int y = 0; y < 8; ++y) {
            uint32_t even = predict(4 * half, y), odd = predict(4 * half + 1, y);
            if (residual) {
                // Row records of 16 bytes; odd columns 128 bytes further.
                uint32_t re = residual_word(8 * y + 2 * half), ro = residual_word(64 + 8 * y + 2 * half);
                // Cancels the carry of a negative low residual. With prediction 5 and residual -9
                // the lane becomes 0xfffc, which kSumOverflow detects.
                even = even + re - 2 * (re & 0x8000u);
                odd = odd + ro - 2 * (ro & 0x8000u);
                sum_or |= even | odd;
            }
            uint32_t bytes = even | (odd << 8);
            for (int k = 0; k < 4; ++k) dst[y * stride + 4 * half + k] = uint8_t(bytes >> (8 * k));
        }
    // The raw test is needed without a residual too, since the filters alone can leave the range;
    // sum_or is then still 0.
    if ((b.raw_or & kRawOverflow) || (sum_or & kSumOverflow))
        wmvdec_mc_exact_kernel_table[Entry](dst, src, stride_word, residual);
}
}  // namespace

// Slots 3, 7 and 11 share one copy kernel. Its redo uses exact slot 3, which is the same copy as
// exact slot 11.
const wmvdec_mc_add_fn wmvdec_mc_kernel_table[16] = {
    packed_kernel<0>,  packed_kernel<1>,  packed_kernel<2>,  packed_kernel<3>,
    packed_kernel<0>,  packed_kernel<1>,  packed_kernel<2>,  packed_kernel<3>,
    packed_kernel<8>,  packed_kernel<9>,  packed_kernel<10>, packed_kernel<3>,
    packed_kernel<12>, packed_kernel<13>, packed_kernel<14>, packed_kernel<15>,
};

// Coefficient-block clears, AC-prediction record copies and coefficient narrowing.

#include "codecs/wmv/block_copy.h"

#include <cstring>

namespace {
// The sizes are bytes: 128 for 64 coefficients, 64 for 32 and 32 for 16, counted from the start of
// the block, so a half or a quarter has to lie contiguously there.
void clear_full(int16_t *block) {
    std::memset(block, 0, 128);
}
void clear_half(int16_t *block) {
    std::memset(block, 0, 64);
}
void clear_none(int16_t *) {}
void clear_quarter(int16_t *block) {
    std::memset(block, 0, 32);
}
}  // namespace

const wmvdec_block_clear_fn wmvdec_block_clear_table[5] = {clear_full, clear_half, clear_half, clear_none,
                                                           clear_quarter};

// The other side is cleared because wmvdec_decode_intra_ac adds levels to a record of this layout,
// where a stale entry would count as prediction.
int16_t *wmvdec_copy_pred_block(int16_t *record, const int16_t *neighbour) {
    for (int i = 1; i <= 7; ++i) {
        record[i] = neighbour[i];
        record[8 + i] = 0;
    }
    return record;
}

int16_t *wmvdec_copy_pred_block2(int16_t *record, const int16_t *neighbour) {
    for (int i = 1; i <= 7; ++i) {
        record[8 + i] = neighbour[8 + i];
        record[i] = 0;
    }
    return record;
}

void wmvdec_narrow_coefs16(int16_t *dst, const int32_t *src) {
    // Values beyond 16 bits wrap rather than saturate: 40000 becomes -25536.
    for (int i = 0; i < 64; ++i) dst[i] = int16_t(uint16_t(uint32_t(src[i]) & 0xFFFF));
}

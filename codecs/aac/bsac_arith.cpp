// The BSAC arithmetic decoder and its input buffer.

#include "codecs/aac/bsac_arith.h"

#include <algorithm>
#include <cstring>

// Keeps a bit position in a fixed byte buffer as byte index plus unread bits of that byte, and
// decodes arithmetic-coded decisions from it. Reset zeroes the bytes, which writing needs because
// it ORs bits in, and parks the position past the end, so bsac_acbuf_set_pos has to come before a
// read or write. The overflow mark stays until the next reset. A decision first reads the bits its
// predecessor left pending, then narrows value and range.
void bsac_acbuf_reset(bsac_acdec *ac) {
    std::memset(ac->bytes, 0, sizeof ac->bytes);
    ac->byte_index = bsac_acbuf_size - 1;
    ac->bits_left = 0;
    ac->overflow = 0;
}

void bsac_acbuf_set_pos(bsac_acdec *ac, int32_t position) {
    // Layer starts come from the stream; a position outside the buffer marks the frame damaged.
    if (position < 0 || position >= bsac_acbuf_size * 8) {
        ac->overflow = 1;
        position = std::clamp<int32_t>(position, 0, bsac_acbuf_size * 8 - 1);
    }
    ac->byte_index = position / 8;
    ac->bits_left = 8 - position % 8;
}

// Inverse of the split above: position 13 is byte 1 with 3 bits left, and 1 * 8 - 3 + 8 gives 13
// again.
int32_t bsac_acbuf_get_pos(const bsac_acdec &ac) {
    return ac.byte_index * 8 - ac.bits_left + 8;
}

int bsac_acbuf_put_bits(bsac_acdec *ac, uint32_t value, int n) {
    if (n <= 0 || n > 32) return 0;
    int remaining = n;
    while (remaining > 0) {
        if (ac->bits_left == 0) {
            ac->bits_left = 8;
            ++ac->byte_index;
        }
        if (ac->byte_index >= bsac_acbuf_size) {
            ac->overflow = 1;
            return 0;
        }
        // A piece ends at the byte boundary: 5 bits with 3 left go out as the top 3, then the low
        // 2 at the head of the next byte.
        const int piece = std::min(remaining, static_cast<int>(ac->bits_left));
        const uint32_t bits =
            static_cast<uint32_t>((uint64_t{value} >> (remaining - piece)) & ((1u << piece) - 1));
        ac->bytes[ac->byte_index] =
            static_cast<uint8_t>(ac->bytes[ac->byte_index] | (bits << (ac->bits_left - piece)));
        ac->bits_left -= piece;
        remaining -= piece;
    }
    return n;
}

uint32_t bsac_acbuf_get_bits(bsac_acdec *ac, int n) {
    if (n <= 0 || n > 32) return 0;
    uint64_t result = 0;
    int remaining = n;
    while (remaining > 0) {
        if (ac->bits_left == 0) {
            ac->bits_left = 8;
            ++ac->byte_index;
        }
        const int piece = std::min(remaining, static_cast<int>(ac->bits_left));
        uint32_t bits = 0;
        // The last three bytes of the buffer are not readable; from there on the position still
        // advances but the bits are zeros.
        if (ac->byte_index >= bsac_acbuf_size - 3) {
            ac->overflow = 1;
        } else {
            bits = (static_cast<uint32_t>(ac->bytes[ac->byte_index]) >> (ac->bits_left - piece)) &
                   ((1u << piece) - 1);
        }
        result = (result << piece) | bits;
        ac->bits_left -= piece;
        remaining -= piece;
    }
    return static_cast<uint32_t>(result);
}

// A fresh slot has range 1 and 30 pending bits, so its first decision reads 30 bits and starts
// with range 2^30.
void bsac_ac_init_slot(bsac_acdec *ac, int slot) {
    if (slot < 0 || slot >= bsac_ac_slot_count) return;
    ac->slot[slot] = bsac_ac_slot{};
}

// The slot holds no buffer position; whoever resumes it must also set the position, which lies
// before the pending bits.
void bsac_ac_save_slot(bsac_acdec *ac, int slot) {
    if (slot < 0 || slot >= bsac_ac_slot_count) return;
    ac->slot[slot] = bsac_ac_slot{ac->value, ac->range, ac->pending};
}

void bsac_ac_load_slot(bsac_acdec *ac, int slot) {
    if (slot < 0 || slot >= bsac_ac_slot_count) return;
    ac->value = ac->slot[slot].value;
    ac->range = ac->slot[slot].range;
    ac->pending = ac->slot[slot].pending;
}

namespace {
void take_pending(bsac_acdec *ac) {
    const int n = ac->pending;
    if (n <= 0) return;
    ac->range <<= n;
    ac->value = (ac->value << n) | bsac_acbuf_get_bits(ac, n);
}

// The lazy renormalisation: the shift that brings the range back to 2^29 or more.
int renormalise(bsac_acdec *ac) {
    ac->pending = 0;
    if (ac->range >= (1u << 29)) return 0;
    int n = 1;
    // A range of 0 only comes from a model with two equal bounds; it stops at the largest shift.
    while (n < 29 && (uint64_t{ac->range} << n) < (uint64_t{1} << 29)) ++n;
    ac->pending = n;
    return n;
}
}  // namespace

// Symbol 0 owns the low part of the range, p0 out of 16384. With range 2^30 and p0 4096, r is
// 65536 and e is 2^28: a 0 leaves range 2^28 and costs 1 bit, a 1 leaves 805306368 and costs none.
int bsac_ac_decode_bit(bsac_acdec *ac, uint32_t p0, int *symbol) {
    take_pending(ac);
    const uint32_t r = ac->range >> 14;
    const uint32_t e = p0 * r;
    if (ac->value < e) {
        *symbol = 0;
        ac->range = e;
    } else {
        *symbol = 1;
        ac->value -= e;
        ac->range = r * (16384 - p0);
    }
    return renormalise(ac);
}

// Bounds fall towards a closing 0, and symbol 0 owns the top part, unlike in bsac_ac_decode_bit.
// With bounds 12288, 4096, 0, range 2^30 and value 2^29, symbol 1 is chosen, leaving value 2^28
// and range 2^29.
int bsac_ac_decode_symbol(bsac_acdec *ac, const uint16_t *bound, int *symbol) {
    take_pending(ac);
    const uint32_t r = ac->range >> 14;
    if (ac->value >= r * bound[0]) {
        *symbol = 0;
        ac->value -= r * bound[0];
        ac->range = r * (16384 - bound[0]);
    } else {
        int s = 1;
        while (bound[s] != 0 && ac->value < r * bound[s]) ++s;
        *symbol = s;
        ac->value -= r * bound[s];
        ac->range = r * (bound[s - 1] - bound[s]);
    }
    return renormalise(ac);
}

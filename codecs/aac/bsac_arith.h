#pragma once
// The BSAC arithmetic decoder over its private input buffer: binary decisions with a 14-bit
// probability of 0 and symbols of cumulative-frequency models, renormalised lazily (the bits of a
// renormalisation are read at the next decision but charged to the one that made them due), with
// a saved state per layer so that segments can be resumed.

#include <cstdint>

#include "codecs/aac/bsac_tables.h"

constexpr int bsac_acbuf_size = 4096;
// One per layer: a frame has at most 32 base sub-layers and 64 enhancement layers.
constexpr int bsac_ac_slot_count = 100;

struct bsac_ac_slot {
    uint32_t value = 0, range = 1;
    int32_t pending = 30;
};

struct bsac_acdec {
    uint8_t bytes[bsac_acbuf_size];
    int32_t byte_index;
    int32_t bits_left;
    uint32_t value, range;
    int32_t pending;
    bsac_ac_slot slot[bsac_ac_slot_count];
    // Set when a read or write left the buffer (a damaged frame); reads then give zeros.
    int32_t overflow;
};

void bsac_acbuf_reset(bsac_acdec *ac);
void bsac_acbuf_set_pos(bsac_acdec *ac, int32_t position);
int32_t bsac_acbuf_get_pos(const bsac_acdec &ac);
// Writes the low n (1..32) bits of value at the position; n, or 0 when nothing was written.
int bsac_acbuf_put_bits(bsac_acdec *ac, uint32_t value, int n);
// Reads n (1..32) bits at the position, right-aligned; 0 for other n.
uint32_t bsac_acbuf_get_bits(bsac_acdec *ac, int n);

void bsac_ac_init_slot(bsac_acdec *ac, int slot);
void bsac_ac_save_slot(bsac_acdec *ac, int slot);
void bsac_ac_load_slot(bsac_acdec *ac, int slot);
// Both return the bits the decision costs (its renormalisation count).
int bsac_ac_decode_bit(bsac_acdec *ac, uint32_t p0, int *symbol);
int bsac_ac_decode_symbol(bsac_acdec *ac, const uint16_t *bound, int *symbol);
inline int bsac_ac_decode_symbol(bsac_acdec *ac, const BsacModel &model, int *symbol) {
    return bsac_ac_decode_symbol(ac, model.bound, symbol);
}

/*
 * Serves bits, Exp-Golomb codes and alignment queries from a NAL unit that arrives piecemeal. Data
 * passes from the callback into one half of the buffer, loses its emulation bytes there, moves in
 * big-endian words into a 64-bit cache and is consumed from the cache's top. The cache reads
 * ahead, so padding added after the unit is counted separately and the end is flagged only once
 * padding is consumed. Initialise the reader before the first read and reset it for each new unit,
 * because the ended state and the zero run persist.
 */
#include "codecs/h264/avc_bits.h"

namespace {

// Fills the next half: chunks from the callback until it holds a whole half or the unit ends.
void fill_half(AvcBitReader *br) {
    // The toggle starts at 0, so the first fill goes to offset 0, the second to 512, and so on in
    // turn.
    int32_t start = br->half_toggle ? avc_bits_half : 0;
    br->half_toggle = static_cast<int16_t>(!br->half_toggle);
    int32_t filled = 0;
    // Removing emulation bytes shrinks a chunk, so more is requested until the half is full. A
    // half therefore ends short only when the input has ended, which keeps partial words to the
    // end of the unit.
    while (filled < avc_bits_half && !br->input_ended) {
        int at_end = 0;
        int32_t got = br->input(br->buffer + start + filled, avc_bits_half - filled, &at_end);
        if (got < 0) got = 0;
        if (got > avc_bits_half - filled) got = avc_bits_half - filled;
        // Counts the bytes as delivered, before emulation bytes are removed.
        br->bytes_delivered += got;
        if (at_end || got == 0) br->input_ended = 1;
        filled += avcdec_remove_emulation(br->buffer + start + filled, got, &br->zero_run);
    }
    br->position = start;
    br->half_end = start + filled;
    br->valid_bytes = filled;
}

void refill(AvcBitReader *br) {
    // Leaves 33 to 64 bits in the cache, enough for a 32-bit read or peek without another fetch.
    while (br->cache_bits <= 32) {
        int16_t end_reached = br->end_reached;
        uint32_t word = avcdec_bits_next_word(br);
        // Reaching the end while looking ahead is not reading past it.
        br->end_reached = end_reached;
        br->cache = (br->cache << 32) | word;
        br->cache_bits = static_cast<int16_t>(br->cache_bits + 32);
        br->pad_bits = static_cast<int16_t>(br->pad_bits + br->word_pad);
    }
}

}  // namespace

// Compacts in place, as out never passes i: 00 00 03 01 becomes 00 00 01 and returns 3. The
// carried count catches a 03 whose two zeros ended the previous chunk.
int32_t avcdec_remove_emulation(uint8_t *data, int32_t length, int16_t *zero_run) {
    int32_t out = 0;
    int zeros = *zero_run;
    for (int32_t i = 0; i < length; i++) {
        uint8_t b = data[i];
        if (zeros >= 2 && b == 0x03) {
            // The run restarts after a removed byte, so in 00 00 03 00 00 03 both 03 bytes go.
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? (zeros < 2 ? zeros + 1 : 2) : 0;
        data[out++] = b;
    }
    *zero_run = static_cast<int16_t>(zeros);
    return out;
}

// Only the callback survives the clearing, so it must already be set in br. buffer needs room for
// 1024 bytes. With position equal to half_end, the first word request triggers a fill.
void avcdec_bits_init(AvcBitReader *br, int32_t, uint8_t *buffer) {
    AvcInputCallback input = br->input;
    *br = AvcBitReader{};
    br->input = input;
    br->buffer = buffer;
    br->buffer_size = avc_bits_buffer_size;
    br->position = avc_bits_buffer_size;
    br->half_end = avc_bits_buffer_size;
    br->escape_position = avc_bits_buffer_size;
}

void avcdec_bits_reset(AvcBitReader *br) {
    avcdec_bits_init(br, 0, br->buffer);
}

uint32_t avcdec_bits_next_word(AvcBitReader *br) {
    br->word_pad = 0;
    if (br->position >= br->half_end) {
        if (br->input_ended || br->input == nullptr) {
            br->end_reached = 1;
            br->word_pad = 32;
            return 0;
        }
        fill_half(br);
    }
    int32_t left = br->half_end - br->position;
    uint32_t word = 0;
    for (int i = 0; i < 4; i++) {
        word <<= 8;
        if (i < left) word |= br->buffer[br->position + i];
    }
    if (left <= 0) br->end_reached = 1;
    // Missing bytes were shifted in as zeros and are reported as padding: 3 bytes left give 8 pad
    // bits.
    if (left < 4) br->word_pad = static_cast<int16_t>(8 * (4 - (left > 0 ? left : 0)));
    br->position += left < 4 ? left : 4;
    return word;
}

uint32_t avcdec_read_bits(AvcBitReader *br, int n) {
    if (n <= 0) return 0;
    if (n > 32) n = 32;
    refill(br);
    br->cache_bits = static_cast<int16_t>(br->cache_bits - n);
    // Fewer bits left than padding means that padding was consumed. With 34 bits cached, 32 of
    // them padding, a 3-bit read leaves 31 and so went one bit past the end.
    if (br->cache_bits < br->pad_bits) {
        br->end_reached = 1;
        br->pad_bits = br->cache_bits;
    }
    uint64_t v = br->cache >> br->cache_bits;
    br->cache &= br->cache_bits ? (~uint64_t{0} >> (64 - br->cache_bits)) : 0;
    // A full 32-bit read needs its own mask, because shifting a 32-bit value by 32 is undefined.
    return static_cast<uint32_t>(v & (n == 32 ? 0xffffffffu : ((1u << n) - 1)));
}

uint32_t avcdec_peek_bits(AvcBitReader *br, int n) {
    if (n <= 0) return 0;
    if (n > 32) n = 32;
    refill(br);
    uint64_t v = br->cache >> (br->cache_bits - n);
    return static_cast<uint32_t>(v & (n == 32 ? 0xffffffffu : ((1u << n) - 1)));
}

uint32_t avcdec_read_ue(AvcBitReader *br) {
    // Bit 3 forced on: one search counts at most 28 zeros, so a run of zeros past the end of a
    // unit gives 2^28 - 1 rather than an unbounded read.
    uint32_t window = avcdec_peek_bits(br, 32) | 8;
    int zeros = __builtin_clz(window);
    // Consumes the zeros and the one after them. For 00101 that is three bits, and the remaining
    // 01 gives 3 + 1 = 4.
    avcdec_read_bits(br, zeros + 1);
    if (zeros == 0) return 0;
    return (1u << zeros) - 1 + avcdec_read_bits(br, zeros);
}

int32_t avcdec_read_se(AvcBitReader *br) {
    uint32_t k = avcdec_read_ue(br);
    // Maps 1, 2, 3, 4 to 1, -1, 2, -2.
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
}

uint32_t avcdec_read_te(AvcBitReader *br, int range) {
    // With only two choices the code is a single inverted bit: 1 means index 0.
    if (range < 2) return avcdec_read_bits(br, 1) ^ 1u;
    return avcdec_read_ue(br);
}

// table must hold 48 entries.
int32_t avcdec_read_me(AvcBitReader *br, const int16_t *table) {
    uint32_t k = avcdec_read_ue(br);
    // coded_block_pattern has 48 codes; anything beyond is not a valid code.
    if (k > 47) return -1;
    return table[k];
}

int avcdec_read_leading_zeros(AvcBitReader *br) {
    uint32_t window = avcdec_peek_bits(br, 32) | 8;
    int zeros = __builtin_clz(window);
    avcdec_read_bits(br, zeros + 1);
    return zeros;
}

// Counts only data already fetched: the cache without its padding plus the rest of the current
// half. Until the input has ended, more may follow.
int32_t avcdec_bits_left(const AvcBitReader *br) {
    int32_t bytes = br->half_end > br->position ? br->half_end - br->position : 0;
    return br->cache_bits - br->pad_bits + 8 * bytes;
}

int avcdec_bits_aligned(const AvcBitReader *br) {
    // The cache grows by 32 bits at a time, so its count modulo 8 follows the position within the
    // current byte.
    return br->cache_bits % 8 == 0;
}

void avcdec_skip_rest(AvcBitReader *br) {
    // The unconditional first bit means that a reader already on a byte boundary skips a whole
    // byte.
    avcdec_read_bits(br, 1);
    while (!avcdec_bits_aligned(br)) avcdec_read_bits(br, 1);
}

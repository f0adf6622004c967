#pragma once
// Bit reader of the H.264 decoder: pulls one NAL unit through the host's input callback in chunks
// of at most 512 bytes into two halves of a 1024-byte buffer, removing emulation-prevention bytes
// in place as they arrive. Reading past the end of the NAL unit yields zero bits.

#include <cstdint>

// (destination, wanted length, *at_end) -> bytes delivered.
using AvcInputCallback = int32_t (*)(uint8_t *dst, int32_t wanted, int *at_end);

constexpr int32_t avc_bits_buffer_size = 1024;
constexpr int32_t avc_bits_half = 512;

struct AvcBitReader {
    uint8_t *buffer;
    int32_t buffer_size;
    int32_t valid_bytes;  // bytes of data in the half being read
    // Bits not yet consumed, kept in the low cache_bits bits. Wider than a word so that a peek of
    // up to 32 bits never has to give back a fetched word.
    uint64_t cache;
    int32_t position;  // byte index of the next word; buffer_size means empty
    int16_t cache_bits;
    int16_t end_reached;
    int16_t half_toggle;
    int16_t zero_run;  // zero bytes (0..2) that ended the previous chunk
    int32_t bytes_delivered;
    int16_t input_ended;
    int16_t escape_position;
    int16_t reuse_flag;
    int32_t half_end;  // end of the valid bytes of the half being read
    int16_t pad_bits;  // trailing bits of the cache that lie past the end of the unit
    int16_t word_pad;  // of the last word supplied
    AvcInputCallback input;
};

void avcdec_bits_init(AvcBitReader *br, int32_t ignored_size, uint8_t *buffer);
void avcdec_bits_reset(AvcBitReader *br);
uint32_t avcdec_bits_next_word(AvcBitReader *br);
uint32_t avcdec_read_bits(AvcBitReader *br, int n);
uint32_t avcdec_peek_bits(AvcBitReader *br, int n);
uint32_t avcdec_read_ue(AvcBitReader *br);
int32_t avcdec_read_se(AvcBitReader *br);
uint32_t avcdec_read_te(AvcBitReader *br, int range);
int32_t avcdec_read_me(AvcBitReader *br, const int16_t *table);
int avcdec_read_leading_zeros(AvcBitReader *br);
int32_t avcdec_bits_left(const AvcBitReader *br);
int avcdec_bits_aligned(const AvcBitReader *br);
// Reads one bit, then single bits until byte-aligned: what "skip the rest" of a unit means.
void avcdec_skip_rest(AvcBitReader *br);
// Removes every 0x03 that follows two zero bytes, carrying the zero count in *zero_run across
// calls. Returns the new length.
int32_t avcdec_remove_emulation(uint8_t *data, int32_t length, int16_t *zero_run);

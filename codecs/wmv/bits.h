#pragma once
// The WMV decoder's bit reader (most significant bit first, refilled 16 bits at a time, pulling
// further input through the programming interface) and its VLC decode tables.

#include <cstdint>

struct wmvdec_api_record;

struct wmvdec_bit_reader {
    uint32_t cache = 0;       // next bits, the first in bit 31; bits below the valid ones are 0
    int32_t bits_left = -16;  // valid bits in the cache minus 16
    const uint8_t *read_ptr = nullptr;
    const uint8_t *end_ptr = nullptr;  // one past the last byte of the current buffer
    int32_t error = 0;                 // 2 once a bit beyond the end of the input was consumed
    int32_t more_input = 0;            // the current unit continues in a further buffer
    wmvdec_api_record *source = nullptr;
};

void wmvdec_bits_reader_init(wmvdec_bit_reader *reader, wmvdec_api_record *source);
void wmvdec_bits_init(wmvdec_bit_reader *reader, const uint8_t *buffer, int32_t length, int32_t more_input);
void wmvdec_bits_flush(wmvdec_bit_reader *reader, int n);     // 0 <= n <= 16
uint32_t wmvdec_bits_read(wmvdec_bit_reader *reader, int n);  // 0 <= n <= 32
// The stuffing bits up to the next byte boundary (a whole byte on a boundary) and the n bits after
// them, right-aligned, without consuming; n + stuffing <= 32.
uint32_t wmvdec_bits_peek(wmvdec_bit_reader *reader, int n);
uint32_t wmvdec_bits_to_byte_align(wmvdec_bit_reader *reader, int *count);
// The three-way code "0" -> 0, "10" -> 1, "11" -> 2.
int wmvdec_bits_decode012(wmvdec_bit_reader *reader);

// A decode table: 2^width first-level entries indexed by the next width bits, then branch pairs.
// A leaf holds (symbol << 4) | length; a branch (pair index - 32768); a leaf below a branch the
// bare symbol; a first-level 0 decodes as symbol 0 of length 0.
struct wmvdec_vlc_table {
    int16_t *table = nullptr;  // owned
    const void *source = nullptr;
    int width = 0;
};

// Builds the table of a packed code list (word 0 = count, then (length << 26) | code). 5 when
// the allocation fails, else 0; a malformed list stops the build where it is and still gives 0.
int wmvdec_new_vlc_table(wmvdec_vlc_table *descriptor, const void *source, const uint32_t *codes, int width);
// 0, or 1 when the list was rejected (the entries made so far stay).
int wmvdec_build_vlc_table(int16_t *table, const uint32_t *codes, int width);
void wmvdec_free_vlc_table(wmvdec_vlc_table *descriptor);
int wmvdec_vlc_decode(wmvdec_bit_reader *reader, const int16_t *table, int width);
inline int wmvdec_vlc_decode(wmvdec_bit_reader *reader, const wmvdec_vlc_table &vlc) {
    return wmvdec_vlc_decode(reader, vlc.table, vlc.width);
}

#pragma once
// Bit buffers of the BSAC decoder: the frame buffer that takes an access unit and the read stream
// with its bits-read counter that the frame parser uses.
// Bits are stored most significant first.

#include <cstdint>
#include <vector>

struct bsac_bitbuf {
    std::vector<uint8_t> data;  // (size + 7) / 8 bytes
    int32_t used = 0;           // valid bits from the start
    int32_t size = 0;           // capacity in bits
};

struct bsac_bitstream {
    const bsac_bitbuf *buffer = nullptr;
    int32_t position = 0;
    int32_t byte_count = 0;  // (used + 7) / 8 when opened
};

void bsac_bitbuf_create(bsac_bitbuf *buffer, int32_t size_bits);
inline int32_t bsac_bitbuf_free_bits(const bsac_bitbuf &buffer) {
    return buffer.size - buffer.used;
}
// Copies `bytes` bytes to the start and marks `bits` of them used; false when they do not fit.
bool bsac_bitbuf_fill(bsac_bitbuf *buffer, const uint8_t *bytes, int32_t count, int32_t bits);

void bsac_bitstream_open(bsac_bitstream *stream, const bsac_bitbuf *buffer);
// n = 1..8 bits inside one byte: n on success, 0 when the buffer holds fewer.
int bsac_bitstream_read(bsac_bitstream *stream, uint32_t *value, int n);
// n bits (up to 32) into *word; 1 when the buffer ran out (the missing bits read as 0).
int bsac_bitstream_get_bits(bsac_bitstream *stream, uint32_t *word, int n);
// Appends n bits of the stream to `target`; non-zero when the source ran out or the target is full.
int bsac_bitstream_append(bsac_bitstream *stream, bsac_bitbuf *target, int32_t n);

// The frame reader: one stream and the number of bits asked of it.
struct bsac_frame_reader {
    bsac_bitstream *stream = nullptr;
    int32_t bits_read = 0;
};
void bsac_frame_start(bsac_frame_reader *reader, bsac_bitstream *stream);
uint32_t bsac_frame_get_bits(bsac_frame_reader *reader, int n);
inline int32_t bsac_frame_bits_read(const bsac_frame_reader &reader) {
    return reader.bits_read;
}
inline int32_t bsac_frame_stream_bytes(const bsac_frame_reader &reader) {
    return reader.stream ? reader.stream->byte_count : 0;
}

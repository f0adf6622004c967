// BSAC bit buffers and streams.

#include "codecs/aac/bsac_bitbuf.h"

#include <algorithm>
#include <cstring>

// Holds bits in a byte vector and reads them back through a stream that borrows the buffer, so the
// buffer must outlive it. Larger reads are cut into pieces that each stay within one byte. The
// frame reader adds a count of requested bits on top.
void bsac_bitbuf_create(bsac_bitbuf *buffer, int32_t size_bits) {
    buffer->size = std::max<int32_t>(size_bits, 0);
    buffer->data.assign(static_cast<size_t>((buffer->size + 7) / 8), 0);
    buffer->used = 0;
}

bool bsac_bitbuf_fill(bsac_bitbuf *buffer, const uint8_t *bytes, int32_t count, int32_t bits) {
    if (count < 0 || bits < 0 || bits > buffer->size || static_cast<size_t>(count) > buffer->data.size() ||
        bits > int64_t{count} * 8) {
        return false;
    }
    // Bytes beyond count keep their old contents; only `used` tells what is valid.
    if (count > 0) std::memcpy(buffer->data.data(), bytes, static_cast<size_t>(count));
    buffer->used = bits;
    return true;
}

void bsac_bitstream_open(bsac_bitstream *stream, const bsac_bitbuf *buffer) {
    stream->buffer = buffer;
    stream->position = 0;
    stream->byte_count = (buffer->used + 7) / 8;
}

// Fails without moving the stream. At position 10, 3 bits skip 2 and shift the byte right by 3.
int bsac_bitstream_read(bsac_bitstream *stream, uint32_t *value, int n) {
    if (n < 1 || n > 8) return 0;
    const int32_t p = stream->position;
    if (stream->buffer->used < p + n) return 0;
    const int skip = p % 8;
    if (skip + n > 8) return 0;
    const uint8_t byte = stream->buffer->data[static_cast<size_t>(p / 8)];
    *value = (static_cast<uint32_t>(byte) >> (8 - skip - n)) & ((1u << n) - 1);
    stream->position = p + n;
    return n;
}

// Returns 0 on success, the reverse of bsac_bitstream_read. A piece that does not fit fails whole:
// 16 bits asked of a 12-bit buffer starting with 0xAB give 0xAB00 and leave the position at 8.
int bsac_bitstream_get_bits(bsac_bitstream *stream, uint32_t *word, int n) {
    *word = 0;
    if (n <= 0) return 0;
    n = std::min(n, 32);
    uint64_t result = 0;
    int remaining = n;
    while (remaining > 0) {
        const int piece = std::min(remaining, 8 - stream->position % 8);
        uint32_t bits = 0;
        if (bsac_bitstream_read(stream, &bits, piece) != piece) {
            *word = static_cast<uint32_t>(result << remaining);
            return 1;
        }
        result = (result << piece) | bits;
        remaining -= piece;
    }
    *word = static_cast<uint32_t>(result);
    return 0;
}

int bsac_bitstream_append(bsac_bitstream *stream, bsac_bitbuf *target, int32_t n) {
    if (n <= 0) return 0;
    // Checked before anything is copied, so a full target stays unchanged; a source that runs out
    // midway leaves the earlier pieces appended.
    if (n > bsac_bitbuf_free_bits(*target)) return 1;
    while (n > 0) {
        const int32_t u = target->used;
        const int piece = std::min<int32_t>(n, 8 - u % 8);
        uint32_t bits = 0;
        if (bsac_bitstream_get_bits(stream, &bits, piece) != 0) return 1;
        uint8_t &byte = target->data[static_cast<size_t>(u / 8)];
        // Bits are ORed in below, so leftovers in a newly entered byte must be cleared first.
        if (u % 8 == 0) byte = 0;
        byte = static_cast<uint8_t>(byte | (bits << (8 - u % 8 - piece)));
        target->used = u + piece;
        n -= piece;
    }
    return 0;
}

void bsac_frame_start(bsac_frame_reader *reader, bsac_bitstream *stream) {
    reader->stream = stream;
    reader->bits_read = 0;
}

uint32_t bsac_frame_get_bits(bsac_frame_reader *reader, int n) {
    if (n <= 0 || !reader->stream) return 0;
    // Counts the request even when the stream runs out, so the count can exceed the bits the
    // stream really had.
    reader->bits_read += n;
    uint32_t word = 0;
    bsac_bitstream_get_bits(reader->stream, &word, n);
    return word;
}

// Bit reader and VLC tables of the WMV decoder.

#include "codecs/wmv/bits.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "codecs/wmv/api.h"

namespace {
// Loads the next bytes until 16 bits are valid, pulling further buffers of the unit; at the end
// of the input the missing bits read as 0 and consuming them marks the error.
void refill(wmvdec_bit_reader *r) {
    while (r->bits_left < 0) {
        std::ptrdiff_t available = r->end_ptr - r->read_ptr;
        if (available >= 2) {
            // The new word goes right below the valid bits: with 10 of them bits_left is -6, and a
            // shift by 6 puts the word into bits 21 to 6.
            uint32_t v = (uint32_t(r->read_ptr[0]) << 8) | r->read_ptr[1];
            r->cache |= v << (-r->bits_left);
            r->read_ptr += 2;
            r->bits_left += 16;
        } else if (available == 1) {
            r->cache |= uint32_t(r->read_ptr[0]) << (8 - r->bits_left);
            r->read_ptr += 1;
            r->bits_left += 8;
        } else if (r->more_input == 1 && r->bits_left >= -16) {
            // The callback refills the same staging buffer, which works here because the old bytes
            // have been read to their end. On failure no output is written, so buffer stays null
            // and the input is taken as ended.
            const uint8_t *buffer = nullptr;
            int32_t length = 0;
            int32_t more = 0;
            wmvdec_api_read_input(r->source, &buffer, &length, &more);
            r->more_input = more;
            if (!buffer || length <= 0) {
                r->more_input = 0;
                continue;
            }
            r->read_ptr = buffer;
            r->end_ptr = buffer + length;
        } else {
            // Down to -16 the cache still covered what was consumed; below that a missing bit was
            // used. The 127 keeps the next flushes from coming back here, and the error stays set
            // until the reader is initialised again.
            if (r->bits_left < -16) {
                r->error = 2;
                r->bits_left = 127;
            }
            return;
        }
    }
}
}  // namespace

void wmvdec_bits_reader_init(wmvdec_bit_reader *reader, wmvdec_api_record *source) {
    *reader = wmvdec_bit_reader{};
    reader->bits_left = 0;
    reader->source = source;
}

void wmvdec_bits_init(wmvdec_bit_reader *r, const uint8_t *buffer, int32_t length, int32_t more_input) {
    r->cache = 0;
    r->bits_left = -16;
    r->error = 0;
    if (!buffer || length < 0) length = 0;
    r->read_ptr = buffer;
    r->end_ptr = buffer ? buffer + length : buffer;
    // Four bytes fill the cache and give bits_left = -16 + 32 = 16, that is 32 valid bits.
    int loaded = length < 4 ? length : 4;
    for (int i = 0; i < loaded; ++i) r->cache |= uint32_t(buffer[i]) << (24 - 8 * i);
    r->bits_left += 8 * loaded;
    if (buffer) r->read_ptr = buffer + loaded;
    r->more_input = more_input;
    // A first buffer shorter than two bytes of a longer unit still starts with 16 valid bits.
    if (r->bits_left < 0 && more_input == 1) refill(r);
}

void wmvdec_bits_flush(wmvdec_bit_reader *r, int n) {
    r->cache = n >= 32 ? 0 : r->cache << n;
    r->bits_left -= n;
    if (r->bits_left < 0) refill(r);
}

uint32_t wmvdec_bits_read(wmvdec_bit_reader *r, int n) {
    if (n <= 0) return 0;
    // A refill provides for 16 bits, no more, so 20 bits are read as 16 and then 4.
    if (n > 16) {
        uint32_t high = wmvdec_bits_read(r, 16);
        return (high << (n - 16)) | wmvdec_bits_read(r, n - 16);
    }
    uint32_t value = r->cache >> (32 - n);
    wmvdec_bits_flush(r, n);
    return value;
}

int wmvdec_bits_decode012(wmvdec_bit_reader *r) {
    if (wmvdec_bits_read(r, 1) == 0) return 0;
    return wmvdec_bits_read(r, 1) ? 2 : 1;
}

uint32_t wmvdec_bits_to_byte_align(wmvdec_bit_reader *r, int *count) {
    // Input enters in whole bytes, so the valid count modulo 8 is the distance to the boundary:
    // after 3 of 32 bits, bits_left is 13 and 13 & 7 = 5.
    int s = r->bits_left & 7;
    if (s == 0) s = 8;
    if (count) *count = s;
    return r->cache >> (32 - s);
}

uint32_t wmvdec_bits_peek(wmvdec_bit_reader *r, int n) {
    int s = r->bits_left & 7;
    if (s == 0) s = 8;
    int c = n + s;
    if (c > 32) c = 32;
    int valid = r->bits_left + 16;
    if (valid < 0) valid = 0;
    // Another buffer may overwrite the staging bytes, so it is pulled when the current ones are
    // all in the cache. The pointers move, but the cache and bits_left stay as they were, so
    // nothing is consumed.
    if (c > valid && r->read_ptr == r->end_ptr && r->more_input == 1) {
        const uint8_t *buffer = nullptr;
        int32_t length = 0;
        int32_t more = 0;
        wmvdec_api_read_input(r->source, &buffer, &length, &more);
        r->more_input = more;
        if (buffer && length > 0) {
            r->read_ptr = buffer;
            r->end_ptr = buffer + length;
        }
    }
    uint64_t window = uint64_t(r->cache) << 32;
    if (valid < 32) window &= ~uint64_t(0) << (64 - valid);
    int filled = valid;
    // Bytes are appended to a copy of the cached bits; up to 56 filled bits another whole byte
    // fits.
    for (const uint8_t *p = r->read_ptr; p < r->end_ptr && filled <= 56; ++p, filled += 8)
        window |= uint64_t(*p) << (56 - filled);
    return uint32_t(window >> (64 - c));
}

int wmvdec_build_vlc_table(int16_t *table, const uint32_t *codes, int width) {
    uint32_t count = codes[0] & 0x3FFFFFF;
    if (width > 15 || width < 1) return 1;
    size_t total = (size_t(1) << width) + 2 * size_t(count);
    std::memset(table, 0, total * sizeof(int16_t));
    size_t next_pair = size_t(1) << width;
    for (uint32_t j = 0; j < count; ++j) {
        uint32_t word = codes[1 + j];
        int length = int(word >> 26);
        uint32_t value = word & 0x3FFFFFF;
        if (length > 26 || length < 1 || value >= (uint32_t(1) << length)) return 1;
        if (length <= width) {
            // The entry is an int16_t and must stay positive: (2047 << 4) | 15 is 32767, the
            // largest value that fits.
            if (j > 2047) return 1;
            // A short code owns all indexes that begin with it: with width 9, the 3-bit code 5
            // fills 320 to 383.
            uint32_t first = value << (width - length), last = (value + 1) << (width - length);
            for (uint32_t e = first; e < last; ++e) {
                if (table[e] != 0) return 1;
                table[e] = int16_t((j << 4) | uint32_t(length));
            }
            continue;
        }
        size_t index = value >> (length - width);
        for (int bit = length - width - 1; bit >= 0; --bit) {
            int16_t e = table[index];
            // A positive entry is a shorter code that is a prefix of this one.
            if (e > 0) return 1;
            if (e == 0) {
                if (next_pair + 2 > total) return 1;
                // Negative entries mark branches: a pair at 512 is stored as -32256, and adding
                // 32768 gives 512 back.
                e = int16_t(int32_t(next_pair) - 32768);
                table[index] = e;
                next_pair += 2;
            }
            index = size_t(int32_t(e) + 32768) + ((value >> bit) & 1);
        }
        if (table[index] != 0 || j > 32767) return 1;
        table[index] = int16_t(j);
    }
    return 0;
}

int wmvdec_new_vlc_table(wmvdec_vlc_table *d, const void *source, const uint32_t *codes, int width) {
    // The former table is released first, so the descriptor must hold null or a table of its own.
    wmvdec_free_vlc_table(d);
    d->source = source;
    d->width = width;
    uint32_t count = codes[0] & 0x3FFFFFF;
    // The clamp limits the allocation for a width above 15, which the build then rejects before it
    // writes to the table.
    size_t entries = (size_t(1) << (width > 15 ? 15 : width)) + 2 * size_t(count);
    d->table = static_cast<int16_t *>(std::calloc(entries, sizeof(int16_t)));
    if (!d->table) return 5;
    wmvdec_build_vlc_table(d->table, codes, width);
    return 0;
}

void wmvdec_free_vlc_table(wmvdec_vlc_table *d) {
    std::free(d->table);
    d->table = nullptr;
}

int wmvdec_vlc_decode(wmvdec_bit_reader *r, const int16_t *table, int width) {
    int e = table[r->cache >> (32 - width)];
    if (e >= 0) {
        // The lookup used width bits but the code may be shorter, so just its own length is
        // consumed.
        wmvdec_bits_flush(r, e & 15);
        return e >> 4;
    }
    wmvdec_bits_flush(r, width);
    // Every code is at most 26 bits, so a walk longer than that means a table built from a
    // broken list: stop rather than loop.
    for (int depth = 0; e < 0 && depth < 32; ++depth) {
        int b = int(r->cache >> 31);
        wmvdec_bits_flush(r, 1);
        e = table[e + 32768 + b];
    }
    return e < 0 ? 0 : e;
}

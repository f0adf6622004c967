#pragma once
// Bit reader of the AAC core and its header readers: most significant bit first, over one frame's
// bytes. Every request counts in `counter`; a request past the end returns all ones, moves nothing
// and sets `end_of_data`, unless the reader's `more` first brings further bytes.

#include <cstdint>

struct aac_bits {
    const uint8_t *data = nullptr;
    int64_t length_bits = 0;
    int64_t position = 0;
    int32_t counter = 0;
    int32_t end_of_data = 0;
    // Asked when a read passes the bytes at hand: true once it has put more bytes after the
    // unread ones (moving them, and `position` with them, by whole bytes). Null: none come.
    bool (*more)(aac_bits *bits, void *context) = nullptr;
    void *more_context = nullptr;
};

inline void aac_bits_init(aac_bits *bits, const uint8_t *data, int64_t length) {
    bits->data = data;
    bits->length_bits = data && length > 0 ? length * 8 : 0;
    bits->position = 0;
    bits->end_of_data = 0;
}

// The next 32 bits, zeros past the end.
inline uint32_t aac_peek32(const aac_bits *bits) {
    const int64_t byte = bits->position >> 3;
    const int64_t bytes = bits->length_bits >> 3;
    uint64_t window = 0;
    for (int i = 0; i < 5; ++i) {
        window <<= 8;
        if (byte + i < bytes) window |= bits->data[byte + i];
    }
    return static_cast<uint32_t>(window >> (8 - (bits->position & 7)));
}

inline int64_t aac_bits_left(const aac_bits *bits) {
    return bits->length_bits - bits->position;
}

// Whether n bits are at hand, after asking for more input when they are not.
inline bool aac_bits_have(aac_bits *bits, int64_t n) {
    while (n > aac_bits_left(bits)) {
        if (!bits->more || !bits->more(bits, bits->more_context)) return false;
    }
    return true;
}

// Takes n (0..32) bits already looked at; past the end sets end_of_data instead.
inline bool aac_skip_bits(aac_bits *bits, int n) {
    bits->counter += n;
    if (!aac_bits_have(bits, n)) {
        bits->end_of_data = 1;
        return false;
    }
    bits->position += n;
    return true;
}

inline uint32_t aac_get_bits(aac_bits *bits, int n) {
    if (n <= 0) return 0;
    if (!aac_bits_have(bits, n)) {
        bits->counter += n;
        bits->end_of_data = 1;
        return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    }
    const uint32_t value = n >= 32 ? aac_peek32(bits) : aac_peek32(bits) >> (32 - n);
    bits->counter += n;
    bits->position += n;
    return value;
}

inline int aac_byte_align(aac_bits *bits) {
    const int d = static_cast<int>((8 - (bits->position & 7)) & 7);
    aac_skip_bits(bits, d);
    return d;
}

#pragma once
// The decoder's bit reader, most significant bit first. It keeps a bit position rather than a
// byte cache, but reports the same end test and byte position as a reader that fetches whole
// bytes four ahead. Bytes more than 8 past the data read as zero, so corrupt data inside a
// macroblock can never carry it outside the caller's buffer.

#include <cstdint>

struct M4vBitReader {
    const uint8_t *data = nullptr;
    int64_t length = 0;  // bytes of data proper
    int64_t pos = 0;     // bits consumed

    // Bytes past the data that callers guarantee to be readable.
    static constexpr int64_t spare = 8;

    void start(const uint8_t *bytes, int64_t size) {
        data = bytes;
        length = size < 0 ? 0 : size;
        pos = 0;
    }
    void restart_at_byte(int64_t byte) { pos = byte * 8; }

    uint8_t byte_at(int64_t i) const { return (i >= 0 && i < length + spare) ? data[i] : 0; }

    // The next n bits (0..32) without consuming them.
    uint32_t show(int n) const {
        if (n == 0) return 0;
        int64_t byte = pos >> 3;
        uint64_t window = 0;
        if (byte >= 0 && byte + 8 <= length + spare) {
            for (int i = 0; i < 8; ++i) window = (window << 8) | data[byte + i];
        } else {
            for (int i = 0; i < 8; ++i) window = (window << 8) | byte_at(byte + i);
        }
        window <<= (pos & 7);
        return static_cast<uint32_t>(window >> (64 - n));
    }
    void skip(int n) { pos += n; }
    uint32_t get(int n) {
        uint32_t value = show(n);
        pos += n;
        return value;
    }
    uint32_t get1() { return get(1); }
    // Bits up to the next byte boundary, 1..8 (8 when already aligned).
    int to_boundary() const { return 8 - static_cast<int>(pos & 7); }
    void align() { pos = (pos + 7) & ~int64_t{7}; }
    // A byte-fetching reader's next pointer sits four bytes past the current byte; it ends at
    // data + length + 6.
    bool at_end() const { return (pos >> 3) + 4 >= length + 6; }
    // The first byte not yet fully read.
    int64_t byte_position() const { return (pos + 7) >> 3; }
};

#pragma once
// A buffer between two guard zones: the zones hold a pattern and, under AddressSanitizer, are
// poisoned, so a stray access is reported where it happens and a stray write is found after.
// The payload ends on an 8-byte boundary, so that even one byte read past it is caught.

#include <cstddef>
#include <cstdint>
#include <cstring>

class GuardedBuffer {
  public:
    explicit GuardedBuffer(size_t size, size_t guard = 4096);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    uint8_t *data() const { return payload_; }
    size_t size() const { return size_; }
    // True when neither guard zone changed.
    bool guardsIntact() const;

  private:
    void poison(bool on) const;

    uint8_t *base_;
    uint8_t *payload_;
    size_t size_, guard_, total_;
};

// The `index`-th 32-bit pixel of a buffer of such pixels, read without alignment.
inline uint32_t word_at(const uint8_t *pixels, size_t index) {
    uint32_t word;
    std::memcpy(&word, pixels + 4 * index, 4);
    return word;
}

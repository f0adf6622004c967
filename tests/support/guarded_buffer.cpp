/*
 * Lays out one allocation as guard, padding, payload and guard. The padding holds the pattern and
 * is poisoned like the front guard, so guardsIntact() checks it too.
 */
#include "tests/support/guarded_buffer.h"

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {
constexpr uint8_t guard_pattern = 0xA5;
}

GuardedBuffer::GuardedBuffer(size_t size, size_t guard) : size_(size), guard_(guard) {
    // With size 13 the pad is 3, so behind a 4096-byte guard the payload runs from 4099 to 4112, a
    // multiple of 8. This holds only while the guard is itself a multiple of 8.
    size_t pad = (8 - size % 8) % 8;
    total_ = guard + pad + size + guard;
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up to 64.
    base_ = static_cast<uint8_t *>(std::aligned_alloc(64, (total_ + 63) / 64 * 64));
    payload_ = base_ + guard + pad;
    std::memset(base_, guard_pattern, total_);
    std::memset(payload_, 0, size);
    poison(true);
}

GuardedBuffer::~GuardedBuffer() {
    poison(false);
    std::free(base_);
}

void GuardedBuffer::poison(bool on) const {
#if defined(__SANITIZE_ADDRESS__)
    size_t before = static_cast<size_t>(payload_ - base_);
    size_t after = total_ - before - size_;
    if (on) {
        __asan_poison_memory_region(base_, before);
        __asan_poison_memory_region(payload_ + size_, after);
    } else {
        __asan_unpoison_memory_region(base_, total_);
    }
#else
    (void)on;
#endif
}

bool GuardedBuffer::guardsIntact() const {
    // The check reads the zones itself, so the poison has to come off first and go back on
    // afterwards.
    poison(false);
    bool intact = true;
    for (uint8_t *p = base_; p < payload_; p++) intact = intact && *p == guard_pattern;
    for (uint8_t *p = payload_ + size_; p < base_ + total_; p++) intact = intact && *p == guard_pattern;
    poison(true);
    return intact;
}

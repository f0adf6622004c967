/*
 * Clears, fills, copies and unpacks the small sample and coefficient blocks of video decoders. The
 * counted routines filter out non-positive counts before the conversion to size_t, which would
 * make a negative count enormous. The fixed-size ones do no checks and rely on the caller for
 * full-sized buffers. None of them keeps state.
 */
#include "codecs/common/block_helpers.h"

#include <cstring>

// The device builds merge unaligned sources from whole aligned words, which reads up to three bytes
// around each row; here every copy goes through memcpy on the exact bytes, which gives the same
// results and never touches memory outside the block.

namespace {

// Clearing the low two bits rounds down: 7 becomes 4, and 3 becomes 0, so that nothing is written.
int32_t whole_words(int32_t n) {
    return n <= 0 ? 0 : n & ~3;
}

}  // namespace

void blk_zero128(void *dst) {
    std::memset(dst, 0, 128);
}

void blk_zero256(void *dst) {
    std::memset(dst, 0, 256);
}

void blk_zero_words(void *dst, int32_t n) {
    int32_t bytes = whole_words(n);
    if (bytes > 0) std::memset(dst, 0, static_cast<size_t>(bytes));
}

void blk_zero_bytes(void *dst, int32_t n) {
    if (n > 0) std::memset(dst, 0, static_cast<size_t>(n));
}

void blk_memset(void *dst, int value, int32_t n) {
    int32_t bytes = whole_words(n);
    if (bytes > 0) std::memset(dst, value & 0xff, static_cast<size_t>(bytes));
}

void blk_copy_words(void *dst, const void *src, int32_t n) {
    int32_t bytes = whole_words(n);
    if (bytes > 0) std::memcpy(dst, src, static_cast<size_t>(bytes));
}

void blk_memcpy(void *dst, const void *src, int32_t n) {
    if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n));
}

void blk_copy16(void *dst, const void *src) {
    std::memcpy(dst, src, 16);
}

void blk_copy16_unaligned(void *dst, const void *src) {
    std::memcpy(dst, src, 16);
}

void blk_copy8(void *dst, const void *src) {
    std::memcpy(dst, src, 8);
}

// Strides are in bytes and signed, and rows are copied top to bottom as the pointers advance.
// Within a row the source and destination must not overlap, since memcpy does the copying.
void blk_copy16x8(uint8_t *dst, const uint8_t *src, int dst_stride, int src_stride) {
    for (int r = 0; r < 8; r++, dst += dst_stride, src += src_stride) std::memcpy(dst, src, 16);
}

void blk_copy8x8_2stride(uint8_t *dst, const uint8_t *src, int dst_stride, int src_stride) {
    for (int r = 0; r < 8; r++, dst += dst_stride, src += src_stride) std::memcpy(dst, src, 8);
}

void blk_copy8x8(uint8_t *dst, const uint8_t *src, int stride) {
    blk_copy8x8_2stride(dst, src, stride, stride);
}

void blk_copy8x4(uint8_t *dst, const uint8_t *src, int stride) {
    for (int r = 0; r < 4; r++, dst += stride, src += stride) std::memcpy(dst, src, 8);
}

// Row r takes its even columns from byte 8r and its odd ones from byte 64 + 8r, so row 1 joins
// bytes 8 to 15 with 72 to 79. The block cannot be unpacked onto itself: with a stride of 8,
// writing row 0 would overwrite the even columns of row 1.
int16_t *blk_unpack8x8_s16(int16_t *dst, const void *src, int dst_stride) {
    const auto *bytes = static_cast<const uint8_t *>(src);
    for (int r = 0; r < 8; r++, dst += dst_stride) {
        int16_t even[4], odd[4];
        // Going through local arrays lets src have any alignment.
        std::memcpy(even, bytes + 8 * r, sizeof even);
        std::memcpy(odd, bytes + 64 + 8 * r, sizeof odd);
        for (int i = 0; i < 4; i++) {
            dst[2 * i] = even[i];
            dst[2 * i + 1] = odd[i];
        }
    }
    // With a dst_stride of 8 this is 64 values past the start, where the next block would begin.
    return dst;
}

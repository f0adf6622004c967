#pragma once
// Small fill and copy routines for the block buffers of the video decoders (H.264, MPEG-4, WMV).
// Counts are signed byte counts; a count of zero or less does nothing. The word-granular routines
// (zero_words, memset, copy_words) work on the count rounded down to a multiple of 4 and leave the
// last 1 to 3 bytes untouched, which callers rely on. No routine reads or writes a byte outside the
// rows or counts it is given, whatever the source alignment.

#include <cstdint>

void blk_zero128(void *dst);
void blk_zero256(void *dst);
void blk_zero_words(void *dst, int32_t n);
void blk_zero_bytes(void *dst, int32_t n);
// value is a byte; it is replicated into every byte filled.
void blk_memset(void *dst, int value, int32_t n);
void blk_copy_words(void *dst, const void *src, int32_t n);
// Regions must not overlap.
void blk_memcpy(void *dst, const void *src, int32_t n);
void blk_copy16(void *dst, const void *src);
void blk_copy16_unaligned(void *dst, const void *src);
void blk_copy8(void *dst, const void *src);
// 8 rows of 16 bytes, each pointer advancing by its own stride.
void blk_copy16x8(uint8_t *dst, const uint8_t *src, int dst_stride, int src_stride);
// 8 rows of 8 bytes from a source at any alignment.
void blk_copy8x8_2stride(uint8_t *dst, const uint8_t *src, int dst_stride, int src_stride);
void blk_copy8x8(uint8_t *dst, const uint8_t *src, int stride);
void blk_copy8x4(uint8_t *dst, const uint8_t *src, int stride);
// Writes 8 rows of 8 values from a packed block whose first 64 bytes hold the even columns and
// whose last 64 bytes hold the odd columns (four 16-bit values per row in each half). Rows are
// dst_stride 16-bit values apart. Returns dst advanced past the last row, for callers that lay
// blocks down one after the other.
int16_t *blk_unpack8x8_s16(int16_t *dst, const void *src, int dst_stride);

/*
 * Converts planar pictures to 32-bit pixels through one shared picture walk and two
 * interchangeable row kernels. The walk pairs luma rows with their common chroma row and hands
 * each row to the portable or the SSE2 kernel; the vector kernel passes its leftover columns to
 * the portable one. The public entry tries SSE2 first and falls back when it reports false. Both
 * kernels must keep identical arithmetic, so a change to one has to be made in the other.
 */
#include "output/yuv2rgb.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct ChromaTerms {
    int32_t t0, t1, t2;
};

// The part of each colour sum that two neighbouring pixels share, with black level and rounding
// already in the bias. Neutral chroma (128, 128) leaves just the bias in all three terms.
inline ChromaTerms chroma_terms(uint8_t c1_sample, uint8_t c2_sample) {
    int32_t c1 = c1_sample - yuv_chroma_offset, c2 = c2_sample - yuv_chroma_offset;
    return {yuv_c2_to_byte0 * c2 + yuv_bias, yuv_c1_to_byte1 * c1 + yuv_c2_to_byte1 * c2 + yuv_bias,
            yuv_c1_to_byte2 * c1 + yuv_bias};
}

// Drops the 13 fraction bits, then clamps. With neutral chroma, luma 16 gives 152560 - 148464 =
// 4096, which shifts to 0; luma 235 gives 2092261, which shifts to 255.
inline uint32_t sat(int32_t x) {
    int32_t v = x >> 13;
    return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Byte 0 sits in the word's low bits, so the stored order relies on a little-endian machine;
// memcpy allows an unaligned dst.
inline void put_pixel(uint8_t *dst, uint8_t luma, const ChromaTerms &c) {
    int32_t y = yuv_luma_gain * luma;
    uint32_t word = sat(y + c.t0) | sat(y + c.t1) << 8 | sat(y + c.t2) << 16;
    std::memcpy(dst, &word, 4);
}

// One row of luma with the chroma row of its block row: pairs of columns, then a last odd one.
inline void convert_row(const uint8_t *luma, const uint8_t *c1, const uint8_t *c2, uint8_t *dst, int width) {
    int pairs = width / 2;
    for (int j = 0; j < pairs; j++) {
        ChromaTerms c = chroma_terms(c1[j], c2[j]);
        put_pixel(dst + 8 * j, luma[2 * j], c);
        put_pixel(dst + 8 * j + 4, luma[2 * j + 1], c);
    }
    if (width & 1) put_pixel(dst + 8 * pairs, luma[2 * pairs], chroma_terms(c1[pairs], c2[pairs]));
}

using RowConverter = void (*)(const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *, int);

#if defined(__SSE2__)
// Eight pixels (four chroma samples) a step with the same 32-bit fixed-point sums as put_pixel:
// every product fits 16 x 16 bits, so madd forms the chroma terms and mullo/mulhi the luma
// ones; the two packs clamp to 0..255 as sat() does (the shifted sums stay within 16 bits).
void convert_row_sse2(const uint8_t *luma, const uint8_t *c1, const uint8_t *c2, uint8_t *dst, int width) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i offset = _mm_set1_epi16(yuv_chroma_offset);
    // Each lane pairs with (c1, c2), c1 in the low half. Here the low half is 0, so c1 adds
    // nothing.
    const __m128i to_byte0 =
        _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(yuv_c2_to_byte0) << 16));
    // The low coefficient is negative; without the uint16_t cast its sign bits would overwrite the
    // high one.
    const __m128i to_byte1 = _mm_set1_epi32(static_cast<int32_t>(
        static_cast<uint32_t>(yuv_c2_to_byte1) << 16 | static_cast<uint16_t>(yuv_c1_to_byte1)));
    // Being positive, this coefficient leaves the high half 0, so c2 drops out; a negative one
    // would need the masking used above.
    const __m128i to_byte2 = _mm_set1_epi32(yuv_c1_to_byte2);
    const __m128i bias = _mm_set1_epi32(yuv_bias);
    const __m128i gain = _mm_set1_epi16(yuv_luma_gain);
    int x = 0;
    // A step reads exactly 8 luma and 4 chroma bytes, so it stays inside the row.
    for (; x + 8 <= width; x += 8) {
        int32_t c1_word, c2_word;
        std::memcpy(&c1_word, c1 + x / 2, 4);
        std::memcpy(&c2_word, c2 + x / 2, 4);
        // (c1, c2) pairs of 16-bit values, less the offset.
        __m128i c1s = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(c1_word), zero), offset);
        __m128i c2s = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(c2_word), zero), offset);
        __m128i pairs = _mm_unpacklo_epi16(c1s, c2s);
        __m128i t0 = _mm_add_epi32(_mm_madd_epi16(pairs, to_byte0), bias);
        __m128i t1 = _mm_add_epi32(_mm_madd_epi16(pairs, to_byte1), bias);
        __m128i t2 = _mm_add_epi32(_mm_madd_epi16(pairs, to_byte2), bias);

        __m128i y16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(luma + x)), zero);
        // A luma product reaches 255 x 9535 = 2431425, too big for 16 bits, so its low and high
        // halves are computed apart and interleaved into 32-bit sums.
        __m128i lo = _mm_mullo_epi16(y16, gain), hi = _mm_mulhi_epu16(y16, gain);
        __m128i y_first = _mm_unpacklo_epi16(lo, hi), y_second = _mm_unpackhi_epi16(lo, hi);

        // Each chroma term serves two neighbouring pixels.
        auto bytes = [&](__m128i t) {
            __m128i first = _mm_add_epi32(y_first, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 1, 0, 0)));
            __m128i second = _mm_add_epi32(y_second, _mm_shuffle_epi32(t, _MM_SHUFFLE(3, 3, 2, 2)));
            __m128i words = _mm_packs_epi32(_mm_srai_epi32(first, 13), _mm_srai_epi32(second, 13));
            return _mm_packus_epi16(words, words);
        };
        // Interleaving bytes 0 with 1 and 2 with zero, then those pairs as 16-bit units, yields
        // the byte order put_pixel writes.
        __m128i b01 = _mm_unpacklo_epi8(bytes(t0), bytes(t1));
        __m128i b2z = _mm_unpacklo_epi8(bytes(t2), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 4 * x), _mm_unpacklo_epi16(b01, b2z));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 4 * x + 16), _mm_unpackhi_epi16(b01, b2z));
    }
    // x is a multiple of 8, so x / 2 is the right chroma sample: width 21 leaves 5 pixels from
    // column 16, chroma 8.
    if (x < width) convert_row(luma + x, c1 + x / 2, c2 + x / 2, dst + 4 * x, width - x);
}
#endif

void convert_picture(RowConverter convert, const uint8_t *const planes[3], const int strides[3], uint8_t *dst,
                     int dst_stride, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const uint8_t *luma = planes[0], *c1 = planes[1], *c2 = planes[2];
    const ptrdiff_t luma_stride = strides[0], c1_stride = strides[1], c2_stride = strides[2];
    // dst_stride counts pixels, while the plane strides count bytes.
    const ptrdiff_t dst_row = static_cast<ptrdiff_t>(dst_stride) * 4;
    // Both rows of a pair share the chroma row; an odd last row converts alone.
    for (int row = 0; row < height; row += 2) {
        convert(luma, c1, c2, dst, width);
        if (row + 1 < height) convert(luma + luma_stride, c1, c2, dst + dst_row, width);
        // Leaves before the pointers would step past the last rows.
        if (row + 2 >= height) break;
        luma += 2 * luma_stride;
        c1 += c1_stride;
        c2 += c2_stride;
        dst += 2 * dst_row;
    }
}

// Asked once and remembered. A build with SSE2 enabled still checks the CPU it runs on.
bool cpu_has_sse2() {
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
    static const bool has = __builtin_cpu_supports("sse2");
    return has;
#else
    return false;
#endif
}

}  // namespace

int yuv420_to_rgb32_portable(const uint8_t *const planes[3], const int strides[3], uint8_t *dst,
                             int dst_stride, int width, int height) {
    convert_picture(convert_row, planes, strides, dst, dst_stride, width, height);
    return 0;
}

bool yuv420_to_rgb32_sse2(const uint8_t *const planes[3], const int strides[3], uint8_t *dst, int dst_stride,
                          int width, int height) {
#if defined(__SSE2__)
    // Must come before any output, since false tells the caller to convert the picture itself.
    if (!cpu_has_sse2()) return false;
    convert_picture(convert_row_sse2, planes, strides, dst, dst_stride, width, height);
    return true;
#else
    (void)planes, (void)strides, (void)dst, (void)dst_stride, (void)width, (void)height;
    return false;
#endif
}

int yuv420_to_rgb32(const uint8_t *const planes[3], const int strides[3], uint8_t *dst, int dst_stride,
                    int width, int height) {
    if (!yuv420_to_rgb32_sse2(planes, strides, dst, dst_stride, width, height))
        yuv420_to_rgb32_portable(planes, strides, dst, dst_stride, width, height);
    return 0;
}

#include "output/yuv2rgb.h"

#include <cstddef>
#include <cstring>

namespace {

struct ChromaTerms {
    int32_t t0, t1, t2;
};

inline ChromaTerms chroma_terms(uint8_t c1_sample, uint8_t c2_sample) {
    int32_t c1 = c1_sample - yuv_chroma_offset, c2 = c2_sample - yuv_chroma_offset;
    return {yuv_c2_to_byte0 * c2 + yuv_bias, yuv_c1_to_byte1 * c1 + yuv_c2_to_byte1 * c2 + yuv_bias,
            yuv_c1_to_byte2 * c1 + yuv_bias};
}

inline uint32_t sat(int32_t x) {
    int32_t v = x >> 13;
    return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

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

}  // namespace

int yuv420_to_rgb32(const uint8_t *const planes[3], const int strides[3], uint8_t *dst, int dst_stride,
                    int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    const uint8_t *luma = planes[0], *c1 = planes[1], *c2 = planes[2];
    const ptrdiff_t luma_stride = strides[0], c1_stride = strides[1], c2_stride = strides[2];
    const ptrdiff_t dst_row = static_cast<ptrdiff_t>(dst_stride) * 4;
    // Both rows of a pair share the chroma row; an odd last row converts alone.
    for (int row = 0; row < height; row += 2) {
        convert_row(luma, c1, c2, dst, width);
        if (row + 1 < height) convert_row(luma + luma_stride, c1, c2, dst + dst_row, width);
        if (row + 2 >= height) break;
        luma += 2 * luma_stride;
        c1 += c1_stride;
        c2 += c2_stride;
        dst += 2 * dst_row;
    }
    return 0;
}

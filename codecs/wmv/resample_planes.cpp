// Whole-picture resampling passes over the three planes.

#include "codecs/wmv/resample_planes.h"

#include <cstddef>

#include "codecs/wmv/context.h"
#include "codecs/wmv/pixel_kernels.h"

namespace {
// Applies the one-dimensional resampling filters to whole pictures, a plane at a time. The 2:1
// passes bundle each plane into a small argument record and walk its rows or columns from source
// to destination, while the 1:2 passes rewrite each line in place. All four passes are reached
// through function pointers in the decoder context, so these must be installed before a picture is
// resampled.
struct PlaneArgs {
    const uint8_t *src;
    uint8_t *dst;
    int length, lines, stride;
};

void down_rows(const PlaneArgs &p) {
    for (int r = 0; r < p.lines; ++r)
        wmvdec_resample_down_h(p.dst + ptrdiff_t(r) * p.stride, p.src + ptrdiff_t(r) * p.stride, 0, p.length);
}
// Here a line is a column: neighbouring lines start one byte apart, and the stride goes to the
// filter as the step between samples.
void down_columns(const PlaneArgs &p) {
    for (int c = 0; c < p.lines; ++c) wmvdec_resample_down_v(p.dst + c, p.src + c, 0, p.length, p.stride);
}
}  // namespace

void wmvdec_downsample_rows(const uint8_t *src_y, const uint8_t *src_u, const uint8_t *src_v, uint8_t *dst_y,
                            uint8_t *dst_u, uint8_t *dst_v, int luma_width, int luma_rows, int chroma_width,
                            int chroma_rows, int luma_stride, int chroma_stride) {
    down_rows({src_y, dst_y, luma_width, luma_rows, luma_stride});
    down_rows({src_u, dst_u, chroma_width, chroma_rows, chroma_stride});
    down_rows({src_v, dst_v, chroma_width, chroma_rows, chroma_stride});
}

void wmvdec_downsample_columns(const uint8_t *src_y, const uint8_t *src_u, const uint8_t *src_v,
                               uint8_t *dst_y, uint8_t *dst_u, uint8_t *dst_v, int luma_columns,
                               int luma_height, int chroma_columns, int chroma_height, int luma_stride,
                               int chroma_stride) {
    // The height comes first because it is the length of each line; the column count is the number
    // of lines.
    down_columns({src_y, dst_y, luma_height, luma_columns, luma_stride});
    down_columns({src_u, dst_u, chroma_height, chroma_columns, chroma_stride});
    down_columns({src_v, dst_v, chroma_height, chroma_columns, chroma_stride});
}

void wmvdec_upsample_rows(uint8_t *y, uint8_t *u, uint8_t *v, int row_step, int luma_width, int luma_height,
                          int chroma_width, int chroma_height, int luma_stride, int chroma_stride) {
    // A step of zero or less would keep the row loop from ever ending.
    if (row_step < 1) row_step = 1;
    auto plane = [&](uint8_t *p, int width, int height, int stride) {
        // With a step of 2 only the even rows are filtered, which are the ones holding
        // half-resolution samples before a vertical 1:2 pass.
        for (int r = 0; r < height; r += row_step) {
            uint8_t *line = p + ptrdiff_t(r) * stride;
            wmvdec_resample_up_h(line, line, 0, width);
        }
    };
    plane(y, luma_width, luma_height, luma_stride);
    plane(u, chroma_width, chroma_height, chroma_stride);
    plane(v, chroma_width, chroma_height, chroma_stride);
}

void wmvdec_upsample_columns(uint8_t *y, uint8_t *u, uint8_t *v, int luma_width, int luma_height,
                             int chroma_width, int chroma_height, int luma_stride, int chroma_stride) {
    auto plane = [&](uint8_t *p, int width, int height, int stride) {
        // Every column is processed, odd ones included, so any horizontal pass meant to fill them
        // has to come first.
        for (int c = 0; c < width; ++c) wmvdec_resample_up_v(p + c, p + c, 0, height, stride);
    };
    plane(y, luma_width, luma_height, luma_stride);
    plane(u, chroma_width, chroma_height, chroma_stride);
    plane(v, chroma_width, chroma_height, chroma_stride);
}

void wmvdec_install_resample_kernels(wmvdec_ctx *ctx) {
    ctx->resample_down_h = wmvdec_downsample_rows;
    ctx->resample_down_v = wmvdec_downsample_columns;
    ctx->resample_up_h = wmvdec_upsample_rows;
    ctx->resample_up_v = wmvdec_upsample_columns;
}

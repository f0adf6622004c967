#pragma once
// Whole-picture resampling passes of multi-resolution pictures: each runs one 1-D filter over every
// line of the luma plane and both chroma planes (Y, U, V in that order). Plane pointers address
// the top-left picture sample; source and destination of a pass share the stride. A line count of
// 0 or less leaves that plane (or both chroma planes) untouched.

#include <cstdint>

struct wmvdec_ctx;

// 2:1 passes from the source planes into the destination planes.
void wmvdec_downsample_rows(const uint8_t *src_y, const uint8_t *src_u, const uint8_t *src_v, uint8_t *dst_y,
                            uint8_t *dst_u, uint8_t *dst_v, int luma_width, int luma_rows, int chroma_width,
                            int chroma_rows, int luma_stride, int chroma_stride);
void wmvdec_downsample_columns(const uint8_t *src_y, const uint8_t *src_u, const uint8_t *src_v,
                               uint8_t *dst_y, uint8_t *dst_u, uint8_t *dst_v, int luma_columns,
                               int luma_height, int chroma_columns, int chroma_height, int luma_stride,
                               int chroma_stride);
// 1:2 passes in place; the row pass filters rows 0, row_step, 2 x row_step, ...
void wmvdec_upsample_rows(uint8_t *y, uint8_t *u, uint8_t *v, int row_step, int luma_width, int luma_height,
                          int chroma_width, int chroma_height, int luma_stride, int chroma_stride);
void wmvdec_upsample_columns(uint8_t *y, uint8_t *u, uint8_t *v, int luma_width, int luma_height,
                             int chroma_width, int chroma_height, int luma_stride, int chroma_stride);

void wmvdec_install_resample_kernels(wmvdec_ctx *ctx);

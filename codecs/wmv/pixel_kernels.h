#pragma once
// Pixel kernels of the WMV decoder: the clip table, range reduction and intensity compensation,
// the block DC estimate, the in-loop and X8 edge filters, overlap smoothing and the
// multi-resolution resampling filters.

#include <cstdint>

struct wmvdec_ctx;

// Entry 0 of the process-wide clip table, indexed -5120 .. 5119.
const uint8_t *wmvdec_build_clip_table();
void wmvdec_range_adjust_reference(wmvdec_ctx *ctx);
void wmvdec_intensity_compensate(wmvdec_ctx *ctx);
// Luma and chroma tables of a LUMSCALE and a signed LUMSHIFT.
void wmvdec_intensity_tables(int lumscale, int lumshift, uint8_t luma[256], uint8_t chroma[256]);
int32_t wmvdec_block_dc_estimate(const uint8_t *pixels, int stride, int dc_step);

// In-loop filters. h: pointer at the first pixel below the edge, walking length columns; v:
// pointer five pixels left of the first pixel right of the edge, walking length rows.
void wmvdec_loop_filter_h_simple(uint8_t *p, int stride, int threshold, int length);
void wmvdec_loop_filter_v_simple(uint8_t *p, int stride, int threshold, int length);
void wmvdec_loop_filter_h(uint8_t *p, int stride, int threshold, int length);
void wmvdec_loop_filter_v(uint8_t *p, int stride, int threshold, int length);

// Deblocks every 8x8 block edge inside a plane of width x height pixels (both multiples of 8):
// all horizontal edges first, then all vertical ones, in groups of four positions from the
// plane's origin. The picture border is never filtered.
void wmvdec_loop_filter_plane(uint8_t *plane, int stride, int width, int height, int threshold);
// The version 6 I-picture deblocking of the three planes at their first visible pixels.
void wmvdec_loop_filter_picture(wmvdec_ctx *ctx, uint8_t *y, uint8_t *u, uint8_t *v);

// Overlap smoothing on 16-bit intra samples. v: samples at the first sample right of the edge,
// 8 rows pitch apart, in place; returns the last row's new right-hand sample.
int wmvdec_overlap_filter_v(int16_t *samples, int pitch);
// h: the edge between upper and lower blocks (row 0 of each), written as pixels at picture (row 0
// of the lower block).
void wmvdec_overlap_filter_h(const int16_t *upper, const int16_t *lower, int pitch, uint8_t *picture,
                             int picture_stride, int upper_intra, int lower_intra);

// Smooths every edge between two intra 8x8 blocks of a plane of 16-bit samples, vertical edges
// first, then writes the intra blocks to the picture as clip(sample + 128) (width and height
// multiples of 8). intra: one flag per block, width / 8 a row; null when every block is intra.
void wmvdec_overlap_smooth_plane(int16_t *samples, int pitch, int width, int height, uint8_t *picture,
                                 int picture_stride, const uint8_t *intra = nullptr);

// X8 deblocking of the 8 positions across the edge above (h) or left of (v) the block at dst.
void wmvdec_x8_deblock_h(uint8_t *dst, int stride, int q);
void wmvdec_x8_deblock_v(uint8_t *dst, int stride, int q);

// Multi-resolution filters on lines of n full-resolution samples (half-resolution samples on the
// even positions); destination and source may be the same line.
void wmvdec_resample_down_v(uint8_t *dst, const uint8_t *src, int ignored, int n, int stride);
void wmvdec_resample_down_h(uint8_t *dst, const uint8_t *src, int ignored, int n);
void wmvdec_resample_up_v(uint8_t *dst, const uint8_t *src, int ignored, int n, int stride);
void wmvdec_resample_up_h(uint8_t *dst, const uint8_t *src, int ignored, int n);

#pragma once
// Kernels for the MPEG-4 ASP library behind the "mpeg4d" driver: 8x8 half-sample interpolation
// (plain and averaged into the destination) and intra dequantisation. Each computes exactly the
// library's portable function it stands in for. Portable C++ here; the device builds them with
// the ARMv6 byte-parallel instructions.

#include <cstdint>

// dst and src share one stride; src may lie at any byte offset. rounding is 0 or 1.
void armv6_interp8x8_halfpel_h(uint8_t *dst, const uint8_t *src, uint32_t stride, uint32_t rounding);
void armv6_interp8x8_halfpel_v(uint8_t *dst, const uint8_t *src, uint32_t stride, uint32_t rounding);
void armv6_interp8x8_halfpel_hv(uint8_t *dst, const uint8_t *src, uint32_t stride, uint32_t rounding);
// Averaged into dst, rounding up; the library always passes rounding 0.
void armv6_interp8x8_halfpel_h_avg(uint8_t *dst, const uint8_t *src, uint32_t stride, uint32_t rounding);
void armv6_interp8x8_halfpel_v_avg(uint8_t *dst, const uint8_t *src, uint32_t stride, uint32_t rounding);
void armv6_interp8x8_halfpel_hv_avg(uint8_t *dst, const uint8_t *src, uint32_t stride, uint32_t rounding);

// The library's block of quantisation matrices and its lookup of the intra weights in it.
using ArmV6IntraMatrixLookup = const uint16_t *(*)(const uint16_t *matrices);

// data receives 64 values dequantised from the 64 levels of coeff, saturated to -2048..2047.
// The DC is coeff[0] x dc_scaler for the intra kernels.
uint32_t armv6_dequant_h263_intra(int16_t *data, const int16_t *coeff, uint32_t quant, uint32_t dc_scaler,
                                  const uint16_t *matrices);
uint32_t armv6_dequant_h263_inter(int16_t *data, const int16_t *coeff, uint32_t quant,
                                  const uint16_t *matrices);
// The intra weights come from the matrices through the lookup the library provides.
uint32_t armv6_dequant_mpeg_intra(int16_t *data, const int16_t *coeff, uint32_t quant, uint32_t dc_scaler,
                                  const uint16_t *matrices);
void armv6_set_intra_matrix_lookup(ArmV6IntraMatrixLookup lookup);

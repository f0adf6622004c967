#pragma once
// Coefficient scan orders: entry i is the raster position (8 x row + column, or 4 x row +
// column in 4-wide blocks) of the coefficient at scan index i.

#include <cstdint>

extern const uint8_t wmvdec_scan_intra_normal[64];
extern const uint8_t wmvdec_scan_intra_horiz[64];
extern const uint8_t wmvdec_scan_intra_vert[64];
extern const uint8_t wmvdec_scan_intra_normal_t[64];
extern const uint8_t wmvdec_scan_intra_horiz_t[64];
extern const uint8_t wmvdec_scan_intra_vert_t[64];
extern const uint8_t wmvdec_scan_zigzag_fast[64];
extern const uint8_t wmvdec_zigzag_8x8[64];
extern const uint8_t wmvdec_scan_8x4_plain[32];
extern const uint8_t wmvdec_scan_4x8_plain[32];
extern const uint8_t wmvdec_scan_8x4_fast[32];
extern const uint8_t wmvdec_scan_4x8_fast[32];
extern const uint8_t wmvdec_scan_4x4_plain[16];
extern const uint8_t wmvdec_scan_4x4_fast[16];

// Writes the scan with each position p of a 4-wide block as (p >> 2) x 8 + (p AND 3).
void wmvdec_widen_scan_table(uint8_t *dst, const uint8_t *scan, int count);

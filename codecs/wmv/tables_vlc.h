#pragma once
// The WMV code tables as packed code lists (word 0 = code count, then (length << 26) | code per
// symbol; the symbol is the position), with the run-level and motion-vector byte tables that go
// with them. Made from the table files by scripts/gen_wmv_tables.py.

#include <cstdint>

extern const uint32_t wmvdec_codes_mv78_0[1101], wmvdec_codes_mv78_1[1101];
extern const uint8_t wmvdec_mv78_x0[1099], wmvdec_mv78_y0[1099], wmvdec_mv78_x1[1099], wmvdec_mv78_y1[1099];
extern const uint32_t wmvdec_codes_intra_cbp[65];
extern const uint32_t wmvdec_codes_p_mb0[129], wmvdec_codes_p_mb1[129], wmvdec_codes_p_mb2[129],
    wmvdec_codes_p_mb3[129];
extern const uint32_t wmvdec_codes_dc_luma0[121], wmvdec_codes_dc_chroma0[121], wmvdec_codes_dc_luma1[121],
    wmvdec_codes_dc_chroma1[121];
// Coded-block flags in bit b for block b (Y0 = bit 0 .. V = bit 5).
extern const uint32_t wmvdec_codes_cbpcy_p0[65], wmvdec_codes_cbpcy_p1[65], wmvdec_codes_cbpcy_p2[65],
    wmvdec_codes_cbpcy_p3[65];
extern const uint32_t wmvdec_codes_mvdata0[74], wmvdec_codes_mvdata1[74], wmvdec_codes_mvdata2[74],
    wmvdec_codes_mvdata3[74];
// By picture quantiser class: lo up to 4, mid 5..12, hi above 12.
extern const uint32_t wmvdec_codes_subblkpat_hi[16], wmvdec_codes_subblkpat_mid[16],
    wmvdec_codes_subblkpat_lo[16];
extern const uint32_t wmvdec_codes_ttmb_lo[17], wmvdec_codes_ttmb_mid[17], wmvdec_codes_ttmb_hi[17];
// Symbols in TTMB's order of the eight transform choices.
extern const uint32_t wmvdec_codes_ttblk_lo[9], wmvdec_codes_ttblk_mid[9], wmvdec_codes_ttblk_hi[9];

// One run-level coding set: codes (the escape last), run and level per symbol, and the largest
// directly coded level per run and run per level, for not-last and last symbols.
struct WmvAcSetData {
    const uint32_t *codes;
    int escape_index;
    int last_start;
    const uint8_t *run_of;
    const uint8_t *level_of;
    const uint8_t *delta_level_not_last;
    int delta_level_not_last_count;
    const uint8_t *delta_level_last;
    int delta_level_last_count;
    const uint8_t *delta_run_not_last;
    int delta_run_not_last_count;
    const uint8_t *delta_run_last;
    int delta_run_last_count;
};
extern const WmvAcSetData wmvdec_ac_set_data[8];

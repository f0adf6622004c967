// Creation of a WMV decoder context, its set-up by codec version and its release.

#include "codecs/wmv/context.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "codecs/wmv/api.h"
#include "codecs/wmv/block_copy.h"
#include "codecs/wmv/coefs.h"
#include "codecs/wmv/mc_kernels.h"
#include "codecs/wmv/pixel_kernels.h"
#include "codecs/wmv/resample_planes.h"
#include "codecs/wmv/scans.h"
#include "codecs/wmv/tables_vlc.h"
#include "codecs/wmv/transforms.h"

namespace {
// Turns a fourcc and a picture size into a ready decoder context, and later releases it.
// wmvdec_create allocates the context and its bit reader; wmvdec_setup_codec then derives the
// version, fills the operation slots, allocates the frame buffers and builds the quantiser and
// code tables. The order counts: the transforms are installed first, because the coefficient
// decoder is then matched to them. wmvdec_read_sequence_header starts the input and may swap the
// whole context for another. A set-up that fails midway leaves the partly filled context in the
// caller's handle, for wmvdec_destroy to release.
struct VlcSpec {
    const uint32_t *codes;
    int width;
};
// Indexed by the WMVDEC_VLC_* enum, so the order here must follow it exactly. Note that the
// subblkpat tables run from HI to LO, while ttmb and ttblk run from LO to HI.
const VlcSpec vlc_specs[WMVDEC_VLC_COUNT] = {
    {wmvdec_codes_mv78_0, 6},       {wmvdec_codes_mv78_1, 6},       {wmvdec_codes_intra_cbp, 8},
    {wmvdec_codes_p_mb0, 6},        {wmvdec_codes_p_mb1, 6},        {wmvdec_codes_p_mb2, 6},
    {wmvdec_codes_p_mb3, 6},        {wmvdec_codes_dc_luma0, 8},     {wmvdec_codes_dc_chroma0, 6},
    {wmvdec_codes_dc_luma1, 9},     {wmvdec_codes_dc_chroma1, 8},   {wmvdec_codes_cbpcy_p0, 8},
    {wmvdec_codes_cbpcy_p1, 8},     {wmvdec_codes_cbpcy_p2, 9},     {wmvdec_codes_cbpcy_p3, 3},
    {wmvdec_codes_mvdata0, 10},     {wmvdec_codes_mvdata1, 9},      {wmvdec_codes_mvdata2, 5},
    {wmvdec_codes_mvdata3, 8},      {wmvdec_codes_subblkpat_hi, 5}, {wmvdec_codes_subblkpat_mid, 5},
    {wmvdec_codes_subblkpat_lo, 6}, {wmvdec_codes_ttmb_lo, 7},      {wmvdec_codes_ttmb_mid, 8},
    {wmvdec_codes_ttmb_hi, 8},      {wmvdec_codes_ttblk_lo, 5},     {wmvdec_codes_ttblk_mid, 4},
    {wmvdec_codes_ttblk_hi, 4},
};
// Entry i belongs to the codes of wmvdec_ac_set_data[i].
const int ac_set_widths[8] = {8, 8, 6, 8, 8, 8, 9, 8};

// upper must be a capital letter: 'W' matches 'W' and 'w'.
bool same_letter(char a, char upper) {
    return a == upper || a == upper - 'A' + 'a';
}
}  // namespace

// Puts the first character in the lowest byte, so "WMV3" gives 0x33564D57. The uint8_t casts keep
// a negative char from spreading its sign over the higher bytes.
uint32_t wmvdec_fourcc_value(const char *name) {
    return uint32_t(uint8_t(name[0])) | uint32_t(uint8_t(name[1])) << 8 | uint32_t(uint8_t(name[2])) << 16 |
           uint32_t(uint8_t(name[3])) << 24;
}

// Forgets the picture history only: sequence header fields, buffers and code tables keep their
// values.
void wmvdec_reset_header_state(wmvdec_ctx *ctx) {
    ctx->picture_count = 0;
    ctx->have_reference = 0;
    ctx->x8_picture = 0;
    ctx->ptype = ctx->ptype_coded = ctx->prev_ptype_coded = 0;
    ctx->bi_picture = 0;
    ctx->rounding_control = 0;
    for (int &index : ctx->ac_table_index) index = 0;
    ctx->transdctab = 0;
}

// Fills entries 2..63 and leaves 0 and 1 as they were. version and wmv9_dc_rules must be set
// before the call, as both change the results. The DC step depends on h = v >> 1 alone: v = 20
// gives h = 10 and a DC step of 5 + 6 = 11, while v = 4 gives 4 under the WMV9 rules and 8
// otherwise.
void wmvdec_quant_tables_init(wmvdec_ctx *ctx) {
    for (int v = 2; v < 64; ++v) {
        int h = v >> 1;
        int dc;
        if (h > 4)
            dc = (h >> 1) + 6;
        else if (h <= 2 && ctx->wmv9_dc_rules)
            dc = 2 * h;
        else
            dc = 8;
        // Before version 6 the offset is forced odd. For v = 8, h is 4: version 6 stores offset 4
        // and levels +12 and -12, the others offset 3 and levels +11 and -11. Those levels are
        // step x 1 + offset worked out in advance.
        int r = ctx->version == 6 ? h : ((h & 1) ? h : h - 1);
        ctx->quant_uniform[v] = {v, 0, v, -v, dc};
        ctx->quant_nonuniform[v] = {v, r, r + v, -(r + v), dc};
    }
}

namespace {
// The WMV9 set reads the 16-bit coefficients that wmvdec_decode_inter_block_sub left.
void wmv9_inter_8x8(const wmvdec_ctx *ctx, int16_t *residual, int) {
    wmvdec_itrans8x8(residual, ctx->coef_work16);
}
// The sub-block transforms write into an 8-wide residual, hence the stride of 8; part picks the
// place of the sub-block in it.
void wmv9_inter_8x4(const wmvdec_ctx *ctx, int16_t *residual, int part) {
    wmvdec_itrans8x4(residual, 8, ctx->coef_work16, part);
}
void wmv9_inter_4x8(const wmvdec_ctx *ctx, int16_t *residual, int part) {
    wmvdec_itrans4x8(residual, 8, ctx->coef_work16, part);
}
void wmv9_inter_4x4(const wmvdec_ctx *ctx, int16_t *residual, int part) {
    wmvdec_itrans4x4(residual, 8, ctx->coef_work16, part);
}
// This slot is handed 32-bit coefficients whichever set is installed, so they are narrowed into a
// local block before the 16-bit transform.
void wmv9_put_8x8(uint8_t *dst, int stride, int32_t *coefs) {
    int16_t narrow[64];
    wmvdec_narrow_coefs16(narrow, coefs);
    wmvdec_itrans8x8_put(dst, stride, narrow);
}
// The two unnamed parameters are there to fit the slot's type; this set makes no use of the row
// mask.
void wmv9_intra_8x8(int16_t *out, int16_t *coefs, int, uint32_t) {
    wmvdec_itrans8x8(out, coefs);
}

// The DCT set reads the 32-bit coefficients of wmvdec_decode_inter_block_8x8 and hands the part
// of the residual it wrote to the block layer's 16 bits.
template <int Kind>
void dct_inter(const wmvdec_ctx *ctx, int16_t *residual, int part) {
    // The context is const here, so the transform gets a writable copy of the coefficients.
    int32_t coefs[64], out[64];
    std::memcpy(coefs, ctx->coef_block, sizeof coefs);
    // The window of the 8x8 residual that this kind and part cover; the branches below narrow it.
    int top = 0, rows = 8, left = 0, columns = 8;
    if (Kind == 0) {
        wmvdec_idct_inter_8x8(out, coefs, 8);
    } else if (Kind == 1) {
        wmvdec_idct_8x4(out, 8, coefs, part);
        // Part 0 is the upper half, part 1 the lower, starting at row 4.
        top = 4 * (part & 1);
        rows = 4;
    } else if (Kind == 2) {
        wmvdec_idct_4x8(out, 8, coefs, part);
        left = 4 * (part & 1);
        columns = 4;
    } else {
        wmvdec_idct_4x4(out, 8, coefs, part);
        // Quadrants count row by row: bit 1 of part chooses the lower half, bit 0 the right one.
        // Part 2 gives top 4 and left 0.
        top = 4 * ((part >> 1) & 1);
        left = 4 * (part & 1);
        rows = columns = 4;
    }
    // Copies the window alone, so sub-blocks already placed elsewhere in the residual survive, and
    // entries of out beyond the window are not read.
    for (int r = top; r < top + rows; ++r)
        for (int c = left; c < left + columns; ++c) residual[8 * r + c] = int16_t(out[8 * r + c]);
}
}  // namespace

// Run this after wmvdec_install_idct: the inter coefficient decoder is chosen by looking at which
// 8x8 transform sits in the slot. A decoder of the other set would leave its coefficients in the
// array the transforms don't read.
void wmvdec_install_version_ops(wmvdec_ctx *ctx) {
    ctx->scan_intra_normal = ctx->fast_transform ? wmvdec_scan_intra_normal_t : wmvdec_scan_intra_normal;
    ctx->scan_intra_horiz = ctx->fast_transform ? wmvdec_scan_intra_horiz_t : wmvdec_scan_intra_horiz;
    ctx->scan_intra_vert = ctx->fast_transform ? wmvdec_scan_intra_vert_t : wmvdec_scan_intra_vert;
    ctx->escape_run_bias = 1;
    ctx->intra_escape_flag = 1;
    ctx->wmv8_p_syntax = ctx->version == 5;
    ctx->wmv8_p_syntax2 = ctx->version == 5;
    if (ctx->version == 6) {
        ctx->decode_p_picture = wmvdec_decode_p_picture_v9_rows;
        ctx->decode_b_picture = wmvdec_decode_b_picture_v9;
    } else {
        ctx->decode_p_picture = wmvdec_decode_p_picture;
        // Only version 6 gets a B picture decoder; callers must not call the slot for versions 4
        // and 5.
        ctx->decode_b_picture = nullptr;
    }
    // The coefficient layout follows the transform set.
    ctx->decode_inter_block = ctx->inverse_transform_8x8 == dct_inter<0> ? wmvdec_decode_inter_block_8x8
                                                                         : wmvdec_decode_inter_block_sub;
    // The scans in force follow the transform set.
    ctx->scan_8x8 = ctx->fast_transform ? wmvdec_scan_zigzag_fast : wmvdec_zigzag_8x8;
    ctx->scan_8x4 = ctx->fast_transform ? wmvdec_scan_8x4_fast : wmvdec_scan_8x4_plain;
    ctx->scan_4x8 = ctx->fast_transform ? wmvdec_scan_4x8_fast : wmvdec_scan_4x8_plain;
    ctx->scan_4x4 = ctx->fast_transform ? wmvdec_scan_4x4_fast : wmvdec_scan_4x4_plain;
    // The wide scans are derived from the scans chosen just above, so they have to be rebuilt
    // whenever those change. The 32-entry 8x4 scan starts at byte 0 and the 16-entry 4x4 scan at
    // byte 64.
    if (ctx->version == 6 && ctx->scan_wide_area) {
        wmvdec_widen_scan_table(ctx->scan_wide_area, ctx->scan_8x4, 32);
        wmvdec_widen_scan_table(ctx->scan_wide_area + 64, ctx->scan_4x4, 16);
        ctx->scan_8x4_wide = ctx->scan_wide_area;
        ctx->scan_4x4_wide = ctx->scan_wide_area + 64;
    }
}

// Everything here hangs on fast_transform. When that flag changes, call this and then
// wmvdec_install_version_ops again, or transforms, scans and coefficient layout no longer agree.
void wmvdec_install_idct(wmvdec_ctx *ctx) {
    ctx->wmv9_transforms = ctx->fast_transform ? 1 : 0;
    ctx->coef_transposed = ctx->fast_transform ? 1 : 0;
    if (ctx->fast_transform) {
        ctx->inverse_transform_8x8_wide = wmv9_put_8x8;
        ctx->inverse_transform_8x8 = wmv9_inter_8x8;
        ctx->inverse_transform_8x4 = wmv9_inter_8x4;
        ctx->inverse_transform_4x8 = wmv9_inter_4x8;
        ctx->inverse_transform_4x4 = wmv9_inter_4x4;
        ctx->inverse_transform_intra_8x8 = wmv9_intra_8x8;
    } else {
        ctx->inverse_transform_8x8_wide = wmvdec_idct_8x8_chen;
        ctx->inverse_transform_8x8 = dct_inter<0>;
        ctx->inverse_transform_8x4 = dct_inter<1>;
        ctx->inverse_transform_4x8 = dct_inter<2>;
        ctx->inverse_transform_4x4 = dct_inter<4>;
        ctx->inverse_transform_intra_8x8 = wmvdec_idct_8x8_chen_masked;
    }
    // Both branches hold the same two pairs with their members swapped, in step with
    // coef_transposed.
    if (ctx->fast_transform) {
        ctx->pred_offsets[0] = 0;
        ctx->pred_offsets[1] = 8;
        ctx->pred_offsets[2] = 0;
        ctx->pred_offsets[3] = 3;
    } else {
        ctx->pred_offsets[0] = 8;
        ctx->pred_offsets[1] = 0;
        ctx->pred_offsets[2] = 3;
        ctx->pred_offsets[3] = 0;
    }
}

// The clip table is shared and not owned by the context, so wmvdec_free_all does not free it.
void wmvdec_install_filters(wmvdec_ctx *ctx) {
    ctx->copy_mb = wmvdec_copy_mb_planes;
    ctx->clip_table = wmvdec_build_clip_table();
}

// On failure the tables built so far stay in the context, where wmvdec_free_all releases them. For
// the run/level sets this makes the code table only; wmvdec_build_rl_tables fills in the rest.
int wmvdec_build_code_tables(wmvdec_ctx *ctx) {
    for (int i = 0; i < WMVDEC_VLC_COUNT; ++i) {
        if (wmvdec_new_vlc_table(&ctx->vlc[i], ctx->api, vlc_specs[i].codes, vlc_specs[i].width) != 0)
            return WMVDEC_CORE_MEMORY;
    }
    for (int i = 0; i < 8; ++i) {
        if (wmvdec_new_vlc_table(&ctx->ac_sets[i].vlc, ctx->api, wmvdec_ac_set_data[i].codes,
                                 ac_set_widths[i]) != 0)
            return WMVDEC_CORE_MEMORY;
    }
    ctx->mv78_x[0] = wmvdec_mv78_x0;
    ctx->mv78_y[0] = wmvdec_mv78_y0;
    ctx->mv78_x[1] = wmvdec_mv78_x1;
    ctx->mv78_y[1] = wmvdec_mv78_y1;
    return 0;
}

// The run, level and delta tables are borrowed from the constant set data; level_run is the one
// array allocated here and owned by the set.
int wmvdec_build_rl_tables(wmvdec_ctx *ctx) {
    for (int i = 0; i < 8; ++i) {
        const WmvAcSetData &data = wmvdec_ac_set_data[i];
        wmvdec_ac_table &set = ctx->ac_sets[i];
        set.escape_index = data.escape_index;
        set.last_start = data.last_start;
        set.run_of = data.run_of;
        set.level_of = data.level_of;
        set.delta_level_not_last = data.delta_level_not_last;
        set.delta_level_last = data.delta_level_last;
        set.delta_run_not_last = data.delta_run_not_last;
        set.delta_run_last = data.delta_run_last;
        set.delta_level_not_last_count = data.delta_level_not_last_count;
        set.delta_level_last_count = data.delta_level_last_count;
        set.delta_run_not_last_count = data.delta_run_not_last_count;
        set.delta_run_last_count = data.delta_run_last_count;
        // Frees the array of an earlier call, so the tables can be built again without a leak; on
        // the first call the pointer is null and free does nothing.
        std::free(set.level_run);
        // One entry more than there are ordinary symbols: calloc leaves the one at escape_index 0.
        set.level_run = static_cast<int16_t *>(std::calloc(size_t(data.escape_index) + 1, sizeof(int16_t)));
        if (!set.level_run) return WMVDEC_CORE_MEMORY;
        // Packs both values into one look-up: level 2 with run 3 becomes 0x0203.
        for (int s = 0; s < data.escape_index; ++s)
            set.level_run[s] = int16_t((data.level_of[s] << 8) | data.run_of[s]);
    }
    // Intra choices 0..2 are sets 3, 1, 5; inter choices sets 2, 0, 4.
    ctx->intra_ac_tables[0] = &ctx->ac_sets[3];
    // These pointers aim into this very context, so a plain copy of a context would still refer to
    // the sets of the first.
    ctx->intra_ac_tables[1] = &ctx->ac_sets[1];
    ctx->intra_ac_tables[2] = &ctx->ac_sets[5];
    ctx->inter_ac_tables[0] = &ctx->ac_sets[2];
    ctx->inter_ac_tables[1] = &ctx->ac_sets[0];
    ctx->inter_ac_tables[2] = &ctx->ac_sets[4];
    return 0;
}

// Switches the three tables together by quantiser band: up to 4 takes LO, 5 to 12 MID, 13 and
// above HI.
void wmvdec_select_block_tables(wmvdec_ctx *ctx, int quantiser) {
    if (quantiser <= 4) {
        ctx->subblkpat_table = &ctx->vlc[WMVDEC_VLC_SUBBLKPAT_LO];
        ctx->ttmb_table = &ctx->vlc[WMVDEC_VLC_TTMB_LO];
        ctx->ttblk_table = &ctx->vlc[WMVDEC_VLC_TTBLK_LO];
    } else if (quantiser <= 12) {
        ctx->subblkpat_table = &ctx->vlc[WMVDEC_VLC_SUBBLKPAT_MID];
        ctx->ttmb_table = &ctx->vlc[WMVDEC_VLC_TTMB_MID];
        ctx->ttblk_table = &ctx->vlc[WMVDEC_VLC_TTBLK_MID];
    } else {
        ctx->subblkpat_table = &ctx->vlc[WMVDEC_VLC_SUBBLKPAT_HI];
        ctx->ttmb_table = &ctx->vlc[WMVDEC_VLC_TTMB_HI];
        ctx->ttblk_table = &ctx->vlc[WMVDEC_VLC_TTBLK_HI];
    }
}

// Expects a newly made context. On an error it returns at once and frees nothing: what was
// allocated by then is left to wmvdec_destroy. The reader is stored but no header is parsed here.
int wmvdec_setup_codec(wmvdec_ctx *ctx, uint32_t fourcc, int frame_rate, int width, int height,
                       wmvdec_bit_reader *reader) {
    ctx->bits = reader;
    ctx->slice_rows = 1;
    ctx->escape3_pending = 1;
    ctx->frame_rate = frame_rate;
    wmvdec_reset_header_state(ctx);

    // Undoes wmvdec_fourcc_value, lowest byte first.
    char name[4] = {char(fourcc & 0xFF), char((fourcc >> 8) & 0xFF), char((fourcc >> 16) & 0xFF),
                    char(fourcc >> 24)};
    if (!same_letter(name[0], 'W') || !same_letter(name[1], 'M') || !same_letter(name[2], 'V'))
        return WMVDEC_CORE_UNSUPPORTED;
    // The version is the digit plus 3, so '1' gives 4 and '3' gives 6; the letter P, in either
    // case, counts as 3.
    if (name[3] == '2') {
        ctx->version = 5;
    } else if (name[3] == '1') {
        ctx->version = 4;
    } else if (name[3] == '3' || same_letter(name[3], 'P')) {
        ctx->version = 6;
        ctx->is_wmv9 = 1;
        ctx->mspel = 0;
        ctx->wmv9_dc_rules = 1;
    } else {
        return WMVDEC_CORE_UNSUPPORTED;
    }

    ctx->partitions = 1;
    if (ctx->version == 6) {
        // Has to exist before wmvdec_install_version_ops, which skips the wide scans when the area
        // is null. It holds two halves of 64 bytes.
        ctx->scan_wide_area = static_cast<uint8_t *>(std::calloc(128, 1));
        if (!ctx->scan_wide_area) return WMVDEC_CORE_MEMORY;
    }
    // In a new context fast_transform is still 0, so the DCT set goes in first, for version 6 too.
    wmvdec_install_idct(ctx);
    wmvdec_install_version_ops(ctx);
    wmvdec_install_filters(ctx);

    int core = wmvdec_alloc_frame_buffers(ctx, width, height);
    if (core != 0) return core;
    wmvdec_init_plane_offsets(ctx);

    ctx->mc_round = 0x10000;
    ctx->pquant = 0;
    // Relies on the version and DC rules settled from the fourcc above.
    wmvdec_quant_tables_init(ctx);
    wmvdec_install_8x8_kernels(ctx);
    wmvdec_install_resample_kernels(ctx);
    core = wmvdec_build_code_tables(ctx);
    if (core != 0) return core;
    if (ctx->version == 6) ctx->b_supported = 1;
    return wmvdec_build_rl_tables(ctx);
}

// The unnamed parameter, the bit rate, is ignored. After an error *handle is null only if the
// context itself could not be allocated; otherwise it holds a partly built context that the caller
// still has to destroy.
int wmvdec_create(wmvdec_ctx **handle, wmvdec_api_record *api, uint32_t fourcc, int frame_rate, int,
                  int width, int height) {
    *handle = nullptr;
    // The nothrow form turns a failed allocation into a status code instead of an exception.
    wmvdec_ctx *ctx = new (std::nothrow) wmvdec_ctx;
    if (!ctx) return WMVDEC_CORE_MEMORY;
    *handle = ctx;
    ctx->bit_reader_rec = new (std::nothrow) wmvdec_bit_reader;
    if (!ctx->bit_reader_rec) return WMVDEC_CORE_MEMORY;
    wmvdec_bits_reader_init(ctx->bit_reader_rec, api);
    ctx->bits = ctx->bit_reader_rec;
    ctx->api = api;
    int core = wmvdec_setup_codec(ctx, fourcc, frame_rate, width, height, ctx->bit_reader_rec);
    if (core != 0) return core;
    // Recorded only once set-up has succeeded.
    ctx->fourcc = fourcc;
    return 0;
}

// An empty buffer is an error only while *more is 1; with any other value the reader starts on
// zero bytes and the call succeeds. The buffer, length and flag go back to the caller, who can
// restart the reader on the same bytes.
int wmvdec_start_unit(wmvdec_ctx *ctx, const uint8_t **buffer, int32_t *length, int32_t *more) {
    wmvdec_api_read_input(ctx->api, buffer, length, more);
    if (*more == 1 && (!*buffer || *length <= 0)) return WMVDEC_CORE_EMPTY_INPUT;
    wmvdec_bits_init(ctx->bits, *buffer, *length, *more);
    return 0;
}

// Takes the handle rather than the context because a sprite stream replaces the context: pointers
// to the old one are dead after this call. Version 4 has no header to parse, yet its first buffer
// is still pulled.
int wmvdec_read_sequence_header(wmvdec_ctx **handle) {
    wmvdec_ctx *ctx = *handle;
    if (!ctx) return WMVDEC_CORE_NO_CONTEXT;
    const uint8_t *buffer = nullptr;
    int32_t length = 0;
    int32_t more = 0;
    if (wmvdec_start_unit(ctx, &buffer, &length, &more) != 0) return WMVDEC_CORE_EMPTY_INPUT;
    if (ctx->version == 6) {
        int core = wmvdec_parse_wmv3_seq_header(ctx);
        if (core != 0) return core;
    } else if (ctx->version == 5) {
        wmvdec_parse_wmv2_ext_header(ctx);
    }
    if (!ctx->sprite_mode) return 0;

    // A sprite stream: a decoder of the sprite's size takes over, reading the same header again.
    wmvdec_api_record *api = ctx->api;
    // Api, width and height are saved first, since wmvdec_destroy frees the context that holds
    // them.
    int width = ctx->width, height = ctx->height;
    wmvdec_destroy(ctx);
    *handle = nullptr;
    int core = wmvdec_create(handle, api, wmvdec_fourcc_value("WMV3"), 30, 0, width, height);
    if (core != 0) return core;
    ctx = *handle;
    // Restarts on the buffer already pulled; wmvdec_start_unit would ask the interface for input
    // again.
    wmvdec_bits_init(ctx->bits, buffer, length, more);
    // sprite_mode is not tested after this second parse, so the context is replaced at most once.
    return wmvdec_parse_wmv3_seq_header(ctx);
}

// Releases what the context owns and puts each member back to its initial value, but keeps the
// context itself. ctx must not be null; wmvdec_destroy checks that.
int wmvdec_free_all(wmvdec_ctx *ctx) {
    delete ctx->bit_reader_rec;
    ctx->bit_reader_rec = nullptr;
    // Only a second pointer to a reader, so it is cleared and not deleted.
    ctx->bits = nullptr;
    wmvdec_free_frame_buffers(ctx);
    for (wmvdec_vlc_table &table : ctx->vlc) wmvdec_free_vlc_table(&table);
    for (wmvdec_ac_table &set : ctx->ac_sets) {
        wmvdec_free_vlc_table(&set.vlc);
        std::free(set.level_run);
        set.level_run = nullptr;
    }
    // scan_8x4_wide and scan_4x4_wide point into this area; the reset below clears them along with
    // the owner.
    std::free(ctx->scan_wide_area);
    *ctx = wmvdec_ctx{};
    return 0;
}

// The caller's pointer is passed by value and stays set, so the caller has to clear it, as
// wmvdec_read_sequence_header does.
int wmvdec_destroy(wmvdec_ctx *ctx) {
    if (!ctx) return WMVDEC_CORE_NO_CONTEXT;
    wmvdec_free_all(ctx);
    delete ctx;
    return 0;
}

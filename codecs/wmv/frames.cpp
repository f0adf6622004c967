// Frame buffers of the WMV decoder: picture geometry, padded plane sets, macroblock records,
// rotation between pictures and edge replication.

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "codecs/wmv/context.h"
#include "codecs/wmv/fast_mb.h"
#include "codecs/wmv/inter_v9.h"
#include "codecs/wmv/multires.h"

namespace {
// A plane larger than this (an 8192 x 8192 picture with its margins) is refused: sizes come from
// the file.
constexpr size_t MAX_PLANE_BYTES = size_t(1) << 26;

// Rows kept beyond the margins above and below the planes of versions 4 and 5: their four-tap
// filters reach one row further than a motion vector at the edge of its range can take the block
// into the margin, and a column beyond the margin reads the neighbouring row.
constexpr int GUARD_ROWS = 2;

// Clearing the set first leaves null in whatever is not allocated, so free_plane_set can release a
// half-built set after a failure. The 32 spare bytes cover the alignment shift, which is at most
// 23 bytes for version 6 and 31 for the others.
int alloc_plane_set(wmvdec_plane_set *set, size_t luma_bytes, size_t chroma_bytes, size_t luma_guard,
                    size_t chroma_guard, int version) {
    *set = wmvdec_plane_set{};
    set->y_raw = std::calloc(luma_bytes + 2 * luma_guard + 32, 1);
    set->u_raw = std::calloc(chroma_bytes + 2 * chroma_guard + 32, 1);
    set->v_raw = std::calloc(chroma_bytes + 2 * chroma_guard + 32, 1);
    if (!set->y_raw || !set->u_raw || !set->v_raw) return WMVDEC_CORE_MEMORY;
    // For version 6 the plane start is put at 8 (luma) or 4 (chroma) modulo 16, so that adding the
    // margin of 24 or 12 gives a multiple of 16. A luma block at 8 modulo 16 thus moves by 16
    // bytes, not 0.
    auto place = [version](void *raw, uintptr_t phase) {
        uintptr_t address = reinterpret_cast<uintptr_t>(raw);
        uintptr_t offset;
        if (version == 6)
            // The first visible pixel, a 24- or 12-pixel margin further, lands on 16 bytes.
            offset = address % 16 == 0 ? phase : phase + 16 - address % 16;
        else
            offset = (32 - address % 32) % 32;
        return static_cast<uint8_t *>(raw) + offset;
    };
    set->y = place(set->y_raw, 8) + luma_guard;
    set->u = place(set->u_raw, 4) + chroma_guard;
    set->v = place(set->v_raw, 4) + chroma_guard;
    return 0;
}

// The raw pointers are the ones to free, since y, u and v were moved forward by alignment and
// guard rows. A null set is accepted.
void free_plane_set(wmvdec_plane_set *set) {
    if (!set) return;
    std::free(set->y_raw);
    std::free(set->u_raw);
    std::free(set->v_raw);
    delete set;
}

// Here plane is the top left of the padded buffer, not of the picture, and right_column is the
// first column after the picture. With a border of 24 and a width of 320, columns 0-23 and 344-367
// are filled.
void pad_plane(uint8_t *plane, int rows, int border, int right_column, int stride) {
    if (rows <= 0) return;
    for (int r = 0; r < rows; ++r) {
        uint8_t *row = plane + size_t(border + r) * stride;
        std::memset(row, row[border], border);
        std::memset(row + right_column, row[right_column - 1], border);
    }
    // The sides must be filled before this point: whole rows are copied up and down, which is how
    // the corners get their values.
    const uint8_t *first = plane + size_t(border) * stride;
    const uint8_t *last = plane + size_t(border + rows - 1) * stride;
    for (int r = 0; r < border; ++r) {
        std::memcpy(plane + size_t(r) * stride, first, stride);
        std::memcpy(plane + size_t(border + rows + r) * stride, last, stride);
    }
}
}  // namespace

// The unnamed parameters keep the signature that ctx->pad_luma calls through. The border of 32
// must equal the luma_pad that wmvdec_install_padding sets along with this function.
void wmvdec_pad_edges_y(uint8_t *plane, int, int rows, int, int, int, int, int width_padded, int stride) {
    pad_plane(plane, rows, 32, width_padded, stride);
}

void wmvdec_pad_edges_uv(uint8_t *u, uint8_t *v, int, int rows, int, int, int, int, int width_padded,
                         int stride) {
    pad_plane(u, rows, 16, width_padded, stride);
    pad_plane(v, rows, 16, width_padded, stride);
}

void wmvdec_pad_edges_y24(uint8_t *plane, int, int rows, int, int, int, int, int width_padded, int stride) {
    pad_plane(plane, rows, 24, width_padded, stride);
}

void wmvdec_pad_edges_uv24(uint8_t *u, uint8_t *v, int, int rows, int, int, int, int, int width_padded,
                           int stride) {
    pad_plane(u, rows, 12, width_padded, stride);
    pad_plane(v, rows, 12, width_padded, stride);
}

// One stride serves source and destination, so both must have the same plane geometry, and the two
// macroblocks must not overlap.
void wmvdec_copy_mb_planes(uint8_t *dst_y, uint8_t *dst_u, uint8_t *dst_v, const uint8_t *src_y,
                           const uint8_t *src_u, const uint8_t *src_v, int luma_stride, int chroma_stride) {
    for (int r = 0; r < 16; ++r) std::memcpy(dst_y + r * luma_stride, src_y + r * luma_stride, 16);
    for (int r = 0; r < 8; ++r) {
        std::memcpy(dst_u + r * chroma_stride, src_u + r * chroma_stride, 8);
        std::memcpy(dst_v + r * chroma_stride, src_v + r * chroma_stride, 8);
    }
}

// Needs version and the aligned and chroma sizes in place. A 320 x 240 picture of version 6 gets
// 20 x 15 macroblocks, a luma stride of 368, 288 luma rows and a chroma stride of 184.
void wmvdec_install_padding(wmvdec_ctx *ctx) {
    if (ctx->version == 6) {
        ctx->luma_pad = 24;
        ctx->chroma_pad = 12;
        ctx->pad_luma = wmvdec_pad_edges_y24;
        ctx->pad_chroma = wmvdec_pad_edges_uv24;
    } else {
        ctx->luma_pad = 32;
        ctx->chroma_pad = 16;
        ctx->pad_luma = wmvdec_pad_edges_y;
        ctx->pad_chroma = wmvdec_pad_edges_uv;
    }
    ctx->mb_width = ctx->aligned_width / 16;
    ctx->mb_height = ctx->aligned_height / 16;
    ctx->mb_count = ctx->mb_width * ctx->mb_height;
    ctx->mb_last_col = ctx->mb_width - 1;
    ctx->y_stride = ctx->aligned_width + 2 * ctx->luma_pad;
    ctx->uv_stride = ctx->chroma_width + 2 * ctx->chroma_pad;
    ctx->y_plane_rows = ctx->aligned_height + 2 * ctx->luma_pad;
    ctx->uv_plane_rows = ctx->chroma_height + 2 * ctx->chroma_pad;
    // Origins are byte distances from the padded plane's start to the first visible pixel: 24 x
    // 368 + 24 = 8856 in the example above.
    ctx->y_origin = ctx->luma_pad * ctx->y_stride + ctx->luma_pad;
    ctx->uv_origin = ctx->chroma_pad * ctx->uv_stride + ctx->chroma_pad;
    ctx->y_mb_row_step = 16 * ctx->y_stride;
    ctx->uv_mb_row_step = 8 * ctx->uv_stride;
    ctx->pad_width = ctx->aligned_width;
    ctx->pad_height = ctx->aligned_height;
    ctx->pad_chroma_width = ctx->chroma_width;
    ctx->pad_chroma_height = ctx->chroma_height;
    // Only the left margin is added, which makes this the first column right of the picture, as
    // pad_plane expects for right_column.
    ctx->aligned_width_padded = ctx->aligned_width + ctx->luma_pad;
    ctx->chroma_width_padded = ctx->chroma_width + ctx->chroma_pad;
}

// These are copies of values worked out by wmvdec_install_padding, so this has to run after it and
// again whenever the geometry changes.
int wmvdec_init_plane_offsets(wmvdec_ctx *ctx) {
    ctx->partition_rows[0] = 0;
    ctx->partition_rows[1] = ctx->aligned_height;
    ctx->partition_rows[2] = 0;
    ctx->partition_rows[3] = ctx->chroma_height;
    ctx->partition_rows[4] = ctx->mb_height;
    ctx->partition_rows[5] = ctx->mb_width;
    ctx->partition_rows[6] = ctx->y_origin;
    ctx->partition_rows[7] = ctx->uv_origin;
    return 0;
}

// The context caches plane addresses next to the set pointers. Any change to cur_set, ref_set or
// b_set must be followed by this call, with all three sets allocated, or decoding goes on in the
// old planes.
void wmvdec_refresh_plane_pointers(wmvdec_ctx *ctx) {
    ctx->cur_y = ctx->cur_set->y;
    ctx->cur_u = ctx->cur_set->u;
    ctx->cur_v = ctx->cur_set->v;
    ctx->ref_y = ctx->ref_set->y;
    ctx->ref_u = ctx->ref_set->u;
    ctx->ref_v = ctx->ref_set->v;
    ctx->ref_y_origin = ctx->ref_y + ctx->y_origin;
    ctx->b_y = ctx->b_set->y;
    ctx->b_u = ctx->b_set->u;
    ctx->b_v = ctx->b_set->v;
    ctx->b_y_origin = ctx->b_y + ctx->y_origin;
}

// Exchanges set pointers without copying pixels; what was the current picture becomes the
// reference and the anchor. The refresh must come before the anchor lines, which read the new ref
// pointers. The output pointers are not touched.
void wmvdec_swap_cur_ref(wmvdec_ctx *ctx) {
    std::swap(ctx->cur_set, ctx->ref_set);
    wmvdec_refresh_plane_pointers(ctx);
    ctx->anchor_y = ctx->ref_y;
    ctx->anchor_u = ctx->ref_u;
    ctx->anchor_v = ctx->ref_v;
}

// The picture just held in cur_set moves to b_set and the anchor follows it there, while the
// reference set stays in place.
void wmvdec_swap_b_cur(wmvdec_ctx *ctx) {
    std::swap(ctx->b_set, ctx->cur_set);
    wmvdec_refresh_plane_pointers(ctx);
    ctx->anchor_y = ctx->b_y;
    ctx->anchor_u = ctx->b_u;
    ctx->anchor_v = ctx->b_v;
}

// Promotes the picture held in b_set to reference and anchor; the old reference buffer is kept in
// b_set for reuse.
void wmvdec_swap_b_ref(wmvdec_ctx *ctx) {
    std::swap(ctx->b_set, ctx->ref_set);
    wmvdec_refresh_plane_pointers(ctx);
    ctx->anchor_y = ctx->ref_y;
    ctx->anchor_u = ctx->ref_u;
    ctx->anchor_v = ctx->ref_v;
}

// Zero luma with chroma at its neutral 128 is black. The margins are covered too, but not the
// guard rows, which lie outside the counted plane rows.
void wmvdec_clear_planes(wmvdec_ctx *ctx, wmvdec_plane_set *set) {
    std::memset(set->y, 0, size_t(ctx->y_stride) * ctx->y_plane_rows);
    std::memset(set->u, 128, size_t(ctx->uv_stride) * ctx->uv_plane_rows);
    std::memset(set->v, 128, size_t(ctx->uv_stride) * ctx->uv_plane_rows);
}

// Takes the starts of the padded planes, not of the visible pictures, and pads through the
// functions installed for the version.
void wmvdec_pad_plane_set(wmvdec_ctx *ctx, uint8_t *y, uint8_t *u, uint8_t *v) {
    ctx->pad_luma(y, 0, ctx->pad_height, ctx->y_origin, 1, 1, ctx->pad_width, ctx->aligned_width_padded,
                  ctx->y_stride);
    ctx->pad_chroma(u, v, 0, ctx->pad_chroma_height, ctx->uv_origin, 1, 1, ctx->pad_chroma_width,
                    ctx->chroma_width_padded, ctx->uv_stride);
    // Version 6 planes are allocated without guard rows, so going on here would write outside the
    // plane. This test has to agree with the guard sizes in wmvdec_alloc_frame_buffers.
    if (ctx->version == 6) return;
    // The guard rows repeat the outermost padded rows.
    auto guard = [](uint8_t *plane, int stride, int rows) {
        // Runs after the margins are filled, as its source rows are margin rows. A plane of 304
        // rows gets rows -2, -1, 304 and 305.
        for (int g = 1; g <= GUARD_ROWS; ++g) {
            std::memcpy(plane - g * stride, plane, size_t(stride));
            std::memcpy(plane + size_t(rows - 1 + g) * stride, plane + size_t(rows - 1) * stride,
                        size_t(stride));
        }
    };
    guard(y, ctx->y_stride, ctx->y_plane_rows);
    guard(u, ctx->uv_stride, ctx->uv_plane_rows);
    guard(v, ctx->uv_stride, ctx->uv_plane_rows);
}

// The version must be set beforehand, since it decides margins and alignment. Existing buffer
// pointers are overwritten without being freed, so older buffers have to go through
// wmvdec_free_frame_buffers first. A failure returns at once and leaves what was already allocated
// in the context for that same function.
int wmvdec_alloc_frame_buffers(wmvdec_ctx *ctx, int width, int height) {
    if (width < 1 || height < 1) return WMVDEC_CORE_UNSUPPORTED;
    ctx->width = width;
    ctx->height = height;
    ctx->mv_wrap_min = -63;
    ctx->mv_wrap_max = 63;
    // Sizes come from the file: derive them in size_t and refuse what cannot be held.
    size_t aligned_width = (size_t(width) + 15) & ~size_t(15);
    size_t aligned_height = (size_t(height) + 15) & ~size_t(15);
    // The 64 is twice the wider margin of 32 and is used for version 6 as well, so the limit does
    // not depend on the version. For 1920 x 1080 the height aligns to 1088 and the product is 1984
    // x 1152 = 2285568 bytes.
    size_t luma_bytes = (aligned_width + 64) * (aligned_height + 64);
    if (luma_bytes > MAX_PLANE_BYTES) return WMVDEC_CORE_MEMORY;
    ctx->aligned_width = int32_t(aligned_width);
    ctx->aligned_height = int32_t(aligned_height);
    ctx->size_is_aligned = ctx->aligned_width == width && ctx->aligned_height == height;
    ctx->chroma_width = ctx->aligned_width / 2;
    ctx->chroma_height = ctx->aligned_height / 2;
    // Must stand between the aligned sizes it reads and the plane sizes below, which use its
    // strides and row counts.
    wmvdec_install_padding(ctx);

    size_t luma = size_t(ctx->y_stride) * size_t(ctx->y_plane_rows);
    size_t chroma = size_t(ctx->uv_stride) * size_t(ctx->uv_plane_rows);
    wmvdec_plane_set **sets[3] = {&ctx->cur_set, &ctx->ref_set, &ctx->b_set};
    for (wmvdec_plane_set **set : sets) {
        *set = new (std::nothrow) wmvdec_plane_set;
        if (!*set) return WMVDEC_CORE_MEMORY;
        size_t luma_guard = ctx->version == 6 ? 0 : GUARD_ROWS * size_t(ctx->y_stride);
        size_t chroma_guard = ctx->version == 6 ? 0 : GUARD_ROWS * size_t(ctx->uv_stride);
        if (alloc_plane_set(*set, luma, chroma, luma_guard, chroma_guard, ctx->version) != 0)
            return WMVDEC_CORE_MEMORY;
    }
    ctx->b_supported = 1;
    ctx->max_b_frames = 0;
    ctx->prev_ptype_coded = ctx->ptype_coded = 0;
    ctx->anchors_held = 0;

    // Only the current set is made black; the other two keep the zeros from calloc, in chroma as
    // well.
    wmvdec_clear_planes(ctx, ctx->cur_set);
    wmvdec_refresh_plane_pointers(ctx);
    // Gives the output valid planes to point at before any picture has been decoded.
    ctx->out_y = ctx->cur_y;
    ctx->out_u = ctx->cur_u;
    ctx->out_v = ctx->cur_v;

    size_t count = size_t(ctx->mb_count);
    ctx->mb_infos = new (std::nothrow) wmvdec_mb_info[count];
    ctx->anchor_mb_infos = new (std::nothrow) wmvdec_mb_info[count];
    ctx->mb_outside = new (std::nothrow) wmvdec_mb_info;
    ctx->mb_unchanged = static_cast<uint8_t *>(std::calloc(count, 1));
    // Six blocks per macroblock with 16 values each.
    ctx->pred_records = static_cast<int16_t *>(std::calloc(count * 6 * 16, sizeof(int16_t)));
    ctx->mv_pairs = static_cast<int8_t *>(std::calloc(count * 2, 1));
    // A single test after all six allocations is enough, because none of them depends on another.
    if (!ctx->mv_pairs || !ctx->mb_infos || !ctx->anchor_mb_infos || !ctx->mb_outside || !ctx->mb_unchanged ||
        !ctx->pred_records)
        return WMVDEC_CORE_MEMORY;
    for (int row = 0; row < ctx->mb_height; ++row) {
        for (int col = 0; col < ctx->mb_width; ++col) {
            // The bits mark the picture borders a macroblock touches: 1 left, 2 top, 4 right, 8
            // bottom. The top left one gets 3, and in a picture one macroblock wide each has both
            // 1 and 4.
            int bits = 0;
            if (col == 0) bits |= 1;
            if (row == 0) bits |= 2;
            if (col == ctx->mb_width - 1) bits |= 4;
            if (row == ctx->mb_height - 1) bits |= 8;
            ctx->mb_infos[row * ctx->mb_width + col].edge_bits = bits;
        }
    }
    // The step from the top left of a right-hand block to that of the left-hand block below it: 8
    // rows down and 8 pixels back, or 2936 bytes for a stride of 368. The chroma step does the
    // same with 4.
    ctx->y_block_row_back = 8 * ctx->y_stride - 8;
    ctx->uv_block_row_back = 4 * ctx->uv_stride - 4;
    ctx->flipflop_rounding = 0;
    wmvdec_multires_init(ctx);
    ctx->prev_respic = 0;
    return 0;
}

// Allocated on first use and then kept, neither cleared nor resized by later calls. The size comes
// from multires_geometry[0], which must be filled in before.
int wmvdec_alloc_overlap_samples(wmvdec_ctx *ctx) {
    if (ctx->overlap_y) return 0;
    size_t luma =
        size_t(ctx->multires_geometry[0].aligned_width) * size_t(ctx->multires_geometry[0].aligned_height);
    // One allocation holds all three planes, so only overlap_y is ever freed. For 320 x 240, u
    // starts at element 76800, v at 96000, and the total is 115200.
    ctx->overlap_y = static_cast<int16_t *>(std::calloc(luma + luma / 2, sizeof(int16_t)));
    if (!ctx->overlap_y) return WMVDEC_CORE_MEMORY;
    ctx->overlap_u = ctx->overlap_y + luma;
    ctx->overlap_v = ctx->overlap_u + luma / 4;
    return 0;
}

// Each pointer released here is set to null, so this part can run again or after a partial
// allocation. The cached plane addresses, such as cur_y, ref_y and out_y, are not reset and must
// not be used until new buffers are set up.
void wmvdec_free_frame_buffers(wmvdec_ctx *ctx) {
    free_plane_set(ctx->cur_set);
    free_plane_set(ctx->ref_set);
    free_plane_set(ctx->b_set);
    ctx->cur_set = ctx->ref_set = ctx->b_set = nullptr;
    // The macroblock records come from new and the plain arrays from calloc, so each has to be
    // released by its own counterpart.
    delete[] ctx->mb_infos;
    delete[] ctx->anchor_mb_infos;
    delete ctx->mb_outside;
    std::free(ctx->mb_unchanged);
    std::free(ctx->pred_records);
    ctx->pred_records = nullptr;
    std::free(ctx->mv_pairs);
    ctx->mv_pairs = nullptr;
    std::free(ctx->overlap_y);
    // Nulling overlap_y matters beyond a second free: wmvdec_alloc_overlap_samples takes a
    // non-null pointer as a finished allocation.
    ctx->overlap_y = ctx->overlap_u = ctx->overlap_v = nullptr;
    ctx->mb_infos = ctx->anchor_mb_infos = ctx->mb_outside = nullptr;
    ctx->mb_unchanged = nullptr;
    wmvdec_free_v9_state(ctx);
    wmvdec_free_fast_state(ctx);
    wmvdec_free_x8_state(ctx);
}

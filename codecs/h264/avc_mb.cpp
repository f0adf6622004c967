// The slice data loops, I_PCM macroblocks, the spatial concealment of lost macroblocks and the
// border extension of finished pictures.

#include <cstring>
#include <initializer_list>

#include "codecs/h264/avc_decoder.h"

namespace {

uint8_t *plane(AvcDecContext *ctx, int32_t origin) {
    return ctx->frame_store + origin;
}

// Ends a macroblock: records its slice and moves to the next address of its slice group.
// False when the slice group has no further macroblock.
bool next_mb(AvcDecContext *ctx) {
    // Recorded before the move, and also when no macroblock follows. Later availability tests rely
    // on it, so a macroblock that failed to decode, which never gets here, does not count as a
    // neighbour.
    ctx->slice_numbers[ctx->mb_addr] = ctx->slice_counter;
    int32_t next = avcdec_next_mb_addr(ctx);
    if (next < 0) return false;
    ctx->prev_mb_y = ctx->mb_y;
    avcdec_set_mb_position(ctx, next);
    return true;
}

}  // namespace

// Writes zero counts and DC modes for a macroblock without residual. Without this, the caches
// would still hold the values of an earlier macroblock.
void avcdec_set_inter_neighbours(AvcDecContext *ctx) {
    avcdec_set_filter_info(ctx, 0, ctx->qp);
    const uint8_t none[24] = {};
    avcdec_store_neighbours(ctx, none, nullptr);
}

void avcdec_set_mb_position(AvcDecContext *ctx, int32_t mb_addr) {
    ctx->mb_addr = mb_addr;
    ctx->mb_y = mb_addr / ctx->mb_width;
    ctx->mb_x = mb_addr % ctx->mb_width;
    AvcPicture *cur = avcdec_current(ctx);
    ctx->luma_offset = 16 * (ctx->mb_x + ctx->mb_y * cur->y_stride);
    ctx->chroma_offset = 8 * (ctx->mb_x + ctx->mb_y * cur->chroma_stride);
}

int avcdec_more_rbsp_data(AvcBitReader *br) {
    int32_t left = avcdec_bits_left(br);
    if (left <= 9 && !br->input_ended) {
        avcdec_peek_bits(br, 32);  // brings the rest of the unit in
        left = avcdec_bits_left(br);
    }
    // Up to nine bits may be just the stop bit and zero padding, so only that range needs a closer
    // look.
    if (left > 9) return 1;
    if (left <= 0) return 0;
    uint32_t rest = avcdec_peek_bits(br, left);
    if (rest == 0) return 0;
    // More data exactly when a one bit precedes the stop bit.
    return (rest & (rest - 1)) != 0;
}

// Reads raw samples: after the alignment bits come 256 luma, 64 Cb and 64 Cr bytes in raster
// order. The caller follows up with avcdec_set_pcm_neighbours.
void avcdec_decode_ipcm_mb(AvcDecContext *ctx) {
    AvcBitReader *br = &ctx->reader;
    while (!avcdec_bits_aligned(br)) avcdec_read_bits(br, 1);
    AvcPicture *cur = avcdec_current(ctx);
    uint8_t *y = plane(ctx, cur->y_origin) + ctx->luma_offset;
    for (int r = 0; r < 16; r++) {
        for (int c = 0; c < 16; c++) y[r * cur->y_stride + c] = static_cast<uint8_t>(avcdec_read_bits(br, 8));
    }
    for (int32_t origin : {cur->cb_origin, cur->cr_origin}) {
        uint8_t *p = plane(ctx, origin) + ctx->chroma_offset;
        for (int r = 0; r < 8; r++) {
            for (int c = 0; c < 8; c++)
                p[r * cur->chroma_stride + c] = static_cast<uint8_t>(avcdec_read_bits(br, 8));
        }
    }
}

// Fills the macroblock at ctx->mb_addr from the samples beside it. Neighbours from any slice will
// do; a slice number of -1 rules one out.
void avcdec_conceal_intra_mb(AvcDecContext *ctx) {
    avcdec_set_mb_position(ctx, ctx->mb_addr);
    // Concealed samples are left as they are.
    avcdec_set_filter_info(ctx, 0, 0);
    reinterpret_cast<AvcMbFilterInfo *>(ctx->filter_info_first)[ctx->mb_addr].filter_off = 1;
    AvcPicture *cur = avcdec_current(ctx);
    bool left = ctx->mb_x > 0 && ctx->slice_numbers[ctx->mb_addr - 1] != -1;
    bool top = ctx->mb_y > 0 && ctx->slice_numbers[ctx->mb_addr - ctx->mb_width] != -1;
    struct Block {
        uint8_t *p;
        int32_t stride, size;
    } blocks[3] = {{plane(ctx, cur->y_origin) + ctx->luma_offset, cur->y_stride, 16},
                   {plane(ctx, cur->cb_origin) + ctx->chroma_offset, cur->chroma_stride, 8},
                   {plane(ctx, cur->cr_origin) + ctx->chroma_offset, cur->chroma_stride, 8}};
    for (const Block &b : blocks) {
        for (int32_t y = 0; y < b.size; y++) {
            uint8_t *row = b.p + y * b.stride;
            for (int32_t x = 0; x < b.size; x++) {
                if (left && top) {
                    // Weights the upper sample three to one: left 100 and top 60 give 280 >> 2 =
                    // 70. The scan runs in raster order, so samples just filled in feed the next
                    // ones.
                    row[x] = static_cast<uint8_t>((row[x - 1] + 3 * row[x - b.stride]) >> 2);
                } else if (left) {
                    row[x] = row[-1];
                } else if (top) {
                    row[x] = b.p[-b.stride];
                } else {
                    row[x] = 128;
                }
            }
        }
    }
}

// Decodes macroblocks until the data or the slice group ends, or a syntax error stops it. Position
// and QP must be set up before the call.
void avcdec_decode_i_slice_data(AvcDecContext *ctx) {
    AvcBitReader *br = &ctx->reader;
    for (;;) {
        uint32_t mb_type = avcdec_read_ue(br);
        if (mb_type > 25) return;
        if (mb_type == 25) {
            avcdec_decode_ipcm_mb(ctx);
            avcdec_set_pcm_neighbours(ctx);
        } else if (avcdec_decode_intra_mb(ctx, mb_type) < 0) {
            return;
        }
        // Asked before moving on, but acted on only after next_mb, so the last macroblock of the
        // slice is recorded too.
        int more = avcdec_more_rbsp_data(br);
        if (!next_mb(ctx) || !more) return;
    }
}

// Alternates a run of skipped macroblocks with one coded macroblock. Types 0 to 4 are inter, 5 to
// 29 are the intra types shifted by 5 (17 is intra type 12), and 30 is I_PCM.
void avcdec_decode_p_slice_data(AvcDecContext *ctx) {
    AvcBitReader *br = &ctx->reader;
    for (;;) {
        uint32_t run = avcdec_read_ue(br);
        // A run never reaches past the picture, however large the code.
        for (uint32_t k = 0; k < run; k++) {
            avcdec_decode_pskip_mb(ctx);
            avcdec_set_inter_neighbours(ctx);
            // Leaving at the end of the slice group is what bounds the loop when the run is too
            // long.
            if (!next_mb(ctx)) return;
        }
        // A slice may end with a skip run, in which case no macroblock type follows.
        if (!avcdec_more_rbsp_data(br)) return;
        uint32_t mb_type = avcdec_read_ue(br);
        if (mb_type > 30) return;
        if (mb_type < 5) {
            if (avcdec_decode_inter_mb(ctx, mb_type) < 0) return;
        } else if (mb_type == 30) {
            avcdec_decode_ipcm_mb(ctx);
            avcdec_set_pcm_neighbours(ctx);
        } else if (avcdec_decode_intra_mb(ctx, mb_type - 5) < 0) {
            return;
        }
        int more = avcdec_more_rbsp_data(br);
        if (!next_mb(ctx) || !more) return;
    }
}

// Repeats the edge samples eight deep around each plane. The frame store must have eight spare
// samples at both ends of every row and eight spare rows above and below.
void avcdec_pad_picture(AvcDecContext *ctx, const AvcPicture *pic) {
    struct Plane {
        int32_t origin, width, height, stride;
    } planes[3] = {{pic->y_origin, pic->width, pic->height, pic->y_stride},
                   {pic->cb_origin, pic->width / 2, pic->height / 2, pic->chroma_stride},
                   {pic->cr_origin, pic->width / 2, pic->height / 2, pic->chroma_stride}};
    for (const Plane &p : planes) {
        uint8_t *base = plane(ctx, p.origin);
        for (int32_t y = 0; y < p.height; y++) {
            uint8_t *row = base + y * p.stride;
            std::memset(row - 8, row[0], 8);
            std::memset(row + p.width, row[p.width - 1], 8);
        }
        // The copied rows include the side borders, which fills the corners too. This only works
        // once the loop above has widened the first and last rows.
        for (int32_t k = 1; k <= 8; k++) {
            std::memcpy(base - 8 - k * p.stride, base - 8, static_cast<size_t>(p.width + 16));
            std::memcpy(base - 8 + (p.height - 1 + k) * p.stride, base - 8 + (p.height - 1) * p.stride,
                        static_cast<size_t>(p.width + 16));
        }
    }
}

/*
 * Fills slice_group_map with one group number per macroblock, following the map type of the active
 * picture parameter set, then scans that map to find the next macroblock of the current group. The
 * map has to be built before avcdec_next_mb_addr runs, since that function only reads it. Types 3
 * to 5 also depend on the slice's slice_group_change_cycle, so a new value there needs a rebuild.
 * Two small memory helpers complete the code.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/h264/avc_decoder.h"

int avcdec_build_slice_group_map(AvcDecContext *ctx) {
    uint8_t *map = ctx->slice_group_map;
    const int32_t S = ctx->PicSizeInMbs, W = ctx->mb_width, H = ctx->mb_height;
    std::memset(map, 0, static_cast<size_t>(S));
    const AvcPicParamSet *pps = ctx->active_pps;
    if (pps->num_slice_groups_minus1 == 0) return 0;
    const int n = pps->num_slice_groups_minus1 + 1;
    const int d = pps->slice_group_change_direction_flag;
    // Size of group 0 for types 3 to 5. The product is formed in 64 bits and capped at the picture
    // size: a cycle of 5 at a rate of 10 gives 50, or 40 in a picture of 40 macroblocks.
    int64_t units0 = std::min<int64_t>(
        int64_t{ctx->slice.slice_group_change_cycle} * (pps->slice_group_change_rate_minus1 + 1), S);
    switch (pps->slice_group_map_type) {
        case 0: {
            int32_t i = 0;
            while (i < S) {
                // Runs repeat in group order until the picture is full: run_length_minus1 {2, 1}
                // gives 0 0 0 1 1 0 0 0 1 1.
                for (int g = 0; g < n && i < S; g++) {
                    for (int32_t j = 0; j <= pps->run_length_minus1[g] && i + j < S; j++)
                        map[i + j] = static_cast<uint8_t>(g);
                    i += pps->run_length_minus1[g] + 1;
                }
            }
            break;
        }
        case 1:
            // Each row shifts the pattern by n / 2 groups: with W = 4 and n = 2, row 0 is 0 1 0 1
            // and row 1 is 1 0 1 0.
            for (int32_t i = 0; i < S; i++) map[i] = static_cast<uint8_t>(((i % W) + ((i / W) * n) / 2) % n);
            break;
        case 2:
            std::memset(map, n - 1, static_cast<size_t>(S));
            // Counting down lets the lowest group number win where rectangles overlap; whatever no
            // rectangle covers keeps n - 1.
            for (int g = n - 2; g >= 0; g--) {
                int32_t top = pps->top_left[g] / W, left = pps->top_left[g] % W;
                int32_t bottom = std::min(pps->bottom_right[g] / W, H - 1), right = pps->bottom_right[g] % W;
                for (int32_t y = top; y <= bottom; y++) {
                    for (int32_t x = left; x <= right; x++) map[y * W + x] = static_cast<uint8_t>(g);
                }
            }
            break;
        case 3: {
            std::memset(map, 1, static_cast<size_t>(S));
            int32_t x = (W - d) / 2, y = (H - d) / 2;
            int32_t left = x, top = y, right = x, bottom = y;
            int32_t dx = d - 1, dy = d;
            // Spirals out from the centre. With d = 0 in a 4x4 picture, (x, y) visits (2,2),
            // (1,2), (1,1), (2,1), (3,1). At a picture edge the clamped walk can revisit cells, so
            // only fresh ones count; the cap of units0 at S keeps the loop finite.
            for (int64_t k = 0; k < units0;) {
                bool fresh = map[y * W + x] == 1;
                if (fresh) map[y * W + x] = 0;
                if (dx == -1 && x == left) {
                    left = std::max(left - 1, 0);
                    x = left;
                    dx = 0;
                    dy = 2 * d - 1;
                } else if (dx == 1 && x == right) {
                    right = std::min(right + 1, W - 1);
                    x = right;
                    dx = 0;
                    dy = 1 - 2 * d;
                } else if (dy == -1 && y == top) {
                    top = std::max(top - 1, 0);
                    y = top;
                    dx = 1 - 2 * d;
                    dy = 0;
                } else if (dy == 1 && y == bottom) {
                    bottom = std::min(bottom + 1, H - 1);
                    y = bottom;
                    dx = 2 * d - 1;
                    dy = 0;
                } else {
                    x += dx;
                    y += dy;
                }
                k += fresh;
            }
            break;
        }
        case 4: {
            // Group 0 gets units0 macroblocks either way. With S = 100, units0 = 30 and d = 1,
            // addresses 0..69 are group 1 and 70..99 group 0.
            int64_t upper = d ? S - units0 : units0;
            for (int32_t i = 0; i < S; i++) map[i] = static_cast<uint8_t>(i < upper ? d : 1 - d);
            break;
        }
        case 5: {
            // The same split as type 4, but k counts down the columns.
            int64_t upper = d ? S - units0 : units0;
            int64_t k = 0;
            for (int32_t x = 0; x < W; x++) {
                for (int32_t y = 0; y < H; y++, k++)
                    map[y * W + x] = static_cast<uint8_t>(k < upper ? d : 1 - d);
            }
            break;
        }
        case 6:
            // A map for another picture size cannot be used.
            if (!pps->slice_group_id || pps->pic_size_in_map_units_minus1 + 1 != S) return -1;
            std::memcpy(map, pps->slice_group_id, static_cast<size_t>(S));
            break;
        default:
            break;
    }
    return 0;
}

// Returns -1 when no later macroblock shares the group. mb_addr must already be a valid index into
// the map.
int32_t avcdec_next_mb_addr(AvcDecContext *ctx) {
    const uint8_t *map = ctx->slice_group_map;
    uint8_t group = map[ctx->mb_addr];
    for (int32_t a = ctx->mb_addr + 1; a < ctx->PicSizeInMbs; a++) {
        if (map[a] == group) return a;
    }
    return -1;
}

void *avcdec_memtab_block(AvcMemEntry *memtab, int index) {
    return memtab[index].block;
}

void avcdec_free(void *block) {
    if (block) std::free(block);
}

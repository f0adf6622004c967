/*
 * Keeps the decoder's reference pictures as indexes into ctx->pictures. ref_list holds short_count
 * short-term entries followed by long_count long-term ones, and the marking of a store says what
 * it is: 0 free, 1 being decoded, 2 short-term, 4 long-term, 10 short-term but made up for a
 * frame_num gap. At the start of a picture the list is sorted, and a P slice then gets a copy that
 * its commands may reorder. Once a reference picture is finished, the sliding window or the
 * marking commands enter it in the list and set current to -1, so a free store must be taken next.
 */
#include <algorithm>

#include "codecs/h264/avc_decoder.h"

namespace {

AvcPicture &pic(AvcDecContext *ctx, int32_t store) {
    return ctx->pictures[store];
}

int32_t list_count(const AvcDecContext *ctx) {
    return ctx->short_count + ctx->long_count;
}

// Removes list entry i, moving later entries down over the hole.
void remove_at(AvcDecContext *ctx, int32_t i) {
    int32_t count = list_count(ctx);
    pic(ctx, ctx->ref_list[i]).marking = 0;
    // The position alone decides which count shrinks, so the short-term part must stay in front.
    if (i < ctx->short_count) {
        ctx->short_count--;
    } else {
        ctx->long_count--;
    }
    for (int32_t k = i; k + 1 < count; k++) ctx->ref_list[k] = ctx->ref_list[k + 1];
    ctx->ref_list[count - 1] = -1;
}

// Drops the short-term entry with the smallest FrameNumWrap (the first on ties); false when
// there is none.
bool drop_oldest_short(AvcDecContext *ctx) {
    int32_t best = -1;
    for (int32_t i = 0; i < list_count(ctx); i++) {
        const AvcPicture &p = pic(ctx, ctx->ref_list[i]);
        // Testing the bit rather than the whole value lets entries with marking 10 go as well.
        if ((p.marking & 2) && (best < 0 || p.FrameNumWrap < pic(ctx, ctx->ref_list[best]).FrameNumWrap))
            best = i;
    }
    if (best < 0) return false;
    remove_at(ctx, best);
    return true;
}

// Makes room for one more entry: the list never grows beyond its capacity.
void make_room(AvcDecContext *ctx) {
    while (list_count(ctx) >= ctx->max_refs) {
        // With long-term entries alone the last one goes, so the list shrinks in each round and
        // the loop ends.
        if (!drop_oldest_short(ctx)) remove_at(ctx, list_count(ctx) - 1);
    }
}

void insert_short(AvcDecContext *ctx, int32_t store) {
    make_room(ctx);
    int32_t count = list_count(ctx);
    // Long-term entries move up one place to open a slot behind the short-term part: A, B, L
    // becomes A, B, C, L when C is added.
    for (int32_t k = count; k > ctx->short_count; k--) ctx->ref_list[k] = ctx->ref_list[k - 1];
    ctx->ref_list[ctx->short_count++] = store;
}

void insert_long(AvcDecContext *ctx, int32_t store) {
    make_room(ctx);
    ctx->ref_list[list_count(ctx)] = store;
    ctx->long_count++;
}

// Returns the list position, not the store, of the first entry whose field equals value, or -1.
// With exact set the marking must equal the mask, so a search for 2 passes over made-up pictures
// (10); without it one shared bit is enough.
int32_t find(AvcDecContext *ctx, int marking_mask, int exact, int32_t AvcPicture::*field, int32_t value) {
    for (int32_t i = 0; i < list_count(ctx); i++) {
        const AvcPicture &p = pic(ctx, ctx->ref_list[i]);
        bool kind = exact ? p.marking == marking_mask : (p.marking & marking_mask) != 0;
        if (kind && p.*field == value) return i;
    }
    return -1;
}

void remove_long_term(AvcDecContext *ctx, int32_t long_term_pic_num) {
    int32_t i = find(ctx, 4, 1, &AvcPicture::LongTermPicNum, long_term_pic_num);
    if (i >= 0) remove_at(ctx, i);
}

}  // namespace

AvcPicture *avcdec_current(AvcDecContext *ctx) {
    return ctx->current >= 0 && ctx->pictures ? &ctx->pictures[ctx->current] : nullptr;
}

// Negative when a comes first: short-term before long-term, short-term by falling FrameNumWrap,
// long-term by rising LongTermPicNum. The mask drops the other bits, so a made-up picture sorts as
// short-term.
int avcdec_ref_compare(const AvcPicture *a, const AvcPicture *b) {
    int ka = a->marking & 6, kb = b->marking & 6;
    if (ka == 2 && kb == 4) return -1;
    if (ka == 4 && kb == 2) return 1;
    if (ka == 2 && kb == 2) return a->FrameNumWrap > b->FrameNumWrap ? -1 : a->FrameNumWrap < b->FrameNumWrap;
    if (ka == 4 && kb == 4)
        return a->LongTermPicNum < b->LongTermPicNum ? -1 : a->LongTermPicNum > b->LongTermPicNum;
    return 0;
}

void avcdec_init_ref_list(AvcDecContext *ctx) {
    int32_t count = list_count(ctx);
    // A stable sort: equal entries keep their list order, the same on every host.
    std::stable_sort(ctx->ref_list, ctx->ref_list + count, [ctx](int32_t a, int32_t b) {
        return avcdec_ref_compare(&pic(ctx, a), &pic(ctx, b)) < 0;
    });
    int32_t frame_num = ctx->slice.frame_num;
    for (int32_t i = 0; i < count; i++) {
        AvcPicture &p = pic(ctx, ctx->ref_list[i]);
        // A frame_num above the current one dates from before the counter wrapped. With
        // MaxFrameNum 16 and a current value of 2, a picture numbered 14 gets 14 - 16 = -2.
        if (p.marking & 2)
            p.FrameNumWrap =
                p.frame_num > frame_num ? p.frame_num - ctx->active_sps->MaxFrameNum : p.frame_num;
    }
}

void avcdec_reorder_ref_list(AvcDecContext *ctx) {
    const AvcSliceHeader &h = ctx->slice;
    int32_t *list = ctx->slice_ref_list;
    const int32_t length = h.num_ref_idx_l0_active_minus1 + 1;
    int32_t max_frame_num = ctx->active_sps->MaxFrameNum;
    int32_t curr = h.frame_num, pred = curr;
    int32_t ref_idx = 0;
    for (int c = 0; c <= avc_max_reorder; c++) {
        int idc = h.reordering_of_pic_nums_idc[c];
        // The header parser does not store the closing 3, so its filler 255 is what ends the
        // commands here.
        if (idc == 3 || idc == 255) break;
        if (idc > 3) continue;
        int32_t d;
        if (idc == 2) {
            d = find(ctx, 4, 1, &AvcPicture::LongTermPicNum, h.long_term_pic_num[c]);
        } else {
            int64_t step = int64_t{h.abs_diff_pic_num_minus1[c]} + 1;
            // Differences chain from command to command through pred. With MaxFrameNum 16 and curr
            // 2, a step of 5 down gives -3, which wraps to 13; as 13 is above curr, the picture
            // sought has FrameNumWrap 13 - 16 = -3.
            int64_t no_wrap = idc == 0 ? pred - step : pred + step;
            if (no_wrap < 0) no_wrap += max_frame_num;
            if (no_wrap >= max_frame_num) no_wrap -= max_frame_num;
            pred = static_cast<int32_t>(no_wrap);
            int32_t pic_num = pred > curr ? pred - max_frame_num : pred;
            d = find(ctx, 2, 1, &AvcPicture::FrameNumWrap, pic_num);
        }
        // A command naming no picture, or placing one beyond the list, is ignored.
        if (d < 0 || ref_idx >= length) continue;
        // The picture goes in at ref_idx; its later copy leaves the list (one entry of scratch
        // at the end takes the shift).
        int32_t store = ctx->ref_list[d];
        // With length 3, list A B C and C chosen for index 0, the shift gives C A B C and the pass
        // below leaves C A B -1.
        for (int32_t k = length; k > ref_idx; k--) list[k] = list[k - 1];
        list[ref_idx++] = store;
        int32_t n = ref_idx;
        for (int32_t k = ref_idx; k <= length; k++) {
            if (list[k] != store) list[n++] = list[k];
        }
        for (; n <= length; n++) list[n] = -1;
    }
}

void avcdec_build_slice_ref_list(AvcDecContext *ctx) {
    int32_t count = list_count(ctx);
    for (int32_t i = 0; i <= avc_max_ref_idx; i++) ctx->slice_ref_list[i] = i < count ? ctx->ref_list[i] : -1;
    if (ctx->slice.ref_pic_list_reordering_flag_l0) avcdec_reorder_ref_list(ctx);
}

void avcdec_fill_frame_num_gap(AvcDecContext *ctx) {
    int32_t max_frame_num = ctx->active_sps->MaxFrameNum;
    // After reference frame 14, with MaxFrameNum 16 and a current frame_num of 1, pictures are
    // made up for 15 and 0.
    for (int32_t t = (ctx->prevRefFrameNum + 1) % max_frame_num; t != ctx->slice.frame_num;
         t = (t + 1) % max_frame_num) {
        if (list_count(ctx) >= ctx->max_refs) drop_oldest_short(ctx);
        int32_t store = -1;
        for (int32_t s = 0; s < ctx->store_count; s++) {
            if (pic(ctx, s).marking == 0) {
                store = s;
                break;
            }
        }
        if (store < 0) return;
        AvcPicture &p = pic(ctx, store);
        // Bit 2 makes it count as short-term for dropping and sorting, while the extra 8 hides it
        // from the exact search of the reordering commands.
        p.marking = 10;
        p.frame_num = p.FrameNumWrap = t;
        insert_short(ctx, store);
    }
}

void avcdec_sliding_window(AvcDecContext *ctx) {
    if (list_count(ctx) >= ctx->max_refs) drop_oldest_short(ctx);
    AvcPicture *cur = avcdec_current(ctx);
    if (!cur) return;
    cur->marking = 2;
    insert_short(ctx, ctx->current);
    // The store now belongs to the list. Left as current, it would be overwritten by the next
    // picture while still serving as a reference.
    ctx->current = -1;
}

void avcdec_apply_mmco(AvcDecContext *ctx) {
    AvcPicture *cur = avcdec_current(ctx);
    if (!cur) return;
    // Short-term unless command 6 changes it; the value left at the end picks the part of the list
    // the picture joins.
    cur->marking = 2;
    const AvcSliceHeader &h = ctx->slice;
    for (int k = 0; k < h.marking_count; k++) {
        const AvcMarkingOp &m = h.marking[k];
        if (m.op == 0) break;
        int32_t pic_num_x = cur->FrameNumWrap - (m.difference_of_pic_nums_minus1 + 1);
        switch (m.op) {
            case 1: {
                int32_t i = find(ctx, 2, 0, &AvcPicture::FrameNumWrap, pic_num_x);
                if (i >= 0 && i < ctx->short_count) remove_at(ctx, i);
                break;
            }
            case 2:
                remove_long_term(ctx, m.long_term_pic_num);
                break;
            case 3: {
                // The index is freed first so that two long-term pictures do not share it. The
                // short-term picture is then moved by hand, because remove_at would clear its
                // marking and release the store.
                remove_long_term(ctx, m.long_term_frame_idx);
                int32_t i = find(ctx, 2, 0, &AvcPicture::FrameNumWrap, pic_num_x);
                if (i < 0 || i >= ctx->short_count) break;
                int32_t store = ctx->ref_list[i];
                int32_t count = list_count(ctx);
                for (int32_t j = i; j + 1 < count; j++) ctx->ref_list[j] = ctx->ref_list[j + 1];
                ctx->ref_list[count - 1] = store;
                ctx->short_count--;
                ctx->long_count++;
                AvcPicture &p = pic(ctx, store);
                p.marking = 4;
                p.LongTermFrameIdx = p.LongTermPicNum = m.long_term_frame_idx;
                break;
            }
            case 4:
                // Runs from the end because remove_at shifts later entries down. A
                // max_long_term_frame_idx_plus1 of 2 keeps indexes 0 and 1, and 0 drops the whole
                // long-term part.
                for (int32_t i = list_count(ctx) - 1; i >= ctx->short_count; i--) {
                    if (pic(ctx, ctx->ref_list[i]).LongTermFrameIdx > m.max_long_term_frame_idx_plus1 - 1)
                        remove_at(ctx, i);
                }
                break;
            case 5:
                while (list_count(ctx) > 0) remove_at(ctx, 0);
                cur->FrameNumWrap = 0;
                ctx->slice.frame_num = 0;
                avcdec_clear_order_state(ctx);
                // The picture begins a new order period at its own order count, which later
                // pictures count from.
                ctx->TopFieldOrderCnt -= cur->PicOrderCnt;
                ctx->BottomFieldOrderCnt -= cur->PicOrderCnt;
                // Zeroed after both subtractions, which need the old value: field counts of 8 and
                // 9 become 0 and 1.
                ctx->PicOrderCnt = cur->PicOrderCnt = 0;
                ctx->order_period++;
                // Must follow avcdec_clear_order_state, which sets this field to 0.
                ctx->prevPicOrderCntLsb = ctx->TopFieldOrderCnt;
                cur->frame_num = 0;
                break;
            case 6:
                remove_long_term(ctx, m.long_term_frame_idx);
                cur->marking = 4;
                cur->LongTermFrameIdx = cur->LongTermPicNum = m.long_term_frame_idx;
                break;
            default:
                break;
        }
    }
    if (cur->marking == 2) {
        insert_short(ctx, ctx->current);
    } else {
        insert_long(ctx, ctx->current);
    }
    ctx->current = -1;
}

int avcdec_take_free_store(AvcDecContext *ctx) {
    for (int32_t s = 0; s < ctx->store_count; s++) {
        if (pic(ctx, s).marking == 0) {
            pic(ctx, s).marking = 1;
            ctx->current = s;
            return ctx->store_count;
        }
    }
    // Every store holds a reference: give up the oldest so that decoding can go on.
    if (list_count(ctx) > 0) {
        // The dropped store gets marking 0, so the repeated call finds it free.
        if (!drop_oldest_short(ctx)) remove_at(ctx, list_count(ctx) - 1);
        return avcdec_take_free_store(ctx);
    }
    return ctx->store_count;
}

/*
 * Drives an H.264 decoding core one unit at a time and publishes the pictures it yields.
 * avcdec_decode points a shared input window at the unit and runs avcdec_process. When the core
 * asks for memory, it sizes and fills a table of blocks and replays the same unit from its first
 * byte. A finished picture is cropped out of the frame store into working planes, whose pointers
 * are then shared with the published picture. The state sits in globals, so there is one decoding
 * session at a time: avcdec_init comes first, avcdec_close last.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codecs/h264/avc_decoder.h"

AvcDecInstance avcdec_instance;
// Holds the same plane pointers as avcdec_picture_work and owns nothing; free_planes therefore
// clears it together with the planes.
AvcOutputPicture avcdec_picture_out;
int32_t avcdec_display_size[2];
int32_t avcdec_intra_seen;

namespace {

// Borrowed from the caller and moved forward by avcdec_read_input, so the unit's buffer has to
// outlive the decoding call.
const uint8_t *input_window;
int32_t input_remaining;
// Size of each block as allocated, so that a memory round leaves a block of the right size alone
// instead of replacing it under the decoder's feet.
int32_t allocated_size[avc_memtab_entries];
// Luma size the working planes were allocated for, which is what a published picture may show.
int32_t plane_width, plane_height;
int32_t published_size[2];

// The larger of a fixed size and the real struct size, so the placement new in avcdec_create fits
// even if the struct grows.
constexpr int32_t context_size = std::max<int32_t>(79468, sizeof(AvcDecContext));
constexpr int32_t sps_table_size = std::max<int32_t>(3584, avc_max_sps * sizeof(AvcSeqParamSet));
constexpr int32_t pps_table_size = std::max<int32_t>(5120, avc_max_pps * sizeof(AvcPicParamSet));

// Rewrites the description of an entry but carries its block pointer over, so describing the table
// again does not lose memory the entry owns.
void set_entry(AvcMemEntry *e, int32_t size, int32_t kind, int32_t klass, int32_t per_sequence,
               int32_t allocate, int32_t realloc_allowed, int32_t max_size) {
    *e = AvcMemEntry{size, 0, kind, klass, per_sequence, allocate, realloc_allowed, max_size, e->block};
}

void free_planes() {
    AvcOutputPicture &w = avcdec_instance.avcdec_picture_work;
    std::free(w.Y);
    std::free(w.U);
    std::free(w.V);
    w.Y = w.U = w.V = nullptr;
    plane_width = plane_height = 0;
    // The published picture pointed into the planes just freed.
    avcdec_picture_out = AvcOutputPicture{};
}

// Gives an entry a block of its size. False when memory is short; the old block is kept then.
bool provide_block(int index) {
    AvcMemEntry &e = avcdec_instance.avcdec_memtab.entries[index];
    // A size of 0 still requests one byte, because malloc(0) may return null and would look like a
    // failure.
    size_t bytes = static_cast<size_t>(std::max<int32_t>(e.size, 1));
    if (e.block && allocated_size[index] == e.size) return true;
    // Only the realloc path keeps the old contents. The other path gets the new block before
    // freeing the old one, so a failure leaves the entry as it was.
    if (e.block && e.realloc_allowed) {
        void *grown = std::realloc(e.block, bytes);
        if (!grown) return false;
        e.block = grown;
    } else {
        void *fresh = std::malloc(bytes);
        if (!fresh) return false;
        std::free(e.block);
        e.block = fresh;
    }
    allocated_size[index] = e.size;
    return true;
}

// Answers a memory request of the core; false when an allocation fails.
bool handle_memory(AvcDecInstance *inst) {
    AvcDecContext *ctx = inst->context;
    // The state moves from "need" to "provided" so that the next avcdec_process checks the blocks
    // and the core can go on. A map request concerns a single entry that avcdec_process has
    // already sized; other requests resize the sequence entries.
    if (ctx->state == avc_state_need_map) {
        ctx->state = avc_state_map_provided;
    } else {
        avcdec_size_memtab(&inst->avcdec_memtab, &inst->avcdec_sequence_size);
        ctx->state = avc_state_sequence_provided;
    }
    for (int i = 0; i < avc_memtab_entries; i++) {
        AvcMemEntry &e = inst->avcdec_memtab.entries[i];
        // Entries 0 to 2 are not per sequence, so the context and both parameter set tables keep
        // their addresses through a memory round.
        if (e.per_sequence && e.allocate && !provide_block(i)) return false;
    }
    const AvcSequenceSize &s = inst->avcdec_sequence_size;
    if (s.width != 0 || s.height != 0) {
        // Runs in map rounds too once the size is known, so a memory round also withdraws the
        // picture published before it.
        free_planes();
        size_t w = static_cast<size_t>(std::max<int16_t>(s.width, 0)),
               h = static_cast<size_t>(std::max<int16_t>(s.height, 0));
        AvcOutputPicture &p = inst->avcdec_picture_work;
        // Planes have no padding and start zeroed. For 176x144, Y takes 25344 bytes and U and V 88
        // * 72 = 6336 each.
        p.Y = static_cast<uint8_t *>(std::calloc(std::max<size_t>(w * h, 1), 1));
        p.U = static_cast<uint8_t *>(std::calloc(std::max<size_t>(w / 2 * (h / 2), 1), 1));
        p.V = static_cast<uint8_t *>(std::calloc(std::max<size_t>(w / 2 * (h / 2), 1), 1));
        p.y_stride = static_cast<int16_t>(w);
        p.chroma_stride = static_cast<int16_t>(w >> 1);
        if (!p.Y || !p.U || !p.V) {
            free_planes();
            return false;
        }
        plane_width = static_cast<int32_t>(w);
        plane_height = static_cast<int32_t>(h);
    }
    return true;
}

}  // namespace

// Input callback of the bit reader. Returns the bytes copied and raises at_end as soon as the
// window is used up, even if the request was met in full: with 10 bytes left, asking for 4 leaves
// 6 and at_end 0, and asking for 6 next returns 6 with at_end 1.
int32_t avcdec_read_input(uint8_t *dst, int32_t wanted, int *at_end) {
    if (wanted < 0) wanted = 0;
    if (input_remaining <= wanted) {
        int32_t n = input_remaining;
        if (n > 0) std::memcpy(dst, input_window, static_cast<size_t>(n));
        input_window += n;
        input_remaining = 0;
        *at_end = 1;
        return n;
    }
    std::memcpy(dst, input_window, static_cast<size_t>(wanted));
    input_window += wanted;
    input_remaining -= wanted;
    *at_end = input_remaining == 0;
    return wanted;
}

// Entries 0 to 3 are needed before any stream data is read, so they start with a size and the
// allocate flag. The others stay at size 0 until avcdec_size_memtab or a map request fills them
// in.
int avcdec_default_memtab(AvcMemTab *tab) {
    tab->count = avc_memtab_entries;
    AvcMemEntry *e = tab->entries;
    set_entry(&e[0], context_size, 6, 1, 0, 1, 1, context_size);
    set_entry(&e[1], sps_table_size, 6, 1, 0, 1, 1, sps_table_size);
    set_entry(&e[2], pps_table_size, 6, 1, 0, 1, 1, pps_table_size);
    set_entry(&e[3], avc_bits_buffer_size, 6, 1, 1, 1, 1, 36000000);
    set_entry(&e[4], 0, 5, 10, 1, 0, 1, 70778880);
    set_entry(&e[5], 0, 6, 1, 1, 0, 0, 1156);
    set_entry(&e[6], 0, 6, 1, 1, 0, 1, 64);
    set_entry(&e[7], 0, 6, 1, 1, 0, 1, 64);
    static const int32_t maxima[] = {16386,  32772,  226646040, 1208778880, 4608,
                                     131136, 131136, 377487400, 9437184};
    for (int i = 8; i <= 16; i++) set_entry(&e[i], 0, 6, 1, 1, 0, 0, maxima[i - 8]);
    // One entry per picture parameter set: avcdec_process finds it by adding requested_pps to
    // avc_map_entry_first.
    for (int i = avc_map_entry_first; i < avc_memtab_entries; i++)
        set_entry(&e[i], 0, 6, 100, 1, 0, 0, 73728);
    return 2;
}

int avcdec_query_memory(AvcMemTab *tab) {
    return avcdec_default_memtab(tab);
}

int avcdec_size_memtab(AvcMemTab *tab, const AvcSequenceSize *size) {
    AvcMemEntry *e = tab->entries;
    e[3].size = 36000000;
    e[3].klass = 1;
    // Clearing the flag keeps memory rounds away from these blocks, which the running context
    // points into.
    for (int i = 0; i <= 3; i++) e[i].allocate = 0;
    // The floor of 16 gives at least one macroblock, so the division by mbs below cannot divide by
    // zero.
    int64_t w = std::max<int16_t>(size->width, 16), h = std::max<int16_t>(size->height, 16);
    int64_t mbw = w >> 4, mbh = h >> 4, mbs = mbw * mbh;
    // A sequence without references still needs one store to hold its current picture.
    int64_t n_mem = std::clamp<int64_t>(size->num_ref_frames, 1, 16);
    // Caps the stores for very large pictures. At 1920x1088 there are 8160 macroblocks and the cap
    // is 5781, so it has no effect; at the largest int16_t dimensions it is 10, so the result
    // stays positive.
    n_mem = std::min<int64_t>(n_mem, 0x8700000 / (3 * mbs) - 1);
    // Luma and both chroma planes with a border: 32 extra luma samples per dimension, 16 per
    // chroma dimension. 176x144 gives 208 * 176 + 2 * 104 * 88 = 54912 bytes.
    int64_t frame = (w + 32) * (h + 32) + 2 * ((w >> 1) + 16) * ((h >> 1) + 16);
    // Element k is the size of entry k + 4, so the order matters. The products are 64-bit and are
    // capped at INT32_MAX below instead of wrapping to a negative size.
    const int64_t sizes[13] = {(n_mem + 1) * frame,
                               68 * (n_mem + 1),
                               4 * n_mem,
                               4 * n_mem,
                               w >> 1,
                               2 * ((w >> 2) + 2),
                               24 * (mbw + 1) * (mbh + 1),
                               128 * (mbw + 1) * (mbh + 1),
                               4608,
                               32 * mbw + 64,
                               32 * mbw + 64,
                               40 * (mbs + 1),
                               mbs};
    for (int i = 4; i <= 16; i++) {
        e[i].size = static_cast<int32_t>(std::min<int64_t>(sizes[i - 4], INT32_MAX));
        e[i].allocate = 1;
    }
    return 4;
}

void avcdec_context_init(AvcDecContext *ctx, AvcMemTab *tab) {
    // The assignment below wipes the reader along with the rest of the context, so the callback is
    // saved first and put back afterwards.
    AvcInputCallback input = ctx->reader.input;
    *ctx = AvcDecContext{};
    ctx->reader.input = input;
    ctx->bits = &ctx->reader;
    ctx->sps_table = static_cast<AvcSeqParamSet *>(tab->entries[1].block);
    ctx->pps_table = static_cast<AvcPicParamSet *>(tab->entries[2].block);
    ctx->sps_capacity = avc_max_sps;
    ctx->pps_capacity = avc_max_pps;
    // Writes the full capacity of both tables, so entries 1 and 2 must already have blocks;
    // avcdec_create checks that before calling.
    for (int i = 0; i < avc_max_sps; i++) {
        ctx->sps_table[i] = AvcSeqParamSet{};
        ctx->sps_table[i].seq_parameter_set_id = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < avc_max_pps; i++) {
        ctx->pps_table[i] = AvcPicParamSet{};
        ctx->pps_table[i].pic_parameter_set_id = static_cast<uint8_t>(i);
    }
    avcdec_bits_init(&ctx->reader, 0, static_cast<uint8_t *>(tab->entries[3].block));
    // -1 stands for no picture; avcdec_fetch_picture copies nothing while output is negative.
    ctx->current = ctx->output = ctx->concealed = -1;
    for (int16_t &n : ctx->slice_numbers) n = -1;
}

int avcdec_create(AvcDecInstance *inst) {
    AvcMemEntry *e = inst->avcdec_memtab.entries;
    if (!e[0].block || !e[1].block || !e[2].block || !e[3].block) return avc_status_missing_block;
    // The context lives inside the block of entry 0, which owns the memory. It is never deleted on
    // its own and goes away when avcdec_close frees that entry.
    auto *ctx = new (e[0].block) AvcDecContext{};
    ctx->reader.input = avcdec_read_input;
    avcdec_context_init(ctx, &inst->avcdec_memtab);
    ctx->state = avc_state_created;
    // Set last, so after avcdec_init a failed creation leaves the context null and avcdec_decode
    // answers -1.
    inst->context = ctx;
    return 1;
}

// Drops the block and plane pointers without freeing them, so an open session must be ended with
// avcdec_close first.
int avcdec_init() {
    avcdec_picture_out = AvcOutputPicture{};
    AvcDecInstance *inst = &avcdec_instance;
    inst->avcdec_picture_work = AvcOutputPicture{};
    inst->avcdec_sequence_size = AvcSequenceSize{};
    inst->context = nullptr;
    plane_width = plane_height = 0;
    published_size[0] = published_size[1] = 0;
    avcdec_display_size[0] = avcdec_display_size[1] = 0;
    // Has to come before avcdec_default_memtab, which keeps whatever block pointers it finds.
    for (AvcMemEntry &e : inst->avcdec_memtab.entries) e.block = nullptr;
    avcdec_default_memtab(&inst->avcdec_memtab);
    for (int i = 0; i < avc_memtab_entries; i++) {
        AvcMemEntry &e = inst->avcdec_memtab.entries[i];
        allocated_size[i] = 0;
        if (e.allocate) {
            e.block = std::calloc(static_cast<size_t>(std::max<int32_t>(e.size, 1)), 1);
            // A failed allocation leaves a null block and a recorded size of 0; avcdec_create then
            // reports the missing block.
            if (e.block) allocated_size[i] = e.size;
        }
    }
    avcdec_intra_seen = 0;
    return avcdec_create(inst);
}

// Makes one pass over the current input. The context must exist and avcdec_set_input must have
// been called; memory requests are only reported here, and the caller answers them and calls
// again.
int avcdec_process(AvcDecInstance *inst, int skip) {
    AvcDecContext *ctx = inst->context;
    AvcMemEntry *e = inst->avcdec_memtab.entries;
    if (ctx->state == avc_state_sequence_provided) {
        for (int i = 0; i < avc_memtab_entries; i++) {
            if (e[i].allocate && !e[i].block) return avc_status_memory;
        }
    } else if (ctx->state == avc_state_map_provided) {
        AvcMemEntry &m = e[avc_map_entry_first + ctx->requested_pps];
        if (!m.block && m.allocate) return avc_status_memory;
    }
    uint8_t r = avcdec_decode_nal(ctx, &inst->avcdec_sequence_size, e, skip);
    ctx->result = r;
    int status;
    // These three results are tested before the state, so a rejected stream is reported as such
    // whatever state the core stopped in.
    if (r == avc_result_profile) {
        status = avc_status_profile;
    } else if (r == avc_result_level) {
        status = avc_status_level;
    } else if (r == avc_result_unsupported) {
        status = avc_status_unsupported;
    } else {
        switch (ctx->state) {
            case avc_state_running:
                status = r ? avc_status_ok : avc_status_nothing;
                break;
            case avc_state_need_sequence:
                status = avc_status_memory;
                break;
            case avc_state_skip_to_idr:
                status = avc_status_skipping;
                break;
            case avc_state_need_map: {
                AvcMemEntry &m = e[avc_map_entry_first + ctx->requested_pps];
                m.size = ctx->requested_size;
                m.allocate = 1;
                m.per_sequence = 1;
                for (int i = 0; i <= 3; i++) e[i].allocate = 0;
                status = avc_status_memory;
                break;
            }
            default:
                status = avc_status_bad_state;
                break;
        }
    }
    // Narrower than the test for avc_status_ok, which accepts any nonzero result; only a result of
    // 1 refreshes the working picture.
    if (r == 1 && ctx->state == avc_state_running) avcdec_fetch_picture(inst);
    return status;
}

void avcdec_fetch_picture(AvcDecInstance *inst) {
    AvcDecContext *ctx = inst->context;
    if (ctx->output < 0 || ctx->pictures == nullptr || inst->avcdec_picture_work.Y == nullptr) return;
    avcdec_copy_out(&inst->avcdec_picture_work, &ctx->pictures[ctx->output], ctx->frame_store);
    inst->avcdec_picture_work.order_period = ctx->order_period;
}

void avcdec_copy_out(AvcOutputPicture *out, const AvcPicture *pic, const uint8_t *frame_store) {
    out->frame_number = pic->frame_num;
    out->pic_order_cnt = pic->PicOrderCnt;
    // Crop values count in steps of two luma samples: a height of 1088 with crop_bottom 4 gives
    // 1088 - 8 = 1080.
    int32_t width = pic->width - 2 * (pic->crop_left + pic->crop_right);
    int32_t height = pic->height - 2 * (pic->crop_top + pic->crop_bottom);
    // The planes hold the uncropped sequence size: never copy more than that.
    width = std::clamp(width, 0, std::min<int32_t>(pic->width, out->y_stride));
    height = std::clamp(height, 0, pic->height);
    out->width = static_cast<int16_t>(width);
    out->height = static_cast<int16_t>(height);
    // A crop that leaves nothing is reported with the clamped size, and no samples are copied.
    if (width <= 0 || height <= 0) return;
    const uint8_t *y = frame_store + pic->y_origin + 2 * pic->crop_left + 2 * pic->crop_top * pic->y_stride;
    for (int32_t r = 0; r < height; r++)
        std::memcpy(out->Y + r * out->y_stride, y + r * pic->y_stride, static_cast<size_t>(width));
    int32_t cw = width / 2, ch = height / 2;
    // One crop step is a single chroma sample, so the offsets are not doubled as they are for
    // luma.
    int32_t coff = pic->crop_left + pic->crop_top * pic->chroma_stride;
    for (int32_t r = 0; r < ch; r++) {
        std::memcpy(out->U + r * out->chroma_stride,
                    frame_store + pic->cb_origin + coff + r * pic->chroma_stride, static_cast<size_t>(cw));
        std::memcpy(out->V + r * out->chroma_stride,
                    frame_store + pic->cr_origin + coff + r * pic->chroma_stride, static_cast<size_t>(cw));
    }
}

void avcdec_set_input(const uint8_t *data, int32_t length) {
    avcdec_instance.input_length = length;
    input_window = data;
    input_remaining = length;
}

// Returns length when the unit was consumed, with or without a new picture, 0 for an empty unit
// and -1 on failure.
int avcdec_decode(const uint8_t *nal, int32_t length) {
    AvcDecInstance *inst = &avcdec_instance;
    if (length <= 0) return 0;
    if (inst->context == nullptr) return -1;
    // One memory round per need (a map, then a sequence); a unit that keeps asking has failed.
    for (int rounds = 0;; rounds++) {
        // Rewinds the window each round, since the previous pass may have read part of the unit.
        avcdec_set_input(nal, length);
        int status = avcdec_process(inst, 0);
        switch (status) {
            case avc_status_memory:
                // Rounds 0 and 1 may be answered with memory; a third request ends in -1.
                if (rounds >= 2 || !handle_memory(inst)) return -1;
                continue;
            case avc_status_ok:
                // Copies the struct but not the samples, so the next decoded picture overwrites
                // the planes seen through it.
                avcdec_picture_out = inst->avcdec_picture_work;
                published_size[0] = plane_width;
                published_size[1] = plane_height;
                return length;
            case 4:
            case avc_status_nothing:
                return length;
            default:
                return -1;
        }
    }
}

// Hands out pointers to the internal planes, which stay valid until a memory round or avcdec_close
// frees them. Without a picture the pointers are null and the strides take fixed defaults.
void avcdec_get_picture(uint8_t **y, uint8_t **u, uint8_t **v, int *y_stride, int *u_stride, int *v_stride,
                        int *width, int *height) {
    *y = *u = *v = nullptr;
    *y_stride = 320;
    *u_stride = *v_stride = 160;
    *width = avcdec_display_size[0];
    *height = avcdec_display_size[1];
    if (avcdec_picture_out.Y) {
        *y = avcdec_picture_out.Y;
        *u = avcdec_picture_out.U;
        *v = avcdec_picture_out.V;
        *y_stride = avcdec_picture_out.y_stride;
        *u_stride = *v_stride = avcdec_picture_out.chroma_stride;
        // A parameter set of a later, larger sequence may already have changed the display
        // size: report the size of the planes this picture is in.
        *width = published_size[0];
        *height = published_size[1];
    }
}

// The destinations must hold whole rows at the source stride: 1080 rows of stride 1920 need
// 2073600 luma bytes and 518400 per chroma plane. Without a picture they stay untouched, though
// strides and size are still set.
void avcdec_copy_picture(uint8_t *y, uint8_t *u, uint8_t *v, int *y_stride, int *u_stride, int *v_stride,
                         int *width, int *height) {
    uint8_t *sy, *su, *sv;
    avcdec_get_picture(&sy, &su, &sv, y_stride, u_stride, v_stride, width, height);
    if (!sy) return;
    int rows = avcdec_picture_out.height;
    std::memcpy(y, sy, static_cast<size_t>(rows) * static_cast<size_t>(*y_stride));
    std::memcpy(u, su, static_cast<size_t>(rows) * static_cast<size_t>(*u_stride) / 2);
    std::memcpy(v, sv, static_cast<size_t>(rows) * static_cast<size_t>(*v_stride) / 2);
}

int avcdec_release(AvcDecInstance *) {
    return avc_status_nothing;
}

// Makes the same state change as handle_memory but allocates nothing; the caller has to fill the
// blocks before the next avcdec_process.
int avcdec_request_memory(AvcDecInstance *inst) {
    if (inst->context->state == avc_state_need_map) {
        inst->context->state = avc_state_map_provided;
        return 4;
    }
    avcdec_size_memtab(&inst->avcdec_memtab, &inst->avcdec_sequence_size);
    inst->context->state = avc_state_sequence_provided;
    return 4;
}

int avcdec_output_current(AvcDecContext *ctx) {
    ctx->output = ctx->current;
    return 0;
}

// Frees entry 0 and the context with it, hence the reset pointer. Since freed pointers are nulled,
// a second call does no harm.
void avcdec_close() {
    AvcDecInstance *inst = &avcdec_instance;
    if (inst->context) avcdec_release(inst);
    for (int i = 0; i < avc_memtab_entries; i++) {
        AvcMemEntry &e = inst->avcdec_memtab.entries[i];
        std::free(e.block);
        e.block = nullptr;
        allocated_size[i] = 0;
    }
    inst->context = nullptr;
    free_planes();
}

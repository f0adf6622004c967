/*
 * Reads the one-byte header of a NAL unit and hands the rest to the decoder for its type,
 * returning that decoder's result. With `skip` set, non-IDR slices are dropped and the state waits
 * for an IDR slice. Unhandled types return 0. The bit reader is reset before and after each unit,
 * so no bits carry over.
 */
#include "codecs/h264/avc_decoder.h"

uint8_t avcdec_decode_nal(AvcDecContext *ctx, AvcSequenceSize *size, AvcMemEntry *memtab, int skip) {
    AvcBitReader *br = &ctx->reader;
    avcdec_bits_reset(br);
    avcdec_read_bits(br, 1);  // forbidden_zero_bit
    ctx->nal_ref_idc = static_cast<int16_t>(avcdec_read_bits(br, 2));
    ctx->nal_unit_type = static_cast<int16_t>(avcdec_read_bits(br, 5));
    uint8_t r = 0;
    switch (ctx->nal_unit_type) {
        case 1:
            if (skip) {
                ctx->state = avc_state_skip_to_idr;
                r = ctx->result;
            } else {
                r = avcdec_decode_slice(ctx, memtab, size);
            }
            break;
        case 2:
        case 3:
        case 4:
            r = avcdec_decode_partition(ctx, ctx->nal_unit_type);
            break;
        case 5:
            // An IDR slice needs no earlier picture, so it ends the wait started by a skipped
            // slice.
            if (ctx->state == avc_state_skip_to_idr) ctx->state = avc_state_running;
            r = avcdec_decode_slice(ctx, memtab, size);
            break;
        case 6:
            r = ctx->result;
            break;
        case 7:
            r = avcdec_parse_sps(ctx, skip);
            break;
        case 8:
            r = avcdec_parse_pps(ctx, memtab, skip);
            break;
        case 9:
            ctx->primary_pic_type = static_cast<uint8_t>(avcdec_read_bits(br, 3));
            avcdec_skip_rest(br);
            break;
        case 12:
            while (avcdec_peek_bits(br, 8) == 0xFF && !br->end_reached) avcdec_read_bits(br, 8);
            avcdec_skip_rest(br);
            break;
        default:
            break;
    }
    avcdec_bits_reset(br);
    return r;
}

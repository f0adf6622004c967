// The system's own H.264 decoder presented to the codec library as "h264". The decoder takes one
// NAL unit at a time; the adapter feeds it the parameter sets of the extradata (an avcC record
// or start-code delimited units), splits each packet into its units and hands out the latest
// picture after every packet that decodes.

#include "decode/h264_adapter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "codecs/h264/avc_annexb.h"
#include "codecs/h264/avc_decoder.h"

namespace {

// The size of the library's frame record, which the old decode call reported as the picture's
// data size.
constexpr int frame_record_size = 192;
// A picture assembled from cut input may not grow past this.
constexpr int32_t max_assembled_bytes = 16 << 20;
constexpr int frame_end_not_found = -100;

struct H264AdapterPriv {
    CodeclibContext *context;
    // Frame reassembly of cut input: the bytes gathered, how many of them the frame-end scan has
    // seen, the last four bytes scanned (newest lowest) and whether a frame's first slice was seen.
    uint8_t *buffer;
    int32_t buffered, allocated, scanned;
    uint32_t state;
    int32_t frame_start_found;
    int32_t nal_length_size;
    int32_t is_avc;
    // The extradata (avcC record or start-code units): 0 not yet decoded, 1 decoded, -1 refused.
    // It cannot change while the context is open, so a refused record is not read again: every
    // packet fails as the first did.
    int32_t extradata_state;
};

bool is_slice_or_parameter_set(int nal_unit_type) {
    return (nal_unit_type >= 1 && nal_unit_type <= 5) || nal_unit_type == 7 || nal_unit_type == 8;
}

// Length of the payload up to the first start code (00 00 00, 00 00 01 or 00 00 02) in it.
int32_t payload_before_start_code(const uint8_t *payload, int32_t length) {
    for (int32_t k = 0; k + 2 < length; k++) {
        if (payload[k] == 0 && payload[k + 1] == 0 && payload[k + 2] <= 2) return k;
    }
    return length;
}

int h264_adapter_split_nals(H264AdapterPriv *p, const uint8_t *data, int size) {
    int32_t position = 0;
    for (;;) {
        int32_t start, available;
        if (p->is_avc) {
            if (position >= size) return size;
            // A length prefix or a unit that runs past the data ends the packet.
            if (size - position < p->nal_length_size) return -1;
            uint32_t length = 0;
            for (int i = 0; i < p->nal_length_size; i++) length = length << 8 | data[position + i];
            start = position + p->nal_length_size;
            if (length > static_cast<uint32_t>(size - start)) return -1;
            available = static_cast<int32_t>(length);
            if (available == 0) {
                position = start;
                continue;
            }
        } else {
            size_t j = avc_find_start_code(data, static_cast<size_t>(size), static_cast<size_t>(position));
            if (j + 3 >= static_cast<size_t>(size)) return size;
            start = static_cast<int32_t>(j) + 3;
            available = size - start;
        }
        int32_t payload = payload_before_start_code(data + start + 1, available - 1);
        int32_t consumed = payload + 1;
        if (payload > 0 && data[start + payload] == 0) payload--;
        if (avcdec_decode(data + start, payload + 1) == -1 && is_slice_or_parameter_set(data[start] & 31))
            return -1;
        position = start + consumed;
    }
}

// Decodes the avcC record once: 0, or -1 with the reason logged.
int decode_avcC(H264AdapterPriv *p) {
    CodeclibContext *context = p->context;
    const uint8_t *x = context->extradata.data();
    const int32_t size =
        std::min<int32_t>(context->extradata_size, static_cast<int32_t>(context->extradata.size()));
    if (size < 7) {
        codeclib_log(context, CODECLIB_LOG_ERROR, "avcC too short\n");
        return -1;
    }
    if (x[0] != 1) {
        codeclib_log(context, CODECLIB_LOG_ERROR, "Unknown avcC version %d\n", x[0]);
        return -1;
    }
    p->nal_length_size = 2;
    int32_t at = 6;
    for (int set = 0; set < 2; set++) {
        int count;
        if (set == 0) {
            count = x[5] & 0x1f;
        } else {
            if (at >= size) {
                codeclib_log(context, CODECLIB_LOG_ERROR, "avcC too short\n");
                return -1;
            }
            count = x[at++];
        }
        for (int i = 0; i < count; i++) {
            if (size - at < 2 || static_cast<int32_t>(read_be16(x + at)) > size - at - 2) {
                codeclib_log(context, CODECLIB_LOG_ERROR, "avcC too short\n");
                return -1;
            }
            int length = static_cast<int>(read_be16(x + at)) + 2;
            if (h264_adapter_split_nals(p, x + at, length) != length) {
                codeclib_log(
                    context, CODECLIB_LOG_ERROR,
                    set == 0 ? "Decoding sps %d from avcC failed\n" : "Decoding pps %d from avcC failed\n",
                    i);
                return -1;
            }
            at += length;
        }
    }
    p->nal_length_size = (x[4] & 3) + 1;
    return 0;
}

// Where the next frame begins in data (relative to data, negative when its start code began
// earlier), or frame_end_not_found.
int find_frame_end(H264AdapterPriv *p, const uint8_t *data, int size) {
    uint32_t state = p->state;
    for (int i = 0; i <= size; i++) {
        uint32_t t = state & 0xFFFFFF1F;
        if (t == 0x101 || t == 0x102 || t == 0x105) {
            if (p->frame_start_found) {
                // The byte that tells whether a new frame begins is still to come.
                if (i == size) break;
                if (data[i] & 0x80) {
                    p->state = 0xFFFFFFFF;
                    p->frame_start_found = 0;
                    return i - 4;
                }
            }
            p->frame_start_found = 1;
        }
        if ((t == 0x107 || t == 0x108 || t == 0x109) && p->frame_start_found) {
            p->state = 0xFFFFFFFF;
            p->frame_start_found = 0;
            return i - 4;
        }
        if (i < size) state = state << 8 | data[i];
    }
    p->state = state;
    return frame_end_not_found;
}

bool append_input(H264AdapterPriv *p, const uint8_t *data, int size) {
    if (size > max_assembled_bytes - p->buffered) return false;
    int32_t need = p->buffered + size;
    if (need + codeclib_input_padding > p->allocated) {
        int32_t grown = std::min<int32_t>(std::max(need + codeclib_input_padding, p->allocated * 2),
                                          max_assembled_bytes + codeclib_input_padding);
        auto *bigger = static_cast<uint8_t *>(std::realloc(p->buffer, static_cast<size_t>(grown)));
        if (!bigger) return false;
        p->buffer = bigger;
        p->allocated = grown;
    }
    if (size > 0) std::memcpy(p->buffer + p->buffered, data, static_cast<size_t>(size));
    p->buffered = need;
    std::memset(p->buffer + need, 0, codeclib_input_padding);
    return true;
}

void forget_assembly(H264AdapterPriv *p) {
    p->buffered = p->scanned = 0;
    p->state = 0;
    p->frame_start_found = 0;
}

int decode_units(H264AdapterPriv *p, const uint8_t *data, int size) {
    CodeclibContext *context = p->context;
    if (p->extradata_state < 0) return -1;
    if (p->extradata_state == 0 && (p->is_avc || context->extradata_size != 0)) {
        int decoded;
        if (p->is_avc) {
            decoded = decode_avcC(p);
        } else {
            int32_t extra =
                std::min<int32_t>(context->extradata_size, static_cast<int32_t>(context->extradata.size()));
            decoded = h264_adapter_split_nals(p, context->extradata.data(), extra);
        }
        p->extradata_state = decoded < 0 ? -1 : 1;
        if (decoded < 0) return -1;
    }
    return h264_adapter_split_nals(p, data, size);
}

void hand_out_picture(CodeclibContext *context, CodeclibFrame *frame, int *got_picture) {
    uint8_t *y, *u, *v;
    int strides[3];
    avcdec_get_picture(&y, &u, &v, &strides[0], &strides[1], &strides[2], &context->width, &context->height);
    frame->data[0] = y;
    frame->data[1] = u;
    frame->data[2] = v;
    for (int plane = 0; plane < 3; plane++) frame->linesize[plane] = strides[plane];
    // The decoder reports the coded size, a whole number of macroblocks; the samples beyond the
    // cropped picture are none of the picture's, so the engine gets the cropped size.
    if (y) {
        context->width = avcdec_picture_out.width;
        context->height = avcdec_picture_out.height;
    }
    // Before the first picture there are no planes to show; a cropping that leaves no sample
    // (a damaged sequence header) leaves none either.
    const bool shown = y && context->width > 0 && context->height > 0;
    *got_picture = shown ? frame_record_size : 0;
}

// Cut input: gathers the packet and decodes every frame it completes; the bytes after the last
// frame end start the next frame. Returns the size of the last frame decoded, or the packet's
// size while no frame is complete.
int decode_truncated(H264AdapterPriv *p, CodeclibFrame *frame, int *got_picture, const uint8_t *data,
                     int size) {
    if (!append_input(p, data, size)) {
        forget_assembly(p);
        return -1;
    }
    int result = size;
    for (;;) {
        int next = find_frame_end(p, p->buffer + p->scanned, p->buffered - p->scanned);
        if (next == frame_end_not_found) {
            p->scanned = p->buffered;
            return result;
        }
        int32_t end = std::max(0, p->scanned + next);
        if (end > 0) {
            result = decode_units(p, p->buffer, end);
            if (result < 0) {
                forget_assembly(p);
                return -1;
            }
            hand_out_picture(p->context, frame, got_picture);
        }
        // The next frame's start code is scanned again, so that its first slice is seen.
        std::memmove(p->buffer, p->buffer + end,
                     static_cast<size_t>(p->buffered - end) + codeclib_input_padding);
        p->buffered -= end;
        p->scanned = 0;
    }
}

int h264_adapter_init(CodeclibContext *context) {
    auto *p = static_cast<H264AdapterPriv *>(context->priv_data);
    p->context = context;
    context->pix_fmt = CODECLIB_PIX_FMT_YUV420P;
    p->is_avc = context->extradata_size > 0 && !context->extradata.empty() &&
                static_cast<int8_t>(context->extradata[0]) == 1;
    p->extradata_state = 0;
    avcdec_init();
    return 0;
}

int h264_adapter_close(CodeclibContext *context) {
    auto *p = static_cast<H264AdapterPriv *>(context->priv_data);
    avcdec_close();
    if (p) {
        std::free(p->buffer);
        p->buffer = nullptr;
        p->allocated = 0;
        forget_assembly(p);
    }
    return 0;
}

int h264_adapter_decode(CodeclibContext *context, CodeclibFrame *frame, int *got_picture, const uint8_t *data,
                        int size) {
    auto *p = static_cast<H264AdapterPriv *>(context->priv_data);
    if (size <= 0) return 0;
    if (context->flags & CODECLIB_FLAG_TRUNCATED) return decode_truncated(p, frame, got_picture, data, size);
    int result = decode_units(p, data, size);
    if (result < 0) return -1;
    hand_out_picture(context, frame, got_picture);
    return result;
}

}  // namespace

CodeclibCodec h264_adapter_codec = {
    "h264",
    CODECLIB_TYPE_VIDEO,
    CODECLIB_CODEC_ID_H264,
    static_cast<int>(sizeof(H264AdapterPriv)),
    h264_adapter_init,
    nullptr,
    h264_adapter_close,
    h264_adapter_decode,
    CODECLIB_CAP_DR1 | CODECLIB_CAP_TRUNCATED | CODECLIB_CAP_DELAY,
    nullptr,
    nullptr,
};

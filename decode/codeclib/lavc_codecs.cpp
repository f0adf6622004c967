// Descriptors backed by libavcodec's own decoders. Each open makes a libavcodec context that
// decodes on the calling thread; pictures stay in libavcodec's buffers and the frame is kept
// referenced until the next decode, which is as long as the planes handed out must live.

#include <cstring>

#include "decode/codeclib/codeclib.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace {
AVCodecID library_codec_id(CodeclibCodecId id) {
    switch (id) {
        case CODECLIB_CODEC_ID_FLV1:
            return AV_CODEC_ID_FLV1;
        case CODECLIB_CODEC_ID_H264:
            return AV_CODEC_ID_H264;
        case CODECLIB_CODEC_ID_MPEG4:
            return AV_CODEC_ID_MPEG4;
        default:
            return AV_CODEC_ID_NONE;
    }
}

CodeclibPixelFormat pixel_format(int format) {
    switch (format) {
        case AV_PIX_FMT_NONE:
            return CODECLIB_PIX_FMT_NONE;
        case AV_PIX_FMT_YUV420P:
            return CODECLIB_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ420P:
            return CODECLIB_PIX_FMT_YUVJ420P;
        // Full-range pictures are shown as the others are.
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
            return CODECLIB_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P:
            return CODECLIB_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUV410P:
            return CODECLIB_PIX_FMT_YUV410P;
        case AV_PIX_FMT_YUV420P10:
            return CODECLIB_PIX_FMT_YUV420P10;
        case AV_PIX_FMT_YUV422P10:
            return CODECLIB_PIX_FMT_YUV422P10;
        case AV_PIX_FMT_YUV444P10:
            return CODECLIB_PIX_FMT_YUV444P10;
        default:
            return CODECLIB_PIX_FMT_OTHER;
    }
}

struct LavcState {
    AVCodecContext *context;
    AVFrame *frame;
    AVPacket *packet;
    bool draining;  // the end of the stream was sent; only held pictures come out
};

LavcState *state_of(CodeclibContext *context) {
    return static_cast<LavcState *>(context->priv_data);
}

void release(LavcState *state) {
    av_packet_free(&state->packet);
    av_frame_free(&state->frame);
    avcodec_free_context(&state->context);  // frees the extradata copy too
}

int lavc_init(CodeclibContext *context) {
    LavcState *state = state_of(context);
    const AVCodec *decoder = avcodec_find_decoder(library_codec_id(context->codec->id));
    if (!decoder) return -1;
    state->context = avcodec_alloc_context3(decoder);
    state->frame = av_frame_alloc();
    state->packet = av_packet_alloc();
    if (!state->context || !state->frame || !state->packet) {
        release(state);
        return -1;
    }
    AVCodecContext *av = state->context;
    av->width = context->width;
    av->height = context->height;
    av->codec_tag = context->codec_tag;
    av->bits_per_coded_sample = context->bits_per_coded_sample;
    av->flags = context->flags;
    av->workaround_bugs = context->workaround_bugs;
    av->error_concealment = context->error_concealment;
    av->idct_algo = context->idct_algo;
    av->debug = context->debug;
    av->skip_top = context->skip_top;
    av->skip_bottom = context->skip_bottom;
    // Frames come out on the player thread, one for each packet that completes one.
    av->thread_count = 1;
    if (context->extradata_size > 0) {
        av->extradata = static_cast<uint8_t *>(
            av_mallocz(static_cast<size_t>(context->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!av->extradata) {
            release(state);
            return -1;
        }
        std::memcpy(av->extradata, context->extradata.data(), static_cast<size_t>(context->extradata_size));
        av->extradata_size = context->extradata_size;
    }
    if (avcodec_open2(av, decoder, nullptr) < 0) {
        release(state);
        return -1;
    }
    return 0;
}

int lavc_close(CodeclibContext *context) {
    release(state_of(context));
    return 0;
}

void receive_picture(CodeclibContext *context, CodeclibFrame *frame, int *got_picture) {
    LavcState *state = state_of(context);
    if (avcodec_receive_frame(state->context, state->frame) != 0) return;
    *got_picture = 1;
    const AVFrame *picture = state->frame;
    for (int plane = 0; plane < 3; ++plane) {
        frame->data[plane] = picture->data[plane];
        frame->linesize[plane] = picture->linesize[plane];
    }
    frame->pict_type = picture->pict_type;
    frame->interlaced_frame = picture->interlaced_frame;
    frame->top_field_first = picture->top_field_first;
    frame->repeat_pict = picture->repeat_pict;
    context->width = picture->width;
    context->height = picture->height;
    context->pix_fmt = pixel_format(picture->format);
    context->sample_aspect_ratio = {picture->sample_aspect_ratio.num, picture->sample_aspect_ratio.den};
}

int lavc_decode(CodeclibContext *context, CodeclibFrame *frame, int *got_picture, const uint8_t *data,
                int size) {
    LavcState *state = state_of(context);
    if (size == 0) {
        if (!state->draining) avcodec_send_packet(state->context, nullptr);
        state->draining = true;
        receive_picture(context, frame, got_picture);
        return 0;
    }
    // A skipped picture is one that no other refers to, so the pictures after it stay whole.
    state->context->skip_frame = context->hurry_up ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    // Not reference-counted: libavcodec copies the bytes into a padded buffer of its own.
    av_packet_unref(state->packet);
    state->packet->data = const_cast<uint8_t *>(data);
    state->packet->size = size;

    int sent = avcodec_send_packet(state->context, state->packet);
    if (sent == AVERROR(EAGAIN)) {
        // A picture is waiting: it comes out now and the packet goes in behind it.
        receive_picture(context, frame, got_picture);
        sent = avcodec_send_packet(state->context, state->packet);
    }
    state->packet->data = nullptr;
    state->packet->size = 0;
    if (!*got_picture) receive_picture(context, frame, got_picture);
    return sent < 0 && !*got_picture ? sent : size;
}

void lavc_flush(CodeclibContext *context) {
    LavcState *state = state_of(context);
    avcodec_flush_buffers(state->context);
    av_frame_unref(state->frame);
    state->draining = false;
}
}  // namespace

// The wrappers hand out libavcodec's own pictures whole: no band drawing, no decoding into
// buffers of the caller.
CodeclibCodec codeclib_flv_codec = {
    "flv",
    CODECLIB_TYPE_VIDEO,
    CODECLIB_CODEC_ID_FLV1,
    sizeof(LavcState),
    lavc_init,
    nullptr,
    lavc_close,
    lavc_decode,
    0,
    nullptr,
    lavc_flush,
};

CodeclibCodec codeclib_lavc_h264_codec = {
    "h264",     CODECLIB_TYPE_VIDEO, CODECLIB_CODEC_ID_H264, sizeof(LavcState), lavc_init,  nullptr,
    lavc_close, lavc_decode,         CODECLIB_CAP_DELAY,     nullptr,           lavc_flush,
};

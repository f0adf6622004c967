// The system's own MPEG-4 Part 2 decoder presented to the codec library as "mpeg4". B-VOPs are
// never decoded through it (they yield no picture); a stream whose VOL header asks for a tool
// the decoder lacks (quarter-sample motion, GMC, interlacing...) yields none at all. The decoder reads its
// VOL header from the data it is given: the container's configuration record goes first, at open, since
// Matroska (and any container that keeps it apart) has it nowhere else.

#include "decode/mpeg4_adapter.h"

#include <algorithm>

#include "codecs/mpeg4/mp4_decode.h"
#include "decode/mpeg4_tools.h"
#include "decode/mpeg4_vop.h"

std::atomic<int64_t> mpeg4_adapter_b_vops_left_out{0};

namespace {
int mpeg4_adapter_handle = 0;
// True when the stream asks for a tool the decoder does not decode, which is then kept.
bool refuse_unsupported_tools() {
    if (mpeg4_refused_tool()) return true;
    const char *name = mpeg4_tool_name(m4vdec_unsupported_tools(mpeg4_adapter_handle));
    if (!name) return false;
    mpeg4_set_refused_tool(name);
    return true;
}

// B-VOPs anywhere in the packet: a packed bitstream carries one after the P-VOP it precedes.
int b_vops_in(const uint8_t *data, int size) {
    int count = 0;
    for (int at = mpeg4_vop_start(data, size, 0); at >= 0; at = mpeg4_vop_start(data, size, at + 4))
        if (data[at + 4] >> 6 == 2) ++count;
    return count;
}

int mpeg4_adapter_init(CodeclibContext *context) {
    mpeg4_adapter_handle = m4vdec_open(context->width, context->height, context->codec_tag, 500, 0);
    if (mpeg4_adapter_handle != 1) return -1;
    mpeg4_set_refused_tool(nullptr);
    context->pix_fmt = CODECLIB_PIX_FMT_YUV420P;
    // Headers alone give no picture: the call's answer says nothing about them. A stream that
    // also carries them in its packets reads them again there.
    const size_t held =
        std::min(static_cast<size_t>(std::max(context->extradata_size, 0)), context->extradata.size());
    if (held > 0) {
        uint8_t *y = nullptr, *cb = nullptr, *cr = nullptr;
        int stride = 0;
        m4vdec_decode(mpeg4_adapter_handle, context->extradata.data(), static_cast<int>(held), &y, &cb, &cr,
                      &stride, 1);
    }
    return 0;
}

int mpeg4_adapter_close(CodeclibContext *) {
    mpeg4_set_refused_tool(nullptr);
    m4vdec_close(mpeg4_adapter_handle);
    mpeg4_adapter_handle = 0;
    return 0;
}

int mpeg4_adapter_decode(CodeclibContext *context, CodeclibFrame *frame, int *got_picture,
                         const uint8_t *data, int size) {
    uint8_t *y = nullptr, *cb = nullptr, *cr = nullptr;
    int stride = 0;
    // At the end of the stream the reference held back for reordering comes out once; the
    // picture handed out last is not repeated.
    if (size <= 0) {
        if (mpeg4_refused_tool() || !m4vdec_drain(mpeg4_adapter_handle, &y, &cb, &cr, &stride)) return 0;
    } else {
        // What the decoder would show of a stream with a tool it does not decode is wrong: none
        // of it is shown. The packet that carries the VOL header is decoded to read it.
        if (refuse_unsupported_tools()) return -1;
        if (const int b_vops = b_vops_in(data, size))
            mpeg4_adapter_b_vops_left_out.fetch_add(b_vops, std::memory_order_relaxed);
        const int decoded = m4vdec_decode(mpeg4_adapter_handle, data, size, &y, &cb, &cr, &stride, 1);
        if (refuse_unsupported_tools() || !decoded) return -1;
    }
    // The stream's own size, which its VOL header may give other than the container's.
    m4vdec_picture_size(mpeg4_adapter_handle, &context->width, &context->height);
    frame->data[0] = y;
    frame->data[1] = cb;
    frame->data[2] = cr;
    frame->linesize[0] = stride;
    frame->linesize[1] = frame->linesize[2] = static_cast<int>(static_cast<unsigned>(stride) >> 1);
    *got_picture = 1;
    return size;
}

// A seek: the reference held back for reordering is from before it.
void mpeg4_adapter_flush(CodeclibContext *) {
    m4vdec_flush(mpeg4_adapter_handle);
}
}  // namespace

CodeclibCodec mpeg4_adapter_codec = {
    "mpeg4",
    CODECLIB_TYPE_VIDEO,
    CODECLIB_CODEC_ID_MPEG4,
    0,
    mpeg4_adapter_init,
    nullptr,
    mpeg4_adapter_close,
    mpeg4_adapter_decode,
    CODECLIB_CAP_DELAY,
    nullptr,
    mpeg4_adapter_flush,
};

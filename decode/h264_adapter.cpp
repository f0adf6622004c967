// Stand-in until the system's own H.264 decoder exists: the descriptor is complete, but opening
// it fails, so a track that needs it falls through to the next codec entry and plays without
// video. The decoder's init, close and decode replace these slots.

#include "decode/h264_adapter.h"

namespace {
int h264_adapter_init(CodeclibContext *) {
    return -1;
}

int h264_adapter_close(CodeclibContext *) {
    return 0;
}

int h264_adapter_decode(CodeclibContext *, CodeclibFrame *, int *got_picture, const uint8_t *, int) {
    *got_picture = 0;
    return -1;
}
}  // namespace

CodeclibCodec h264_adapter_codec = {
    "h264",
    CODECLIB_TYPE_VIDEO,
    CODECLIB_CODEC_ID_H264,
    0,
    h264_adapter_init,
    nullptr,
    h264_adapter_close,
    h264_adapter_decode,
    CODECLIB_CAP_DR1 | CODECLIB_CAP_TRUNCATED | CODECLIB_CAP_DELAY,
    nullptr,
    nullptr,
};

// Stand-in until the system's own MPEG-4 Part 2 decoder exists: the descriptor is complete, but
// opening it fails, so a track that needs it falls through to the next codec entry and plays
// without video. The decoder's init, close and decode replace these slots.

#include "decode/mpeg4_adapter.h"

namespace {
int mpeg4_adapter_init(CodeclibContext *) {
    return -1;
}

int mpeg4_adapter_close(CodeclibContext *) {
    return 0;
}

int mpeg4_adapter_decode(CodeclibContext *, CodeclibFrame *, int *got_picture, const uint8_t *, int) {
    *got_picture = 0;
    return -1;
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
    nullptr,
};

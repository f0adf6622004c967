// The picture decoders that the dispatch routes to. Until their macroblock layers exist they
// refuse every picture, so a caller never shows planes that were not decoded.

#include "codecs/wmv/context.h"

int wmvdec_x8_decode_picture(wmvdec_ctx *) {
    return WMVDEC_CORE_UNSUPPORTED;
}

int wmvdec_decode_p_picture_v9_rows(wmvdec_ctx *) {
    return WMVDEC_CORE_UNSUPPORTED;
}

int wmvdec_decode_b_picture_v9(wmvdec_ctx *) {
    return WMVDEC_CORE_UNSUPPORTED;
}

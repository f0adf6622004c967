// Stand-in front end until the WMV decoder decodes pictures: it can never open a decoder, so
// "wmvd" plays WMV tracks without pictures.

#include "codecs/wmv/front.h"

int wmvdec_front_stub_init(int, int, int, const uint8_t *, int) {
    return WMV_FRONT_NO_MEMORY;
}

const WmvFrontPicture *wmvdec_front_stub_decode(const uint8_t *, int) {
    return nullptr;
}

void wmvdec_front_stub_uninit() {}

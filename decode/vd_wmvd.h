#pragma once
// "wmvd" reaches the WMV decoder through this table, so that tests can put a front end of their
// own in its place.

#include <cstdint>

#include "codecs/wmv/front.h"

struct WmvdFrontEnd {
    int (*init)(int width, int height, int codec_type, const uint8_t *extradata, int extradata_length);
    const WmvFrontPicture *(*decode)(const uint8_t *data, int length);
    const WmvFrontPicture *(*end_of_stream)();
    void (*uninit)();
};

// The WMV decoder's own front end.
extern const WmvdFrontEnd wmvd_decoder_front_end;
// The front end in use; points at wmvd_decoder_front_end unless a test replaced it.
extern const WmvdFrontEnd *wmvd_front_end;

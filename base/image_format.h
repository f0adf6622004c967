#pragma once
// Picture formats as decoders, filters and outputs name them: YUV layouts by their FourCC,
// packed RGB as "BGR" followed by the bits per pixel in the lowest byte.

#include <cstdint>

#include "base/fourcc.h"

enum : uint32_t {
    IMGFMT_YV12 = fourcc("YV12"),
    IMGFMT_I420 = fourcc("I420"),
    IMGFMT_IYUV = fourcc("IYUV"),
    IMGFMT_YVU9 = fourcc("YVU9"),
    IMGFMT_YUY2 = fourcc("YUY2"),
    IMGFMT_UYVY = fourcc("UYVY"),
    IMGFMT_YVYU = fourcc("YVYU"),
    IMGFMT_BGR15 = 0x4247520f,
    IMGFMT_BGR16 = 0x42475210,
    IMGFMT_BGR24 = 0x42475218,
    IMGFMT_BGR32 = 0x42475220,
};

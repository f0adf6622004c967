#pragma once
// The system's own H.264 decoder as the codec library sees it: one descriptor named "h264".

#include "decode/codeclib/codeclib.h"

extern CodeclibCodec h264_adapter_codec;

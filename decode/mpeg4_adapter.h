#pragma once
// The system's own MPEG-4 Part 2 decoder as the codec library sees it: one descriptor named
// "mpeg4".

#include "decode/codeclib/codeclib.h"

extern CodeclibCodec mpeg4_adapter_codec;

#pragma once
// The system's own MPEG-4 Part 2 decoder as the codec library sees it: one descriptor named
// "mpeg4".

#include <atomic>
#include <cstdint>

#include "decode/codeclib/codeclib.h"

extern CodeclibCodec mpeg4_adapter_codec;

// B-VOPs the own decoder has left out since the process started: it decodes none, by design.
extern std::atomic<int64_t> mpeg4_adapter_b_vops_left_out;

#pragma once
// The system's own MPEG-4 Part 2 decoder as the codec library sees it: one descriptor named
// "mpeg4".

#include "decode/codeclib/codeclib.h"

extern CodeclibCodec mpeg4_adapter_codec;

#include <atomic>
#include <cstdint>

// B-VOPs the own decoder has left out since the process started: it decodes none, by design.
extern std::atomic<int64_t> mpeg4_adapter_b_vops_left_out;
// The coding tool of the open stream's VOL header for which the own decoder's pictures are
// refused (it does not decode it: they would come out wrong), named for a line ("quarter-sample
// motion"); null while none is.
const char *mpeg4_adapter_refused_tool();

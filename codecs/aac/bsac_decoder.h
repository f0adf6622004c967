#pragma once
// The ER-BSAC decoder behind the facade: opened from an AudioSpecificConfig of object type 22,
// one access unit per call in, 16-bit PCM out in the channel count the facade reported. One
// decoder exists at a time in the process. Its synthesis runs in the core's second instance,
// which the caller opens beside it.

#include <cstdint>

#include "codecs/aac/facade.h"
#include "codecs/aac/headers.h"

// Access units of up to this many bytes are taken (the frame header's 11-bit length).
constexpr int32_t bsac_max_au_bytes = 2047;

// 1 when open, for frames of 1024 or 960 samples (the frame-length flag); 0 (nothing left open)
// for a channel configuration other than 1 or 2, a sampling rate outside the standard's list or
// no memory.
int bsac_open(const aac_asc &config, int reported_channels);
// The frame's interleaved PCM, or NULL with `error` 255 when the access unit did not decode (the
// next one decodes regardless). `sample_buffer`, when given, receives the two channel planes.
void *bsac_decode(aacdec::NeAACDecFrameInfo *info, const uint8_t *buffer, uint32_t size,
                  void **sample_buffer);
void bsac_close();
bool bsac_is_open();
// Frames that failed since open (warnings the decoder used to print).
int32_t bsac_failed_frames();

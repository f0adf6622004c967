#pragma once
// The core glue: grants the core its memory, keeps the stream information, skips the ADTS or
// ADIF header in front of each frame and interleaves the core's planar PCM. Process-wide: one
// core at a time.

#include <cstdint>

#include "codecs/aac/facade.h"
#include "codecs/aac/headers.h"

// Set-up: 0, or non-zero when memory or the core's configuration was refused. `channels` is the
// count the caller was told, which every frame is delivered in.
int aacglue_init_from_asc(const aac_asc &asc, int channels);
int aacglue_init_from_header(const aacdec::NeAACDecStruct &handle, const aac_adif_header *adif,
                             const aac_adts_header *adts, int channels);
void *aacglue_decode(aacdec::NeAACDecFrameInfo *info, const uint8_t *buffer, uint32_t size,
                     void **sample_buffer);
int aacglue_close();
bool aacglue_is_open();

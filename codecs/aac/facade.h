#pragma once
// The AAC decoders' entry: FAAD2's programming interface (open, configure, init from a header or
// an AudioSpecificConfig, decode per frame, close) over the system's own decoders. The names live
// in their own namespace so they never meet libfaad's.

#include <cstdint>

#include "codecs/aac/pce.h"

namespace aacdec {

struct NeAACDecConfiguration {
    uint8_t defObjectType;
    uint32_t defSampleRate;
    uint8_t outputFormat;
    uint8_t downMatrix;
    uint8_t useOldADTSFormat;
    uint8_t dontUpSampleImplicitSBR;
};

struct NeAACDecFrameInfo {
    uint32_t bytesconsumed;
    uint32_t samples;
    uint8_t channels;
    uint8_t error;
    uint32_t samplerate;
    uint8_t sbr;  // as the core reports it (aacplus_sbr_*)
};

// The decoder record behind a handle.
struct NeAACDecStruct {
    uint8_t adts_header_present;
    uint8_t adif_header_present;
    uint8_t sf_index;
    uint8_t object_type;
    uint8_t channel_configuration;
    uint8_t section_resilience;
    uint8_t scalefactor_resilience;
    uint8_t spectral_resilience;
    uint16_t frame_length;
    uint8_t post_seek_reset;
    uint32_t frame;
    uint8_t pce_set;
    aacplus_pce pce;
    NeAACDecConfiguration config;
};
using NeAACDecHandle = NeAACDecStruct *;

// Capability bits.
constexpr uint32_t cap_lc = 1, cap_ltp = 4, cap_ld = 8, cap_error_resilience = 16, cap_fixed_point = 32;

NeAACDecHandle NeAACDecOpen();
NeAACDecConfiguration *NeAACDecGetCurrentConfiguration(NeAACDecHandle handle);
uint8_t NeAACDecSetConfiguration(NeAACDecHandle handle, const NeAACDecConfiguration *config);
long NeAACDecInit(NeAACDecHandle handle, const uint8_t *buffer, uint32_t size, uint32_t *sample_rate,
                  uint8_t *channels);
int8_t NeAACDecInit2(NeAACDecHandle handle, const uint8_t *config, uint32_t size, uint32_t *sample_rate,
                     uint8_t *channels);
void *NeAACDecDecode(NeAACDecHandle handle, NeAACDecFrameInfo *info, const uint8_t *buffer, uint32_t size);
void *NeAACDecDecode2(NeAACDecHandle handle, NeAACDecFrameInfo *info, const uint8_t *buffer, uint32_t size,
                      void **sample_buffer, uint32_t sample_buffer_size);
void NeAACDecClose(NeAACDecHandle handle);
void NeAACDecPostSeekReset(NeAACDecHandle handle, long frame);
const char *NeAACDecGetErrorMessage(uint8_t code);
uint32_t NeAACDecGetCapabilities();

}  // namespace aacdec

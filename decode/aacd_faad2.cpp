// FAAD2 behind "aacd"'s table of calls. The table's records are laid out as FAAD2's, so the
// calls pass them through unchanged.

#include <neaacdec.h>

#include <cstddef>

#include "decode/ad_aacd.h"

// Forwards the decoder calls of "aacd" to FAAD2 and keeps no decoder state of its own: the handle
// that open returns is FAAD2's, and the later calls hand it back until close. Configuration and
// frame records are cast, not copied, which is sound only while the compile-time checks below
// hold. The one thing added on the way is this process-wide count of decode calls.
std::atomic<uint64_t> aacd_faad2_frames{0};

namespace {
// Compares offset and size only, so a field whose type or meaning changed at the same size still
// passes.
#define SAME_FIELD(ours, theirs, field)                               \
    static_assert(offsetof(ours, field) == offsetof(theirs, field) && \
                  sizeof(ours::field) == sizeof(theirs::field))
static_assert(sizeof(AacdConfiguration) == sizeof(NeAACDecConfiguration));
SAME_FIELD(AacdConfiguration, NeAACDecConfiguration, defObjectType);
SAME_FIELD(AacdConfiguration, NeAACDecConfiguration, defSampleRate);
SAME_FIELD(AacdConfiguration, NeAACDecConfiguration, outputFormat);
SAME_FIELD(AacdConfiguration, NeAACDecConfiguration, downMatrix);
SAME_FIELD(AacdConfiguration, NeAACDecConfiguration, useOldADTSFormat);
SAME_FIELD(AacdConfiguration, NeAACDecConfiguration, dontUpSampleImplicitSBR);
// FAAD2 writes its whole record into the caller's AacdFrameInfo, so a smaller one would be
// overrun.
static_assert(sizeof(AacdFrameInfo) == sizeof(NeAACDecFrameInfo));
SAME_FIELD(AacdFrameInfo, NeAACDecFrameInfo, bytesconsumed);
SAME_FIELD(AacdFrameInfo, NeAACDecFrameInfo, samples);
SAME_FIELD(AacdFrameInfo, NeAACDecFrameInfo, channels);
SAME_FIELD(AacdFrameInfo, NeAACDecFrameInfo, error);
SAME_FIELD(AacdFrameInfo, NeAACDecFrameInfo, samplerate);
SAME_FIELD(AacdFrameInfo, NeAACDecFrameInfo, sbr);
SAME_FIELD(AacdFrameInfo, NeAACDecFrameInfo, object_type);
SAME_FIELD(AacdFrameInfo, NeAACDecFrameInfo, header_type);
SAME_FIELD(AacdFrameInfo, NeAACDecFrameInfo, num_front_channels);
SAME_FIELD(AacdFrameInfo, NeAACDecFrameInfo, num_side_channels);
SAME_FIELD(AacdFrameInfo, NeAACDecFrameInfo, num_back_channels);
SAME_FIELD(AacdFrameInfo, NeAACDecFrameInfo, num_lfe_channels);
SAME_FIELD(AacdFrameInfo, NeAACDecFrameInfo, channel_position);
SAME_FIELD(AacdFrameInfo, NeAACDecFrameInfo, ps);
#undef SAME_FIELD
// The sbr value reaches "aacd" untranslated, where this one decides whether the filterbank's delay
// is dropped.
static_assert(AACD_NO_SBR_UPSAMPLED == NO_SBR_UPSAMPLED);
static_assert(AACD_FMT_16BIT == FAAD_FMT_16BIT && AACD_FMT_24BIT == FAAD_FMT_24BIT &&
              AACD_FMT_32BIT == FAAD_FMT_32BIT && AACD_FMT_FLOAT == FAAD_FMT_FLOAT);

AacdHandle faad2_open() {
    return NeAACDecOpen();
}

// The result points into the decoder's own configuration, so it must not be used after close.
AacdConfiguration *faad2_get_configuration(AacdHandle decoder) {
    return reinterpret_cast<AacdConfiguration *>(NeAACDecGetCurrentConfiguration(decoder));
}

unsigned char faad2_set_configuration(AacdHandle decoder, AacdConfiguration *configuration) {
    return NeAACDecSetConfiguration(decoder, reinterpret_cast<NeAACDecConfigurationPtr>(configuration));
}

long faad2_init(AacdHandle decoder, unsigned char *buffer, unsigned long length, unsigned long *sample_rate,
                unsigned char *channels) {
    return NeAACDecInit(decoder, buffer, length, sample_rate, channels);
}

// Plain char may be unsigned, so callers cast the result to signed char before testing for a
// negative.
char faad2_init2(AacdHandle decoder, unsigned char *config, unsigned long length, unsigned long *sample_rate,
                 unsigned char *channels) {
    return NeAACDecInit2(decoder, config, length, sample_rate, channels);
}

void *faad2_decode(AacdHandle decoder, AacdFrameInfo *info, unsigned char *buffer, unsigned long length) {
    // Counted before decoding, so failed frames count too; relaxed order is enough, as no other
    // data depends on the count.
    aacd_faad2_frames.fetch_add(1, std::memory_order_relaxed);
    return NeAACDecDecode(decoder, reinterpret_cast<NeAACDecFrameInfo *>(info), buffer, length);
}

void faad2_close(AacdHandle decoder) {
    NeAACDecClose(decoder);
}
}  // namespace

// The initialisers are positional and must follow the member order of AacDecoderApi.
const AacDecoderApi aacd_faad2 = {
    faad2_open,  faad2_get_configuration, faad2_set_configuration, faad2_init, faad2_init2, faad2_decode,
    faad2_close,
};

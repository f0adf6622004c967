// "aacd"'s table for the system's own AAC decoders (AAC LC with spectral band replication, and
// ER-BSAC). They deliver at most two channels, so a stream of more than two goes to FAAD2 at init,
// down-mixed to stereo; every other stream stays with the own decoders to its end. A frame they
// fail is that frame's error and the next frame is theirs again.

#include <algorithm>
#include <cstdint>
#include <new>

#include "codecs/aac/facade.h"
#include "decode/ad_aacd.h"

namespace {
struct OwnAac {
    aacdec::NeAACDecHandle own = nullptr;
    AacdHandle faad = nullptr;   // a stream of more than two channels only
    AacdConfiguration config{};  // the caller's view, edited in place
};

OwnAac *from(AacdHandle handle) {
    return static_cast<OwnAac *>(handle);
}

uint32_t clamp32(unsigned long value) {
    return static_cast<uint32_t>(std::min<unsigned long>(value, UINT32_MAX));
}

// The own decoder reads the configuration at init; the caller may have edited it in place.
void sync_configuration(OwnAac *aac) {
    aacdec::NeAACDecConfiguration *own = aacdec::NeAACDecGetCurrentConfiguration(aac->own);
    own->defObjectType = aac->config.defObjectType;
    own->defSampleRate = clamp32(aac->config.defSampleRate);
    own->outputFormat = aac->config.outputFormat;
    own->downMatrix = aac->config.downMatrix;
}

void close_own(OwnAac *aac) {
    if (aac->own) aacdec::NeAACDecClose(aac->own);
    aac->own = nullptr;
}

void close_faad(OwnAac *aac) {
    if (aac->faad) aacd_faad2.close(aac->faad);
    aac->faad = nullptr;
}

// Hands a stream of more than two channels to FAAD2 in place of the own decoder. A refused init
// leaves neither decoder open.
template <typename Init>
bool move_to_faad(OwnAac *aac, Init init) {
    close_own(aac);
    aac->faad = aacd_faad2.open();
    if (!aac->faad) return false;
    AacdConfiguration *config = aacd_faad2.get_configuration(aac->faad);
    if (config) {
        config->defSampleRate = aac->config.defSampleRate;
        config->downMatrix = aac->config.downMatrix;
        config->outputFormat = AACD_FMT_16BIT;
        config->dontUpSampleImplicitSBR = 0;
        aacd_faad2.set_configuration(aac->faad, config);
    }
    if (init(aac->faad)) return true;
    close_faad(aac);
    return false;
}

AacdHandle own_open() {
    auto *aac = new (std::nothrow) OwnAac;
    if (!aac) return nullptr;
    aac->own = aacdec::NeAACDecOpen();
    if (!aac->own) {
        delete aac;
        return nullptr;
    }
    const aacdec::NeAACDecConfiguration *own = aacdec::NeAACDecGetCurrentConfiguration(aac->own);
    aac->config.defObjectType = own->defObjectType;
    aac->config.defSampleRate = own->defSampleRate;
    aac->config.outputFormat = own->outputFormat;
    aac->config.downMatrix = own->downMatrix;
    return aac;
}

AacdConfiguration *own_get_configuration(AacdHandle handle) {
    return handle ? &from(handle)->config : nullptr;
}

unsigned char own_set_configuration(AacdHandle handle, AacdConfiguration *config) {
    OwnAac *aac = from(handle);
    if (!aac || !config || !aac->own) return 0;
    if (config != &aac->config) aac->config = *config;
    aacdec::NeAACDecConfiguration copy = *aacdec::NeAACDecGetCurrentConfiguration(aac->own);
    copy.defObjectType = config->defObjectType;
    copy.defSampleRate = clamp32(config->defSampleRate);
    copy.outputFormat = config->outputFormat;
    copy.downMatrix = config->downMatrix;
    return aacdec::NeAACDecSetConfiguration(aac->own, &copy);
}

long own_init(AacdHandle handle, unsigned char *buffer, unsigned long length, unsigned long *sample_rate,
              unsigned char *channels) {
    OwnAac *aac = from(handle);
    if (!aac || !aac->own || !sample_rate || !channels) return -1;
    sync_configuration(aac);
    uint32_t rate = 0;
    *channels = 0;
    const long used = aacdec::NeAACDecInit(aac->own, buffer, clamp32(length), &rate, channels);
    *sample_rate = rate;
    if (*channels <= 2) return used;
    long faad_used = -1;
    move_to_faad(aac, [&](AacdHandle faad) {
        faad_used = aacd_faad2.init(faad, buffer, length, sample_rate, channels);
        return faad_used >= 0;
    });
    return faad_used;
}

char own_init2(AacdHandle handle, unsigned char *config, unsigned long length, unsigned long *sample_rate,
               unsigned char *channels) {
    OwnAac *aac = from(handle);
    if (!aac || !aac->own || !sample_rate || !channels) return -1;
    uint32_t rate = 0;
    *channels = 0;
    const int8_t result = aacdec::NeAACDecInit2(aac->own, config, clamp32(length), &rate, channels);
    *sample_rate = rate;
    if (*channels <= 2) return static_cast<char>(result);
    char faad_result = -1;
    move_to_faad(aac, [&](AacdHandle faad) {
        faad_result = aacd_faad2.init2(faad, config, length, sample_rate, channels);
        return static_cast<signed char>(faad_result) >= 0;
    });
    return faad_result;
}

void *own_decode(AacdHandle handle, AacdFrameInfo *info, unsigned char *buffer, unsigned long length) {
    OwnAac *aac = from(handle);
    if (!info) return nullptr;
    if (aac && aac->faad) return aacd_faad2.decode(aac->faad, info, buffer, length);
    *info = AacdFrameInfo{};
    if (!aac || !aac->own) {
        info->error = 255;
        return nullptr;
    }
    aacdec::NeAACDecFrameInfo own{};
    void *samples = aacdec::NeAACDecDecode(aac->own, &own, buffer, clamp32(length));
    info->bytesconsumed = own.bytesconsumed;
    info->samples = own.samples;
    info->channels = own.channels;
    info->error = own.error;
    info->samplerate = own.samplerate;
    info->sbr = own.sbr;
    return own.error ? nullptr : samples;
}

void own_close(AacdHandle handle) {
    OwnAac *aac = from(handle);
    if (!aac) return;
    close_own(aac);
    close_faad(aac);
    delete aac;
}
}  // namespace

const AacDecoderApi aacd_own = {
    own_open, own_get_configuration, own_set_configuration, own_init, own_init2, own_decode, own_close};

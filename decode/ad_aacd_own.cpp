// "aacd"'s table for the system's own AAC decoder, spectral band replication included. A stream
// the own decoder cannot decode goes to FAAD2 so that no AAC stream plays worse than before: at
// init, more than two channels; later, the first frame the core fails (noise substitution, which
// the core does not decode). A move during the stream costs the one frame FAAD2 withholds after
// its init. Both decoders report twice the core rate at 24 kHz and below.

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "codecs/aac/facade.h"
#include "decode/ad_aacd.h"

namespace {
struct OwnAac {
    aacdec::NeAACDecHandle own = nullptr;
    AacdHandle faad = nullptr;
    AacdConfiguration config{};  // the caller's view, edited in place
    bool raw = false;
    std::vector<uint8_t> asc;
    int channels = 0;  // as the own decoder's init reported them (0: FAAD2 from the start)
    std::vector<int16_t> pcm;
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

bool open_faad(OwnAac *aac) {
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
    return true;
}

void close_own(OwnAac *aac) {
    if (aac->own) aacdec::NeAACDecClose(aac->own);
    aac->own = nullptr;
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
    const long used = aacdec::NeAACDecInit(aac->own, buffer, clamp32(length), &rate, channels);
    *sample_rate = rate;
    aac->channels = *channels;
    if (used < 0 || *channels <= 2) return used;
    close_own(aac);
    if (!open_faad(aac)) return -1;
    // FAAD2 from the start: its frames go through as they come.
    aac->channels = 0;
    return aacd_faad2.init(aac->faad, buffer, length, sample_rate, channels);
}

char own_init2(AacdHandle handle, unsigned char *config, unsigned long length, unsigned long *sample_rate,
               unsigned char *channels) {
    OwnAac *aac = from(handle);
    if (!aac || !aac->own || !sample_rate || !channels) return -1;
    aac->raw = true;
    if (config) aac->asc.assign(config, config + length);
    uint32_t rate = 0;
    const int8_t result = aacdec::NeAACDecInit2(aac->own, config, clamp32(length), &rate, channels);
    *sample_rate = rate;
    aac->channels = *channels;
    if (result == 0 && *channels <= 2) return 0;
    // Configurations the own core refuses (more channels, 960-sample frames, other object types)
    // stay with FAAD2.
    close_own(aac);
    if (!open_faad(aac)) return -1;
    aac->channels = 0;
    return aacd_faad2.init2(aac->faad, config, length, sample_rate, channels);
}

// FAAD2's frame in the channel count that the own decoder's init reported.
void *deliver_faad(OwnAac *aac, AacdFrameInfo *info, void *samples) {
    if (!samples || info->error || info->channels == 0 || aac->channels == 0 ||
        info->channels == aac->channels) {
        return samples;
    }
    const int have = info->channels;
    const int want = aac->channels;
    const size_t frames = info->samples / static_cast<unsigned long>(have);
    const auto *in = static_cast<const int16_t *>(samples);
    aac->pcm.resize(frames * static_cast<size_t>(want));
    for (size_t k = 0; k < frames; ++k) {
        for (int c = 0; c < want; ++c) aac->pcm[k * want + c] = in[k * have + std::min(c, have - 1)];
    }
    info->channels = static_cast<unsigned char>(want);
    info->samples = static_cast<unsigned long>(frames * static_cast<size_t>(want));
    return aac->pcm.data();
}

void *own_decode(AacdHandle handle, AacdFrameInfo *info, unsigned char *buffer, unsigned long length) {
    OwnAac *aac = from(handle);
    if (!info) return nullptr;
    if (!aac) {
        *info = AacdFrameInfo{};
        info->error = 255;
        return nullptr;
    }
    if (aac->faad) return deliver_faad(aac, info, aacd_faad2.decode(aac->faad, info, buffer, length));
    aacdec::NeAACDecFrameInfo own{};
    void *samples = aacdec::NeAACDecDecode(aac->own, &own, buffer, clamp32(length));
    *info = AacdFrameInfo{};
    info->bytesconsumed = own.bytesconsumed;
    info->samples = own.samples;
    info->channels = own.channels;
    info->error = own.error;
    info->samplerate = own.samplerate;
    if (!own.error) return samples;

    close_own(aac);
    if (!open_faad(aac)) return nullptr;
    unsigned long rate = 0;
    unsigned char channels = 0;
    if (aac->raw) {
        if (aacd_faad2.init2(aac->faad, aac->asc.data(), aac->asc.size(), &rate, &channels) < 0)
            return nullptr;
    } else {
        const long used = aacd_faad2.init(aac->faad, buffer, length, &rate, &channels);
        if (used < 0 || static_cast<unsigned long>(used) > length) return nullptr;
        buffer += used;
        length -= static_cast<unsigned long>(used);
    }
    return deliver_faad(aac, info, aacd_faad2.decode(aac->faad, info, buffer, length));
}

void own_close(AacdHandle handle) {
    OwnAac *aac = from(handle);
    if (!aac) return;
    close_own(aac);
    if (aac->faad) aacd_faad2.close(aac->faad);
    delete aac;
}
}  // namespace

const AacDecoderApi aacd_own = {
    own_open, own_get_configuration, own_set_configuration, own_init, own_init2, own_decode, own_close};

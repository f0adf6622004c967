// "aacd"'s table for the system's own AAC decoders (AAC LC with spectral band replication, and
// ER-BSAC). They deliver at most two channels, so a stream of more than two goes to FAAD2 at init,
// which gives every channel for "aacd" to mix down; every other stream stays with the own decoders to its
// end. A frame they fail is that frame's error and the next frame is theirs again.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#include "codecs/aac/facade.h"
#include "codecs/aac/headers.h"
#include "decode/ad_aacd.h"
#include "decode/channel_mix.h"

namespace {
struct OwnAac {
    aacdec::NeAACDecHandle own = nullptr;
    AacdHandle faad = nullptr;   // a stream of more than two channels only
    AacdConfiguration config{};  // the caller's view, edited in place
    // The places of a stream's channels that a program config element lays out, in the order
    // FAAD2 gives them (0 channels: FAAD2's own report stands).
    int pce_channels = 0;
    uint8_t pce_positions[64] = {};
};

// Channel places from a program config element's groups: in the front, pairs are left and right
// and single elements the centre; beside and behind, pairs are that side's left and right and a
// single element the back centre. FAAD2 takes a leading front pair for a centre and its partner.
void take_pce_positions(OwnAac *aac, const aacplus_pce &pce) {
    aac->pce_channels = 0;
    struct Group {
        const aacplus_pce_group *group;
        uint8_t single, left, right;
    };
    const Group groups[] = {
        {&pce.front, channel_front_center, channel_front_left, channel_front_right},
        {&pce.side, channel_back_center, channel_side_left, channel_side_right},
        {&pce.back, channel_back_center, channel_back_left, channel_back_right},
    };
    // FFmpeg's encoder packs the channels of 5.1, 6.1 and 7.1 into elements in their usual order
    // and lists its LFE as a single side element: such an element list stands for that order.
    static const uint8_t packed[3][8] = {
        {channel_front_left, channel_front_right, channel_front_center, channel_lfe, channel_back_left,
         channel_back_right},
        {channel_front_left, channel_front_right, channel_front_center, channel_lfe, channel_back_center,
         channel_side_left, channel_side_right},
        {channel_front_left, channel_front_right, channel_front_center, channel_lfe, channel_back_left,
         channel_back_right, channel_side_left, channel_side_right},
    };
    const int channels = aacplus_pce_channels(pce);
    if (pce.side.count == 1 && !pce.side.is_cpe[0] && pce.lfe.count == 0 && channels >= 6 && channels <= 8) {
        std::copy_n(packed[channels - 6], channels, aac->pce_positions);
        aac->pce_channels = channels;
        return;
    }
    int count = 0;
    for (const Group &g : groups) {
        for (int i = 0; i < g.group->count && i < 16; ++i) {
            if (count + 2 > 64) return;
            if (g.group->is_cpe[i]) {
                aac->pce_positions[count++] = g.left;
                aac->pce_positions[count++] = g.right;
            } else {
                aac->pce_positions[count++] = g.single;
            }
        }
    }
    for (int i = 0; i < pce.lfe.count && count < 64; ++i) aac->pce_positions[count++] = channel_lfe;
    aac->pce_channels = count;
}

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
        // Every channel with its place: "aacd" mixes each layout down itself, where FAAD2's
        // own mix leaves some layouts as they are.
        config->downMatrix = 0;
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
    // The own decoder's init reports two channels for an ADTS layout of more (configuration 7,
    // or 0 with a program config element in the frame): the frame tells how many.
    aacplus_pce pce;
    pce.front.count = -1;
    const int adts_channels =
        buffer ? aac_adts_channels(buffer, static_cast<int64_t>(clamp32(length)), &pce) : 0;
    if (pce.front.count >= 0) take_pce_positions(aac, pce);
    if (adts_channels > 2) *channels = static_cast<unsigned char>(adts_channels);
    if (*channels <= 2) return used;
    long faad_used = -1;
    move_to_faad(aac, [&](AacdHandle faad) {
        unsigned char faad_channels = 0;
        faad_used = aacd_faad2.init(faad, buffer, length, sample_rate, &faad_channels);
        if (adts_channels <= 2) *channels = faad_channels;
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
    aac_asc asc;
    if (config &&
        aac_read_asc(config, static_cast<int>(std::min<unsigned long>(length, INT_MAX)), &asc) == 0 &&
        asc.has_pce)
        take_pce_positions(aac, asc.pce);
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
    if (aac && aac->faad) {
        void *samples = aacd_faad2.decode(aac->faad, info, buffer, length);
        if (aac->pce_channels > 0 && info->channels == aac->pce_channels)
            std::copy_n(aac->pce_positions, aac->pce_channels, info->channel_position);
        return samples;
    }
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

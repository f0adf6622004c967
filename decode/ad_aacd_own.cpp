// "aacd"'s table for the system's own AAC decoders (AAC LC with spectral band replication, and
// ER-BSAC). They deliver at most two channels, so a stream of more than two goes to FAAD2 at init,
// which gives every channel for "aacd" to mix down, each with its place; every other stream stays
// with the own decoders to its end. A frame they fail is that frame's error and the next frame is theirs
// again.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <vector>

#include "codecs/aac/core.h"
#include "codecs/aac/facade.h"
#include "codecs/aac/headers.h"
#include "decode/ad_aacd.h"
#include "decode/audio_decoder.h"
#include "decode/channel_mix.h"

namespace {
struct OwnAac {
    aacdec::NeAACDecHandle own = nullptr;
    AacdHandle faad = nullptr;   // a stream of more than two channels only
    AacdConfiguration config{};  // the caller's view, edited in place
    // The layout a program config element gives, or that an ADTS header's channel configuration
    // stands for: FAAD2 gives the channels of the elements in the order they come in a frame, which
    // the first frame tells (0 channels: FAAD2's own report stands).
    bool has_layout = false;
    aacplus_pce layout{};
    // A program config element's entries are an element's by kind and tag; a configuration's by
    // kind and order alone.
    bool by_tag = true;
    int sf_index = 0;
    bool placed = false;
    int pce_channels = 0;
    uint8_t pce_positions[64] = {};
    // Raw frames whose configuration holds the element go to FAAD2 each under an ADTS header of
    // configuration 0: from the configuration FAAD2 places a front pair and single wrongly.
    bool adts_wrap = false;
    uint8_t adts_header[7] = {};
    std::vector<uint8_t> wrapped;
};

// A lone single element beside, in a layout without LFE elements, is the LFE: FFmpeg's encoder
// lists its LFE so.
bool side_single_is_lfe(const aacplus_pce &pce) {
    return pce.side.count == 1 && !pce.side.is_cpe[0] && pce.lfe.count == 0;
}

// The place of an element by the group that lists it: in the front, a pair is left and right and
// a single element the centre; beside and behind, a pair is that side's left and right and a
// single element the back centre.
struct PceGroup {
    const aacplus_pce_group *group;
    uint8_t single, left, right;
};

constexpr int pce_group_count = 4;  // front, side, back, LFE

void pce_groups(const aacplus_pce &pce, PceGroup groups[pce_group_count]) {
    const uint8_t side_single = side_single_is_lfe(pce) ? channel_lfe : channel_back_center;
    groups[0] = {&pce.front, channel_front_center, channel_front_left, channel_front_right};
    groups[1] = {&pce.side, side_single, channel_side_left, channel_side_right};
    groups[2] = {&pce.back, channel_back_center, channel_back_left, channel_back_right};
    groups[3] = {&pce.lfe, channel_lfe, channel_lfe, channel_lfe};
}

// Appends an element's places; false when they pass the 64 a frame reports.
bool add_places(OwnAac *aac, const PceGroup &g, bool pair) {
    if (aac->pce_channels + (pair ? 2 : 1) > 64) return false;
    if (pair) {
        aac->pce_positions[aac->pce_channels++] = g.left;
        aac->pce_positions[aac->pce_channels++] = g.right;
    } else {
        aac->pce_positions[aac->pce_channels++] = g.single;
    }
    return true;
}

// The places of the channels in the order the element lists them.
void place_in_listed_order(OwnAac *aac) {
    PceGroup groups[pce_group_count];
    pce_groups(aac->layout, groups);
    aac->pce_channels = 0;
    for (int g = 0; g < pce_group_count; ++g) {
        for (int i = 0; i < groups[g].group->count && i < 16; ++i) {
            if (!add_places(aac, groups[g], g < 3 && groups[g].group->is_cpe[i])) return;
        }
    }
}

// The places of the channels of a frame's elements in the order they come, each by the first
// unused entry of the same kind (and tag, where the layout's entries have them); false when an
// element other than an LFE has none. An LFE is left out of the mix wherever it is listed.
bool place_elements(OwnAac *aac, const aacplus_element *elements, int count) {
    PceGroup groups[pce_group_count];
    pce_groups(aac->layout, groups);
    bool used[pce_group_count][16] = {};
    aac->pce_channels = 0;
    for (int e = 0; e < count; ++e) {
        const bool lfe = elements[e].id == 3, pair = elements[e].id == 1;
        bool found = false;
        // LFE elements are listed in the last group only, the others in the first three.
        for (int g = lfe ? 3 : 0; g < (lfe ? 4 : 3) && !found; ++g) {
            const aacplus_pce_group &group = *groups[g].group;
            for (int i = 0; i < group.count && i < 16 && !found; ++i) {
                if (used[g][i] || (aac->by_tag && group.tag[i] != elements[e].tag) ||
                    (!lfe && (group.is_cpe[i] != 0) != pair))
                    continue;
                used[g][i] = found = true;
                if (!add_places(aac, groups[g], pair)) return false;
            }
        }
        if (!found && !(lfe && add_places(aac, groups[3], false))) return false;
    }
    return true;
}

// The element list a channel configuration of more than two channels stands for, in FAAD2's
// order of their places (7 as 7.1: its second pair beside).
bool configuration_layout(int channel_config, aacplus_pce *layout) {
    if (channel_config < 3 || channel_config > 7) return false;
    *layout = aacplus_pce{};
    const auto add = [](aacplus_pce_group &group, bool pair) { group.is_cpe[group.count++] = pair; };
    add(layout->front, false);
    add(layout->front, true);
    if (channel_config == 4) add(layout->back, false);
    if (channel_config == 7) add(layout->side, true);
    if (channel_config >= 5) add(layout->back, true);
    if (channel_config >= 6) add(layout->lfe, false);
    return true;
}

// The raw_data_block of a frame as FAAD2 is given it: the frame itself, or after its ADTS header;
// null where a frame of several blocks tells them apart only through their offsets.
const uint8_t *frame_block(const uint8_t *buffer, unsigned long length, int64_t *block_length) {
    const bool adts = length >= 7 && buffer[0] == 0xFF && (buffer[1] & 0xF6) == 0xF0;
    *block_length = static_cast<int64_t>(std::min<unsigned long>(length, INT_MAX));
    if (!adts) return buffer;
    const unsigned long header = (buffer[1] & 1) ? 7 : 9;
    const unsigned long frame = (buffer[3] & 3u) << 11 | buffer[4] << 3 | buffer[5] >> 5;
    if ((buffer[6] & 3) != 0 || frame <= header || frame > length) return nullptr;
    *block_length = static_cast<int64_t>(frame - header);
    return buffer + header;
}

enum class Placement { placed, unread, misfit };

// Takes the places from the elements of the first frame FAAD2 decodes. Where the frame cannot be
// read or an element has no entry in the layout, a program config element's own list stands, in
// its order, and a configuration leaves FAAD2's report.
Placement place_from_frame(OwnAac *aac, const uint8_t *buffer, unsigned long length) {
    aac->placed = true;
    int64_t block_length = 0;
    const uint8_t *block = buffer ? frame_block(buffer, length, &block_length) : nullptr;
    aacplus_element elements[64];
    const int count =
        block ? aacplus_frame_elements(block, static_cast<int>(block_length), aac->sf_index, elements, 64)
              : -1;
    if (count > 0 && place_elements(aac, elements, count)) return Placement::placed;
    if (aac->by_tag) {
        place_in_listed_order(aac);
    } else {
        aac->pce_channels = 0;
    }
    return count > 0 ? Placement::misfit : Placement::unread;
}

void take_layout(OwnAac *aac, const aacplus_pce &layout, bool by_tag, int sf_index) {
    aac->has_layout = true;
    aac->layout = layout;
    aac->by_tag = by_tag;
    aac->sf_index = sf_index;
    aac->placed = false;
    aac->pce_channels = 0;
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

// Takes the layout of an ADTS stream of more than two channels: its program config element's, or
// its channel configuration's, by which the first frame's elements are placed at once. A frame
// whose elements the configuration has no places for (an encoder's layout under a header that
// tells only the channel count) refuses the stream: FAAD2 would place its channels by the count
// alone, a right front on the left and an LFE heard.
bool take_adts_layout(OwnAac *aac, const uint8_t *frame, unsigned long length, const aacplus_pce &pce) {
    const int sf_index = frame[2] >> 2 & 15;
    if (pce.front.count >= 0) {
        take_layout(aac, pce, true, sf_index);
        return true;
    }
    aacplus_pce layout;
    if (!configuration_layout((frame[2] & 1) << 2 | frame[3] >> 6, &layout)) return true;
    take_layout(aac, layout, false, sf_index);
    const Placement placement = place_from_frame(aac, frame, length);
    if (placement == Placement::unread) aac->placed = false;  // the first decode tries again
    if (placement != Placement::misfit) return true;
    adec_refuse("the sound's AAC frames hold other channels than their ADTS header tells");
    return false;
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
    if (adts_channels > 2) *channels = static_cast<unsigned char>(adts_channels);
    if (*channels <= 2) return used;
    if (adts_channels > 2 && !take_adts_layout(aac, buffer, length, pce)) return -1;
    long faad_used = -1;
    move_to_faad(aac, [&](AacdHandle faad) {
        unsigned char faad_channels = 0;
        faad_used = aacd_faad2.init(faad, buffer, length, sample_rate, &faad_channels);
        if (adts_channels <= 2) *channels = faad_channels;
        return faad_used >= 0;
    });
    return faad_used;
}

// The ADTS header of configuration 0 that stands for an AudioSpecificConfig; false for one that
// ADTS cannot tell (an object type beyond the four of its profiles, a rate given as a frequency).
bool adts_header_for(const aac_asc &asc, uint8_t header[7]) {
    if (asc.object_type < 1 || asc.object_type > 4 || asc.sf_index > 11) return false;
    header[0] = 0xFF;
    header[1] = 0xF1;  // MPEG-4, no CRC
    header[2] = static_cast<uint8_t>((asc.object_type - 1) << 6 | asc.sf_index << 2);
    header[3] = 0;
    header[4] = 0;
    header[5] = 0x1F;
    header[6] = 0xFC;  // buffer fullness: variable rate; one raw_data_block
    return true;
}

// `header` with the length of a frame of `payload` bytes after it.
void set_adts_length(uint8_t header[7], unsigned long payload) {
    const unsigned long length = payload + 7;
    header[3] = static_cast<uint8_t>((header[3] & 0xFC) | (length >> 11 & 3));
    header[4] = static_cast<uint8_t>(length >> 3);
    header[5] = static_cast<uint8_t>((length & 7) << 5 | 0x1F);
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
    const bool read =
        config && aac_read_asc(config, static_cast<int>(std::min<unsigned long>(length, INT_MAX)), &asc) == 0;
    if (read && asc.has_pce) take_layout(aac, asc.pce, true, asc.sf_index);
    if (*channels <= 2) return static_cast<char>(result);
    aac->adts_wrap = read && asc.has_pce && adts_header_for(asc, aac->adts_header);
    char faad_result = -1;
    move_to_faad(aac, [&](AacdHandle faad) {
        if (!aac->adts_wrap) {
            faad_result = aacd_faad2.init2(faad, config, length, sample_rate, channels);
            return static_cast<signed char>(faad_result) >= 0;
        }
        uint8_t header[7];
        std::copy_n(aac->adts_header, 7, header);
        set_adts_length(header, 0);
        unsigned char faad_channels = 0;
        faad_result = aacd_faad2.init(faad, header, 7, sample_rate, &faad_channels) >= 0 ? 0 : -1;
        return faad_result == 0;
    });
    return faad_result;
}

// A frame of FAAD2's under its ADTS header, or null for one too long for the header.
unsigned char *wrap_in_adts(OwnAac *aac, const unsigned char *buffer, unsigned long length) {
    if (!buffer || length > 8191 - 7) return nullptr;
    aac->wrapped.resize(7 + length);
    std::copy_n(aac->adts_header, 7, aac->wrapped.data());
    set_adts_length(aac->wrapped.data(), length);
    std::copy_n(buffer, length, aac->wrapped.data() + 7);
    return aac->wrapped.data();
}

void *own_decode(AacdHandle handle, AacdFrameInfo *info, unsigned char *buffer, unsigned long length) {
    OwnAac *aac = from(handle);
    if (!info) return nullptr;
    if (aac && aac->faad) {
        unsigned char *frame = buffer;
        unsigned long frame_length = length;
        if (aac->adts_wrap) {
            frame = wrap_in_adts(aac, buffer, length);
            frame_length = length + 7;
            if (!frame) {
                *info = AacdFrameInfo{};
                info->error = 255;
                return nullptr;
            }
        }
        if (aac->has_layout && !aac->placed && frame) place_from_frame(aac, frame, frame_length);
        void *samples = aacd_faad2.decode(aac->faad, info, frame, frame_length);
        if (aac->adts_wrap) info->bytesconsumed = info->bytesconsumed >= 7 ? info->bytesconsumed - 7 : 0;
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

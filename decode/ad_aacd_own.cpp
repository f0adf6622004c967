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
#include "decode/channel_mix.h"

namespace {
struct OwnAac {
    aacdec::NeAACDecHandle own = nullptr;
    AacdHandle faad = nullptr;   // a stream of more than two channels only
    AacdConfiguration config{};  // the caller's view, edited in place
    // A layout a program config element gives: FAAD2 gives the channels of its elements in the
    // order the elements come in a frame, which the first frame tells (0 channels: FAAD2's own
    // report stands).
    bool has_pce = false;
    aacplus_pce pce{};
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
    pce_groups(aac->pce, groups);
    aac->pce_channels = 0;
    for (int g = 0; g < pce_group_count; ++g) {
        for (int i = 0; i < groups[g].group->count && i < 16; ++i) {
            if (!add_places(aac, groups[g], g < 3 && groups[g].group->is_cpe[i])) return;
        }
    }
}

// The places of the channels of a frame's elements in the order they come, each by the entry of
// the same kind and tag; false when an element has none.
bool place_elements(OwnAac *aac, const aacplus_element *elements, int count) {
    PceGroup groups[pce_group_count];
    pce_groups(aac->pce, groups);
    bool used[pce_group_count][16] = {};
    aac->pce_channels = 0;
    for (int e = 0; e < count; ++e) {
        const bool lfe = elements[e].id == 3, pair = elements[e].id == 1;
        bool found = false;
        // LFE elements are listed in the last group only, the others in the first three.
        for (int g = lfe ? 3 : 0; g < (lfe ? 4 : 3) && !found; ++g) {
            const aacplus_pce_group &group = *groups[g].group;
            for (int i = 0; i < group.count && i < 16 && !found; ++i) {
                if (used[g][i] || group.tag[i] != elements[e].tag || (!lfe && (group.is_cpe[i] != 0) != pair))
                    continue;
                used[g][i] = found = true;
                if (!add_places(aac, groups[g], pair)) return false;
            }
        }
        if (!found) return false;
    }
    return true;
}

// FFmpeg's encoder names itself in the element's comment ("Lavc"), and gives the channels in the
// usual order of its layout's places, whatever the elements they go into (its 6.0 puts the back
// centre and left surround in the pair it lists beside).
bool pce_from_ffmpeg(const aacplus_pce &pce) {
    return pce.comment_length >= 4 && std::equal(pce.comment, pce.comment + 4, "Lavc");
}

int group_channels(const aacplus_pce_group &group) {
    int channels = 0;
    for (int i = 0; i < group.count && i < 16; ++i) channels += group.is_cpe[i] ? 2 : 1;
    return channels;
}

// The places of FFmpeg's layout in the usual order of channels: front left, right, centre, LFE,
// back left, right, back centre, side left, right. Where it lists its LFE beside, it lists its
// sides behind: of more than two channels there, the last two are the sides.
void place_in_usual_order(OwnAac *aac) {
    place_in_listed_order(aac);
    const aacplus_pce &pce = aac->pce;
    const int back = group_channels(pce.back);
    const int back_from = group_channels(pce.front) + group_channels(pce.side);
    if (side_single_is_lfe(pce) && back >= 3 && back <= 4 && back_from + back <= aac->pce_channels) {
        uint8_t *places = aac->pce_positions + back_from;
        if (back == 3) {
            places[0] = channel_back_center;
        } else {
            places[0] = channel_back_left;
            places[1] = channel_back_right;
        }
        places[back - 2] = channel_side_left;
        places[back - 1] = channel_side_right;
    }
    static const uint8_t rank[] = {9, 2, 0, 1, 7, 8, 4, 5, 6, 3};  // by ChannelPosition
    std::stable_sort(aac->pce_positions, aac->pce_positions + aac->pce_channels,
                     [](uint8_t a, uint8_t b) { return rank[a] < rank[b]; });
}

// Takes the places from the first frame FAAD2 decodes: the raw_data_block at `block`.
void place_channels(OwnAac *aac, const uint8_t *block, int64_t length) {
    aac->placed = true;
    if (pce_from_ffmpeg(aac->pce)) return place_in_usual_order(aac);
    aacplus_element elements[64];
    const int count =
        block ? aacplus_frame_elements(block, static_cast<int>(std::min<int64_t>(length, INT_MAX)),
                                       aac->sf_index, elements, 64)
              : -1;
    if (count <= 0 || !place_elements(aac, elements, count)) place_in_listed_order(aac);
}

void take_pce(OwnAac *aac, const aacplus_pce &pce, int sf_index) {
    aac->has_pce = true;
    aac->pce = pce;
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
    if (pce.front.count >= 0) take_pce(aac, pce, buffer[2] >> 2 & 15);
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
    if (read && asc.has_pce) take_pce(aac, asc.pce, asc.sf_index);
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

// The raw_data_block of a frame as FAAD2 is given it: the frame itself, or after its ADTS header.
void place_from_frame(OwnAac *aac, const unsigned char *buffer, unsigned long length) {
    const bool adts = length >= 7 && buffer[0] == 0xFF && (buffer[1] & 0xF6) == 0xF0;
    if (!adts) return place_channels(aac, buffer, static_cast<int64_t>(length));
    const unsigned long header = (buffer[1] & 1) ? 7 : 9;
    const unsigned long frame = (buffer[3] & 3u) << 11 | buffer[4] << 3 | buffer[5] >> 5;
    // Several blocks to a frame are told apart only through their offsets: the listed order stands.
    const bool one_block = (buffer[6] & 3) == 0 && frame > header && frame <= length;
    place_channels(aac, one_block ? buffer + header : nullptr, one_block ? frame - header : 0);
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
        if (aac->has_pce && !aac->placed && frame) place_from_frame(aac, frame, frame_length);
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

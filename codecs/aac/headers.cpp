// ADTS and ADIF headers, the glue's program config element, and the AudioSpecificConfig.

#include "codecs/aac/headers.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "codecs/aac/tables.h"

namespace {
// Parses the headers that describe an AAC stream and works out its rate and channel count. ADTS
// reading is split in two: read_adts_start takes the fields that tell a real sync from a false
// one, and read_adts_fields takes the rest. Program config elements go through aacplus_pce_read,
// and aac_read_asc uses the same bit reader for the track configuration. Readers signal failure
// with a negative result, while the channel counters turn failure into 0.
int field(aac_bits *bits, int n) {
    return static_cast<int>(aac_get_bits(bits, n));
}
}  // namespace

int aac_sample_rate_of(int sf_index) {
    return sf_index >= 0 && sf_index < 12 ? aac_sample_rates[sf_index] : 0;
}

// The thresholds lie between neighbouring standard rates, so an odd rate takes a near index. 44100
// fails the first four and exceeds 37565, giving 4; 9390 or less gives 11.
int aac_sf_index_of(int rate) {
    static const int above[11] = {92016, 75131, 55425, 46008, 37565, 27712, 23003, 18782, 13855, 11501, 9390};
    for (int i = 0; i < 11; ++i) {
        if (rate > above[i]) return i;
    }
    return 11;
}

bool aac_can_decode_ot(int object_type) {
    return object_type == 2 || object_type == 4 || object_type == 17 || object_type == 19 ||
           object_type == 23;
}

int aacglue_read_pce(aac_bits *bits, aacplus_pce *pce) {
    if (aacplus_pce_read(bits, pce) != 0) return -1;
    // The record keeps -1 as its object type when it is refused here.
    if (pce->object_type == 0) {
        pce->object_type = -1;
        return -1;
    }
    return 0;
}

namespace {
// The fields after the sync word, up to the CRC, and the byte alignment; -1 when the bytes ran out.
int read_adts_fields(aac_bits *bits, aac_adts_header *h) {
    h->private_bit = field(bits, 1);
    h->channel_config = field(bits, 3);
    h->original_copy = field(bits, 1);
    h->home = field(bits, 1);
    h->copyright_bit = field(bits, 1);
    h->copyright_start = field(bits, 1);
    h->frame_length = field(bits, 13);
    h->buffer_fullness = field(bits, 11);
    h->raw_blocks = field(bits, 2);
    h->crc = h->protection_absent ? 0 : static_cast<int>(aac_get_bits(bits, 16));
    if (bits->end_of_data) return -1;
    aac_byte_align(bits);
    return 0;
}

// Takes 22 bits and checks none of them; the caller has already seen the sync word and judges the
// fields.
void read_adts_start(aac_bits *bits, aac_adts_header *h) {
    aac_skip_bits(bits, 12);
    h->id = field(bits, 1);
    h->layer = field(bits, 2);
    h->protection_absent = field(bits, 1);
    h->profile = field(bits, 2);
    h->sf_index = field(bits, 4);
}
}  // namespace

int aac_parse_adts_header(aac_bits *bits, aac_adts_header *h) {
    // 56 bits is the length of a header without CRC. The sync word is only peeked at, so a refusal
    // here leaves the reader where it was.
    if (aac_bits_left(bits) < 56 || (aac_peek32(bits) >> 20) != 0xFFF) return -1;
    read_adts_start(bits, h);
    return read_adts_fields(bits, h);
}

int aac_config_channels(int channel_config, const aacplus_pce *pce) {
    if (channel_config == 0) return pce ? aacplus_pce_channels(*pce) : 0;
    return channel_config == 7 ? 8 : channel_config;
}

int aac_asc_channels(const uint8_t *bytes, size_t length) {
    aac_asc asc;
    // The length is clamped because aac_read_asc takes an int, and a larger size_t could turn
    // negative.
    if (!bytes || aac_read_asc(bytes, static_cast<int>(std::min<size_t>(length, INT_MAX)), &asc) != 0)
        return 0;
    return aac_config_channels(asc.channel_config, asc.has_pce ? &asc.pce : nullptr);
}

int aac_adts_channels(const uint8_t *frame, int64_t length, aacplus_pce *pce_out) {
    aac_bits bits;
    aac_bits_init(&bits, frame, length);
    aac_adts_header header;
    if (aac_parse_adts_header(&bits, &header) != 0) return 0;
    if (header.channel_config != 0) return aac_config_channels(header.channel_config, nullptr);
    constexpr uint32_t id_pce = 5;
    // Configuration 0 puts the layout in the stream, so the first block must open with a program
    // config element. It is read with any layout allowed, so that more than two channels can be
    // counted.
    if (aac_get_bits(&bits, 3) != id_pce) return 0;
    aacplus_pce pce;
    if (aacplus_pce_read(&bits, &pce, true) != 0) return 0;
    if (pce_out) *pce_out = pce;
    return aac_config_channels(0, &pce);
}

int aacglue_read_adts_header(aac_bits *bits, aac_adts_header *h, aacplus_stream_info *info, int profile) {
    aac_byte_align(bits);
    // Set once for the whole search, so false syncs use up the same 65536-bit allowance and cannot
    // prolong it.
    const int64_t search_start = bits->position;
    for (;;) {
        // Sync on byte boundaries: a 12-bit window of all ones.
        bool synced = false;
        while (bits->position - search_start <= 65536) {
            if (aac_bits_left(bits) < 56) return -1;
            if ((aac_peek32(bits) >> 20) == 0xFFF) {
                synced = true;
                break;
            }
            aac_skip_bits(bits, 8);
        }
        if (!synced) return -1;
        const int64_t at = bits->position;
        read_adts_start(bits, h);
        if (h->layer != 0 || h->profile != profile || h->sf_index > 11) {
            // A false sync: search on from the byte after it.
            bits->position = at;
            aac_skip_bits(bits, 8);
            continue;
        }
        break;
    }
    if (read_adts_fields(bits, h) != 0) return -1;
    if (info) {
        info->pce_count = 0;
        info->pce_list = nullptr;
        info->channel_config = h->channel_config;
        info->sf_index = h->sf_index;
        info->vbr = h->buffer_fullness == 2047 ? 1 : 0;
        info->bitrate = 0;
        info->buffer_fullness = h->buffer_fullness * 32;
        info->protection_absent = h->protection_absent;
        info->crc = h->crc;
    }
    return 0;
}

int aacglue_read_adif_header(aac_bits *bits, aac_adif_header *h, aacplus_stream_info *info) {
    if (aac_bits_left(bits) < 32 || aac_peek32(bits) != 0x41444946u) return -1;  // "ADIF"
    aac_skip_bits(bits, 32);
    h->copyright_present = field(bits, 1);
    if (h->copyright_present) {
        for (uint8_t &byte : h->copyright_id) byte = static_cast<uint8_t>(field(bits, 8));
    }
    h->original_copy = field(bits, 1);
    h->home = field(bits, 1);
    h->bitstream_type = field(bits, 1);
    h->bitrate = field(bits, 23);
    // Stored as the count less one, so the four bits give 1 to 16 and fit the pce array.
    h->pce_count = field(bits, 4) + 1;
    for (int i = 0; i < h->pce_count; ++i) {
        int fullness = 0;
        // The fullness field exists only when bitstream_type is 0; reading it otherwise would
        // shift every later field.
        if (h->bitstream_type == 0) fullness = field(bits, 20);
        if (aacglue_read_pce(bits, &h->pce[i]) != 0) return -1;
        // Stored after the element is read, because aacplus_pce_read clears the whole record
        // first.
        h->pce[i].adif_buffer_fullness = fullness;
    }
    aac_byte_align(bits);
    if (bits->end_of_data) return -1;
    if (info) {
        info->pce_count = h->pce_count;
        // Points into the caller's header, which must then outlive info. aacglue_decode passes a
        // null info and points at its own copy instead.
        info->pce_list = h->pce;
        info->vbr = h->bitstream_type;
        info->bitrate = h->bitrate;
        info->protection_absent = 0;
        info->crc = 0;
        info->channel_config = 0;
        info->sf_index = h->pce[0].sf_index;
    }
    return 0;
}

namespace {
int read_object_type(aac_bits *bits) {
    int type = field(bits, 5);
    // 31 is an escape: six more bits follow, so 31 and then 10 give type 42.
    if (type == 31) type = 32 + field(bits, 6);
    return type;
}

int read_frequency(aac_bits *bits, int *index) {
    *index = field(bits, 4);
    // Index 15 means that the rate itself follows in 24 bits. Indices 12 to 14 give rate 0, which
    // aac_read_asc refuses for the core.
    if (*index == 15) return field(bits, 24);
    return aac_sample_rate_of(*index);
}

bool is_er_type(int type) {
    return type >= 17 && type <= 27;
}
}  // namespace

int aac_read_asc(const uint8_t *bytes, int length, aac_asc *asc) {
    *asc = aac_asc{};
    asc->sbr_present = -1;
    asc->ext_sf_index = -1;
    if (!bytes || length < 2) return -1;
    aac_bits bits;
    aac_bits_init(&bits, bytes, length);
    asc->object_type = read_object_type(&bits);
    asc->sample_rate = read_frequency(&bits, &asc->sf_index);
    asc->channel_config = field(&bits, 4);
    // Explicit signalling: the rate just read was the core's, and the extension's rate and the
    // core's own object type follow. The type must be replaced before it selects the fields below.
    if (asc->object_type == 5 || asc->object_type == 29) {
        asc->sbr_present = 1;
        asc->ext_sample_rate = read_frequency(&bits, &asc->ext_sf_index);
        asc->object_type = read_object_type(&bits);
    }
    const int type = asc->object_type;
    const bool ga = (type >= 1 && type <= 4) || type == 6 || type == 7 || (type >= 17 && type <= 23);
    if (ga) {
        asc->frame_length_flag = field(&bits, 1);
        asc->depends_on_core_coder = field(&bits, 1);
        if (asc->depends_on_core_coder) asc->core_coder_delay = field(&bits, 14);
        asc->extension_flag = field(&bits, 1);
        if (asc->channel_config == 0) {
            // Whatever its layout, so that a stream of more than two channels tells its count.
            if (aacplus_pce_read(&bits, &asc->pce, true) != 0) return -3;
            asc->has_pce = 1;
        }
        if (type == 6 || type == 20) field(&bits, 3);  // layerNr
        if (asc->extension_flag) {
            if (type == 22) {
                asc->num_sub_frame = field(&bits, 5);
                asc->layer_length = field(&bits, 11);
            }
            if (type == 17 || type == 19 || type == 20 || type == 23) {
                asc->section_resilience = field(&bits, 1);
                asc->scalefactor_resilience = field(&bits, 1);
                asc->spectral_resilience = field(&bits, 1);
            }
            field(&bits, 1);  // extensionFlag3
        }
        if (is_er_type(type)) asc->ep_config = field(&bits, 2);
    }
    // Backward-compatible SBR signalling after the core's configuration.
    if (asc->sbr_present < 0 && aac_bits_left(&bits) >= 16) {
        const uint32_t sync = aac_get_bits(&bits, 11);
        if (sync == 0x2B7) {
            const int ext_type = read_object_type(&bits);
            if (ext_type == 5) {
                asc->sbr_present = field(&bits, 1);
                if (asc->sbr_present == 1) asc->ext_sample_rate = read_frequency(&bits, &asc->ext_sf_index);
            }
        }
    }
    if (bits.end_of_data && !ga) return -1;
    if (!(aac_can_decode_ot(type) || type == 22)) return -1;
    if (asc->sample_rate == 0) return -2;
    if (asc->channel_config > 7) return -3;
    return 0;
}

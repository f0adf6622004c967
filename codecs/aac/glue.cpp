// The core glue.

#include "codecs/aac/glue.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
// Holds one process-wide decoder core and feeds it single frames. An init function runs open_core,
// which closes what was open, allocates the core's regions and starts it, and then fills in the
// stream information. aacglue_decode skips a frame's header, decodes the payload into planar
// pcm_work and mixes or duplicates that into interleaved pcm_out. The calls share the static
// record below without a lock, so an init must succeed before decoding, and a later init or close
// invalidates the sample pointers handed out.
struct Glue {
    aacplus_mem_config *config = nullptr;
    void *allocation[aacplus_region_count] = {};
    int region_count = 0;
    int16_t *pcm_work = nullptr;  // planar: channel c from sample 2048 * c
    int16_t *pcm_out = nullptr;   // interleaved
    aacplus_stream_info stream_info{};
    aacplus_frame_info frame_info{};
    aac_adif_header adif{};
    int adif_stream = 0;
    int adts_stream = 0;
    int adts_profile = 1;  // the profile of the stream's headers: LC, or LTP read as LC syntax
    int channels = 2;      // what the caller was told
};
Glue glue;

// The glue hands the core whole frames: there is never more to come.
int input_callback(const uint8_t **data, int *length, const aacplus_mem_config *) {
    *data = nullptr;
    *length = 0;
    return -1;
}

// Starts from a closed state, so a second init does not leak the first one's memory. On failure it
// returns with whatever was allocated still recorded in glue, and the next aacglue_close or init
// releases it.
int open_core() {
    aacglue_close();
    glue.pcm_work = static_cast<int16_t *>(std::calloc(8192, sizeof(int16_t)));
    glue.pcm_out = static_cast<int16_t *>(std::calloc(8192, sizeof(int16_t)));
    glue.config = static_cast<aacplus_mem_config *>(std::calloc(1, sizeof(aacplus_mem_config)));
    if (!glue.pcm_work || !glue.pcm_out || !glue.config) return 1;
    if (aacplus_get_mem_config(glue.config) != 0) return 1;
    // Copied only once the core has filled the configuration, so after an earlier failure
    // aacglue_close sees 0 and walks no regions.
    glue.region_count = glue.config->region_count;
    for (int r = 0; r < glue.region_count; ++r) {
        // Zeroed, 16-byte aligned: the regions hold typed records.
        const size_t size = static_cast<size_t>(glue.config->regions[r].size);
        glue.allocation[r] = std::calloc(1, size);
        if (!glue.allocation[r]) return 1;
        glue.config->regions[r].base = glue.allocation[r];
    }
    glue.config->pcm_width = 16;
    glue.config->input_callback = input_callback;
    // Points into the static record, so the init functions can fill in the stream information
    // after aacplus_init and the configuration still refers to it.
    glue.config->stream_info = &glue.stream_info;
    return aacplus_init(glue.config);
}
}  // namespace

bool aacglue_is_open() {
    return glue.config != nullptr;
}

int aacglue_init_from_asc(const aac_asc &asc, int channels) {
    const int result = open_core();
    if (result != 0) return result;
    glue.channels = channels;
    glue.stream_info = aacplus_stream_info{};
    glue.stream_info.channel_config = asc.channel_config == 1 ? 2 : asc.channel_config;
    glue.stream_info.sf_index = asc.sf_index;
    glue.config->sbr_from_first_frame = aac_rate_may_carry_sbr(asc.sample_rate) ? 1 : 0;
    if (asc.has_pce) {
        // Copied because pce_list must outlive the caller's asc.
        glue.adif.pce[0] = asc.pce;
        glue.stream_info.pce_count = 1;
        glue.stream_info.pce_list = glue.adif.pce;
    }
    return 0;
}

int aacglue_init_from_header(const aacdec::NeAACDecStruct &handle, const aac_adif_header *adif,
                             const aac_adts_header *adts, int channels) {
    const int result = open_core();
    if (result != 0) return result;
    glue.channels = channels;
    glue.stream_info = aacplus_stream_info{};
    glue.stream_info.sf_index = handle.sf_index;
    glue.stream_info.channel_config = handle.channel_configuration;
    if (handle.adts_header_present && adts) {
        glue.adts_stream = 1;
        glue.adts_profile = adts->profile;
        glue.stream_info.channel_config = adts->channel_config;
        glue.stream_info.sf_index = adts->sf_index;
        glue.stream_info.vbr = adts->buffer_fullness == 0x7FF ? 1 : 0;
        glue.stream_info.buffer_fullness = adts->buffer_fullness;
        glue.stream_info.protection_absent = adts->protection_absent;
        glue.stream_info.crc = adts->crc;
    } else if (handle.adif_header_present && adif) {
        glue.adif_stream = 1;
        glue.adif = *adif;
        glue.stream_info.pce_count = adif->pce_count;
        glue.stream_info.pce_list = glue.adif.pce;
        glue.stream_info.vbr = adif->bitstream_type;
        glue.stream_info.bitrate = adif->bitrate;
    }
    // Must follow the branches above, since an ADTS header replaces the index. A core rate of
    // 24000 gives 1, 44100 gives 0.
    glue.config->sbr_from_first_frame =
        aac_rate_may_carry_sbr(aac_sample_rate_of(glue.stream_info.sf_index)) ? 1 : 0;
    return 0;
}

void *aacglue_decode(aacdec::NeAACDecFrameInfo *info, const uint8_t *buffer, uint32_t size,
                     void **sample_buffer) {
    *info = aacdec::NeAACDecFrameInfo{};
    info->error = 255;
    // Preset for the early returns: error 255 and the whole buffer consumed.
    info->bytesconsumed = size;
    if (!glue.config || !buffer) return nullptr;
    aac_bits header_bits;
    aac_bits_init(&header_bits, buffer, size);
    int64_t frame_end = size;  // bytes of this frame, header included
    if (glue.adif_stream) {
        aac_adif_header adif;
        if (aacglue_read_adif_header(&header_bits, &adif, nullptr) == 0) {
            // Parsed into a local first, so a header that fails halfway leaves the stored one
            // intact. A frame without a header is decoded from its first byte.
            glue.adif = adif;
            glue.stream_info.pce_count = adif.pce_count;
            glue.stream_info.pce_list = glue.adif.pce;
        } else {
            header_bits.position = 0;
        }
    }
    if (glue.adts_stream) {
        aac_adts_header adts;
        const int64_t before = header_bits.position;
        if (aacglue_read_adts_header(&header_bits, &adts, &glue.stream_info, glue.adts_profile) != 0)
            return nullptr;
        const int64_t header_length = adts.protection_absent ? 7 : 9;
        // The sync search may have skipped bytes, so the frame's start is found backwards. With 3
        // stray bytes and a 7-byte header the reader stands at byte 10, start is 3, and a
        // frame_length of 200 ends the frame at 203.
        const int64_t start = header_bits.position / 8 - header_length;
        (void)before;
        if (adts.frame_length < header_length) return nullptr;
        if (start + adts.frame_length <= size) frame_end = start + adts.frame_length;
    }
    const int64_t header_bytes = header_bits.position / 8;
    const int result =
        aacplus_decode_frame(glue.config, &glue.frame_info, glue.pcm_work, buffer + header_bytes,
                             static_cast<int>(frame_end - header_bytes));
    if (result != 0) {
        // A frame that fails is stepped over whole, as the core's bit count is used only after
        // success.
        info->bytesconsumed = static_cast<uint32_t>(frame_end);
        return nullptr;
    }
    const int n = glue.frame_info.samples;
    const int have = glue.frame_info.channels;
    const int want = glue.channels;
    const int16_t *left = glue.pcm_work;
    const int16_t *right = glue.pcm_work + 2048;
    info->bytesconsumed = static_cast<uint32_t>(header_bytes + glue.frame_info.bits_used / 8);
    info->samplerate = static_cast<uint32_t>(glue.frame_info.sample_rate);
    info->sbr = glue.frame_info.sbr;
    info->error = 0;
    if (have == 0) {
        info->channels = 0;
        info->samples = 0;
    } else {
        info->channels = static_cast<uint8_t>(want);
        info->samples = static_cast<uint32_t>(n * want);
        for (int k = 0; k < n; ++k) {
            if (want == 2) {
                glue.pcm_out[2 * k] = left[k];
                glue.pcm_out[2 * k + 1] = have == 2 ? right[k] : left[k];
            } else {
                // The sum is formed as int, so 30000 and 20000 average to 25000 without
                // overflowing 16 bits.
                glue.pcm_out[k] = have == 2 ? static_cast<int16_t>((left[k] + right[k]) >> 1) : left[k];
            }
        }
    }
    // Planar pointers into pcm_work, which the next decode overwrites.
    if (sample_buffer) {
        sample_buffer[0] = glue.pcm_work;
        sample_buffer[1] = glue.pcm_work + 2048;
    }
    return glue.pcm_out;
}

// Also works on a glue that was not opened: the pointers are null and freeing them does nothing.
int aacglue_close() {
    if (glue.config) {
        for (int r = 0; r < glue.region_count; ++r) {
            std::free(glue.allocation[r]);
            glue.allocation[r] = nullptr;
            glue.config->regions[r].base = nullptr;
        }
    }
    std::free(glue.config);
    std::free(glue.pcm_work);
    std::free(glue.pcm_out);
    glue = Glue{};
    return 0;
}

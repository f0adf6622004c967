// The aacPlus core's programming interface: memory regions, initialisation, and the frame call
// that applies the stream information and decodes one raw_data_block (raw_data_block.cpp).

#include "codecs/aac/core.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/aac/raw_data_block.h"
#include "codecs/aac/sbr_decoder.h"
#include "codecs/aac/state.h"

namespace {
// Sizes the regions were planned with for the phone; a record that has grown past its plan asks
// for its own size.
constexpr int32_t planned_size[aacplus_region_count] = {14380, 4096, 8192, 512, 736, 30380, 19968};

// The larger of plan and record size wins, so a grown record raises the request and a smaller one
// never lowers it. The last region has no record of its own here and always asks for its planned
// 19968 bytes.
constexpr int32_t region_need(int region) {
    const size_t own[aacplus_region_count] = {sizeof(aacplus_state),
                                              sizeof(aacplus_work),
                                              2 * 1024 * sizeof(int32_t),
                                              2 * 128 * sizeof(int16_t),
                                              2 * sizeof(aacplus_tns_data),
                                              sizeof(sbrdec_instance),
                                              0};
    return std::max<int32_t>(planned_size[region], static_cast<int32_t>(own[region]));
}
}  // namespace

// First step of the setup: it fills in the region list with null bases and leaves the other fields
// of the record alone. The caller then allocates each region, sets its base and the PCM width, and
// calls aacplus_init.
int aacplus_get_mem_config(aacplus_mem_config *config) {
    if (!config) return aacplus_err_no_config;
    config->region_count = aacplus_region_count;
    for (int r = 0; r < aacplus_region_count; ++r) {
        config->regions[r] = aacplus_region{region_need(r), 0, aacplus_region_kind[r], 2, 0, nullptr};
    }
    return 0;
}

// Nothing is allocated here: the state and its buffers are laid over the granted regions, which
// must therefore outlive the core. A single missing base fails the call before any region is
// written.
int aacplus_init(aacplus_mem_config *config) {
    if (!config) return aacplus_err_no_config;
    for (int r = 0; r < aacplus_region_count; ++r) {
        if (!config->regions[r].base) return aacplus_err_no_config;
    }
    auto *state = static_cast<aacplus_state *>(config->regions[0].base);
    config->state = state;
    if (config->pcm_width != 16 && config->pcm_width != 24) return aacplus_err_pcm_width;
    *state = aacplus_state{};
    // Copied after config->state is set, so the copy carries the state pointer too. The callback
    // fields in it are those of this moment, while aacplus_decode_frame reads the stream
    // information and the output options from the record it is passed.
    state->config = *config;
    state->pcm_width = config->pcm_width;
    state->tables = &aac_tables();
    state->work = static_cast<aacplus_work *>(config->regions[1].base);
    auto *spectra = static_cast<int32_t *>(config->regions[2].base);
    auto *scalefactors = static_cast<int16_t *>(config->regions[3].base);
    auto *tns = static_cast<aacplus_tns_data *>(config->regions[4].base);
    // Both channels share one region per kind: channel 1 starts 1024 lines into the spectra and
    // 128 entries into the scalefactors.
    for (int c = 0; c < 2; ++c) {
        state->spectrum[c] = spectra + 1024 * c;
        state->scalefactors[c] = scalefactors + 128 * c;
        state->tns[c] = tns + c;
    }
    state->sbr_instance = config->regions[5].base;
    state->sbr_work = config->regions[6].base;
    aacplus_bind_sbr_instance(state, static_cast<sbrdec_instance *>(state->sbr_instance));
    state->remap = 1;
    state->implicit_map = 1;
    // -1 stands for none yet: the first program config seen sets the accepted tag, and the first
    // valid channel configuration differs from -1 and so asks for a new channel map.
    state->accepted_pce_tag = -1;
    state->channel_config = -1;
    state->sf_index = 3;
    // Until a program config element names one, the profile is LC, the syntax the core decodes,
    // and its TNS limits hold.
    state->map.profile = 1;
    return 0;
}

namespace {
// Runs before each block is decoded. Without program configs the channel configuration and
// sampling index apply; with them the channel map comes from the matching records instead.
int apply_stream_info(aacplus_state *state, const aacplus_stream_info *info) {
    if (!info) return aacplus_err_stream_info;
    state->vbr = info->vbr;
    state->bitrate = info->bitrate;
    state->buffer_fullness = info->buffer_fullness / 32;
    state->protection_absent = info->protection_absent;
    state->crc = info->crc;
    state->pce_count = info->pce_count;
    if (info->pce_count <= 0) {
        // The flag is only raised here, when the configuration changes; an unchanged one leaves it
        // as it was.
        if (info->channel_config != state->channel_config) state->remap = 1;
        state->channel_config = info->channel_config;
        if (info->sf_index < 0 || info->sf_index > 11) return aacplus_err_stream_info;
        state->sf_index = info->sf_index;
        return 0;
    }
    if (!info->pce_list) return aacplus_err_stream_info;
    for (int i = 0; i < info->pce_count && i < 16; ++i) {
        const aacplus_pce &pce = info->pce_list[i];
        // The first tag met is kept until the next aacplus_init, and records with other tags are
        // passed over. For tags 2, 5, 2 the first and third are applied and the third remains as
        // current_pce.
        if (state->accepted_pce_tag < 0) state->accepted_pce_tag = pce.element_instance_tag;
        if (pce.element_instance_tag != state->accepted_pce_tag) continue;
        if (aacplus_map_from_pce(state, pce) != 0) return aacplus_err_stream_info;
        // The map has just been built from the program config, so a pending remap from the channel
        // configuration is dropped.
        state->remap = 0;
        state->current_pce = pce;
    }
    return 0;
}
}  // namespace

// Applies the stream information, decodes the core's block into pcm, then runs SBR over the same
// buffer if it is open. A failure in the first two steps returns at once, before SBR is reached.
int aacplus_decode_frame(aacplus_mem_config *config, aacplus_frame_info *info, int16_t *pcm,
                         const uint8_t *data, int length) {
    if (!config || !config->state || !info || !pcm) return aacplus_err_no_config;
    aacplus_state *state = config->state;
    *info = aacplus_frame_info{};
    int result = apply_stream_info(state, config->stream_info);
    if (result != 0) return result;
    result = aacplus_raw_data_block(state, pcm, data, length, info);
    info->ps = 0;
    if (result != 0) return result;
    auto *sbr = static_cast<sbrdec_instance *>(state->sbr_instance);
    // SBR opens on the first frame that brings SBR data, or on the first frame at all if the
    // caller asked for it. Once open it processes later frames too, with or without data. If
    // opening fails, the frame is returned at the core rate and the next frame may try again.
    if (!sbr->decoder && (sbr->store.count > 0 || config->sbr_from_first_frame)) {
        sbr->decoder = sbrdec_open(info->sample_rate, info->samples, config->downsampled_sbr, sbr);
        // Opened without any SBR data, the decoder has no parameters from the stream, so defaults
        // are installed.
        if (sbr->decoder && sbr->store.count == 0) sbrdec_install_defaults(sbr->decoder, sbr);
    }
    if (!sbr->decoder) {
        if (config->mono_output && info->channels > 1) info->channels = 1;
        return 0;
    }
    const int channels = info->channels;
    const int sbr_result =
        sbrdec_process_frame(sbr->decoder, sbr, channels >= 1 && channels <= 2 ? pcm : nullptr, &channels,
                             config->downsampled_sbr, config->mono_output);
    // SBR failures are moved above the core's own codes: an SBR result of 1 is returned as 46.
    if (sbr_result != 0) return aacplus_err_block_type + sbr_result;
    if (config->mono_output && info->channels > 1) info->channels = 1;
    if (config->downsampled_sbr) {
        info->sbr = aacplus_sbr_downsampled;
    } else {
        info->sbr = sbr->store.count > 0 ? aacplus_sbr_upsampled : aacplus_sbr_upsampled_without_data;
        // The upsampled output holds twice the samples at twice the rate: 1024 at 24000 Hz are
        // reported as 2048 at 48000 Hz. The downsampled mode keeps the core's figures.
        info->samples *= 2;
        info->output_samples = info->samples;
        info->sample_rate *= 2;
    }
    return 0;
}

// Sets up a temporary core on the heap, so a running decoder's state is not disturbed. Bad
// arguments, a failed allocation and a failed initialisation all give -1.
int aacplus_frame_elements(const uint8_t *data, int length, int sf_index, aacplus_element *elements,
                           int max) {
    if (!data || length <= 0 || sf_index < 0 || sf_index > 11) return -1;
    aacplus_mem_config config{};
    if (aacplus_get_mem_config(&config) != 0) return -1;
    // Declared before the allocations so that each return below frees whatever was granted. Bases
    // not yet allocated are still null from aacplus_get_mem_config, which free accepts.
    struct Regions {
        aacplus_mem_config *config;
        ~Regions() {
            for (aacplus_region &region : config->regions) std::free(region.base);
        }
    } regions{&config};
    for (aacplus_region &region : config.regions) {
        // Zeroed: the regions hold typed records.
        region.base = std::calloc(1, static_cast<size_t>(region.size));
        if (!region.base) return -1;
    }
    config.pcm_width = 16;
    if (aacplus_init(&config) != 0) return -1;
    // Must follow aacplus_init, which resets the index to 3.
    config.state->sf_index = sf_index;
    return aacplus_block_elements(config.state, data, length, elements, max);
}

const char *aacplus_error_text(int code) {
    static const struct {
        int code;
        const char *text;
    } texts[] = {
        {1, "End of Input"},
        {32, "\nError in Huffman decoding. Possibly corrupted stream"},
        {33, "\nError decoding Coupling Channel"},
        {34, "\nError decoding Data Stream Element"},
        {35, "Bad Prog Config Element"},
        {36, "\nError entering Multi-channel data\n:"},
        {37, "\nError : Unexpected end of block"},
        {38, "Input file is Not an AAC-stream"},
        {39, "\nError PCM Support: Only 16-bit of 24-bit PCM is supported"},
        {40, "\nError ChannelConfig Support"},
        {41,
         "\nError Channel suppport : Only two channels decoding are supported for AAC and one channel for "
         "aacPlus"},
        {42, "\nError Seeking Data"},
        {43, "\nError : Corrupted Spectral data"},
        {44, "\nError : Corrupted TNS data"},
        {45, "\nError : IMDCT : Invalid Block Type"},
        {51, "\nError Initializing"},
        {52, "\nError : Corrupted Header data"},
    };
    // Codes missing from the table, including 0, fall through to the empty string. The result
    // points to static text and must not be freed.
    for (const auto &entry : texts) {
        if (entry.code == code) return entry.text;
    }
    return "";
}

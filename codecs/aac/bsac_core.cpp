// The second core instance.

#include "codecs/aac/bsac_core.h"

#include <algorithm>
#include <cstdlib>

#include "codecs/aac/state.h"
#include "codecs/aac/synth.h"

namespace {
// Runs a two-channel AAC filterbank on one file-wide instance whose memory is a set of separately
// allocated regions. Opening picks the 1024- or 960-sample tables; then, for each channel and
// frame, the window is set before its spectrum is synthesized to 16-bit PCM. Overlap samples and
// the previous window carry over from frame to frame per channel.
struct aacplus2_channel {
    uint8_t sequence, prev_sequence, shape, prev_shape;
};

struct aacplus2_instance {
    const AacTables *tables;
    const AacTables960 *tables_960;  // null for 1024-sample frames
    aacplus2_channel channel[2];
    int32_t overlap[2][1024];
};

constexpr int32_t bsac_planned_size[aacplus_region_count] = {14372, 4096, 8192, 512, 736, 64, 8};

// Takes the larger of the planned size and what this code stores: region 1 is planned at 4096
// bytes but needs 2048 * 4 = 8192.
int32_t bsac_region_need(int region) {
    // Region 1 holds the transform's 2048-value time buffer here.
    const size_t own[aacplus_region_count] = {
        sizeof(aacplus2_instance), 2048 * sizeof(int32_t), 0, 0, 0, 0, 0};
    return std::max<int32_t>(bsac_planned_size[region], static_cast<int32_t>(own[region]));
}

aacplus_mem_config *config = nullptr;
// Points into region 0 of `config` and is not freed on its own; it is set only once all regions
// exist.
aacplus2_instance *aacplus2_state = nullptr;
}  // namespace

int aacplus2_get_mem_config(aacplus_mem_config *record) {
    if (!record) return aacplus_err_no_config;
    record->region_count = aacplus_region_count;
    for (int r = 0; r < aacplus_region_count; ++r) {
        record->regions[r] = aacplus_region{bsac_region_need(r), 0, aacplus_region_kind[r], 2, 0, nullptr};
    }
    return 0;
}

// Returns 1 when open, 0 on failure. A bad frame length leaves a running instance alone, but a
// failed allocation comes after the old one was closed.
int aacplus2_open(int frame_length) {
    if (frame_length != 1024 && frame_length != 960) return 0;
    aacplus2_close();
    config = static_cast<aacplus_mem_config *>(std::calloc(1, sizeof(aacplus_mem_config)));
    if (!config) return 0;
    // Sets every base to null, so closing after a partial allocation frees only what was obtained.
    aacplus2_get_mem_config(config);
    for (int r = 0; r < aacplus_region_count; ++r) {
        config->regions[r].base = std::calloc(1, static_cast<size_t>(config->regions[r].size));
        if (!config->regions[r].base) {
            aacplus2_close();
            return 0;
        }
    }
    config->pcm_width = 16;
    auto *instance = static_cast<aacplus2_instance *>(config->regions[0].base);
    *instance = aacplus2_instance{};
    instance->tables = &aac_tables();
    instance->tables_960 = frame_length == 960 ? &aac_tables_960() : nullptr;
    aacplus2_state = instance;
    return 1;
}

void aacplus2_close() {
    // Cleared first because it points into memory freed below; a second close finds no config and
    // returns.
    aacplus2_state = nullptr;
    if (!config) return;
    for (int r = 0; r < aacplus_region_count; ++r) {
        std::free(config->regions[r].base);
        config->regions[r].base = nullptr;
    }
    std::free(config);
    config = nullptr;
}

bool aacplus2_is_open() {
    return aacplus2_state != nullptr;
}

// Stores only the current window; the previous one is advanced by a successful synthesis.
void aacplus2_set_window(int channel, int sequence, int shape) {
    if (!aacplus2_state || channel < 0 || channel > 1) return;
    aacplus2_channel &ch = aacplus2_state->channel[channel];
    ch.sequence = static_cast<uint8_t>(sequence);
    ch.shape = static_cast<uint8_t>(shape & 1);
}

int aacplus2_synthesize_channel(int channel, int32_t *spectrum, int16_t *pcm) {
    if (!aacplus2_state || channel < 0 || channel > 1) return -1;
    aacplus2_channel &ch = aacplus2_state->channel[channel];
    // Work buffer shared by both channels, whereas the overlap belongs to one channel.
    auto *time = static_cast<int32_t *>(config->regions[1].base);
    int32_t *overlap = aacplus2_state->overlap[channel];
    const int result = aacplus2_state->tables_960
                           ? aacplus_filterbank_960(*aacplus2_state->tables_960, ch.sequence, ch.shape,
                                                    ch.prev_shape, spectrum, time, pcm, overlap, 16)
                           : aacplus_filterbank(*aacplus2_state->tables, ch.sequence, ch.prev_sequence,
                                                ch.shape, ch.prev_shape, spectrum, time, pcm, overlap, 16);
    if (result != 0) return -1;
    // Must follow the filterbank call, which still needs the old values; a failed frame leaves
    // them as they were.
    ch.prev_sequence = ch.sequence;
    ch.prev_shape = ch.shape;
    return 0;
}

int32_t aacplus2_dequant_value(int q, int s, int c) {
    return aacplus_dequant_value(aacplus2_tables(), q, s, c);
}

// Falls back to the common tables, so dequantising also works while no instance is open.
const AacTables &aacplus2_tables() {
    return aacplus2_state ? *aacplus2_state->tables : aac_tables();
}

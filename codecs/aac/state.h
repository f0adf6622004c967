#pragma once
// The core's state (region 0) and the records it keeps in its other regions.

#include <cstdint>

#include "codecs/aac/bits.h"
#include "codecs/aac/core.h"
#include "codecs/aac/core_bits.h"
#include "codecs/aac/pce.h"
#include "codecs/aac/tables.h"

enum { only_long_sequence = 0, long_start_sequence = 1, eight_short_sequence = 2, long_stop_sequence = 3 };

struct aacplus_tns_filter {
    int32_t bottom, top, order, direction;
    int16_t coef[32];
};
struct aacplus_tns_window {
    int32_t n_filt;
    int32_t coef_res;
    aacplus_tns_filter filter[3];
};
// Room for the largest that tns_data can carry: three filters of order 31 on a long window, one
// of order 7 on each of eight short windows.
struct aacplus_tns_data {
    int32_t window_count;
    aacplus_tns_window window[8];
};
static_assert(sizeof(aacplus_tns_window::filter) / sizeof(aacplus_tns_filter) == 3);

struct aacplus_pulse {
    int32_t present, count, start_sfb;
    int32_t offset[4], amp[4];
};

// The window fields one channel index owns (both channels of a common-window pair share them).
struct aacplus_window_fields {
    uint8_t sequence;
    uint8_t shape;
    uint8_t max_sfb;
    uint8_t group_count;
    uint8_t group_len[8];
    uint8_t ms_mask_present;
    uint8_t ms_used[128];  // by group and band
};

// What a channel's last frame left for the next one's overlap. It belongs to the channel, like
// its overlap buffer: a pair may share its window in one frame and not in the next.
struct aacplus_window_history {
    uint8_t sequence, shape;
};

struct aacplus_channel_entry {
    int32_t used, present, tag, is_pair, common_window, paired, partner, channel_index;
};

struct aacplus_channel_map {
    int32_t channel_count;
    int32_t leading_single, prev_leading_single;
    int32_t front, side, back, lfe;  // channels by position
    int32_t profile;
    int32_t sf_index;
    aacplus_channel_entry entry[2];
};

// The per-frame work area (region 1).
struct aacplus_work {
    int32_t grouped[1024];
    int32_t time[2048];
    int16_t pcm[1024];
};

struct aacplus_state {
    aacplus_mem_config config;  // the caller's configuration as init found it
    const AacTables *tables;
    aacplus_work *work;
    int32_t *spectrum[2];
    int16_t *scalefactors[2];
    aacplus_tns_data *tns[2];
    void *sbr_instance;
    void *sbr_work;

    aac_bits bits;
    aacplus_input input;
    int32_t pcm_width;
    int32_t frame_counter;
    int32_t remap;
    int32_t accepted_pce_tag;
    int32_t channel_config;
    int32_t sf_index;
    int32_t pce_count, vbr, bitrate, buffer_fullness, protection_absent, crc;
    aacplus_pce current_pce;
    int32_t implicit_map;
    int32_t pair_seen;
    aacplus_channel_map map;

    aacplus_window_fields window[2];    // by channel index
    aacplus_window_history history[2];  // by channel
    uint8_t band_cb[2][128];
    // Noise substitution: the running generator seed, and the seed each noise band of the first
    // channel started from (by window and band), which a shared-noise band of the second reuses.
    int32_t noise_seed;
    int32_t noise_band_seed[128];
    aacplus_pulse pulse;
    int32_t overlap[2][1024];
};

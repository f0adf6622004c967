#pragma once
// The SBR header record with its defaults, the sbr_header() reader, and the frequency band data
// (master, high, low and noise band tables) built from a header.

#include <cstdint>

#include "codecs/aac/bits.h"

struct sbrdec_freq_band_data {
    uint8_t num_sfb[2];  // low (0) and high (1) resolution band counts
    uint8_t num_noise_bands;
    uint8_t num_master;
    uint8_t low_subband;   // kx
    uint8_t high_subband;  // k2
    uint8_t limiter_band_table[13];
    uint8_t num_limiter_bands;
    uint8_t num_invf_bands;
    uint8_t freq_band_table_lo[25];
    uint8_t freq_band_table_hi[49];
    uint8_t freq_band_table_noise[6];
    uint8_t master_table[49];
};

struct sbrdec_header_data {
    int32_t sync_state;  // 0 no tables, 1 tables from the defaults, 2 from a received header
    uint8_t frame_error;
    uint8_t prev_frame_error;
    uint8_t num_time_slots;
    uint8_t time_step;
    uint16_t frame_size;
    uint16_t out_sample_rate;
    int32_t channel_mode;  // 0 unknown, 1 single channel element, 2 channel pair
    uint8_t amp_res;
    uint8_t start_freq;
    uint8_t stop_freq;
    uint8_t xover_band;
    uint8_t freq_scale;
    uint8_t alter_scale;
    uint8_t noise_bands;
    uint8_t limiter_bands;
    uint8_t limiter_gains;
    uint8_t interpol_freq;
    uint8_t smoothing_mode;
    sbrdec_freq_band_data *freq_band_data;
};

void sbrdec_init_header(sbrdec_header_data *header, int core_sample_rate, int frame_size,
                        sbrdec_freq_band_data *freq_band_data);
// Reads one sbr_header(); 1 when the band tables must be rebuilt, else 0.
int sbrdec_read_header(sbrdec_header_data *header, aac_bits *bits, int element_id);

// Shell sort of bytes, ascending.
void sbrdec_sort_bytes(uint8_t *values, int count);
// The stop channel of bs_stop_freq 0..13 at an output rate; -1 for a rate without SBR tables.
int sbrdec_stop_channel(int out_sample_rate, int stop_freq);
// The master table from the header's fields; 0, or -1 when the header admits none.
int sbrdec_build_master_table(uint8_t *master, uint8_t *num_master, const sbrdec_header_data &header);
// Every band table of the header's frequency band data; 0, or -1.
int sbrdec_reset_freq_tables(sbrdec_header_data *header);

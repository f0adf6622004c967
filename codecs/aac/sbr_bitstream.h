#pragma once
// The SBR payload syntax of one channel element: time/frequency grids, the single and pair
// elements with their validation, envelope and noise-floor codes, extended data and the CRC.

#include <cstdint>

#include "codecs/aac/bits.h"
#include "codecs/aac/sbr_header.h"

enum { sbr_fixfix = 0, sbr_fixvar = 1, sbr_varfix = 2, sbr_varvar = 3 };

struct sbrdec_frame_info {
    uint8_t frame_class;
    uint8_t num_envelopes;
    uint8_t borders[6];
    uint8_t freq_res[5];
    int8_t tran_env;
    uint8_t num_noise_envelopes;
    uint8_t noise_borders[3];
};

struct sbrdec_frame_data {
    int32_t num_scale_factors;
    sbrdec_frame_info frame_info;
    uint8_t domain_vec[5];
    uint8_t domain_vec_noise[2];
    int32_t invf_mode[5];
    int32_t coupling;  // 0 alone, 1 level channel of a coupled pair, 2 its balance channel
    int32_t amp_res;
    uint8_t add_harmonics[48];
    int32_t env_values[240];
    int32_t noise_values[10];
};

// The ten SBR code books, in the order of sbr_huffman_book.
enum {
    sbr_t_env_1_5,
    sbr_f_env_1_5,
    sbr_t_env_bal_1_5,
    sbr_f_env_bal_1_5,
    sbr_t_env_3_0,
    sbr_f_env_3_0,
    sbr_t_env_bal_3_0,
    sbr_f_env_bal_3_0,
    sbr_t_noise_3_0,
    sbr_t_noise_bal_3_0,
    sbr_book_count
};
// The signed delta of the next code of a book.
int sbrdec_decode_huffman(int book, aac_bits *bits);

int sbrdec_read_grid(aac_bits *bits, const sbrdec_header_data &header, sbrdec_frame_data *frame);
int sbrdec_read_envelope(const sbrdec_header_data &header, sbrdec_frame_data *frame, aac_bits *bits);
void sbrdec_read_noise(const sbrdec_header_data &header, sbrdec_frame_data *frame, aac_bits *bits);
int sbrdec_read_extended_data(aac_bits *bits);
int sbrdec_read_single_element(sbrdec_header_data *header, sbrdec_frame_data *frame, aac_bits *bits);
int sbrdec_read_pair_element(sbrdec_header_data *header, sbrdec_frame_data *left, sbrdec_frame_data *right,
                             aac_bits *bits);
// Reads the 10-bit CRC and checks it over the next `count` bits without taking them.
int sbrdec_check_crc(aac_bits *bits, int count);

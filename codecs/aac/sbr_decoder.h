#pragma once
// The SBR decoder of the aacPlus core: the instance that lives in the core's region 5, the decoder
// record with its two channel decoders, the frame driver, envelope and noise-floor decoding, the
// HF generator, the limiter bands and the envelope adjustment.

#include <cstdint>

#include "codecs/aac/bits.h"
#include "codecs/aac/sbr_bitstream.h"
#include "codecs/aac/sbr_header.h"
#include "codecs/aac/sbr_payload.h"
#include "codecs/aac/sbr_qmf.h"

struct aacplus_state;

// The standard's SBR noise table V in Q11, real part first.
extern const int16_t sbr_noise_table[512][2];

constexpr int sbrdec_overlap_slots = 6;
constexpr int sbrdec_frame_slots = 32;  // QMF slots of a 1024-sample core frame
constexpr int sbrdec_max_patches = 6;

struct sbrdec_prev_frame_data {
    int32_t nrg_prev[48];
    int32_t noise_prev[5];
    uint8_t prev_amp_res;
    uint8_t stop_pos;
    int32_t prev_coupling;
    int32_t prev_invf_mode[5];
};

// Exponents of the channel's QMF blocks: a value v with exponent e stands for v * 2^-e.
struct sbrdec_scale_factors {
    int32_t low_band;
    int32_t overlap_low_band;
    int32_t high_band;
    int32_t overlap_high_band;
    int32_t synthesis_states;
};

struct sbrdec_patch {
    uint8_t source_start, source_stop, guard_start, target_start, offset, bands;
};

struct sbrdec_patch_settings {
    uint8_t slot_count;
    uint8_t num_patches;
    uint8_t lowest_source;
    uint8_t source_stop;
    uint8_t invf_borders[10];
    // One record more than a usable table holds: the construction may write a seventh patch
    // before it drops a short last one.
    sbrdec_patch patch[sbrdec_max_patches + 1];
    int32_t chirp[5];
};

struct sbrdec_hf_generator {
    sbrdec_patch_settings *settings;
    int32_t prev_bw[6];
    int32_t state_re[2][32];  // state 0: two slots before entry 0; state 1: the slot just before
    int32_t state_im[2][32];
};

struct sbrdec_envcalc_state {
    int32_t filt_buffer_m[48];
    int32_t filt_noise_m[48];
    int8_t filt_buffer_e[48];
    int8_t filt_noise_e;
    int32_t start_up;
    int32_t noise_index;
    int32_t prev_tran_env;
    uint32_t sine_flags_prev[3];
    uint8_t sine_index;
};

struct sbrdec_channel {
    sbrdec_prev_frame_data *prev;
    sbrdec_analysis_bank analysis;
    sbrdec_synthesis_bank synthesis;
    sbrdec_envcalc_state envcalc;
    sbrdec_hf_generator lpp;
    sbrdec_scale_factors sf;
    // Entries 0..5: the last six slots of the previous frame; 6..37: the slots of this frame.
    sbrdec_qmf_slot slots[sbrdec_overlap_slots + sbrdec_frame_slots];
};

struct sbrdec_decoder {
    sbrdec_channel channel[2];
    sbrdec_header_data header;
};

struct sbrdec_instance;
struct sbrdec_function_table;

// Binding at core initialisation: links the core, clears the decoder link.
int aacplus_bind_sbr_instance(aacplus_state *state, sbrdec_instance *instance);
sbrdec_decoder *sbrdec_open(int core_sample_rate, int frame_size, int mode32, sbrdec_instance *instance);
void sbrdec_set_envcalc_functions(sbrdec_instance *instance);
// The default header with an empty SBR range (sync state 1): frames are only upsampled. Non-zero
// when a table or channel reset failed.
int sbrdec_install_defaults(sbrdec_decoder *decoder, sbrdec_instance *instance);
// Applies SBR to one frame of planar core PCM (channel c from sample 2 * frame_size * c); 0, or 2
// when the frame's SBR processing failed (the PCM then holds the core output untouched).
int sbrdec_process_frame(sbrdec_decoder *decoder, sbrdec_instance *instance, int16_t *pcm,
                         const int *channels, int mode32, int mono_output);

// Channel decoding.
int sbrdec_create_channel(sbrdec_channel *channel, sbrdec_header_data *header, int mode32, int index,
                          sbrdec_instance *instance);
int sbrdec_reset_channel(sbrdec_channel *channel, sbrdec_header_data *header, sbrdec_prev_frame_data *prev,
                         sbrdec_instance *instance);
// The HF generator's patches and the limiter band table, which both channels share: rebuilt once
// per header change; 0, or -1 when either cannot be built.
int sbrdec_reset_patches(const sbrdec_header_data &header, sbrdec_instance *instance);
void sbrdec_decode_channel(sbrdec_channel *channel, const int16_t *pcm_in, int16_t *pcm_out,
                           sbrdec_header_data *header, sbrdec_frame_data *frame, sbrdec_prev_frame_data *prev,
                           int apply, int mode32, sbrdec_instance *instance);
int sbrdec_qmf_headroom(const sbrdec_qmf_slot *slots, int first_band, int band_stop, int first_slot,
                        int slot_stop);
void sbrdec_qmf_rescale(sbrdec_qmf_slot *slots, int first_band, int band_stop, int first_slot, int slot_stop,
                        int shift);

// Envelope and noise-floor decoding.
sbrdec_prev_frame_data *sbrdec_init_prev_frame_data(sbrdec_prev_frame_data *record, int num_time_slots);
void sbrdec_decode_env_noise(sbrdec_header_data *header, sbrdec_frame_data *left,
                             sbrdec_prev_frame_data *left_prev, sbrdec_frame_data *right,
                             sbrdec_prev_frame_data *right_prev);
void sbrdec_delta_decode_envelope(const sbrdec_header_data &header, sbrdec_frame_data *frame,
                                  sbrdec_prev_frame_data *prev);
void sbrdec_merge_pair_to_mono(const sbrdec_freq_band_data &bands, sbrdec_frame_data *d0,
                               const sbrdec_frame_data *d1);
void sbrdec_average_pair_pcm(int16_t *pcm, int frame_size);

// HF generator.
int sbrdec_lpp_create(sbrdec_hf_generator *generator, sbrdec_patch_settings *settings,
                      const sbrdec_header_data &header, int slot_count, int index);
int sbrdec_lpp_reset(sbrdec_patch_settings *settings, int lsb, const uint8_t *master, int num_master,
                     const uint8_t *noise_table, int num_noise_bands, int usb, int out_sample_rate);
void sbrdec_lpp_transpose(sbrdec_hf_generator *generator, sbrdec_scale_factors *sf, sbrdec_qmf_slot *slots,
                          int time_step, int first_border, int last_border_offset, int num_invf_bands,
                          const int32_t *invf_mode, const int32_t *prev_invf_mode);
// Covariance of x[-2..n-1] (x points at x[0]): phi11, phi22, Re phi01, Re phi02, Re phi12,
// Im phi01, Im phi02, Im phi12, det.
void sbrdec_lpp_autocorr(int32_t *out, const int32_t *re, const int32_t *im, int n);
// Prediction coefficients from the covariance: alpha0 (re, im), alpha1 (re, im) as Q15 of alpha/4.
void sbrdec_lpp_coefficients(const int32_t *cov, int32_t *alpha);

// Limiter bands: 0, or -1 when no band or more than 12 would result.
int sbrdec_reset_limiter_bands(uint8_t *table, uint8_t *count, const uint8_t *lo, int n,
                               const sbrdec_patch *patches, int num_patches, int limiter_bands);

// Envelope adjustment.
int sbrdec_create_envcalc(sbrdec_envcalc_state *state, sbrdec_header_data *header, int index);
void sbrdec_reset_envcalc(sbrdec_envcalc_state *state);
void sbrdec_calc_envelope(sbrdec_scale_factors *sf, sbrdec_envcalc_state *state,
                          const sbrdec_header_data &header, const sbrdec_frame_data &frame,
                          sbrdec_qmf_slot *slots, const sbrdec_function_table &fn);
void sbrdec_calc_band_energies(const sbrdec_qmf_slot *slots, int count, const uint8_t *borders,
                               int first_slot, int slot_stop, int block_exponent, int32_t *mantissas,
                               int8_t *exponents);
void sbrdec_calc_subband_energies(const sbrdec_qmf_slot *slots, int first_band, int band_stop, int first_slot,
                                  int slot_stop, int block_exponent, int32_t *mantissas, int8_t *exponents);
void sbrdec_band_energy(const sbrdec_qmf_slot *slots, int first_slot, int slot_stop, int band, int pre_shift,
                        int32_t *mantissa, int8_t *exponent, int32_t factor, int exponent_base);
void sbrdec_adjust_hf_slot(int32_t weight, int no_noise, uint8_t *sine_index, int bands, int32_t *re,
                           int32_t *im, const int32_t *gain_m, const int8_t *gain_e, const int32_t *sine_m,
                           const int8_t *sine_e, int32_t *noise_index, int noise_e, int low_subband,
                           int slot_scale, const int32_t *noise_m, const int32_t *filt_buffer_m,
                           const int32_t *filt_noise_m);

// The kernels the channel decoding reaches through the instance; the reserved entry stays null.
struct sbrdec_function_table {
    decltype(&sbrdec_qmf_analysis_slot) qmf_analysis_slot;
    decltype(&sbrdec_qmf_synthesis_slot) qmf_synthesis_slot;
    decltype(&sbrdec_lpp_transpose) lpp_transpose;
    decltype(&sbrdec_lpp_autocorr) lpp_autocorr;
    decltype(&sbrdec_calc_band_energies) calc_band_energies;
    decltype(&sbrdec_calc_subband_energies) calc_subband_energies;
    void (*reserved)();
    decltype(&sbrdec_adjust_hf_slot) adjust_hf;
    decltype(&sbrdec_qmf_headroom) qmf_headroom;
    decltype(&sbrdec_qmf_rescale) qmf_rescale;
};

struct sbrdec_instance {
    sbrdec_payload_store store;
    sbrdec_function_table functions;
    sbrdec_decoder *decoder;  // null until sbrdec_open succeeds
    aacplus_state *core;
    sbrdec_decoder record;
    sbrdec_prev_frame_data prev_frame[2];
    sbrdec_freq_band_data freq_band_data;
    sbrdec_patch_settings patch_settings;
    sbrdec_frame_data frame_data[2];
};

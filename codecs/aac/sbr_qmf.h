#pragma once
// The SBR decoder's complex QMF banks: a 32-band analysis of the core's PCM and a 64-band (or
// 32-band) synthesis back to PCM, in 32-bit fixed point over the standard's 640-tap prototype.

#include <cstdint>

// The prototype window c[0..639] in Q15.
extern const int16_t sbr_qmf_window[640];

// One QMF time slot: 64 real values then 64 imaginary values.
struct sbrdec_qmf_slot {
    int32_t re[64];
    int32_t im[64];
};

struct sbrdec_analysis_bank {
    int32_t slots;
    int32_t lsb;  // bands below are rotated into the low band
    int32_t usb;
    bool mode32;  // the 32-band output mode's rotation
    int32_t state[32][10];
};

struct sbrdec_synthesis_bank {
    int32_t slots;
    int32_t channels;  // 64, or 32 in the 32-band output mode
    int32_t lsb;
    int32_t usb;
    int32_t state[64][18];  // per channel delay lines A (9 words) and B (9 words)
};

void sbrdec_create_analysis_bank(sbrdec_analysis_bank *bank, int slots, int lsb, int usb, bool mode32);
void sbrdec_create_synthesis_bank(sbrdec_synthesis_bank *bank, int slots, int lsb, int usb, bool mode32);

// slots x 32 samples of PCM into `slots` QMF slots; the low-band exponent of the result is -7.
void sbrdec_qmf_analysis(const int16_t *pcm, sbrdec_qmf_slot *slots, sbrdec_analysis_bank *bank);
void sbrdec_qmf_analysis_slot(const int32_t *windowed, int32_t *re, int32_t *im,
                              const sbrdec_analysis_bank &bank);

// slots x channels samples of PCM from `slots` QMF slots. The shifts bring the low band (the
// first `overlap` slots use `overlap_low_shift`), the high band and the output to scale.
void sbrdec_qmf_synthesis(sbrdec_qmf_slot *slots, int overlap, int overlap_low_shift, int low_shift,
                          int high_shift, int output_shift, int16_t *pcm, sbrdec_synthesis_bank *bank);
void sbrdec_qmf_synthesis_slot(int32_t *re, int32_t *im, int low_shift, int high_shift, int output_shift,
                               const sbrdec_synthesis_bank &bank);

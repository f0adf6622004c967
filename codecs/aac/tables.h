#pragma once
// Constant tables of the AAC core: the Huffman codebooks and band offsets of the standard (generated
// from the data files, see scripts/gen_aac_tables.py) and the tables computed once at first use.

#include <cstdint>

struct AacHuffmanCode {
    uint32_t code;   // first transmitted bit in the highest of `length` bits
    uint8_t length;  // bits
};

// Codebooks by the standard's index order: scalefactor (121 words), spectral 1..11.
extern const AacHuffmanCode aac_huff_scalefactor[121];
extern const AacHuffmanCode aac_huff_cb1[81], aac_huff_cb2[81], aac_huff_cb3[81], aac_huff_cb4[81];
extern const AacHuffmanCode aac_huff_cb5[81], aac_huff_cb6[81], aac_huff_cb7[64], aac_huff_cb8[64];
extern const AacHuffmanCode aac_huff_cb9[169], aac_huff_cb10[169], aac_huff_cb11[289];

struct AacBandOffsets {
    int count;            // bands
    uint16_t offset[52];  // count + 1 offsets from 0 to the window length
};
// By sampling-frequency index 0..12 (12, 7350 Hz, shares the 8 kHz tables).
extern const AacBandOffsets aac_swb_offset_long[13];
extern const AacBandOffsets aac_swb_offset_short[13];
// The same for 960-sample frames (120-line short windows).
extern const AacBandOffsets aac_swb_offset_long_960[13];
extern const AacBandOffsets aac_swb_offset_short_120[13];

// The sampling rates of indices 0..11.
extern const int aac_sample_rates[12];
// Highest TNS band by sampling-frequency index (rows 12..15 take none), in the columns Main/LC
// long, Main/LC short, SSR long, SSR short.
extern const uint8_t aac_tns_max_bands[16][4];
// 2^(k/4)/2 in Q31.
extern const int32_t aac_gain_q31[4];

// One decoding tree per codebook: node n has children node[2n] and node[2n+1]; a child below 0
// is the leaf -(index + 1).
struct AacHuffmanTree {
    int16_t node[2 * 300];
    int longest;
};

struct AacTables {
    uint32_t power[8192];  // |q|^(4/3) as a 27-bit mantissa (Q31, [0.5, 1)) and a 5-bit exponent
    int32_t tns_coef[25];  // 3-bit values for -4..3, 4-bit values for -8..7, then 1.0 in Q26
    // Rising halves of the windows in Q31: [shape][k], sine 0 and KBD 1.
    int32_t window_long[2][1024];
    int32_t window_short[2][128];
    // IMDCT rotations (Q31) and FFT twiddles (Q31: cos, -sin) for both block sizes.
    int32_t pre_cos_long[512], pre_sin_long[512], pre_cos_short[64], pre_sin_short[64];
    int32_t post_cos_long[257], post_sin_long[257], post_cos_short[33], post_sin_short[33];
    int32_t fft_cos_512[256], fft_sin_512[256], fft_cos_64[32], fft_sin_64[32];
    uint16_t bitrev_512[512], bitrev_64[64];
    // Scalefactor codebook first, spectral codebooks 1..11 after it.
    AacHuffmanTree tree[12];
};

// Builds the decoding tree of a prefix code; false when the code is not one.
bool aac_huffman_tree_build(AacHuffmanTree *tree, const AacHuffmanCode *codes, int count);

// The SBR books in the order of sbr_bitstream.h; a code's index is its value plus `lav`.
struct SbrHuffmanBook {
    const AacHuffmanCode *codes;
    int count;
    int lav;
};
extern const SbrHuffmanBook sbr_huffman_books[10];

// The tables, computed on the first call (thread-safe).
const AacTables &aac_tables();

// Windows and transform tables of 960-sample frames (960- and 120-line blocks). The pre-rotations
// carry half of the gain 16/15 that brings lines at the 1024-sample scale (target exponents 26 and
// 23) to the standard's level. The FFTs of 480 and 60 points are mixed-radix, so their twiddles
// cover the whole circle: cos and -sin of 2 pi k / M.
struct AacTables960 {
    int32_t window_long[2][960];
    int32_t window_short[2][120];
    int32_t pre_cos_long[480], pre_sin_long[480], pre_cos_short[60], pre_sin_short[60];
    int32_t post_cos_long[241], post_sin_long[241], post_cos_short[31], post_sin_short[31];
    int32_t fft_cos_480[480], fft_sin_480[480], fft_cos_60[60], fft_sin_60[60];
};
const AacTables960 &aac_tables_960();

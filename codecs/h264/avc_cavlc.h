#pragma once
// CAVLC residual blocks of the H.264 decoder.

#include <cstdint>

#include "codecs/h264/avc_bits.h"

struct AvcCode {
    const char *bits;  // the code as written in the standard
    int value;
};

struct AvcCodeTable {
    const AvcCode *codes;
    int count;
};

// coeff_token for 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8 and nC = -1 (chroma DC); values are
// TotalCoeff * 4 + TrailingOnes.
extern const AvcCodeTable avc_coeff_token_tables[4];
// total_zeros of 4x4 blocks by TotalCoeff - 1, of chroma DC blocks by TotalCoeff - 1.
extern const AvcCodeTable avc_total_zeros_tables[15];
extern const AvcCodeTable avc_chroma_total_zeros_tables[3];
// run_before by zerosLeft - 1, the last one for zerosLeft above 6.
extern const AvcCodeTable avc_run_before_tables[7];

// The value of the next code of the table, or -1 when none matches.
int avcdec_read_code(AvcBitReader *br, const AvcCodeTable &table);

// Reads one residual block of max_coeff coefficients with the neighbour count nC (-1 for
// chroma DC) and writes its levels by scan position into levels[0 .. max_coeff - 1], cleared
// first. Returns TotalCoeff, or -1 for a block the standard does not allow. token_total, when
// given, gets the block's TotalCoeff as its coeff_token gave it (0 without a valid token), also
// for a block that proves invalid after it: the neighbours' nC counts it all the same.
int avcdec_read_residual_block(AvcBitReader *br, int nC, int max_coeff, int16_t *levels,
                               int *token_total = nullptr);

#pragma once
// The Chen-Wang eight-point inverse DCT passes shared by the decoders: the row pass gives its
// sums >> 8 (inputs scaled by 2^11, rounded by 128), the column pass >> 14 (inputs scaled by 2^8,
// rounded by 8192, odd products rounded by 4 and shifted by 3); together an 8x8 inverse DCT.

#include <cstdint>

inline void chen_wang_row(const int32_t *in, int32_t *y) {
    // Damaged streams can bring any coefficient: 64-bit sums keep the arithmetic defined.
    const int64_t x[8] = {in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7]};
    int64_t a0 = x[0] * 2048 + 128, a4 = x[4] * 2048;
    int64_t p = a0 + a4, q = a0 - a4;
    int64_t t1 = 565 * (x[1] + x[7]);
    int64_t b1 = t1 + 2276 * x[1], b7 = t1 - 3406 * x[7];
    int64_t t3 = 2408 * (x[5] + x[3]);
    int64_t b5 = t3 - 799 * x[5], b3 = t3 - 4017 * x[3];
    int64_t t6 = 1108 * (x[2] + x[6]);
    int64_t b2 = t6 + 1568 * x[2], b6 = t6 - 3784 * x[6];
    int64_t e0 = p + b2, e3 = p - b2, e1 = q + b6, e2 = q - b6;
    int64_t o0 = b1 + b5, o3 = b7 + b3, u = b1 - b5, v = b7 - b3;
    int64_t o1 = (181 * (u + v) + 128) >> 8, o2 = (181 * (u - v) + 128) >> 8;
    y[0] = int32_t((e0 + o0) >> 8);
    y[1] = int32_t((e1 + o1) >> 8);
    y[2] = int32_t((e2 + o2) >> 8);
    y[3] = int32_t((e3 + o3) >> 8);
    y[4] = int32_t((e3 - o3) >> 8);
    y[5] = int32_t((e2 - o2) >> 8);
    y[6] = int32_t((e1 - o1) >> 8);
    y[7] = int32_t((e0 - o0) >> 8);
}

inline void chen_wang_col(const int32_t *in, int32_t *y) {
    // Damaged streams can bring any coefficient: 64-bit sums keep the arithmetic defined.
    const int64_t x[8] = {in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7]};
    int64_t a0 = x[0] * 256 + 8192, a4 = x[4] * 256;
    int64_t p = a0 + a4, q = a0 - a4;
    int64_t t1 = 565 * (x[1] + x[7]) + 4;
    int64_t b1 = (t1 + 2276 * x[1]) >> 3, b7 = (t1 - 3406 * x[7]) >> 3;
    int64_t t3 = 2408 * (x[5] + x[3]) + 4;
    int64_t b5 = (t3 - 799 * x[5]) >> 3, b3 = (t3 - 4017 * x[3]) >> 3;
    int64_t t6 = 1108 * (x[2] + x[6]) + 4;
    int64_t b2 = (t6 + 1568 * x[2]) >> 3, b6 = (t6 - 3784 * x[6]) >> 3;
    int64_t e0 = p + b2, e3 = p - b2, e1 = q + b6, e2 = q - b6;
    int64_t o0 = b1 + b5, o3 = b7 + b3, u = b1 - b5, v = b7 - b3;
    int64_t o1 = (181 * (u + v) + 128) >> 8, o2 = (181 * (u - v) + 128) >> 8;
    y[0] = int32_t((e0 + o0) >> 14);
    y[1] = int32_t((e1 + o1) >> 14);
    y[2] = int32_t((e2 + o2) >> 14);
    y[3] = int32_t((e3 + o3) >> 14);
    y[4] = int32_t((e3 - o3) >> 14);
    y[5] = int32_t((e2 - o2) >> 14);
    y[6] = int32_t((e1 - o1) >> 14);
    y[7] = int32_t((e0 - o0) >> 14);
}

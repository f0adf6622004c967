/*
 * Rebuilds residual samples from H.264 coefficients. DC values gathered from several blocks are
 * first transformed and scaled by the two DC dequantisers; each 4x4 block then goes through the
 * full inverse transform, or through the flat fill when only its DC is present. Sums are formed in
 * 32 bits and cut to 16 when stored.
 */
#include "codecs/h264/avc_transform.h"

const uint8_t avcdec_zigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

namespace {

const uint8_t norm_adjust[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                   {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

// Results are kept in 16 bits, as the device does.
int16_t narrow(int32_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
}

}  // namespace

int avcdec_norm_adjust(int m, int pos) {
    int i = pos >> 2, j = pos & 3;
    // Both coordinates even selects column 0, both odd column 1, mixed column 2: for m = 0, pos 5
    // (row 1, column 1) gives 16 and pos 1 gives 13.
    int kind = (i & 1) == 0 && (j & 1) == 0 ? 0 : (i & 1) == 1 && (j & 1) == 1 ? 1 : 2;
    return norm_adjust[m][kind];
}

void avcdec_idct4x4(const int16_t *coefs, int16_t *out, int stride) {
    int32_t t[16];
    for (int r = 0; r < 4; r++) {
        const int16_t *d = coefs + 4 * r;
        // The row pass keeps full 32-bit precision; rounding happens once, after the column pass.
        int32_t e = d[0] + d[2], f = d[0] - d[2], g = (d[1] >> 1) - d[3], h = d[1] + (d[3] >> 1);
        t[4 * r + 0] = e + h;
        t[4 * r + 1] = f + g;
        t[4 * r + 2] = f - g;
        t[4 * r + 3] = e - h;
    }
    for (int c = 0; c < 4; c++) {
        int32_t d0 = t[c], d1 = t[4 + c], d2 = t[8 + c], d3 = t[12 + c];
        int32_t e = d0 + d2, f = d0 - d2, g = (d1 >> 1) - d3, h = d1 + (d3 >> 1);
        out[0 * stride + c] = narrow((e + h + 32) >> 6);
        out[1 * stride + c] = narrow((f + g + 32) >> 6);
        out[2 * stride + c] = narrow((f - g + 32) >> 6);
        out[3 * stride + c] = narrow((e - h + 32) >> 6);
    }
}

void avcdec_fill_dc_block(int dc, int16_t *out, int stride) {
    // Equals avcdec_idct4x4 with a lone DC, which reaches each sample unchanged before rounding:
    // 64 gives 1 everywhere.
    int16_t v = narrow((dc + 32) >> 6);
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) out[r * stride + c] = v;
    }
}

void avcdec_hadamard4x4(int16_t *v) {
    for (int pass = 0; pass < 2; pass++) {
        for (int k = 0; k < 4; k++) {
            int step = pass == 0 ? 1 : 4;
            int16_t *p = pass == 0 ? v + 4 * k : v + k;
            int32_t a = p[0], b = p[step], c = p[2 * step], d = p[3 * step];
            // Narrowing also happens between the passes, so large sums wrap before the columns are
            // read.
            p[0] = narrow(a + b + c + d);
            p[step] = narrow(a + b - c - d);
            p[2 * step] = narrow(a - b - c + d);
            p[3 * step] = narrow(a - b + c - d);
        }
    }
}

void avcdec_luma_dc_dequant(int16_t *dc, int qp) {
    avcdec_hadamard4x4(dc);
    int32_t v = norm_adjust[qp % 6][0], p = qp / 6;
    for (int k = 0; k < 16; k++) {
        int32_t f = dc[k] * v;
        // Below QP 12 the scale is a rounded right shift, from there on a multiplication, which
        // also suits negative f. QP 28 has v = 16 and p = 4, a factor of 64.
        dc[k] = narrow(p < 2 ? (f + (1 << (1 - p))) >> (2 - p) : f * (1 << (p - 2)));
    }
}

void avcdec_chroma_dc_dequant(int16_t *dc, int qp) {
    int32_t c0 = dc[0], c1 = dc[1], c2 = dc[2], c3 = dc[3];
    int32_t f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
    int32_t v = norm_adjust[qp % 6][0], p = qp / 6;
    // At QP below 6 the product is halved without rounding; QP 13 (v = 11, p = 2) multiplies by
    // 22.
    for (int k = 0; k < 4; k++) dc[k] = narrow(p == 0 ? (f[k] * v) >> 1 : f[k] * v * (1 << (p - 1)));
}

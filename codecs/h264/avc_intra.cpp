/*
 * Builds H.264 intra predictions for 4x4 luma, 16x16 luma and 8x8 chroma blocks from the samples
 * to the left, above and at the corner. The functions keep no state: mode picks the direction,
 * avail tells which neighbours exist, and the result goes to out with its own stride. DC
 * prediction adapts to missing neighbours and ends at 128 when there are none. The directional
 * modes do not test avail when choosing a formula, so the caller must pick a mode whose neighbours
 * are present.
 */
#include "codecs/h264/avc_intra.h"

#include "codecs/h264/avc_samples.h"

void avcdec_pred_luma4x4(const uint8_t *left, const uint8_t *top, const uint8_t *top_left, uint8_t *out,
                         int stride, int out_stride, int mode, int avail) {
    // t holds the four samples above and the four above to the right. Neighbours marked as missing
    // are not read and count as 0.
    int t[8] = {}, l[4] = {}, tl = 0;
    if (avail & avc_avail_top) {
        for (int x = 0; x < 4; x++) t[x] = top[x];
        // Without the top-right block its four samples repeat top[3], so modes 3 and 7 can still
        // read past the block's width.
        for (int x = 4; x < 8; x++) t[x] = (avail & avc_avail_top_right) ? top[x] : top[3];
    }
    if (avail & avc_avail_left) {
        // The left neighbours form a column of the source picture, hence the step of stride.
        for (int y = 0; y < 4; y++) l[y] = left[y * stride];
    }
    if (avail & avc_avail_top_left) tl = *top_left;
    // p(x, -1), p(-1, y) and p(-1, -1) of the standard.
    auto p = [&](int x, int y) { return y < 0 ? (x < 0 ? tl : t[x]) : l[y]; };
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) {
            int v = 128;
            switch (mode) {
                case 0:
                    v = t[x];
                    break;
                case 1:
                    v = l[y];
                    break;
                case 2: {
                    bool a = avail & avc_avail_top, b = avail & avc_avail_left;
                    int st = t[0] + t[1] + t[2] + t[3], sl = l[0] + l[1] + l[2] + l[3];
                    // Rounded mean of the available sides. With 100 along the top and 50 along the
                    // left, (400 + 200 + 4) >> 3 gives 75.
                    v = a && b ? (st + sl + 4) >> 3 : a ? (st + 2) >> 2 : b ? (sl + 2) >> 2 : 128;
                    break;
                }
                case 3:
                    // The last sample would need t[8], which does not exist, so t[7] is counted
                    // three times.
                    v = x == 3 && y == 3 ? (t[6] + 3 * t[7] + 2) >> 2
                                         : (t[x + y] + 2 * t[x + y + 1] + t[x + y + 2] + 2) >> 2;
                    break;
                case 4:
                    // The value depends only on x - y. One step off the diagonal the index reaches
                    // -1, which p turns into the corner sample.
                    if (x > y) {
                        v = (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
                    } else if (x < y) {
                        v = (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
                    } else {
                        v = (p(0, -1) + 2 * tl + p(-1, 0) + 2) >> 2;
                    }
                    break;
                case 5: {
                    // z chooses the filter: even values from 0 average two top samples, odd
                    // positive ones weight three, -1 uses the corner, and lower ones run down the
                    // left column. For x = 0, y = 2, z is -2 and the sources are l[1], l[0] and
                    // the corner.
                    int z = 2 * x - y, xs = x - (y >> 1);
                    if (z >= 0 && !(z & 1)) {
                        v = (p(xs - 1, -1) + p(xs, -1) + 1) >> 1;
                    } else if (z > 0) {
                        v = (p(xs - 2, -1) + 2 * p(xs - 1, -1) + p(xs, -1) + 2) >> 2;
                    } else if (z == -1) {
                        v = (p(-1, 0) + 2 * tl + p(0, -1) + 2) >> 2;
                    } else {
                        v = (p(-1, y - 1) + 2 * p(-1, y - 2) + p(-1, y - 3) + 2) >> 2;
                    }
                    break;
                }
                case 6: {
                    // Mode 5 with the roles of x and y, and so of top and left, exchanged.
                    int z = 2 * y - x, ys = y - (x >> 1);
                    if (z >= 0 && !(z & 1)) {
                        v = (p(-1, ys - 1) + p(-1, ys) + 1) >> 1;
                    } else if (z > 0) {
                        v = (p(-1, ys - 2) + 2 * p(-1, ys - 1) + p(-1, ys) + 2) >> 2;
                    } else if (z == -1) {
                        v = (p(-1, 0) + 2 * tl + p(0, -1) + 2) >> 2;
                    } else {
                        v = (p(x - 1, -1) + 2 * p(x - 2, -1) + p(x - 3, -1) + 2) >> 2;
                    }
                    break;
                }
                case 7: {
                    // xs is at most 4, so the highest sample read is t[6].
                    int xs = x + (y >> 1);
                    v = (y & 1) ? (t[xs] + 2 * t[xs + 1] + t[xs + 2] + 2) >> 2 : (t[xs] + t[xs + 1] + 1) >> 1;
                    break;
                }
                case 8: {
                    // Uses the left column alone. Past z = 5 the direction points below l[3], so
                    // that sample is repeated; at z = 5 it stands in for the missing l[4].
                    int z = x + 2 * y, ys = y + (x >> 1);
                    if (z > 5) {
                        v = l[3];
                    } else if (z == 5) {
                        v = (l[2] + 3 * l[3] + 2) >> 2;
                    } else if (z & 1) {
                        v = (l[ys] + 2 * l[ys + 1] + l[ys + 2] + 2) >> 2;
                    } else {
                        v = (l[ys] + l[ys + 1] + 1) >> 1;
                    }
                    break;
                }
                default:
                    break;
            }
            out[y * out_stride + x] = static_cast<uint8_t>(v);
        }
    }
}

void avcdec_pred_luma16x16(const uint8_t *left, const uint8_t *top, const uint8_t *top_left, uint8_t *out,
                           int stride, int out_stride, int mode, int avail) {
    bool a = avail & avc_avail_top, b = avail & avc_avail_left;
    int st = 0, sl = 0;
    for (int k = 0; k < 16; k++) {
        if (a) st += top[k];
        if (b) sl += left[k * stride];
    }
    // The shift matches the number of samples summed: 32 with both sides, 16 with one.
    int dc = a && b ? (st + sl + 16) >> 5 : a ? (st + 8) >> 4 : b ? (sl + 8) >> 4 : 128;
    int pa = 0, pb = 0, pc = 0;
    // Plane prediction reads the top row, the left column and the corner without testing avail, so
    // all three must exist.
    if (mode == 3) {
        auto T = [&](int x) { return x < 0 ? *top_left : top[x]; };
        auto L = [&](int y) { return y < 0 ? *top_left : left[y * stride]; };
        int H = 0, V = 0;
        for (int k = 0; k < 8; k++) {
            // At k = 7 the second index is -1, which the lambdas map to the corner sample.
            H += (k + 1) * (T(8 + k) - T(6 - k));
            V += (k + 1) * (L(8 + k) - L(6 - k));
        }
        pa = 16 * (L(15) + T(15));
        // Slope per sample, scaled by 32. A top row rising by 2 per sample, corner included, gives
        // H = 816 and pb = 4112 >> 6 = 64, which is 2 * 32.
        pb = (5 * H + 32) >> 6;
        pc = (5 * V + 32) >> 6;
    }
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
            int v;
            switch (mode) {
                case 0:
                    v = top[x];
                    break;
                case 1:
                    v = left[y * stride];
                    break;
                case 3:
                    // The shift by 5 removes the scale of 32. An extrapolated plane can leave the
                    // byte range, so it is clipped before the cast.
                    v = avcdec_clip1((pa + pb * (x - 7) + pc * (y - 7) + 16) >> 5);
                    break;
                default:
                    v = dc;
                    break;
            }
            out[y * out_stride + x] = static_cast<uint8_t>(v);
        }
    }
}

void avcdec_pred_chroma8x8(const uint8_t *left, const uint8_t *top, const uint8_t *top_left, uint8_t *out,
                           int stride, int out_stride, int mode, int avail) {
    bool a = avail & avc_avail_top, b = avail & avc_avail_left;
    int pa = 0, pb = 0, pc = 0;
    if (mode == 3) {
        auto T = [&](int x) { return x < 0 ? *top_left : top[x]; };
        auto L = [&](int y) { return y < 0 ? *top_left : left[y * stride]; };
        int H = 0, V = 0;
        for (int k = 0; k < 4; k++) {
            H += (k + 1) * (T(4 + k) - T(2 - k));
            V += (k + 1) * (L(4 + k) - L(2 - k));
        }
        pa = 16 * (L(7) + T(7));
        // The factor 34 suits the shorter sum of four terms: the same rise of 2 per sample gives H
        // = 120 and again pb = 64.
        pb = (34 * H + 32) >> 6;
        pc = (34 * V + 32) >> 6;
    }
    // Each 4x4 quadrant gets a DC value of its own, from the four top and four left samples in
    // line with it.
    for (int qy = 0; qy < 2; qy++) {
        for (int qx = 0; qx < 2; qx++) {
            int st = 0, sl = 0;
            for (int k = 0; k < 4; k++) {
                if (a) st += top[4 * qx + k];
                if (b) sl += left[(4 * qy + k) * stride];
            }
            int dc;
            if (qx == qy) {  // top-left and bottom-right quadrants
                dc = a && b ? (st + sl + 4) >> 3 : a ? (st + 2) >> 2 : b ? (sl + 2) >> 2 : 128;
            } else if (qx == 1) {
                // The top-right quadrant touches the top row but not the left column, so the left
                // serves only as a fallback. The bottom-left quadrant below does the reverse.
                dc = a ? (st + 2) >> 2 : b ? (sl + 2) >> 2 : 128;
            } else {
                dc = b ? (sl + 2) >> 2 : a ? (st + 2) >> 2 : 128;
            }
            for (int y = 4 * qy; y < 4 * qy + 4; y++) {
                for (int x = 4 * qx; x < 4 * qx + 4; x++) {
                    int v;
                    // Modes are numbered differently from luma: here 1 is horizontal and 2
                    // vertical, while 0 falls through to DC.
                    switch (mode) {
                        case 1:
                            v = left[y * stride];
                            break;
                        case 2:
                            v = top[x];
                            break;
                        case 3:
                            v = avcdec_clip1((pa + pb * (x - 3) + pc * (y - 3) + 16) >> 5);
                            break;
                        default:
                            v = dc;
                            break;
                    }
                    out[y * out_stride + x] = static_cast<uint8_t>(v);
                }
            }
        }
    }
}

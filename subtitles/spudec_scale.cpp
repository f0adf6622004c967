// Drawing a decoded sub-picture scaled from its frame size to the output size, by one of four
// methods, and the box it then occupies.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "subtitles/spudec.h"

namespace {
// Weight of a pixel in the scalers, out of 256. Alpha 0 means transparent and so gets weight 0,
// while alpha 1 gives 255 and alpha 255 gives 1.
unsigned opacity(uint8_t alpha) {
    return alpha ? 256u - alpha : 0u;
}

// A mean opacity as the planes store it: 256 - a, and the luma kept below it.
void store(uint8_t *luma, uint8_t *alpha, unsigned mean_luma, unsigned mean_opacity) {
    if (mean_opacity == 0) {
        *luma = 0;
        *alpha = 0;
        return;
    }
    // Opacity 256 would become alpha 0, the transparent mark, so it stops at 255. The luma limit
    // of 256 - alpha keeps background x alpha / 256 + luma within a byte: with alpha 128, a
    // background of 255 adds 127 and luma at most 128, together 255.
    mean_opacity = std::min(mean_opacity, 255u);
    *alpha = static_cast<uint8_t>(256 - mean_opacity);
    *luma = static_cast<uint8_t>(std::min(mean_luma, 256u - *alpha));
}

// A view of the decoder's own image; it owns nothing. The accessors check no bounds, so each
// scaler must keep x below width and y below height.
struct Planes {
    const uint8_t *luma, *alpha;
    unsigned width, height, stride;
    uint8_t l(unsigned x, unsigned y) const { return luma[static_cast<size_t>(y) * stride + x]; }
    uint8_t a(unsigned x, unsigned y) const { return alpha[static_cast<size_t>(y) * stride + x]; }
};

// Copies one source pixel for each output pixel. sx and sy are scale factors in 1/256 units, so
// the way back is a division: with sx 384 (1.5 times), output column 3 reads source column 3 * 256
// / 384 = 2.
void scale_nearest(const Planes &in, SpuDecoder *spu, unsigned sx, unsigned sy, uint8_t *luma,
                   uint8_t *alpha) {
    for (unsigned i = 0; i < spu->scaled_height; i++) {
        unsigned y = std::min(i * 256 / sy, in.height - 1);
        for (unsigned j = 0; j < spu->scaled_width; j++) {
            unsigned x = std::min(j * 256 / sx, in.width - 1);
            size_t at = static_cast<size_t>(i) * spu->scaled_stride + j;
            luma[at] = in.l(x, y);
            alpha[at] = in.a(x, y);
        }
    }
}

// Averages the block of source pixels behind each output pixel, found from the true frame and
// output sizes rather than the rounded factors. Both block ends are inclusive, so neighbours share
// an edge: at half size, column 0 averages source columns 0 to 2 and column 1 averages 2 to 4.
void scale_block_average(const Planes &in, SpuDecoder *spu, unsigned W, unsigned H, uint8_t *luma,
                         uint8_t *alpha) {
    const unsigned fw = spu->orig_frame_width, fh = spu->orig_frame_height;
    for (unsigned i = 0; i < spu->scaled_height; i++) {
        unsigned y0 = std::min(i * fh / H, in.height - 1), y1 = std::min((i + 1) * fh / H, in.height - 1);
        for (unsigned j = 0; j < spu->scaled_width; j++) {
            unsigned x0 = std::min(j * fw / W, in.width - 1), x1 = std::min((j + 1) * fw / W, in.width - 1);
            uint64_t weights = 0, weighted_luma = 0, count = 0;
            for (unsigned y = y0; y <= y1; y++) {
                for (unsigned x = x0; x <= x1; x++) {
                    // Luma is weighted by opacity, so a transparent pixel cannot darken its
                    // neighbours' mean. It still counts in the block size, which lowers the mean
                    // opacity and softens the edges.
                    unsigned w = opacity(in.a(x, y));
                    weights += w;
                    weighted_luma += uint64_t{w} * in.l(x, y);
                    count++;
                }
            }
            size_t at = static_cast<size_t>(i) * spu->scaled_stride + j;
            unsigned mean_luma = weights ? static_cast<unsigned>(weighted_luma / weights) : 0;
            store(&luma[at], &alpha[at], mean_luma, weights ? static_cast<unsigned>(weights / count) : 0);
        }
    }
}

// Weights each source pixel by the exact area of it that the output pixel covers. With sx 384 an
// output pixel is 0.667 source pixels wide, so column 1 spans 0.667 to 1.333 and takes a third of
// a pixel from each of source columns 0 and 1.
void scale_area_average(const Planes &in, SpuDecoder *spu, unsigned sx, unsigned sy, uint8_t *luma,
                        uint8_t *alpha) {
    const double scale_x = 256.0 / sx, scale_y = 256.0 / sy;
    for (unsigned i = 0; i < spu->scaled_height; i++) {
        double top = i * scale_y, bottom = (i + 1) * scale_y;
        for (unsigned j = 0; j < spu->scaled_width; j++) {
            double left = j * scale_x, right = (j + 1) * scale_x;
            double weights = 0, weighted_luma = 0;
            unsigned y_end = std::min(static_cast<unsigned>(std::ceil(bottom)), in.height);
            unsigned x_end = std::min(static_cast<unsigned>(std::ceil(right)), in.width);
            for (unsigned y = static_cast<unsigned>(top); y < y_end; y++) {
                double cover_y = std::min<double>(y + 1, bottom) - std::max<double>(y, top);
                if (cover_y <= 0) continue;
                for (unsigned x = static_cast<unsigned>(left); x < x_end; x++) {
                    double cover_x = std::min<double>(x + 1, right) - std::max<double>(x, left);
                    if (cover_x <= 0) continue;
                    double contribution = opacity(in.a(x, y)) * cover_x * cover_y;
                    weights += contribution;
                    weighted_luma += contribution * in.l(x, y);
                }
            }
            size_t at = static_cast<size_t>(i) * spu->scaled_stride + j;
            unsigned mean_luma = weights > 0 ? static_cast<unsigned>(weighted_luma / weights) : 0;
            // An output pixel covers 65536 / (sx * sy) source pixels, so this product turns the
            // summed opacity into a mean.
            store(&luma[at], &alpha[at], mean_luma, static_cast<unsigned>(weights * sx * sy / 65536.0));
        }
    }
}

// Where one output column or row reads the source: left weighs the sample at position, right the
// sample after it.
struct Tap {
    unsigned position;
    uint32_t left, right;  // 16.16 weights summing to 65536
};

// Zero when the source has a single sample: nothing is then drawn in that direction.
std::vector<Tap> taps(unsigned source, unsigned scaled) {
    std::vector<Tap> table(scaled, Tap{0, 0, 0});
    if (source <= 1 || scaled == 0) return table;
    table[0] = {0, 65536, 0};
    // Source distance between output samples in 16.16 fixed point, rounded down to an even number.
    // From 3 samples to 5 the step is 32768, so output 1 mixes samples 0 and 1 half and half. A
    // single output sample has no step, which avoids dividing by zero.
    uint32_t step = scaled > 1 ? static_cast<uint32_t>((uint64_t{source - 1} << 16) / (scaled - 1)) & ~1u : 0;
    for (unsigned j = 1; j < scaled; j++) {
        uint32_t position = j * step;
        // Stopping at source - 2 keeps position + 1 inside the source.
        table[j].position = std::min(position >> 16, source - 2);
        table[j].right = position & 0xFFFF;
        table[j].left = 65536 - table[j].right;
    }
    return table;
}

// Mixes the four source samples around each output pixel. It needs no scale factors, since the
// taps are spread over the picture's own width and height.
void scale_bilinear(const Planes &in, SpuDecoder *spu, uint8_t *luma, uint8_t *alpha) {
    std::vector<Tap> columns = taps(in.width, spu->scaled_width), rows = taps(in.height, spu->scaled_height);
    for (unsigned i = 0; i < spu->scaled_height; i++) {
        const Tap &row = rows[i];
        for (unsigned j = 0; j < spu->scaled_width; j++) {
            const Tap &column = columns[j];
            const struct {
                unsigned dx, dy;
                uint32_t wx, wy;
            } corners[4] = {{0, 0, column.left, row.left},
                            {1, 0, column.right, row.left},
                            {0, 1, column.left, row.right},
                            {1, 1, column.right, row.right}};
            uint64_t weights = 0, weighted_luma = 0;
            for (const auto &corner : corners) {
                // Two full weights multiply to 2^32, hence the 64-bit product; the shift brings
                // the share back to at most 65536.
                uint64_t share = (uint64_t{corner.wx} * corner.wy) >> 16;
                // A sample without weight is never read: it may lie past a one-row source.
                if (share == 0) continue;
                unsigned x = column.position + corner.dx, y = row.position + corner.dy;
                uint64_t weight = opacity(in.a(x, y)) * share;
                weights += weight;
                weighted_luma += weight * in.l(x, y);
            }
            size_t at = static_cast<size_t>(i) * spu->scaled_stride + j;
            // The luma sum carries the opacity (8 bits) and the share (16 bits), so the shift by
            // 24 leaves luma already multiplied by opacity: luma 100 at opacity 128 is stored as
            // 50. The averaging methods divide by the summed weights instead.
            store(&luma[at], &alpha[at], static_cast<unsigned>(weighted_luma >> 24),
                  static_cast<unsigned>(weights >> 16));
        }
    }
}

// The 0x10 flag forces scaling even at equal size. Otherwise an unknown (zero) frame size counts
// as unscaled, because no factor could be computed from it.
bool scaling_applies(const SpuDecoder *spu, unsigned width, unsigned height) {
    if (spu_scaling_mode & 0x10) return true;
    return spu->orig_frame_width != 0 && spu->orig_frame_height != 0 &&
           (width != spu->orig_frame_width || height != spu->orig_frame_height);
}

// Top row of the scaled picture. For a height of 600, position 90 and 100 picture rows, the anchor
// is row 540: alignment 0 would end at 640 and moves up to 500, alignment 1 gives 490 and
// alignment 2 gives 440.
int placed_row(const SpuDecoder *spu, unsigned height) {
    int h = static_cast<int>(height), scaled = static_cast<int>(spu->scaled_height);
    int at = h * sub_position / 100;
    switch (spu_alignment) {
        case 0:
            return at + scaled > h ? h - scaled : at;
        case 1: {
            int row = at - scaled / 2;
            return sub_position > 49 && row + scaled > h ? h - scaled : row;
        }
        case 2:
            return at - scaled;
        default:
            return static_cast<int>(spu->scaled_start_row);
    }
}
}  // namespace

void spudec_draw_scaled_image(SpuDecoder *spu, unsigned width, unsigned height, SpuDrawCallback draw) {
    // The display window is half open: the picture shows at start_pts and is gone at end_pts.
    if (!(spu->start_pts <= spu->now_pts && spu->now_pts < spu->end_pts)) return;
    if (spu->forced_only && !spu->is_forced) return;
    if (!scaling_applies(spu, width, height)) {
        spudec_draw_image(spu, draw);
        return;
    }
    if (width == 0 || height == 0 || spu->orig_frame_width == 0 || spu->orig_frame_height == 0) return;
    // The scaled planes are kept between calls and rebuilt only when the output size differs from
    // the remembered one. A new picture or scaling method therefore takes effect only once
    // scaled_frame_width or scaled_frame_height stops matching.
    if (spu->scaled_frame_width != width || spu->scaled_frame_height != height) {
        // Factors in 1/256 units, rounded down: 720 to 1280 gives 455, so a picture 720 wide
        // becomes 1279 wide.
        const unsigned sx = width * 256 / spu->orig_frame_width, sy = height * 256 / spu->orig_frame_height;
        // An output below 1/256 of the frame size gives factor 0, by which the scalers would
        // divide.
        if (sx == 0 || sy == 0) return;
        spu->scaled_start_col = sx * spu->start_col / 256;
        spu->scaled_start_row = sy * spu->start_row / 256;
        spu->scaled_width = sx * spu->width / 256;
        spu->scaled_height = sy * spu->height / 256;
        spu->scaled_stride = (spu->scaled_width + 7) & ~7u;
        const size_t plane = static_cast<size_t>(spu->scaled_stride) * spu->scaled_height;
        // Zeroed planes are fully transparent, so a picture too small for the scalers below draws
        // as nothing.
        spu->scaled_image.assign(2 * plane, 0);
        uint8_t *luma = spu->scaled_image.data(), *alpha = luma + plane;
        if (spu->scaled_width > 1 && spu->scaled_height > 1 && spu->width > 0 && spu->height > 0) {
            Planes in{spu->luma(), spu->alpha_plane(), spu->width, spu->height, spu->stride};
            switch (spu_scaling_mode & 0x0F) {
                case 0:
                    scale_nearest(in, spu, sx, sy, luma, alpha);
                    break;
                case 1:
                    scale_block_average(in, spu, width, height, luma, alpha);
                    break;
                case 2:
                    scale_area_average(in, spu, sx, sy, luma, alpha);
                    break;
                default:
                    scale_bilinear(in, spu, luma, alpha);
                    break;
            }
        }
        spu->scaled_frame_width = width;
        spu->scaled_frame_height = height;
    }
    if (spu->scaled_image.empty()) return;
    const size_t plane = static_cast<size_t>(spu->scaled_stride) * spu->scaled_height;
    // The row is worked out on each draw, so a change of alignment or position needs no rescaling.
    draw(static_cast<int>(spu->scaled_start_col), placed_row(spu, height),
         static_cast<int>(spu->scaled_width), static_cast<int>(spu->scaled_height), spu->scaled_image.data(),
         spu->scaled_image.data() + plane, static_cast<int>(spu->scaled_stride));
    spu->changed = 0;
}

// Works out the area for an output size without scaling the picture, using the same factors and
// alignment rules as the drawing.
void spudec_compute_box(SpuDecoder *spu, unsigned width, unsigned height, int box[4]) {
    if (spu->orig_frame_width == 0 || spu->orig_frame_height == 0 ||
        (width == spu->orig_frame_width && height == spu->orig_frame_height)) {
        box[0] = static_cast<int>(spu->start_col);
        box[1] = static_cast<int>(spu->start_col + spu->width);
        box[2] = static_cast<int>(spu->start_row);
        box[3] = static_cast<int>(spu->start_row + spu->height);
        return;
    }
    if (width == spu->scaled_frame_width && height == spu->scaled_frame_height) return;
    const unsigned sx = width * 256 / spu->orig_frame_width, sy = height * 256 / spu->orig_frame_height;
    const int H = static_cast<int>(height), P = sub_position;
    const int h = static_cast<int>(sy * spu->height / 256);
    box[0] = static_cast<int>(sx * spu->start_col / 256);
    box[1] = box[0] + static_cast<int>(sx * spu->width / 256);
    switch (spu_alignment) {
        // The bottom edge is limited first and the top derived from it, so the box keeps its full
        // height when pushed up: height 600, position 90 and 100 rows give 500 to 600.
        case 0:
            box[3] = std::min(H, H * P / 100 + h);
            box[2] = box[3] - h;
            break;
        case 1:
            if (P <= 49) {
                box[2] = H * P / 100 - h / 2;
                box[3] = box[2] + h;
            } else {
                box[3] = std::min(H, H * P / 100 + h / 2);
                box[2] = box[3] - h;
            }
            break;
        case 2:
            // The top may be negative when the picture is taller than the space above the
            // position.
            box[2] = H * P / 100 - h;
            box[3] = box[2] + h;
            break;
        default:
            box[2] = static_cast<int>(sy * spu->start_row / 256);
            box[3] = box[2] + h;
            break;
    }
}

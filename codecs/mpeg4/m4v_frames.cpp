// The frame store (padded frames with tags and lazily extended borders), the half-sample
// motion-compensation kernels, the two inverse transforms and the per-block reconstruction.

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/mpeg4/m4v_internal.h"

// The one decoder state shared by all functions here. Geometry has to be set before frames are
// allocated, and frames selected before any block is written, because block offsets, references
// and the target all come from this object.
M4vState m4v;

namespace {
inline uint8_t clamp255(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Bit 0 of Kind asks for horizontal half-sample interpolation, bit 1 for vertical, so the source
// must be readable one column or row past the 8x8 block. Round lowers the rounding term: samples 1
// and 2 average to 2 with Round 0 and to 1 with Round 1.
template <int Kind, int Round>
void put_kernel(const uint8_t *src, uint8_t *dst, int src_stride, int dst_stride) {
    for (int y = 0; y < 8; ++y) {
        const uint8_t *s = src + y * src_stride;
        uint8_t *d = dst + y * dst_stride;
        for (int x = 0; x < 8; ++x) {
            int a = s[x];
            int v;
            if (Kind == 0) {
                v = a;
            } else if (Kind == 1) {
                v = (a + s[x + 1] + 1 - Round) >> 1;
            } else if (Kind == 2) {
                v = (a + s[x + src_stride] + 1 - Round) >> 1;
            } else {
                v = (a + s[x + 1] + s[x + src_stride] + s[x + src_stride + 1] + 2 - Round) >> 2;
            }
            d[x] = static_cast<uint8_t>(v);
        }
    }
}

// Blends a second prediction into what dst already holds, so a put kernel has to run first.
// Interpolation rounds up, but the final blend truncates: 1 and 2 give 1.
template <int Kind>
void avg_kernel(const uint8_t *src, uint8_t *dst, int src_stride, int dst_stride) {
    for (int y = 0; y < 8; ++y) {
        const uint8_t *s = src + y * src_stride;
        uint8_t *d = dst + y * dst_stride;
        for (int x = 0; x < 8; ++x) {
            int a = s[x];
            int p;
            if (Kind == 0) {
                p = a;
            } else if (Kind == 1) {
                p = (a + s[x + 1] + 1) >> 1;
            } else if (Kind == 2) {
                p = (a + s[x + src_stride] + 1) >> 1;
            } else {
                p = (a + s[x + 1] + s[x + src_stride] + s[x + src_stride + 1] + 2) >> 2;
            }
            d[x] = static_cast<uint8_t>((d[x] + p) >> 1);
        }
    }
}

// 16-bit lanes: sums and differences wrap; a sum or difference that is halved is not wrapped
// first.
inline int16_t w16(int v) {
    return static_cast<int16_t>(v);
}

struct Outputs {
    int16_t v[8];
};

// One pass over eight inputs; `rows` selects the row pass's form of the odd sums and its final
// halving.
inline Outputs idct_pass(const int16_t in[8], bool row_pass) {
    int p0 = in[0], p1 = in[1], p2 = in[2], p3 = in[3], p4 = in[4], p5 = in[5], p6 = in[6], p7 = in[7];
    // The column pass rounds the halved odd sums up and the row pass rounds them down: p1 + p7 = 3
    // gives 2 in one and 1 in the other.
    int bias = row_pass ? 0 : 1;
    int s17 = (p1 + p7 + bias) >> 1;
    int d17 = w16(p1 - p7);
    int s53 = (p5 + p3 + bias) >> 1;
    int d53 = w16(p5 - p3);
    int t = w16(s17 - s53);
    // d17 and d53 were wrapped to 16 bits beforehand, which keeps this sum of two products within
    // 32 bits.
    int a = w16((d17 * 12540 + d53 * 30274) >> 16);
    int b = w16((d17 * 30274 - d53 * 12540) >> 16);
    int c = (s17 + s53) >> 1;
    int d = w16((t * 23170) >> 15);
    int e = w16(b - c);
    int g = w16(d - e);
    int k = w16(a - g);
    int r = w16((w16(p2 - p6) * 23170) >> 15);
    int s26 = (p2 + p6) >> 1;
    int h = w16(r - s26);
    int e0 = (p0 + p4) >> 1;
    int e1 = (p0 - p4) >> 1;
    int f0 = (e1 - h) >> 1;
    int f1 = (e1 + h) >> 1;
    int g0 = (e0 - s26) >> 1;
    int g1 = (e0 + s26) >> 1;
    Outputs out;
    if (!row_pass) {
        // Outputs i and 7 - i are the sum and difference of the same even and odd part.
        int o[8] = {g1 + c, f1 + e, f0 + g, g0 + k, g0 - k, f0 - g, f1 - e, g1 - c};
        for (int i = 0; i < 8; ++i) out.v[i] = w16(o[i]);
    } else {
        // Halving comes before the cut to 16 bits, so 20000 + 20000 yields 20000 instead of
        // wrapping.
        int o[8] = {(g1 + c) >> 1, (f1 + e) >> 1, (f0 + g) >> 1, (g0 + k) >> 1,
                    (g0 - k) >> 1, (f0 - g) >> 1, (f1 - e) >> 1, (g1 - c) >> 1};
        for (int i = 0; i < 8; ++i) out.v[i] = w16(o[i]);
    }
    return out;
}

int64_t luma_block_offset(int column, int row, int block) {
    const int s = m4v.stride;
    // Skips the 32-sample border above and to the left; bit 1 of block selects the lower half, bit
    // 0 the right one. With a stride of 240, column 1, row 0, block 3 lies at 40 * 240 + 56 =
    // 9656.
    return static_cast<int64_t>(32 + row * 16 + (block >> 1) * 8) * s + 32 + column * 16 + (block & 1) * 8;
}

int64_t chroma_block_offset(int column, int row, int block) {
    const int cs = m4v.stride / 2;
    // Both chroma planes follow the luma plane in the same allocation, each a quarter of its size;
    // block 5 selects the second. Stride and border are half the luma values.
    int64_t plane = m4v.luma_size + (block == 5 ? m4v.luma_size / 4 : 0);
    return plane + static_cast<int64_t>(16 + row * 8) * cs + 16 + column * 8;
}

struct BlockPlace {
    int64_t offset;
    int stride;
    bool luma;
};

BlockPlace block_place(int column, int row, int block) {
    if (block < 4) return {luma_block_offset(column, row, block), m4v.stride, true};
    return {chroma_block_offset(column, row, block), m4v.stride / 2, false};
}

// The reference area of a vector, or null when it would leave the frame buffer.
const uint8_t *reference_area(int frame, const BlockPlace &place, M4vMv v, int *kernel) {
    if (frame < 0 || frame >= m4v.frame_count) return nullptr;
    // Vectors are in half samples. The arithmetic shift rounds down and the low bit selects the
    // half-sample kernel, so -3 becomes -2 plus one half. The kernel index is written only on
    // success, hence callers test the pointer before using it.
    int64_t position = place.offset + (v.x >> 1) + static_cast<int64_t>(place.stride) * (v.y >> 1);
    // Leaves room for the ninth row and ninth column that interpolation reads at the chroma
    // stride.
    int64_t limit = m4v.frame_size - 8 * (m4v.stride / 2) - 8;
    if (position < 0 || position >= limit) return nullptr;
    // A luma area spans nine luma rows: keep those inside the allocation too.
    if (place.luma && position + 8 * static_cast<int64_t>(place.stride) + 9 > m4v.frame_size) return nullptr;
    *kernel = (v.y & 1) * 2 + (v.x & 1);
    return m4v.frames[frame].base + position;
}

void add_residual(const int16_t coeffs[64], int n, const uint8_t *prediction, uint8_t *dst, int stride) {
    if (n == 1) {
        // With only the DC present the transform reduces to one rounded offset for all samples: a
        // DC of 20 adds 3.
        int d = (coeffs[0] + 4) >> 3;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) dst[y * stride + x] = clamp255(prediction[y * 8 + x] + d);
        return;
    }
    // Decides whether columns 4 to 7 can be skipped. In zigzag order the first 14 positions stay
    // within columns 0 to 3, and the first 25 go beyond them only at raster positions 4, 5 and 12.
    bool four = n < 15 || (n <= 25 && coeffs[4] == 0 && coeffs[5] == 0 && coeffs[12] == 0 && coeffs[13] == 0);
    int16_t residual[64];
    m4vdec_idct(coeffs, four, residual);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int v = std::clamp(prediction[y * 8 + x] + residual[y * 8 + x], -32768, 32767);
            dst[y * stride + x] = clamp255(v);
        }
}
}  // namespace

// Indexed by rounding type, then by the kernel number from reference_area: vertical half bit times
// 2 plus horizontal half bit.
const M4vMcKernel m4vdec_put_kernels[2][4] = {
    {put_kernel<0, 0>, put_kernel<1, 0>, put_kernel<2, 0>, put_kernel<3, 0>},
    {put_kernel<0, 1>, put_kernel<1, 1>, put_kernel<2, 1>, put_kernel<3, 1>},
};
const M4vMcKernel m4vdec_avg_kernels[4] = {avg_kernel<0>, avg_kernel<1>, avg_kernel<2>, avg_kernel<3>};

void m4vdec_init_geometry(int width, int height) {
    // Sizes come here checked; the aligned ones are still formed wide.
    const int64_t w = width, h = height;
    m4v.width = width;
    m4v.height = height;
    m4v.mb_cols = static_cast<int>((w + 15) / 16);
    m4v.mb_rows = static_cast<int>((h + 15) / 16);
    m4v.addr_limit = m4v.mb_rows * 64;
    // Dimensions are rounded up to whole macroblocks and get 32 border samples on each side. A
    // 176x144 picture has stride 240, 208 rows, a luma_size of 49920 and a frame_size of 74880.
    m4v.stride = static_cast<int>(((w + 15) & ~int64_t{15}) + 64);
    m4v.rows = static_cast<int>(((h + 15) & ~int64_t{15}) + 64);
    m4v.luma_size = static_cast<int64_t>(m4v.stride) * m4v.rows;
    m4v.frame_size = m4v.luma_size + m4v.luma_size / 2;
}

// Only adds frames; those already held keep the size they were allocated with, so a larger
// geometry needs m4vdec_free_frames first. If memory runs out, the frames obtained so far stay in
// the store and the result is false.
bool m4vdec_alloc_frames(int count) {
    if (count > 3) return false;
    while (m4v.frame_count < count) {
        M4vFrame &frame = m4v.frames[m4v.frame_count];
        frame.allocation.reset(new (std::nothrow) uint8_t[m4v.frame_size + 32]);
        if (!frame.allocation) break;
        // Cleared so that a prediction from a frame nothing was decoded into is repeatable.
        std::memset(frame.allocation.get(), 0, m4v.frame_size + 32);
        uintptr_t address = reinterpret_cast<uintptr_t>(frame.allocation.get());
        // Moves base up to a 32-byte boundary: an address ending in 16 modulo 32 advances by 16,
        // an aligned one by 0. The step is at most 31, which the 32 extra bytes cover. Release
        // goes through allocation, not base.
        frame.base = frame.allocation.get() + ((32 - (address & 31)) & 31);
        frame.tag = -1;
        frame.borders_extended = 0;
        ++m4v.frame_count;
    }
    if (m4v.output_index >= m4v.frame_count) m4v.output_index = -1;
    return m4v.frame_count >= count;
}

void m4vdec_free_frames() {
    for (M4vFrame &frame : m4v.frames) {
        frame.allocation.reset();
        frame.base = nullptr;
        frame.tag = -1;
        frame.borders_extended = 0;
    }
    m4v.frame_count = 0;
}

// Sides come first, then whole rows are copied up and down, so the corners take the value of the
// nearest corner sample. The stride must equal coded_width plus two borders.
void m4vdec_extend_plane(uint8_t *plane, int stride, int coded_width, int coded_rows, int border) {
    for (int y = 0; y < coded_rows; ++y) {
        uint8_t *row = plane + static_cast<int64_t>(border + y) * stride;
        std::memset(row, row[border], border);
        std::memset(row + stride - border, row[border + coded_width - 1], border);
    }
    const uint8_t *first = plane + static_cast<int64_t>(border) * stride;
    const uint8_t *last = plane + static_cast<int64_t>(border + coded_rows - 1) * stride;
    for (int y = 0; y < border; ++y) {
        std::memcpy(plane + static_cast<int64_t>(y) * stride, first, stride);
        std::memcpy(plane + static_cast<int64_t>(border + coded_rows + y) * stride, last, stride);
    }
}

namespace {
void extend_frame(M4vFrame &frame) {
    const int s = m4v.stride;
    m4vdec_extend_plane(frame.base, s, s - 64, m4v.rows - 64, 32);
    uint8_t *cb = frame.base + m4v.luma_size;
    m4vdec_extend_plane(cb, s / 2, s / 2 - 32, m4v.rows / 2 - 32, 16);
    m4vdec_extend_plane(cb + m4v.luma_size / 4, s / 2, s / 2 - 32, m4v.rows / 2 - 32, 16);
}
}  // namespace

// Prepares the store for one picture. A negative primary or secondary means no such reference,
// while target must be a valid index. The target's previous tag is kept in target_old_tag before
// being replaced.
void m4vdec_select_frames(int tag, int target, int primary, int secondary, int output) {
    m4v.output_index = output;
    M4vFrame &t = m4v.frames[target];
    m4v.target_old_tag = t.tag;
    t.tag = tag;
    m4v.target = target;
    m4v.primary = primary;
    m4v.secondary = secondary;
    for (int reference : {primary, secondary}) {
        if (reference < 0) continue;
        M4vFrame &frame = m4v.frames[reference];
        // Borders are filled when a frame is first used as a reference, and the flag saves
        // repeating this until the frame becomes a target again.
        if (!frame.borders_extended) {
            frame.borders_extended = 1;
            extend_frame(frame);
        }
    }
    // Cleared after the loop, because new samples make the borders stale; clearing it earlier
    // would let the loop set it again when the target is also a reference.
    t.borders_extended = 0;
}

void m4vdec_set_rounding(int rounding_type) {
    m4v.put_set = rounding_type ? 1 : 0;
}

void m4vdec_idct(const int16_t in[64], bool four_columns, int16_t out[64]) {
    int16_t p[64];
    // The prescale factors carry 12 fractional bits; 2048 rounds the product to nearest.
    for (int i = 0; i < 64; ++i) p[i] = w16((in[i] * m4vdec_idct_prescale[i] + 2048) >> 12);
    // Zero-filled, so columns left out under four_columns enter the row pass as zeros.
    int16_t cols[64] = {};
    int column_count = four_columns ? 4 : 8;
    for (int c = 0; c < column_count; ++c) {
        int16_t v[8];
        for (int r = 0; r < 8; ++r) v[r] = p[r * 8 + c];
        Outputs o = idct_pass(v, false);
        for (int r = 0; r < 8; ++r) cols[r * 8 + c] = o.v[r];
    }
    for (int r = 0; r < 8; ++r) {
        int16_t q[8];
        for (int c = 0; c < 8; ++c) q[c] = cols[r * 8 + c];
        if (four_columns) q[4] = q[5] = q[6] = q[7] = 0;
        // Inputs 7 and 6 are scaled down here with rounding, by two halvings and by one: 5 becomes
        // 2 in q[7] and 3 in q[6].
        q[7] = w16((((q[7] + 1) >> 1) + 1) >> 1);
        q[6] = w16((q[6] + 1) >> 1);
        // The row pass halves this input three times, so adding 4 beforehand rounds the division
        // by 8: 12 becomes 16 and ends as 2, where plain truncation would give 1.
        q[0] = w16(q[0] + 4);
        Outputs o = idct_pass(q, true);
        for (int c = 0; c < 8; ++c) out[r * 8 + c] = o.v[c];
    }
}

void m4vdec_intra_block_put(int column, int row, int block, const int16_t coeffs[64], int last_plus_one,
                            const uint8_t *scan) {
    BlockPlace place = block_place(column, row, block);
    int16_t result[64];
    // The four-column shortcut relies on early scan positions staying in columns 0 to 3. The
    // alternate horizontal scan reaches column 4 and beyond before position 15, so it needs the
    // full transform.
    m4vdec_idct(coeffs, last_plus_one < 15 && scan != m4vdec_scan_alt_h, result);
    uint8_t *dst = m4v.frames[m4v.target].base + place.offset;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) dst[y * place.stride + x] = clamp255(result[y * 8 + x]);
}

// Predicts one block from one or two references and adds the residual when n is not 0. The lists
// are indexed by block number, so chroma blocks 4 and 5 need their own vectors there.
void m4vdec_inter_block(int column, int row, int block, const int16_t coeffs[64], int n,
                        const M4vMv *primary_list, const M4vMv *secondary_list) {
    BlockPlace place = block_place(column, row, block);
    uint8_t *dst = m4v.frames[m4v.target].base + place.offset;
    // Static, so its contents outlive the call: when a reference area is null and a residual
    // follows, the residual is added to whatever the buffer held before.
    alignas(16) static uint8_t work[64];
    const M4vMcKernel *put = m4vdec_put_kernels[m4v.put_set];
    int kernel = 0;
    if (primary_list && secondary_list) {
        // The primary prediction has to be in work before the secondary one is averaged into it.
        const uint8_t *p = reference_area(m4v.primary, place, primary_list[block], &kernel);
        if (p) put[kernel](p, work, place.stride, 8);
        const uint8_t *s = reference_area(m4v.secondary, place, secondary_list[block], &kernel);
        if (s) m4vdec_avg_kernels[kernel](s, work, place.stride, 8);
        if (n == 0) {
            if (s)
                for (int y = 0; y < 8; ++y) std::memcpy(dst + y * place.stride, work + y * 8, 8);
            return;
        }
    } else {
        // With a single list the reference frame follows whichever list was given; with neither,
        // the target block is left as it is.
        const M4vMv *list = primary_list ? primary_list : secondary_list;
        int frame = primary_list ? m4v.primary : m4v.secondary;
        if (!list) return;
        const uint8_t *p = reference_area(frame, place, list[block], &kernel);
        if (n == 0) {
            // Without a residual the prediction goes straight into the frame, skipping the work
            // buffer.
            if (p) put[kernel](p, dst, place.stride, place.stride);
            return;
        }
        if (p) put[kernel](p, work, place.stride, 8);
    }
    add_residual(coeffs, n, work, dst, place.stride);
}

// Copies a whole macroblock from the same position in the reference, as a zero vector without
// residual would. With no such reference the target keeps its samples.
void m4vdec_copy_mb(int column, int row, bool from_secondary) {
    int source = from_secondary ? m4v.secondary : m4v.primary;
    if (source < 0) return;
    const uint8_t *src = m4v.frames[source].base;
    uint8_t *dst = m4v.frames[m4v.target].base;
    const int s = m4v.stride;
    int64_t luma = luma_block_offset(column, row, 0);
    for (int y = 0; y < 16; ++y) std::memcpy(dst + luma + y * s, src + luma + y * s, 16);
    for (int block = 4; block < 6; ++block) {
        int64_t chroma = chroma_block_offset(column, row, block);
        for (int y = 0; y < 8; ++y) std::memcpy(dst + chroma + y * (s / 2), src + chroma + y * (s / 2), 8);
    }
}

/*
 * Resizes a 32-bit picture by picking a class from the widths and running that class's vertical
 * pass with its row copier and row blender. The vertical passes step through rows by the same kind
 * of integer error term that the row functions use for pixels. Because the class ignores the
 * heights, each pass bounds its own row indexes. Repeated rows are mostly copied from the finished
 * destination row above, so the order in which rows are written matters.
 */
#include "output/rgb_scale.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// The offset is formed in ptrdiff_t so that a large picture cannot overflow an int. The pitch
// counts bytes, although the result points to pixels.
inline uint32_t *row_at(uint8_t *base, int pitch, int row) {
    return reinterpret_cast<uint32_t *>(base + static_cast<ptrdiff_t>(pitch) * row);
}
inline const uint32_t *row_at(const uint8_t *base, int pitch, int row) {
    return reinterpret_cast<const uint32_t *>(base + static_cast<ptrdiff_t>(pitch) * row);
}

// Pixel k of the doubled row: the source pixels at even positions, their averages between,
// the last pixel twice.
inline uint32_t doubled(const uint32_t *src, int sw, int k) {
    // For three source pixels a, b, c, positions 0 to 5 give a, avg(a,b), b, avg(b,c), c, c.
    int i = k >> 1;
    if (i >= sw - 1) return src[sw - 1];
    return (k & 1) ? rgb_avg(src[i], src[i + 1]) : src[i];
}

// The repetition rule: each of the n entries once, repeated while the error stays
// non-negative, until dw pixels are out; a used-up source repeats its last entry.
template <typename Entry, typename Emit>
inline void repeat_entries(int dw, int n, Entry entry, Emit emit) {
    // Five pixels from three entries start with err 2 and come out as entries 0, 1, 1, 2, 2. The
    // repeat flag tells emit that the value equals the one just written.
    int err = dw >> 1, written = 0;
    for (int p = 0; p < n && written < dw; p++) {
        uint32_t value = entry(p);
        emit(written++, value, false);
        err -= n;
        while (err >= 0 && written < dw) {
            emit(written++, value, true);
            err -= n;
        }
        err += dw;
    }
    // A large ratio can leave the loop short: nine pixels from two entries stop at seven, and the
    // last two are filled here. The test for written > 0 avoids reading entry -1 when there are no
    // entries.
    while (written < dw && written > 0) {
        emit(written, entry(n - 1), true);
        written++;
    }
}

// The decimation rule: pixel p, then skip while the error stays non-negative.
template <typename Emit>
inline void decimate(int dw, int sw, Emit emit) {
    // Two pixels out of five start with err 2 and pick positions 0 and 2.
    int err = sw >> 1, p = 0;
    for (int k = 0; k < dw; k++) {
        // The clamp matters when rows are decimated and the destination is taller than the source:
        // p advances by at least one each step and would run past the last row.
        emit(k, std::min(p, sw - 1));
        err -= dw;
        p++;
        while (err >= 0) {
            err -= dw;
            p++;
        }
        err += sw;
    }
}

void scale_row_shrink(uint32_t *dst, int dw, const uint32_t *src, int sw) {
    decimate(dw, sw, [&](int k, int p) { dst[k] = src[p]; });
}

void scale_row_copy(uint32_t *dst, int dw, const uint32_t *src, int sw) {
    int n = std::min(dw, sw);
    std::memcpy(dst, src, static_cast<size_t>(n) * 4);
    for (int k = n; k < dw; k++) dst[k] = src[sw - 1];
}

void scale_row_grow(uint32_t *dst, int dw, const uint32_t *src, int sw) {
    repeat_entries(
        dw, sw, [&](int p) { return src[p]; }, [&](int k, uint32_t v, bool) { dst[k] = v; });
}

void scale_row_double(uint32_t *dst, int dw, const uint32_t *src, int sw) {
    // At most twice the source width is written; a wider destination keeps its remaining pixels.
    int n = std::min(dw, 2 * sw);
    for (int k = 0; k < n; k++) dst[k] = doubled(src, sw, k);
}

// The doubled row serves as a source of 2 * sw entries, computed on demand, so the plain
// repetition rule applies without a temporary row.
void scale_row_grow_more(uint32_t *dst, int dw, const uint32_t *src, int sw) {
    repeat_entries(
        dw, 2 * sw, [&](int k) { return doubled(src, sw, k); }, [&](int k, uint32_t v, bool) { dst[k] = v; });
}

// The blending row functions also accept between == dst: each between pixel is formed from
// values already in hand before it overwrites the scaled pixel.

void scale_row_shrink_blend(const uint32_t *prev, uint32_t *between, uint32_t *dst, int dw,
                            const uint32_t *src, int sw) {
    // Here and in the other blending functions prev must be a different row from dst, because
    // dst[k] is stored before prev[k] is read.
    decimate(dw, sw, [&](int k, int p) {
        uint32_t v = src[p];
        dst[k] = v;
        between[k] = rgb_avg(prev[k], v);
    });
}

void scale_row_copy_blend(const uint32_t *prev, uint32_t *between, uint32_t *dst, int dw, const uint32_t *src,
                          int sw) {
    for (int k = 0; k < dw; k++) {
        uint32_t v = src[std::min(k, sw - 1)];
        dst[k] = v;
        between[k] = rgb_avg(prev[k], v);
    }
}

void scale_row_grow_blend(const uint32_t *prev, uint32_t *between, uint32_t *dst, int dw, const uint32_t *src,
                          int sw) {
    repeat_entries(
        dw, sw, [&](int p) { return src[p]; },
        [&](int k, uint32_t v, bool repeat) {
            dst[k] = v;
            // A repeat takes the average just stored, which holds even when between and dst are
            // one row. The first pixel is never a repeat, so k - 1 stays in range.
            between[k] = repeat ? between[k - 1] : rgb_avg(prev[k], v);
        });
}

void scale_row_double_blend(const uint32_t *prev, uint32_t *between, uint32_t *dst, int dw,
                            const uint32_t *src, int sw) {
    int n = std::min(dw, 2 * sw);
    // Even positions are finished first because an odd between pixel averages both its neighbours,
    // and the right one is not ready until the following step. With n = 4, position 1 averages 0
    // and 2, while position 3 has no right neighbour and repeats 2.
    for (int k = 0; k < n; k += 2) {
        uint32_t even = doubled(src, sw, k);
        if (k + 1 < n) dst[k + 1] = doubled(src, sw, k + 1);
        dst[k] = even;
        between[k] = rgb_avg(prev[k], even);
    }
    // Odd positions of the between row double it again.
    for (int k = 1; k < n; k += 2)
        between[k] = k + 1 < n ? rgb_avg(between[k - 1], between[k + 1]) : between[k - 1];
}

void scale_row_grow_more_blend(const uint32_t *prev, uint32_t *between, uint32_t *dst, int dw,
                               const uint32_t *src, int sw) {
    repeat_entries(
        dw, 2 * sw, [&](int k) { return doubled(src, sw, k); },
        [&](int k, uint32_t v, bool repeat) {
            dst[k] = v;
            between[k] = repeat ? between[k - 1] : rgb_avg(prev[k], v);
        });
}

// Copies just the dw pixels of the window, leaving the rest of the pitch untouched. The two rows
// must differ, as memcpy does not allow overlap.
void copy_row(uint8_t *dst, int pitch, int to, int from, int dw) {
    std::memcpy(row_at(dst, pitch, to), row_at(dst, pitch, from), static_cast<size_t>(dw) * 4);
}

void scale_rows_shrink(uint8_t *dst, int dw, int dh, int dst_pitch, const uint8_t *src, int sw, int sh,
                       int src_pitch, ScaleRowFn row, ScaleRowBlendFn) {
    decimate(dh, sh,
             [&](int k, int p) { row(row_at(dst, dst_pitch, k), dw, row_at(src, src_pitch, p), sw); });
}

void scale_rows_copy(uint8_t *dst, int dw, int dh, int dst_pitch, const uint8_t *src, int sw, int sh,
                     int src_pitch, ScaleRowFn row, ScaleRowBlendFn) {
    // A taller destination repeats the last source row; a shorter one cuts the picture off at dh.
    for (int k = 0; k < dh; k++)
        row(row_at(dst, dst_pitch, k), dw, row_at(src, src_pitch, std::min(k, sh - 1)), sw);
}

void scale_rows_grow(uint8_t *dst, int dw, int dh, int dst_pitch, const uint8_t *src, int sw, int sh,
                     int src_pitch, ScaleRowFn row, ScaleRowBlendFn) {
    // This is the repetition rule of repeat_entries written out for rows, so that a repeat copies
    // the finished row instead of scaling the source again.
    int err = dh >> 1, written = 0;
    for (int p = 0; p < sh && written < dh; p++) {
        row(row_at(dst, dst_pitch, written++), dw, row_at(src, src_pitch, p), sw);
        err -= sh;
        while (err >= 0 && written < dh) {
            copy_row(dst, dst_pitch, written, written - 1, dw);
            written++;
            err -= sh;
        }
        err += dh;
    }
    for (; written < dh; written++) copy_row(dst, dst_pitch, written, written - 1, dw);
}

void scale_rows_double(uint8_t *dst, int dw, int dh, int dst_pitch, const uint8_t *src, int sw, int sh,
                       int src_pitch, ScaleRowFn row, ScaleRowBlendFn blend) {
    if (dh <= 0) return;
    // Source row y lands in row 2y and its blend with the row before in 2y - 1. Three source rows
    // thus fill 0, 2 and 4 by scaling and 1 and 3 by blending.
    row(row_at(dst, dst_pitch, 0), dw, row_at(src, src_pitch, 0), sw);
    for (int y = 1; y < sh; y++) {
        int between = 2 * y - 1, next = 2 * y;
        if (between >= dh) return;
        uint32_t *between_row = row_at(dst, dst_pitch, between);
        // Past the last destination row the scaled row lands in the between row and is blended away.
        blend(row_at(dst, dst_pitch, between - 1), between_row,
              next < dh ? row_at(dst, dst_pitch, next) : between_row, dw, row_at(src, src_pitch, y), sw);
    }
    // The last odd row has no following source row to blend with, so it repeats the one above.
    // Rows from 2 * sh on are not written.
    if (2 * sh - 1 < dh) copy_row(dst, dst_pitch, 2 * sh - 1, 2 * sh - 2, dw);
}

void scale_rows_grow_more(uint8_t *dst, int dw, int dh, int dst_pitch, const uint8_t *src, int sw, int sh,
                          int src_pitch, ScaleRowFn row, ScaleRowBlendFn blend) {
    if (dh <= 0) return;
    const int entries = 2 * sh;  // V: scaled source rows, with their blends between
    // The bottom tail rows are set aside as plain repeats. For dh = 20 and sh = 3 there are 6
    // entries and a tail of (40 - 10) / 6 = 5, so the error loop fills 15 rows: 2 of source row 0,
    // 4 blended, 3 of row 1, 3 blended and 3 of row 2, which the tail then extends.
    const int tail = (2 * dh - (dh >> 1)) / entries;
    // With at least one source row this holds only for one row from one row, where (2 - 0) / 2 is
    // 1. Otherwise head is at least 1, so the copies below have a row above them.
    if (tail >= dh) {
        row(row_at(dst, dst_pitch, 0), dw, row_at(src, src_pitch, 0), sw);
        for (int k = 1; k < dh; k++) copy_row(dst, dst_pitch, k, 0, dw);
        return;
    }
    const int head = dh - tail;
    int err = dh >> 1, written = 0;
    for (int e = 0; e < entries && written < head; e++) {
        if (e % 2 == 0) {
            row(row_at(dst, dst_pitch, written), dw, row_at(src, src_pitch, e / 2), sw);
        } else if (written == head - 1 || e == entries - 1) {
            // The last entry has no next source row to blend with. On the last head row the copy
            // also makes the tail repeat a scaled row rather than a half-way average.
            copy_row(dst, dst_pitch, written, written - 1, dw);
        } else {
            // The average of the row before (this entry's even neighbour, or its repeat) with
            // the next source row scaled, formed in place.
            uint32_t *between = row_at(dst, dst_pitch, written);
            blend(row_at(dst, dst_pitch, written - 1), between, between, dw,
                  row_at(src, src_pitch, e / 2 + 1), sw);
        }
        written++;
        err -= entries;
        while (err >= 0 && written < head) {
            copy_row(dst, dst_pitch, written, written - 1, dw);
            written++;
            err -= entries;
        }
        err += dh;
    }
    for (; written < dh; written++) copy_row(dst, dst_pitch, written, written - 1, dw);
}

}  // namespace

// The three tables are indexed by the result of scale_class, so their order must follow its
// numbering.
const ScaleRowFn scale_row_copiers[5] = {scale_row_shrink, scale_row_copy, scale_row_grow, scale_row_double,
                                         scale_row_grow_more};
const ScaleRowBlendFn scale_row_blenders[5] = {scale_row_shrink_blend, scale_row_copy_blend,
                                               scale_row_grow_blend, scale_row_double_blend,
                                               scale_row_grow_more_blend};
const ScaleRowsFn scale_row_drivers[5] = {scale_rows_shrink, scale_rows_copy, scale_rows_grow,
                                          scale_rows_double, scale_rows_grow_more};

int scale_class(int dw, int sw) {
    if (dw == sw) return 1;
    if (dw < sw) return 0;
    if (dw < 2 * sw) return 2;
    if (dw > 2 * sw) return 4;
    return 3;
}

int scale_rgb32_image(uint8_t *dst, int dw, int dh, int dst_pitch, const uint8_t *src, int sw, int sh,
                      int src_pitch) {
    // An empty size counts as success and writes nothing. The check also keeps the clamps to sw -
    // 1 and sh - 1 from going negative.
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return 0;
    // Only the widths decide: 320 x 240 into 640 x 300 doubles the rows as well, and the output
    // ends with source row 150.
    int c = scale_class(dw, sw);
    if (!scale_row_copiers[c] || !scale_row_blenders[c] || !scale_row_drivers[c]) return 1;
    scale_row_drivers[c](dst, dw, dh, dst_pitch, src, sw, sh, src_pitch, scale_row_copiers[c],
                         scale_row_blenders[c]);
    return 0;
}

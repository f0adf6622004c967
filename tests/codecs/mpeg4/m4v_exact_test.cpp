// Exact checks of the MPEG-4 Part 2 decoder's arithmetic: the inverse transforms against a plain
// restatement of their 16-bit fixed-point steps, and whole pictures of streams whose decoding
// involves no inverse transform mismatch, sample for sample against ffmpeg's decoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/mpeg4/m4v_internal.h"
#include "codecs/mpeg4/mp4_decode.h"
#include "tests/support/bit_writer.h"
#include "tests/support/files.h"
#include "tests/support/m4v_streams.h"
#include "tests/support/media.h"

namespace {

// --- Inverse transform -------------------------------------------------------------------------

// Register lanes of 16 bits: plain sums wrap, halving sums and differences do not.
int16_t lane(int64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v & 0xffff));
}
int16_t add(int a, int b) {
    return lane(int64_t{a} + b);
}
int16_t sub(int a, int b) {
    return lane(int64_t{a} - b);
}
int16_t half_add(int a, int b) {
    return lane((int64_t{a} + b) >> 1);
}
int16_t half_sub(int a, int b) {
    return lane((int64_t{a} - b) >> 1);
}

double scale_of(int k) {
    return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16);
}

int prescale(int row, int column) {
    double f = column == 6 ? 2 : column == 7 ? 4 : 1;
    return static_cast<int>(std::lround(16384 * scale_of(row) * scale_of(column) * f));
}

// One pass over eight values; the row pass takes its odd sums without the added one and halves
// its outputs.
void pass(int16_t v[8], bool row_pass) {
    const int p0 = v[0], p1 = v[1], p2 = v[2], p3 = v[3], p4 = v[4], p5 = v[5], p6 = v[6], p7 = v[7];
    int16_t s17 = row_pass ? half_add(p1, p7) : lane((int64_t{p1} + p7 + 1) >> 1);
    int16_t d17 = sub(p1, p7);
    int16_t s53 = row_pass ? half_add(p5, p3) : lane((int64_t{p5} + p3 + 1) >> 1);
    int16_t d53 = sub(p5, p3);
    int16_t t = sub(s17, s53);
    int16_t a = lane((int64_t{d17} * 12540 + int64_t{d53} * 30274) >> 16);
    int16_t b = lane((int64_t{d17} * 30274 - int64_t{d53} * 12540) >> 16);
    int16_t c = half_add(s17, s53);
    int16_t d = lane((int64_t{t} * 23170) >> 15);
    int16_t e = sub(b, c);
    int16_t g = sub(d, e);
    int16_t k = sub(a, g);
    int16_t r = lane((int64_t{sub(p2, p6)} * 23170) >> 15);
    int16_t s26 = half_add(p2, p6);
    int16_t h = sub(r, s26);
    int16_t e0 = half_add(p0, p4), e1 = half_sub(p0, p4);
    int16_t f0 = half_sub(e1, h), f1 = half_add(e1, h);
    int16_t g0 = half_sub(e0, s26), g1 = half_add(e0, s26);
    if (!row_pass) {
        const int16_t out[8] = {add(g1, c), add(f1, e), add(f0, g), add(g0, k),
                                sub(g0, k), sub(f0, g), sub(f1, e), sub(g1, c)};
        std::memcpy(v, out, sizeof out);
    } else {
        const int16_t out[8] = {half_add(g1, c), half_add(f1, e), half_add(f0, g), half_add(g0, k),
                                half_sub(g0, k), half_sub(f0, g), half_sub(f1, e), half_sub(g1, c)};
        std::memcpy(v, out, sizeof out);
    }
}

void fixed_point_idct(const int16_t in[64], bool four_columns, int16_t out[64]) {
    int16_t p[64];
    for (int i = 0; i < 64; ++i) p[i] = lane((int64_t{in[i]} * prescale(i / 8, i % 8) + 2048) >> 12);
    int16_t columns[64] = {};
    for (int c = 0; c < (four_columns ? 4 : 8); ++c) {
        int16_t v[8];
        for (int r = 0; r < 8; ++r) v[r] = p[r * 8 + c];
        pass(v, false);
        for (int r = 0; r < 8; ++r) columns[r * 8 + c] = v[r];
    }
    for (int r = 0; r < 8; ++r) {
        int16_t q[8];
        std::memcpy(q, columns + r * 8, sizeof q);
        if (four_columns) q[4] = q[5] = q[6] = q[7] = 0;
        q[7] = half_add(half_add(q[7], 1), 1);
        q[6] = half_add(q[6], 1);
        q[0] = add(q[0], 4);
        pass(q, true);
        std::memcpy(out + r * 8, q, sizeof q);
    }
}

void expect_same_transform(const int16_t block[64], const std::string &what) {
    for (bool four : {false, true}) {
        int16_t expected[64], ours[64];
        fixed_point_idct(block, four, expected);
        m4vdec_idct(block, four, ours);
        for (int i = 0; i < 64; ++i)
            if (ours[i] != expected[i]) {
                ADD_FAILURE() << what << (four ? " (four columns)" : " (full)") << ": sample " << i << " is "
                              << ours[i] << ", expected " << expected[i];
                return;
            }
    }
}

TEST(M4vExact, PrescaleTableIsTheRoundedProductOfTheBasisScales) {
    for (int i = 0; i < 64; ++i) EXPECT_EQ(m4vdec_idct_prescale[i], prescale(i / 8, i % 8)) << i;
}

TEST(M4vExact, InverseTransformsFollowTheirFixedPointStepsOnRandomAndExtremeBlocks) {
    std::mt19937 random(57);
    struct Range {
        int limit, density_percent;
    };
    // Coefficients as dequantisation leaves them, sparse and dense, and the whole 16-bit range
    // that corrupt data can bring.
    for (Range range :
         {Range{2048, 10}, Range{2048, 100}, Range{300, 40}, Range{32768, 100}, Range{32768, 5}}) {
        std::uniform_int_distribution<int> value(-range.limit, range.limit - 1);
        std::uniform_int_distribution<int> percent(0, 99);
        for (int trial = 0; trial < 4000; ++trial) {
            int16_t block[64] = {};
            for (int16_t &c : block)
                if (percent(random) < range.density_percent) c = static_cast<int16_t>(value(random));
            expect_same_transform(block, "random block, range " + std::to_string(range.limit));
            if (HasFailure()) return;
        }
    }
    // Every coefficient alone at its extremes, and whole blocks of extremes and alternating signs.
    for (int position = 0; position < 64; ++position)
        for (int v : {2047, -2048, 32767, -32768, 1, -1}) {
            int16_t block[64] = {};
            block[position] = static_cast<int16_t>(v);
            expect_same_transform(block,
                                  "coefficient " + std::to_string(position) + " = " + std::to_string(v));
        }
    for (int v : {2047, -2048, 32767, -32768}) {
        int16_t flat[64], checker[64];
        for (int i = 0; i < 64; ++i) {
            flat[i] = static_cast<int16_t>(v);
            checker[i] = static_cast<int16_t>(((i / 8 + i % 8) % 2) ? v : -1 - v);
        }
        expect_same_transform(flat, "every coefficient " + std::to_string(v));
        expect_same_transform(checker, "alternating " + std::to_string(v));
    }
}

// --- Whole pictures ------------------------------------------------------------------------------

void put_code(BitWriter &w, const char *code) {
    for (const char *c = code; *c; ++c) w.put(*c == '1', 1);
}

// Motion vector difference codes of magnitudes 0 to 4; a sign bit (1 negative) follows the
// others.
void put_mvd(BitWriter &w, int d) {
    static const char *const codes[] = {"1", "01", "001", "0001", "000011"};
    put_code(w, codes[std::abs(d)]);
    if (d) w.put(d < 0, 1);
}

// A P-VOP whose macroblocks carry no residual: each is skipped or predicted by one vector or by
// four, from random differences. With forward fcode 1 every vector stays within 16 samples, so
// predictions read at most the reference's borders, which every decoder fills alike.
std::vector<uint8_t> vectors_only_pvop(std::mt19937 &random, int mb_count, int time_bits, int time,
                                       int rounding) {
    BitWriter w;
    w.put(0x000001b6, 32);
    w.put(1, 2);  // P
    w.put(0, 1);  // no whole seconds
    w.put(1, 1);
    w.put(static_cast<uint32_t>(time), time_bits);
    w.put(1, 1);
    w.put(1, 1);  // coded
    w.put(static_cast<uint32_t>(rounding), 1);
    w.put(0, 3);  // intra DC threshold
    w.put(2, 5);  // quantiser
    w.put(1, 3);  // forward fcode
    std::uniform_int_distribution<int> kind(0, 99), difference(-4, 4);
    for (int mb = 0; mb < mb_count; ++mb) {
        int k = kind(random);
        if (k < 15) {
            w.put(1, 1);  // not coded
            continue;
        }
        w.put(0, 1);
        bool four = k < 45;
        put_code(w, four ? "010" : "1");  // inter with four vectors or one, no chroma block coded
        put_code(w, "11");                // no luma block coded (inter patterns are inverted)
        for (int v = 0; v < (four ? 4 : 1); ++v) {
            put_mvd(w, difference(random));
            put_mvd(w, difference(random));
        }
    }
    w.put(0, 1);  // stuffing up to the byte boundary
    while (w.bits % 8) w.put(1, 1);
    return w.bytes;
}

size_t differing_samples(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// Flat intra pictures from ffmpeg's encoder, then P-VOPs of vectors alone with both rounding
// types: every sample comes from DC-only blocks and the half-sample kernels, so every picture
// equals ffmpeg's decoding exactly, through the decoder's own entry and through the adapter.
TEST(M4vExact, FlatIntraPicturesAndVectorOnlyPVopsEqualFfmpegsSampleForSample) {
    constexpr int width = 176, height = 144;
    std::vector<std::vector<uint8_t>> stream =
        m4v_split_vops(read_file_bytes(test_media_path("m4v_flat_intra.m4v")));
    ASSERT_GE(stream.size(), 2u);
    const size_t intra_count = stream.size();
    std::mt19937 random(2057);
    const int rounding[] = {0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0};
    for (int i = 0; i < 12; ++i)
        stream.push_back(vectors_only_pvop(random, (width / 16) * (height / 16), 5 /* 25 ticks a second */,
                                           static_cast<int>(intra_count) + i, rounding[i]));

    M4vOutput reference = lavc_decode_packets(stream, width, height);
    ASSERT_EQ(reference.pictures.size(), stream.size());
    M4vOutput own = m4v_decode_packets(stream, width, height, 0);
    ASSERT_EQ(own.pictures.size(), stream.size());
    for (size_t i = 0; i < stream.size(); ++i) {
        EXPECT_EQ(differing_samples(own.pictures[i], reference.pictures[i]), 0u)
            << (i < intra_count ? "intra" : "vectors-only") << " picture " << i;
        // The vectors move the picture: each P-VOP tests the kernels on new samples.
        if (i > intra_count) {
            EXPECT_NE(reference.pictures[i], reference.pictures[i - 1]) << i;
        }
    }
    M4vOutput adapter = m4v_decode_via_adapter(stream, width, height);
    EXPECT_EQ(adapter.pictures, own.pictures);
}

}  // namespace

// The kernels the system plugs into the MPEG-4 ASP library, against the library's own portable
// functions on random input and against the edge cases of their formulas, and the library
// decoding with them exactly as without them.

#include "codecs/armv6/xvid_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decode/codec_registration.h"
#include "decode/codec_tables.h"
#include "decode/device_model.h"
#include "decode/video_decoder.h"
#include "decode/xvid_kernel_install.h"
#include "tests/support/fake_video_output.h"
#include "tests/support/lavf_packets.h"
#include "tests/support/media.h"
#include "tests/support/video_track.h"

// The library's portable functions, from its archive.
extern "C" {
// Compares the ARMv6 interpolation and dequantisation kernels with the library's portable C
// functions, which are declared here and called directly. The first tests give both sides the same
// random buffers and expect equal output, and hand-worked cases fix the rounding and saturation.
// The last test decodes whole files twice, with xvid_own_kernels off and then on, and expects the
// same pictures. The tests share global state: the intra matrix lookup, the device model, the
// codec tables and the library's function pointers, so each sets what it depends on before it runs
// a kernel or a decode.
void interpolate8x8_halfpel_h_c(uint8_t *, const uint8_t *, uint32_t, uint32_t);
void interpolate8x8_halfpel_v_c(uint8_t *, const uint8_t *, uint32_t, uint32_t);
void interpolate8x8_halfpel_hv_c(uint8_t *, const uint8_t *, uint32_t, uint32_t);
void interpolate8x8_halfpel_h_add_c(uint8_t *, const uint8_t *, uint32_t, uint32_t);
void interpolate8x8_halfpel_v_add_c(uint8_t *, const uint8_t *, uint32_t, uint32_t);
void interpolate8x8_halfpel_hv_add_c(uint8_t *, const uint8_t *, uint32_t, uint32_t);
uint32_t dequant_h263_intra_c(int16_t *, const int16_t *, uint32_t, uint32_t, const uint16_t *);
uint32_t dequant_h263_inter_c(int16_t *, const int16_t *, uint32_t, const uint16_t *);
uint32_t dequant_mpeg_intra_c(int16_t *, const int16_t *, uint32_t, uint32_t, const uint16_t *);
const uint16_t *get_intra_matrix(const uint16_t *matrices);
// These two are function pointers rather than functions. The decoding test reads them to see
// whether the kernels were really put in.
extern void (*interpolate8x8_halfpel_hv_add)(uint8_t *, const uint8_t *, uint32_t, uint32_t);
extern uint32_t (*dequant_mpeg_intra)(int16_t *, const int16_t *, uint32_t, uint32_t, const uint16_t *);
}

namespace {
using Interpolator = void (*)(uint8_t *, const uint8_t *, uint32_t, uint32_t);

TEST(XvidKernels, InterpolatorsEqualTheLibrarysAtEveryOffsetAndRounding) {
    struct Case {
        const char *name;
        Interpolator ours, library;
        bool averaging;
    };
    const Case cases[] = {
        {"h", armv6_interp8x8_halfpel_h, interpolate8x8_halfpel_h_c, false},
        {"v", armv6_interp8x8_halfpel_v, interpolate8x8_halfpel_v_c, false},
        {"hv", armv6_interp8x8_halfpel_hv, interpolate8x8_halfpel_hv_c, false},
        {"h avg", armv6_interp8x8_halfpel_h_avg, interpolate8x8_halfpel_h_add_c, true},
        {"v avg", armv6_interp8x8_halfpel_v_avg, interpolate8x8_halfpel_v_add_c, true},
        {"hv avg", armv6_interp8x8_halfpel_hv_avg, interpolate8x8_halfpel_hv_add_c, true},
    };
    std::mt19937 random(11);
    const uint32_t stride = 24;
    for (const Case &c : cases) {
        for (int trial = 0; trial < 200; ++trial) {
            // The furthest sample needed is in row 8 at offset 3 + 8, index 203, which lies inside
            // these 248 bytes.
            std::vector<uint8_t> source(stride * 10 + 8);
            for (uint8_t &s : source) s = static_cast<uint8_t>(random());
            std::vector<uint8_t> start(stride * 8);
            for (uint8_t &s : start) s = static_cast<uint8_t>(random());
            // Offsets 0 to 3 cover each alignment of the source within a 32-bit word.
            const uint32_t offset = static_cast<uint32_t>(trial % 4);
            // The library only asks the averaging kernels for rounding 0.
            const uint32_t rounding = c.averaging ? 0 : static_cast<uint32_t>(trial / 4 % 2);
            // Both sides start from the same noise. The averaging kernels need equal old samples,
            // and comparing whole buffers also covers the 16 bytes of each row beyond the block.
            std::vector<uint8_t> ours = start, library = start;
            c.ours(ours.data(), source.data() + offset, stride, rounding);
            c.library(library.data(), source.data() + offset, stride, rounding);
            ASSERT_EQ(ours, library) << c.name << " trial " << trial;
        }
    }
}

TEST(XvidKernels, InterpolationEdgeCases) {
    const uint32_t stride = 16;
    uint8_t source[16 * 9 + 4];
    uint8_t out[16 * 8];
    // Repeats a 2x2 pattern over 9x9 samples: a, with b to its right, c below it and d diagonally.
    // The first output sample then depends on exactly these values.
    auto fill = [&](int a, int b, int c, int d) {
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x)
                source[y * stride + x] = static_cast<uint8_t>(y % 2 ? (x % 2 ? d : c) : (x % 2 ? b : a));
    };
    fill(10, 11, 0, 0);
    // Rounding 0 gives (10 + 11 + 1) >> 1 = 11; rounding 1 drops the added one and gives 21 >> 1 =
    // 10.
    armv6_interp8x8_halfpel_h(out, source, stride, 0);
    EXPECT_EQ(out[0], 11);
    armv6_interp8x8_halfpel_h(out, source, stride, 1);
    EXPECT_EQ(out[0], 10);
    fill(10, 10, 11, 11);
    // The four samples add up to 42: (42 + 2) >> 2 = 11 with rounding 0, and (42 + 1) >> 2 = 10
    // with rounding 1.
    armv6_interp8x8_halfpel_hv(out, source, stride, 0);
    EXPECT_EQ(out[0], 11);
    armv6_interp8x8_halfpel_hv(out, source, stride, 1);
    EXPECT_EQ(out[0], 10);
    // Interpolated 11 averaged into 12 gives 12.
    fill(11, 11, 11, 11);
    std::memset(out, 12, sizeof out);
    armv6_interp8x8_halfpel_v_avg(out, source, stride, 0);
    EXPECT_EQ(out[0], 12);
}

TEST(XvidKernels, DequantisersEqualTheLibrarysForEveryQuantiser) {
    std::mt19937 random(5);
    std::vector<uint16_t> matrices(64 * 8);
    for (uint16_t &m : matrices) m = static_cast<uint16_t>(1 + random() % 255);
    // Gives the kernel the library's own lookup, so that both sides pick the same weights out of
    // the matrices buffer.
    armv6_set_intra_matrix_lookup(get_intra_matrix);
    for (uint32_t q = 1; q <= 31; ++q) {
        for (int trial = 0; trial < 20; ++trial) {
            int16_t coeff[64];
            // Mostly small levels, some large enough to saturate.
            for (int16_t &c : coeff) {
                // About a quarter of the levels span -2047..2047, the others -4..4, which makes
                // zeros and both signs frequent.
                int level = random() % 4 == 0 ? static_cast<int>(random() % 4095) - 2047
                                              : static_cast<int>(random() % 9) - 4;
                c = static_cast<int16_t>(level);
            }
            const uint32_t dc_scaler = 8 + random() % 39;
            int16_t ours[64], library[64];
            armv6_dequant_h263_intra(ours, coeff, q, dc_scaler, matrices.data());
            dequant_h263_intra_c(library, coeff, q, dc_scaler, matrices.data());
            ASSERT_EQ(0, std::memcmp(ours, library, sizeof ours)) << "h263 intra q " << q;
            // The library's inter function works in 16 bits and wraps where 2q|c| + q passes
            // 32767; the kernel (never installed) saturates at full precision, so compare below.
            int16_t inter[64];
            // The largest level for which 2q|c| + q still fits in 16 bits. For q = 31 it is 528,
            // and 62 x 528 + 31 = 32767; up to q = 8 no level here is cut.
            const int limit = (32767 - static_cast<int>(q)) / (2 * static_cast<int>(q));
            for (int i = 0; i < 64; ++i)
                inter[i] = static_cast<int16_t>(std::clamp<int>(coeff[i], -limit, limit));
            armv6_dequant_h263_inter(ours, inter, q, matrices.data());
            dequant_h263_inter_c(library, inter, q, matrices.data());
            ASSERT_EQ(0, std::memcmp(ours, library, sizeof ours)) << "h263 inter q " << q;
            armv6_dequant_mpeg_intra(ours, coeff, q, dc_scaler, matrices.data());
            dequant_mpeg_intra_c(library, coeff, q, dc_scaler, matrices.data());
            ASSERT_EQ(0, std::memcmp(ours, library, sizeof ours)) << "mpeg intra q " << q;
        }
    }
}

TEST(XvidKernels, DequantisationEdgeCases) {
    struct Case {
        int quant, level, h263;
    };
    // The result is 2q|c| + q, less 1 when q is even, with the sign put back: q = 4 gives 8 + 3 =
    // 11 and q = 5 gives 10 + 5 = 15. For 600 at q = 31 the 37231 saturates, to 2047 or -2048.
    for (Case c :
         {Case{4, 1, 11}, Case{4, -1, -11}, Case{5, 1, 15}, Case{31, 600, 2047}, Case{31, -600, -2048}}) {
        int16_t coeff[64] = {}, data[64];
        coeff[1] = static_cast<int16_t>(c.level);
        armv6_dequant_h263_intra(data, coeff, static_cast<uint32_t>(c.quant), 8, nullptr);
        EXPECT_EQ(data[1], c.h263) << c.quant << " " << c.level;
    }
    // MPEG method with weight 17 at q = 1.
    std::vector<uint16_t> weights(64 * 8, 17);
    // Runs the kernel without a lookup function. All 512 weights are 17, so the result does not
    // depend on which 64 of them are read.
    armv6_set_intra_matrix_lookup(nullptr);
    int16_t coeff[64] = {}, data[64];
    coeff[1] = 1;
    coeff[2] = -1;
    armv6_dequant_mpeg_intra(data, coeff, 1, 8, weights.data());
    // 17 / 8 is cut to 2. The negative level must be cut towards zero too, as shifting -17 right
    // by 3 would give -3.
    EXPECT_EQ(data[1], 2);
    EXPECT_EQ(data[2], -2);
}

// Plays one file and returns each picture as its planes joined in order. The caller must set up
// the codec tables and reset the fake output first, since every frame recorded there is returned.
std::vector<std::vector<uint8_t>> decode_through_mpeg4d(const std::string &file) {
    LavfTrack track = lavf_read_track(test_media_path(file), 'v');
    EXPECT_TRUE(track.found) << file;
    VideoTrackRun run(0x44495658, track.width, track.height);
    EXPECT_EQ(run.init(), 1);
    // Without this check a different driver could decode the file, and the comparison would say
    // nothing about the kernels.
    EXPECT_STREQ(run.header.codec->driver, "mpeg4d");
    lavf_queue_packets(&run.ds, track);
    run.play();
    std::vector<std::vector<uint8_t>> pictures;
    for (const FakeVideoFrame &frame : fake_video_output_state().frames) {
        std::vector<uint8_t> picture;
        for (const std::vector<uint8_t> &plane : frame.planes)
            picture.insert(picture.end(), plane.begin(), plane.end());
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

// Device model 3 decodes MPEG-4 through the library: with the kernels in, pictures are the same.
TEST(XvidKernels, TheLibraryDecodesTheSameWithTheKernelsInstalled) {
    // Set before the tables are built, and put back with a second build at the end so that later
    // tests do not inherit it.
    device_model = 3;
    codec_tables_init();
    for (const char *file : {"m4v_xvid_b.avi", "m4v_mpeg4.avi", "m4v_xvid_mq.avi"}) {
        xvid_own_kernels = false;
        fake_video_output_reset();
        auto library = decode_through_mpeg4d(file);
        // From the second file on, this also shows that switching the flag off takes out the
        // kernels that the previous file's run had installed.
        EXPECT_NE(interpolate8x8_halfpel_hv_add, armv6_interp8x8_halfpel_hv_avg);
        xvid_own_kernels = true;
        fake_video_output_reset();
        auto own = decode_through_mpeg4d(file);
        EXPECT_EQ(interpolate8x8_halfpel_hv_add, armv6_interp8x8_halfpel_hv_avg);
        EXPECT_EQ(dequant_mpeg_intra, armv6_dequant_mpeg_intra);
        // Two empty lists would compare equal, so the run must have produced more than ten
        // pictures.
        EXPECT_GT(library.size(), 10u) << file;
        EXPECT_EQ(own, library) << file;
    }
    device_model = -1;
    codec_tables_init();
    codeclib_register_all_reset();
}
}  // namespace

// Pictures of the WMV decoder against ffmpeg's decoding of the same streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/reference_frames.h"
#include "tests/support/wmv_probe.h"

namespace {
// The lower of the luma and chroma PSNR of two I420 pictures; identical pictures count as 99 dB.
double picture_psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, size_t luma) {
    return std::min(
        {psnr(a.data(), b.data(), luma), psnr(a.data() + luma, b.data() + luma, a.size() - luma), 99.0});
}

struct Comparison {
    size_t frames = 0;
    size_t exact = 0;
    double worst_psnr = 99;
    double mean_psnr = 0;
};

Comparison compare_with_ffmpeg(const std::string &path) {
    Comparison result;
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> ours = wmv_decode_file(path, &width, &height);
    std::vector<std::vector<uint8_t>> reference = ffmpeg_i420_frames(path, width, height, "-flags +bitexact");
    EXPECT_EQ(ours.size(), reference.size());
    for (size_t i = 0; i < ours.size() && i < reference.size(); ++i) {
        ++result.frames;
        if (ours[i].size() != reference[i].size()) {
            ADD_FAILURE() << "no picture for frame " << i;
            result.worst_psnr = 0;
            continue;
        }
        if (ours[i] == reference[i]) ++result.exact;
        double p = picture_psnr(ours[i], reference[i], size_t(width) * height);
        result.worst_psnr = std::min(result.worst_psnr, p);
        result.mean_psnr += p;
    }
    if (result.frames) result.mean_psnr /= double(result.frames);
    return result;
}
}  // namespace

TEST(WmvDecode, Wmv2IntraPicturesAreBitExact) {
    for (const char *file :
         {"wmv2_q1_intra.avi", "wmv2_q2_intra.avi", "wmv2_q5_intra.avi", "wmv2_q13_intra.avi",
          "wmv2_q24_intra.avi", "wmv2_q31_intra.avi", "wmv2_q8_intra_318.avi", "wmv2_q3_intra_16x16.avi"}) {
        SCOPED_TRACE(file);
        Comparison c = compare_with_ffmpeg(test_media_path(file));
        EXPECT_GT(c.frames, 0u);
        EXPECT_EQ(c.exact, c.frames) << "worst PSNR " << c.worst_psnr;
    }
}

TEST(WmvDecode, Wmv1IntraPicturesMeetThePsnrBar) {
    // ffmpeg reconstructs WMV1 with another inverse DCT, so the pictures differ slightly.
    for (const char *file : {"wmv1_q4_intra.avi", "wmv1_q7_intra.avi"}) {
        SCOPED_TRACE(file);
        Comparison c = compare_with_ffmpeg(test_media_path(file));
        EXPECT_GT(c.frames, 0u);
        EXPECT_GE(c.worst_psnr, 45.0);
    }
}

TEST(WmvDecode, Wmv2StreamsWithPPicturesAreBitExact) {
    for (const char *file :
         {"wmv2_q3_g12.avi", "wmv2_q12_16x16.avi", "wmv2_q1_g12_318.avi", "wmv2_q31_g12.avi"}) {
        SCOPED_TRACE(file);
        Comparison c = compare_with_ffmpeg(test_media_path(file));
        EXPECT_GT(c.frames, 0u);
        EXPECT_EQ(c.exact, c.frames) << "worst PSNR " << c.worst_psnr;
    }
}

TEST(WmvDecode, Wmv1StreamsWithPPicturesMeetThePsnrBar) {
    // 40 kbit/s pictures are small and of low rate: their intra macroblocks code DC directions.
    for (const char *file : {"wmv1_q5_g12.avi", "wmv1_q17_g12.avi", "wmv1_40k.avi", "wmv1_400k.avi"}) {
        SCOPED_TRACE(file);
        Comparison c = compare_with_ffmpeg(test_media_path(file));
        EXPECT_GT(c.frames, 0u);
        EXPECT_GE(c.worst_psnr, 45.0);
        EXPECT_GE(c.mean_psnr, 50.0);
    }
}

TEST(WmvDecode, PacketsOverSixtyFourKilobytesDecodeWhole) {
    // 1280x720 intra pictures at the finest quantiser take about 90 KiB each.
    Comparison c = compare_with_ffmpeg(test_media_path("wmv2_q1_720p_intra.avi"));
    EXPECT_GT(c.frames, 0u);
    EXPECT_EQ(c.exact, c.frames) << "worst PSNR " << c.worst_psnr;
}

TEST(WmvDecode, Wmv2AsOrdinaryEncodesMakeItIsBitExact) {
    // ffmpeg's wmv2 at its default rate, 25 pictures a second, 330x250, in ASF with WMA: the
    // quantiser moves from picture to picture, the edge macroblocks are partly outside the picture,
    // and every other P picture rounds its half-sample averages down, chroma included.
    const std::string path = test_media_path("wmv2_odd_200k.wmv");
    int quantisers = 0, last = -1, p_pictures = 0;
    for (const WmvProbePicture &p : wmv_probe_file(path).pictures) {
        if (p.type == 'P') ++p_pictures;
        if (p.pquant != last) ++quantisers;
        last = p.pquant;
    }
    EXPECT_GE(quantisers, 3);
    EXPECT_GE(p_pictures, 40);
    Comparison c = compare_with_ffmpeg(path);
    EXPECT_EQ(c.frames, 50u);
    EXPECT_EQ(c.exact, c.frames) << "worst PSNR " << c.worst_psnr;
}

namespace {
// Our pictures of a WMV3 sample against ffmpeg's, by picture type. Both come in display order;
// streams with B pictures hold the newest anchor back until the next one or the end.
struct Wmv3Comparison {
    size_t shown = 0, reference = 0;
    size_t intra = 0, intra_exact = 0, inter = 0, inter_exact = 0;
    double inter_worst_psnr = 99, inter_mean_psnr = 0;
};

Wmv3Comparison compare_wmv3_sample(const std::string &path, size_t max_packets = SIZE_MAX) {
    Wmv3Comparison result;
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> ours = wmv_decode_file(path, &width, &height, max_packets);
    std::vector<std::vector<uint8_t>> reference = ffmpeg_i420_frames(path, width, height, "-flags +bitexact");
    std::string decode_order;
    for (const WmvProbePicture &p : wmv_probe_file(path).pictures) decode_order += p.type;
    if (decode_order.size() > ours.size()) decode_order.resize(ours.size());
    std::string display = wmv_display_order(decode_order);
    result.reference = reference.size();
    size_t luma = size_t(width) * size_t(height);
    for (const std::vector<uint8_t> &frame : ours) {
        if (frame.empty()) continue;
        size_t k = result.shown++;
        if (k >= reference.size() || k >= display.size()) break;
        bool intra = display[k] == 'I' || display[k] == 'b';
        bool exact = frame == reference[k];
        if (intra) {
            ++result.intra;
            result.intra_exact += exact;
            continue;
        }
        ++result.inter;
        result.inter_exact += exact;
        double p = picture_psnr(frame, reference[k], luma);
        result.inter_worst_psnr = std::min(result.inter_worst_psnr, p);
        result.inter_mean_psnr += p;
    }
    if (result.inter) result.inter_mean_psnr /= double(result.inter);
    return result;
}
}  // namespace

TEST(WmvDecode, Wmv3SamplesWithoutTheLoopFilterAreBitExact) {
    // SMM0005: B pictures after four-vector P pictures; SMM0015: half-sample bilinear P pictures
    // with fast chroma rounding and the multi-resolution bit set.
    for (const char *file : {"SMM0005.rcv", "SMM0015.rcv"}) {
        SCOPED_TRACE(file);
        REQUIRE_SHARED_MEDIA(path, std::string("wmv/") + file);
        Wmv3Comparison c = compare_wmv3_sample(path);
        EXPECT_EQ(c.shown, c.reference);
        EXPECT_GT(c.inter, 0u);
        EXPECT_EQ(c.intra_exact, c.intra);
        EXPECT_EQ(c.inter_exact, c.inter) << "worst PSNR " << c.inter_worst_psnr;
    }
}

TEST(WmvDecode, Wmv3LoopFilteredSamplesKeepIntraPicturesExactAndPredictedOnesNear) {
    // P pictures of loop-filtered streams are not deblocked here, so they drift from ffmpeg's
    // until the next I picture. Measured (worst / mean of min(luma, chroma) PSNR): the
    // intensity-compensated sample 46.4 / 54.7 dB over its fades, day7 48.1 / 60.7, xbox 46.1 /
    // 49.7 over its first 120 pictures; a wrong vector or block lands far below 35 dB.
    struct Case {
        const char *file;
        size_t packets;
        double worst, mean;
    } cases[] = {{"wmv_drm_decrypted.DERIVED.rcv", SIZE_MAX, 44.0, 52.0},
                 {"day7.wmv", 120, 44.0, 56.0},
                 {"xbox.wmv", 120, 44.0, 48.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        REQUIRE_SHARED_MEDIA(path, std::string("wmv/") + c.file);
        Wmv3Comparison r = compare_wmv3_sample(path, c.packets);
        EXPECT_GT(r.intra, 0u);
        EXPECT_GT(r.inter, 0u);
        EXPECT_EQ(r.intra_exact, r.intra);
        EXPECT_GE(r.inter_worst_psnr, c.worst);
        EXPECT_GE(r.inter_mean_psnr, c.mean);
        std::printf("%s: %zu P pictures, worst %.2f dB, mean %.2f dB\n", c.file, r.inter, r.inter_worst_psnr,
                    r.inter_mean_psnr);
    }
}

TEST(WmvDecode, X8IntraPicturesAreBitExact) {
    // WMV8 streams whose I pictures are coded in the X8 mode; their P pictures use the loop
    // filter, which this decoder leaves out for versions 4 and 5, so only X8 pictures must match.
    struct Case {
        const char *file;
        size_t x8_pictures;
    } cases[] = {{"smooth.wmv", 5}, {"wmv8_x8intra.wmv", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        REQUIRE_SHARED_MEDIA(path, std::string("wmv/") + c.file);
        int width = 0, height = 0;
        std::vector<std::vector<uint8_t>> ours = wmv_decode_file(path, &width, &height);
        std::vector<std::vector<uint8_t>> reference =
            ffmpeg_i420_frames(path, width, height, "-flags +bitexact");
        std::vector<WmvProbePicture> pictures = wmv_probe_file(path).pictures;
        ASSERT_EQ(ours.size(), reference.size());
        ASSERT_EQ(pictures.size(), ours.size());
        size_t x8 = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            if (!pictures[i].x8) continue;
            ++x8;
            EXPECT_EQ(ours[i], reference[i]) << "picture " << i;
        }
        EXPECT_EQ(x8, c.x8_pictures);
    }
}

namespace {
// A copy of a WMV2 file whose sequence header has the loop-filter bit cleared, so that neither
// decoder deblocks; empty when the file holds no WMV2 bitmap header with a sequence header.
std::string copy_without_loop_filter(const std::string &path, const std::string &copy) {
    std::string bytes = read_file(path);
    for (size_t at = bytes.find("WMV2"); at != std::string::npos; at = bytes.find("WMV2", at + 1)) {
        if (at < 16 || at + 28 > bytes.size() || uint8_t(bytes[at - 16]) != 44) continue;
        bytes[at + 26] = char(uint8_t(bytes[at + 26]) & ~0x40);
        write_file(copy, bytes);
        return copy;
    }
    return "";
}
}  // namespace

TEST(WmvDecode, Wmv8PPicturesWithoutTheLoopFilterDifferFromFfmpegOnlyByTheSubBlockTransforms) {
    // Mixed-sample four-tap prediction, 8x8, 8x4 and 4x8 residuals, hybrid prediction, skipped
    // rows and columns and several slices, in every P picture of seattle.wmv. Measured: 300 of
    // 435 pictures equal, the others off by 1 on scattered samples (worst 73 dB), and every
    // picture that departs from an equal reference departs in 8x4 and 4x8 blocks only: ffmpeg
    // reconstructs those with an inverse DCT of its own, this decoder with the Chen-Wang 4-point
    // transform (rounding 64 >> 7 across, 32768 >> 16 down), and no published standard for WMV8
    // settles which is right. A wrong prediction or 8x8 block would cost whole blocks.
    REQUIRE_SHARED_MEDIA(path, "wmv/seattle.wmv");
    const std::string copy =
        copy_without_loop_filter(path, ::testing::TempDir() + "seattle_no_loop_filter.wmv");
    ASSERT_FALSE(copy.empty());
    Comparison c = compare_with_ffmpeg(copy);
    std::remove(copy.c_str());
    EXPECT_EQ(c.frames, 435u);
    EXPECT_GE(c.exact, 290u);
    EXPECT_GE(c.worst_psnr, 65.0);
}

TEST(WmvDecode, Wmv3WithoutTheFastTransformDecodesWithTheDctSet) {
    // SMM0015 with profile 2 and the fast-transform bit cleared in its sequence header: every
    // block goes through the DCT set (Chen-Wang 8x8 and its 4-point companions). ffmpeg decodes
    // such a stream with an inverse DCT of its own, so the two drift apart by rounding between
    // I pictures (measured: worst 56.6 dB, mean 57.2 dB); a wrong scan or dequantisation would
    // land far below 30 dB.
    REQUIRE_SHARED_MEDIA(path, "wmv/SMM0015.rcv");
    std::string bytes = read_file(path);
    ASSERT_GT(bytes.size(), 12u);
    ASSERT_EQ(bytes[4], 4);  // a four-byte sequence header from byte 8 on
    bytes[8] = char((uint8_t(bytes[8]) & 0x0f) | 0x80);
    bytes[9] = char(uint8_t(bytes[9]) & ~1);
    const std::string copy = ::testing::TempDir() + "smm0015_dct.rcv";
    ASSERT_TRUE(write_file(copy, bytes));
    Comparison c = compare_with_ffmpeg(copy);
    std::remove(copy.c_str());
    EXPECT_EQ(c.frames, 25u);
    std::printf("SMM0015 with the DCT set: worst %.2f dB, mean %.2f dB\n", c.worst_psnr, c.mean_psnr);
    EXPECT_GE(c.worst_psnr, 52.0);
    EXPECT_GE(c.mean_psnr, 54.0);
}

TEST(WmvDecode, DamagedStreamsStayInsideTheirBuffers) {
    // Flipped bits reach every syntax element: motion vectors at the ends of their range, escape
    // codes, runs past the block. The sanitizers watch every read and write.
    for (const char *file : {"wmv2_q3_g12.avi", "wmv1_40k.avi", "wmv2_q12_16x16.avi"}) {
        SCOPED_TRACE(file);
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            std::vector<std::vector<uint8_t>> frames =
                wmv_decode_file_damaged(test_media_path(file), seed, 3);
            EXPECT_FALSE(frames.empty());
        }
    }
    REQUIRE_SHARED_MEDIA(path, "wmv/xbox.wmv");
    for (uint32_t seed = 1; seed <= 2; ++seed) EXPECT_FALSE(wmv_decode_file_damaged(path, seed, 2).empty());
    // Four-vector P pictures and B pictures; X8 intra pictures.
    for (const char *file : {"wmv/SMM0005.rcv", "wmv/smooth.wmv"}) {
        SCOPED_TRACE(file);
        REQUIRE_SHARED_MEDIA(sample, file);
        for (uint32_t seed = 1; seed <= 4; ++seed)
            EXPECT_FALSE(wmv_decode_file_damaged(sample, seed, 1).empty());
    }
}

TEST(WmvDecode, FastMacroblockPathGivesTheOrdinaryPathsPicturesOnEveryWmv3Sample) {
    // Each sample's sequence header ends with the RTM bit and enables the WMV9 transforms, so every
    // P and B picture takes the fast path by default: 4MV P and B pictures (SMM0005), half-sample
    // bilinear P pictures (SMM0015), overlap-smoothed intra blocks (xbox, intro), intensity
    // compensation (the DRM sample).
    for (const char *file : {"SMM0005.rcv", "SMM0015.rcv", "wmv_drm_decrypted.DERIVED.rcv", "day7.wmv",
                             "intro.wmv", "numbers.wmv", "xbox.wmv"}) {
        SCOPED_TRACE(file);
        REQUIRE_SHARED_MEDIA(path, std::string("wmv/") + file);
        const WmvProbe probe = wmv_probe_file(path);
        bool rtm = false, fast_transform = false;
        for (const std::string &line : probe.sequence) {
            rtm |= line == "rtm_flag 1";
            fast_transform |= line == "fast_transform 1";
        }
        EXPECT_TRUE(rtm && fast_transform);
        int width = 0, height = 0;
        std::vector<std::vector<uint8_t>> fast = wmv_decode_file(path, &width, &height);
        std::vector<std::vector<uint8_t>> ordinary =
            wmv_decode_file(path, &width, &height, SIZE_MAX, WmvInterPath::Ordinary);
        ASSERT_EQ(fast.size(), ordinary.size());
        size_t shown = 0, differing = 0, first_difference = SIZE_MAX;
        for (size_t i = 0; i < fast.size(); ++i) {
            shown += !fast[i].empty();
            if (fast[i] != ordinary[i]) {
                ++differing;
                first_difference = std::min(first_difference, i);
            }
        }
        EXPECT_GT(shown, 20u);
        EXPECT_EQ(differing, 0u) << "first at packet " << first_difference;
    }
}

// Pictures of the WMV decoder against ffmpeg's decoding of the same streams.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/compare.h"
#include "tests/support/media.h"
#include "tests/support/reference_frames.h"
#include "tests/support/wmv_probe.h"

namespace {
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
        size_t luma = size_t(width) * height;
        // Identical pictures count as 99 dB in the mean.
        double p =
            std::min({psnr(ours[i].data(), reference[i].data(), luma),
                      psnr(ours[i].data() + luma, reference[i].data() + luma, ours[i].size() - luma), 99.0});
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

TEST(WmvDecode, Wmv3IntraPicturesOfTheSamplesAreBitExact) {
    // I pictures with overlap smoothing and the loop filter; P pictures are not decoded yet, so
    // only the I pictures come out. (SMM0005 holds its only I picture back for its B pictures.)
    struct Case {
        const char *file;
        size_t intra_pictures;
    };
    const Case cases[] = {{"xbox.wmv", 158}, {"day7.wmv", 12},   {"numbers.wmv", 6},
                          {"intro.wmv", 12}, {"SMM0015.rcv", 1}, {"wmv_drm_decrypted.DERIVED.rcv", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        REQUIRE_SHARED_MEDIA(path, std::string("wmv/") + c.file);
        int width = 0, height = 0;
        std::vector<std::vector<uint8_t>> ours = wmv_decode_file(path, &width, &height);
        std::vector<std::vector<uint8_t>> reference =
            ffmpeg_i420_frames(path, width, height, "-flags +bitexact");
        ASSERT_EQ(ours.size(), reference.size());
        size_t shown = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            if (ours[i].empty()) continue;
            ++shown;
            ASSERT_EQ(ours[i], reference[i]) << "picture " << i;
        }
        EXPECT_EQ(shown, c.intra_pictures);
    }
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
}

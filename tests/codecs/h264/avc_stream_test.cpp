/*
 * Decodes whole streams and compares the published pictures with raw frames that FFmpeg produced
 * from them. Each test lists streams with their size and the number of planes to check; a helper
 * decodes them one NAL unit at a time through the global decoder and notes the first picture and
 * plane that differ.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "codecs/h264/avc_decoder.h"
#include "tests/support/damaged_input.h"
#include "tests/support/h264_reference.h"
#include "tests/support/media.h"

namespace {

struct Comparison {
    int pictures = 0, frames = 0;
    // Stays at -1 while everything matches.
    int first_mismatch = -1;  // picture index
    char plane = 0;
};

// Decodes an Annex B stream NAL by NAL and compares every new picture with FFmpeg's frames.
// planes: 3 for all, 1 for luma only (chroma is not deblocked).
Comparison compare_with_reference(const std::string &stream, const std::string &yuv, int width, int height,
                                  int planes = 3) {
    Comparison c;
    std::string ref = read_whole_file(yuv);
    // 4:2:0 frames take one and a half bytes per pixel: 176 x 144 gives 38016.
    size_t frame_size = static_cast<size_t>(width * height * 3 / 2);
    c.frames = static_cast<int>(ref.size() / frame_size);
    EXPECT_EQ(avcdec_init(), 1);
    for (const std::string &u : annexb_nal_units(read_whole_file(stream))) {
        avcdec_decode(reinterpret_cast<const uint8_t *>(u.data()), static_cast<int32_t>(u.size()));
        int type = u[0] & 31;
        // Only a slice can complete a picture, so the result is looked at after NAL types 1 and 5
        // alone.
        if ((type != 1 && type != 5) || avcdec_instance.context->result != 1) continue;
        const AvcOutputPicture &p = avcdec_picture_out;
        EXPECT_EQ(p.width, width);
        EXPECT_EQ(p.height, height);
        // Pictures beyond the reference file are counted but not compared, which keeps the pointer
        // into ref within bounds. After a mismatch, counting goes on so that the totals stay
        // meaningful.
        if (c.pictures < c.frames && c.first_mismatch < 0) {
            const char *f = ref.data() + frame_size * static_cast<size_t>(c.pictures);
            for (int plane = 0; plane < planes && c.first_mismatch < 0; plane++) {
                int w = plane ? width / 2 : width, h = plane ? height / 2 : height;
                const uint8_t *ours = plane == 0 ? p.Y : plane == 1 ? p.U : p.V;
                int stride = plane ? p.chroma_stride : p.y_stride;
                // The reference planes follow each other without padding: for 176x144, U starts at
                // 25344 and V at 31680.
                const char *theirs = f + (plane == 0   ? 0
                                          : plane == 1 ? width * height
                                                       : width * height * 5 / 4);
                for (int y = 0; y < h; y++) {
                    // Rows are compared one by one because the decoder's rows lie a stride apart
                    // while those of the reference are packed.
                    if (std::memcmp(ours + y * stride, theirs + y * w, static_cast<size_t>(w)) != 0) {
                        c.first_mismatch = c.pictures;
                        c.plane = "YUV"[plane];
                        break;
                    }
                }
            }
        }
        c.pictures++;
    }
    avcdec_close();
    return c;
}

struct StreamCase {
    const char *name;  // of a pair NAME.h264 and NAME.yuv in the test media
    int width, height;
};

void expect_all_pictures_match(std::initializer_list<StreamCase> cases, int planes) {
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string base = test_media_path(c.name);
        Comparison r = compare_with_reference(base + ".h264", base + ".yuv", c.width, c.height, planes);
        // Without this, an empty reference and a stream that yields no pictures would agree at 0
        // and pass.
        EXPECT_GT(r.frames, 0);
        EXPECT_EQ(r.pictures, r.frames);
        EXPECT_EQ(r.first_mismatch, -1) << "plane " << r.plane;
    }
}

}  // namespace

TEST(AvcStream, IntraPicturesWithoutDeblockingMatchFfmpegInEveryPlane) {
    // The 150x98 stream is no multiple of 16 in either direction, so it also checks that the
    // published size is the cropped one and not that of the whole macroblocks.
    expect_all_pictures_match({{"h264_intra_176", 176, 144},
                               {"h264_intra_slices_320", 320, 240},
                               {"h264_intra_qp1_176", 176, 144},
                               {"h264_intra_qp51_176", 176, 144},
                               {"h264_intra_aq_crop_150x98", 150, 98}},
                              3);
}

// The chroma planes are not deblocked, so only luma can match a deblocked stream.
TEST(AvcStream, DeblockedIntraPicturesMatchFfmpegInLuma) {
    expect_all_pictures_match({{"h264_intra_dbk_176", 176, 144},
                               {"h264_intra_dbk_slices_320", 320, 240},
                               {"h264_intra_dbk_strong_176", 176, 144},
                               {"h264_intra_dbk_weak_176", 176, 144}},
                              1);
}

TEST(AvcStream, PredictedPicturesWithoutDeblockingMatchFfmpegInEveryPlane) {
    // These streams have no deblocking, so chroma can be compared too and errors in prediction
    // show in all three planes.
    expect_all_pictures_match({{"h264_nodeblock_176", 176, 144}, {"h264_parts_320", 320, 240}}, 3);
}

TEST(AvcStream, DeblockedPredictedPicturesMatchFfmpegInLuma) {
    // A height of 180 is not a whole number of macroblock rows, so cropping is covered for
    // predicted pictures as well.
    expect_all_pictures_match(
        {{"h264_p_176", 176, 144}, {"h264_refs_320x180", 320, 180}, {"h264_ci_176", 176, 144}}, 1);
}

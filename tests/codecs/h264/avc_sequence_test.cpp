/*
 * Checks how the decoder sizes its memory from the sequence parameter set: once when a larger size
 * arrives under an id already in use, and once with no reference frames at all. Each test opens
 * the global decoder, sends sequence and picture parameter sets, then IDR slices of one flat
 * value, and reads the output through published().
 */
#include <gtest/gtest.h>

#include "codecs/h264/avc_decoder.h"
#include "tests/codecs/h264/avc_writer.h"

namespace {
SliceFields pcm_picture(int mbs, int value, uint32_t idr_pic_id) {
    SliceFields f;
    f.idr = true;
    // Consecutive IDR pictures need different ids here, while two slices of one picture must share
    // one.
    f.idr_pic_id = idr_pic_id;
    f.mbs.assign(static_cast<size_t>(mbs), value);
    return f;
}

struct Published {
    uint8_t *y;
    int width, height, y_stride;
};

// The plane pointer refers to the decoder's own memory, so it has to be fetched again after each
// slice.
Published published() {
    Published p{};
    uint8_t *u, *v;
    int us, vs;
    avcdec_get_picture(&p.y, &u, &v, &p.y_stride, &us, &vs, &p.width, &p.height);
    return p;
}

}  // namespace

TEST(AvcSequence, SequenceResentUnderTheSameIdWithAnotherSizeGetsNewMemory) {
    ASSERT_EQ(avcdec_init(), 1);
    SpsFields small;
    small.width_mbs = 2;
    small.height_mbs = 1;
    ASSERT_GT(avc_decode_nal(sps_nal(small)), 0);
    ASSERT_GT(avc_decode_nal(pps_nal(PpsFields{})), 0);
    ASSERT_GT(avc_decode_nal(slice_nal(pcm_picture(2, 40, 0))), 0);
    EXPECT_EQ(avcdec_instance.context->result, 1);
    EXPECT_EQ(published().width, 32);
    EXPECT_EQ(published().height, 16);

    // Same ids, larger picture: every per-macroblock block must grow with it.
    SpsFields large = small;
    large.width_mbs = 5;
    large.height_mbs = 4;
    ASSERT_GT(avc_decode_nal(sps_nal(large)), 0);
    // The larger size is not reported for the picture still published.
    EXPECT_EQ(published().width, 32);
    // Ten of the twenty macroblocks, so the new picture is begun but not yet complete.
    SliceFields half = pcm_picture(10, 70, 1);
    ASSERT_GT(avc_decode_nal(slice_nal(half)), 0);
    // The planes were replaced: the old picture is gone rather than pointing at freed memory.
    EXPECT_EQ(published().y, nullptr);
    SliceFields rest = pcm_picture(10, 70, 1);
    rest.first_mb = 10;
    ASSERT_GT(avc_decode_nal(slice_nal(rest)), 0);
    Published p = published();
    ASSERT_NE(p.y, nullptr);
    EXPECT_EQ(p.width, 80);
    EXPECT_EQ(p.height, 64);
    // The last luma sample of the 80x64 picture, which only planes of the new size can hold.
    EXPECT_EQ(p.y[63 * p.y_stride + 79], 70);
    // 5 x 4 = 20 macroblocks, against 2 for the small picture.
    EXPECT_EQ(avcdec_instance.avcdec_memtab.entries[16].size, 20);
    EXPECT_EQ(avcdec_instance.context->PicSizeInMbs, 20);
    avcdec_close();
}

TEST(AvcSequence, NoReferenceFramesStillDecodesIntraPictures) {
    ASSERT_EQ(avcdec_init(), 1);
    SpsFields s;
    s.width_mbs = 1;
    s.height_mbs = 1;
    s.num_ref_frames = 0;
    ASSERT_GT(avc_decode_nal(sps_nal(s)), 0);
    ASSERT_GT(avc_decode_nal(pps_nal(PpsFields{})), 0);
    for (uint32_t k = 0; k < 4; k++) {
        // The luma values 0, 10, 20 and 30 differ, so a picture that was not replaced would be
        // noticed.
        ASSERT_GT(avc_decode_nal(slice_nal(pcm_picture(1, static_cast<int>(10 * k), k % 2))), 0);
        EXPECT_EQ(avcdec_instance.context->result, 1);
        EXPECT_EQ(published().y[5], 10 * k);
        EXPECT_LE(avcdec_instance.context->short_count, 1);
    }
    avcdec_close();
}

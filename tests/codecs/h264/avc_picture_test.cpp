/*
 * Checks how the H.264 decoder assembles pictures, keeps its reference list and maps macroblocks
 * to slice groups. The fixture tests feed generated NAL units to the one global decoder, parameter
 * sets before slices, and read back the result code, the published planes and the list. The
 * reference tests use no bitstream: they fill a private context by hand and call the list
 * functions on it directly. The slice-group tests do the same for the map builder, and the last
 * suite runs whole conformance streams and compares picture counts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "codecs/h264/avc_decoder.h"
#include "tests/codecs/h264/avc_writer.h"
#include "tests/support/damaged_input.h"
#include "tests/support/h264_reference.h"
#include "tests/support/media.h"

namespace {

// The decoder is a single global instance, so each test opens it in SetUp and closes it in
// TearDown. Tests adjust sps and pps first and call start() afterwards, because start() is what
// serialises them.
struct AvcPictureTest : testing::Test {
    void SetUp() override {
        ASSERT_EQ(avcdec_init(), 1);
        sps.width_mbs = 2;
        sps.height_mbs = 2;
        sps.num_ref_frames = 3;
    }
    void TearDown() override { avcdec_close(); }

    static AvcDecContext *ctx() { return avcdec_instance.context; }
    void start() {
        // The sequence parameter set goes first because the picture parameter set refers to it.
        ASSERT_GT(avc_decode_nal(sps_nal(sps)), 0);
        ASSERT_GT(avc_decode_nal(pps_nal(pps)), 0);
    }
    // Decodes one slice; true when it published a new picture.
    static bool picture(const SliceFields &f) {
        avc_decode_nal(slice_nal(f));
        return ctx()->result == 1;
    }
    static SliceFields intra(uint32_t frame_num, int value, bool idr = false) {
        SliceFields f;
        f.idr = idr;
        f.frame_num = frame_num;
        // One entry per macroblock of the 2x2 picture. A non-negative entry is the luma value of
        // the whole macroblock, a negative one a run of skipped macroblocks.
        f.mbs = {value, value, value, value};
        return f;
    }
    static SliceFields skipped(uint32_t frame_num, int nal_ref_idc = 1) {
        SliceFields f;
        // Slice type 0 is a P slice, so the skipped macroblocks copy from the reference list.
        f.type = 0;
        f.nal_ref_idc = nal_ref_idc;
        f.frame_num = frame_num;
        // A single run of four skips covers the whole 2x2 picture.
        f.mbs = {-4};
        return f;
    }
    // Luma of the published picture at macroblock k of the 2x2 picture.
    static int published_luma(int k) {
        uint8_t *y, *u, *v;
        int ys, us, vs, w, h;
        avcdec_get_picture(&y, &u, &v, &ys, &us, &vs, &w, &h);
        // No sample can be -1, so a picture that was not published cannot pass for a black one.
        if (!y) return -1;
        // Reads column 3, row 5 inside the macroblock, away from its edges. For k = 3 that is row
        // 16 + 5 = 21, column 16 + 3 = 19.
        return y[(k / 2) * 16 * ys + (k % 2) * 16 + 5 * ys + 3];
    }
    // Frame numbers of the reference list, in list order.
    static std::vector<int> list_frame_nums() {
        std::vector<int> out;
        // The list holds store indices, short-term entries first and long-term entries behind
        // them, so both counts together give its length.
        for (int i = 0; i < ctx()->short_count + ctx()->long_count; i++)
            out.push_back(ctx()->pictures[ctx()->ref_list[i]].frame_num);
        return out;
    }

    SpsFields sps;
    PpsFields pps;
};

// A context of its own for the list operations: n references, MaxFrameNum 16.
struct RefModel {
    // One store more than there are references leaves a free one for the current picture even when
    // the list is full. Entries start at -1, which is no store.
    explicit RefModel(int n) : pictures(n + 1), list(n, -1) {
        sps.MaxFrameNum = 16;
        ctx.active_sps = &sps;
        ctx.pictures = pictures.data();
        ctx.ref_list = list.data();
        ctx.max_refs = n;
        ctx.store_count = n + 1;
        ctx.current = -1;
        // Picks the first current store, which reference() relies on when it writes to
        // pictures[ctx.current].
        avcdec_take_free_store(&ctx);
    }
    // Marks the current picture, with this frame_num, through the sliding window.
    void reference(int frame_num) {
        // The slice's frame_num must be set before the list is initialised, since the wrapped
        // numbers of the older pictures are worked out relative to it.
        ctx.slice.frame_num = frame_num;
        avcdec_init_ref_list(&ctx);
        // Both numbers are set by hand because no slice is decoded here that would fill them in.
        pictures[ctx.current].frame_num = pictures[ctx.current].FrameNumWrap = frame_num;
        avcdec_sliding_window(&ctx);
        // The store just marked now belongs to the list, so the next picture needs another one.
        avcdec_take_free_store(&ctx);
    }
    std::vector<int> frame_nums() const {
        std::vector<int> out;
        for (int i = 0; i < ctx.short_count + ctx.long_count; i++) out.push_back(pictures[list[i]].frame_num);
        return out;
    }
    AvcSeqParamSet sps{};
    AvcDecContext ctx{};
    std::vector<AvcPicture> pictures;
    std::vector<int32_t> list;
};

}  // namespace

TEST_F(AvcPictureTest, PcmAndSkippedPicturesArePublishedInDecodingOrder) {
    start();
    EXPECT_TRUE(picture(intra(0, 40, true)));
    EXPECT_EQ(ctx()->state, avc_state_running);
    EXPECT_EQ(published_luma(0), 40);
    EXPECT_EQ(avcdec_picture_out.width, 32);
    EXPECT_TRUE(picture(skipped(1)));
    EXPECT_EQ(published_luma(3), 40);
    SliceFields mixed = skipped(2);
    // Macroblock 0 is skipped, macroblock 1 is coded with luma 90, and macroblocks 2 and 3 are
    // skipped.
    mixed.mbs = {-1, 90, -2};
    EXPECT_TRUE(picture(mixed));
    EXPECT_EQ(published_luma(0), 40);
    EXPECT_EQ(published_luma(1), 90);
    // Chroma macroblocks are 8 samples wide, so U[8] is the first U sample of macroblock 1. The
    // value one above the luma 90 shows that the planes are not mixed up.
    EXPECT_EQ(avcdec_picture_out.U[8], 91);
    EXPECT_EQ(ctx()->picture_counter, 3);
    // Marking appends after the short-term entries; the next picture sorts them.
    EXPECT_EQ(list_frame_nums(), (std::vector<int>{1, 0, 2}));
}

TEST_F(AvcPictureTest, SlicesOfOnePictureCompleteItOnce) {
    start();
    SliceFields top = intra(0, 10, true), bottom = intra(0, 20, true);
    top.mbs = {10, 10};
    // The top slice covers addresses 0 and 1, so the bottom one continues at 2. Both share
    // frame_num and IDR id and therefore belong to one picture.
    bottom.first_mb = 2;
    bottom.mbs = {20, 20};
    EXPECT_FALSE(picture(top));
    EXPECT_EQ(ctx()->result, 0);
    EXPECT_TRUE(picture(bottom));
    EXPECT_EQ(published_luma(1), 10);
    EXPECT_EQ(published_luma(2), 20);
    EXPECT_EQ(ctx()->picture_counter, 1);
    // Macroblocks 0 and 2 are vertical neighbours but lie in different slices, which their slice
    // numbers must show.
    EXPECT_NE(ctx()->slice_numbers[0], ctx()->slice_numbers[2]);
}

TEST_F(AvcPictureTest, LostSliceIsConcealedAndThePictureNotShown) {
    start();
    EXPECT_TRUE(picture(intra(0, 50, true)));
    SliceFields half = skipped(1);
    half.mbs = {60, 60};  // the slice with the lower half is lost
    EXPECT_FALSE(picture(half));
    // Either outcome is let through here so that the slice is decoded in any case; the next line
    // then insists on result 3.
    EXPECT_TRUE(picture(intra(2, 70)) || ctx()->result == 3);
    EXPECT_EQ(ctx()->result, 3);  // completed, with the previous picture concealed
    // The first picture, the concealed one and the one just decoded all count.
    EXPECT_EQ(ctx()->picture_counter, 3);
    const AvcPicture &hidden = ctx()->pictures[ctx()->concealed];
    // The concealed lower half was copied from the first picture.
    EXPECT_EQ(ctx()->frame_store[hidden.y_origin + 20 * hidden.y_stride + 3], 50);
    EXPECT_EQ(ctx()->frame_store[hidden.y_origin + 3], 60);
}

TEST_F(AvcPictureTest, PSliceBeforeAnyIntraSliceIsSkipped) {
    start();
    // The whole NAL unit is reported as consumed, so skipping the slice is not an error to the
    // caller. Only the result code and the absent output picture reveal it.
    EXPECT_EQ(avc_decode_nal(slice_nal(skipped(0))), static_cast<int>(slice_nal(skipped(0)).size()));
    EXPECT_EQ(ctx()->result, 13);
    EXPECT_EQ(avcdec_picture_out.Y, nullptr);
}

TEST_F(AvcPictureTest, SliceHeadersOutsideTheLimitsAreIgnored) {
    start();
    ASSERT_TRUE(picture(intra(0, 40, true)));
    struct Case {
        const char *what;
        SliceFields f;
    };
    SliceFields past_end = skipped(1);
    // A 2x2 picture has addresses 0 to 3, so 4 is the first one outside.
    past_end.first_mb = 4;
    SliceFields many_reorders = skipped(1);
    for (int i = 0; i < 17; i++) many_reorders.reorder.push_back({0, 0});
    SliceFields many_ops = skipped(1);
    for (int i = 0; i < 20; i++) many_ops.mmco.push_back({1, 0});
    SliceFields unknown_pps = skipped(1);
    unknown_pps.pps_id = 3;
    // Every case uses frame_num 1, the same number as the good picture sent after the loop. A
    // refused header that left anything behind would disturb that picture or its list.
    const Case cases[] = {{"first macroblock past the picture", past_end},
                          {"17 reordering commands", many_reorders},
                          {"20 marking operations", many_ops},
                          {"picture parameter set never sent", unknown_pps}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The previous picture is published again.
        EXPECT_EQ(avc_decode_nal(slice_nal(c.f)), static_cast<int>(slice_nal(c.f).size()));
        EXPECT_EQ(ctx()->result, 16);
        // The count stays at 1, so a refused slice has not opened a picture of its own.
        EXPECT_EQ(ctx()->picture_counter, 1);
    }
    // The stream goes on as if they had not been there.
    EXPECT_TRUE(picture(skipped(1)));
    EXPECT_EQ(list_frame_nums(), (std::vector<int>{0, 1}));
}

TEST_F(AvcPictureTest, RedundantSlicesDoNotOverwriteThePrimary) {
    // Must be set before start(), because the parameter set decides whether slice headers carry a
    // redundant picture count at all.
    pps.redundant = 1;
    start();
    SliceFields primary = intra(0, 40, true), copy = intra(0, 99, true);
    primary.redundant_present = copy.redundant_present = true;
    primary.mbs = {40, 40};
    // A count above 0 marks the redundant copy. It covers all four macroblocks, so decoding it
    // would both complete the picture and turn its luma to 99.
    copy.redundant_pic_cnt = 1;
    EXPECT_FALSE(picture(primary));
    EXPECT_FALSE(picture(copy));
    // Inherits the two macroblocks of 40 and the header flag from the primary slice, and supplies
    // addresses 2 and 3.
    SliceFields rest = primary;
    rest.first_mb = 2;
    EXPECT_TRUE(picture(rest));
    EXPECT_EQ(published_luma(0), 40);
}

TEST_F(AvcPictureTest, IdrPictureEmptiesTheReferenceList) {
    start();
    EXPECT_TRUE(picture(intra(0, 30, true)));
    EXPECT_TRUE(picture(skipped(1)));
    EXPECT_TRUE(picture(skipped(2)));
    SliceFields idr = intra(0, 80, true);
    idr.idr_pic_id = 1;
    EXPECT_TRUE(picture(idr));
    // Frames 0, 1 and 2 were all in the list before; the single 0 left is the IDR picture itself.
    EXPECT_EQ(list_frame_nums(), (std::vector<int>{0}));
    // The P picture after it predicts from the IDR picture, not from the stale frame_num 0.
    EXPECT_TRUE(picture(skipped(1)));
    // The first picture also had frame_num 0, but with luma 30, so 80 proves which of the two was
    // used.
    EXPECT_EQ(published_luma(2), 80);
    SliceFields long_term = intra(0, 20, true);
    long_term.idr_pic_id = 2;
    // With this flag the IDR picture marks itself as long-term, which moves it from the short
    // count to the long count.
    long_term.long_term_reference = true;
    EXPECT_TRUE(picture(long_term));
    EXPECT_EQ(ctx()->long_count, 1);
    EXPECT_EQ(ctx()->short_count, 0);
    EXPECT_EQ(ctx()->pictures[ctx()->ref_list[0]].LongTermPicNum, 0);
}

TEST_F(AvcPictureTest, NonReferencePicturesReuseTheirStore) {
    sps.num_ref_frames = 1;
    start();
    EXPECT_TRUE(picture(intra(0, 30, true)));
    int32_t store = ctx()->current;
    EXPECT_TRUE(picture(skipped(1, 0)));
    // With nal_ref_idc 0 the first of these two is not put in the list, so its store is free again
    // for the second. Neither may displace frame 0.
    EXPECT_TRUE(picture(skipped(1, 0)));
    EXPECT_EQ(ctx()->current, store);
    EXPECT_EQ(list_frame_nums(), (std::vector<int>{0}));
}

TEST_F(AvcPictureTest, FrameNumGapsBecomeNonExistingReferences) {
    sps.gaps = 1;
    sps.num_ref_frames = 4;
    start();
    EXPECT_TRUE(picture(intra(0, 30, true)));
    EXPECT_TRUE(picture(skipped(1)));
    // The step from 1 to 4 leaves out frame_nums 2 and 3, which the sequence allows through its
    // gaps flag.
    EXPECT_TRUE(picture(skipped(4)));
    // Frames 2 and 3 filled the gap; frame 0 left through the window when 4 came.
    EXPECT_EQ(list_frame_nums(), (std::vector<int>{3, 2, 1, 4}));
    // Entries 0 and 1 are frames 3 and 2, the two that were filled in, and they carry a marking of
    // their own.
    EXPECT_EQ(ctx()->pictures[ctx()->ref_list[0]].marking, 10);
    EXPECT_EQ(ctx()->pictures[ctx()->ref_list[1]].marking, 10);
    // A reordering command cannot select a frame that does not exist: picNum 3 is skipped,
    // and the next command brings frame 1 to the front.
    SliceFields p = skipped(5);
    // Each command subtracts 1 + 1 = 2. From CurrPicNum 5 the first reaches 3 and the second 1, so
    // the prediction must advance even when a command selects nothing.
    p.reorder = {{0, 1}, {0, 1}};
    EXPECT_TRUE(picture(p));
    EXPECT_EQ(published_luma(0), 30);
}

TEST(AvcReferences, ListFollowsTheSlidingWindowAndFrameNumWrap) {
    RefModel one(1);
    for (int f = 0; f < 4; f++) {
        one.reference(f);
        // With room for one reference, each new picture pushes out the one before it.
        EXPECT_EQ(one.frame_nums(), (std::vector<int>{f}));
    }
    RefModel three(3);
    for (int f = 0; f <= 3; f++) three.reference(f);
    // Marking frame 3 starts from the sorted list 2, 1, 0, drops the oldest entry 0 and appends 3
    // at the end.
    EXPECT_EQ(three.frame_nums(), (std::vector<int>{2, 1, 3}));
    three.ctx.slice.frame_num = 4;
    avcdec_init_ref_list(&three.ctx);
    // Initialising for the next picture sorts by descending picture number, so the appended 3
    // moves to the front.
    EXPECT_EQ(three.frame_nums(), (std::vector<int>{3, 2, 1}));

    RefModel wrap(3);
    wrap.reference(15);
    wrap.reference(0);
    wrap.ctx.slice.frame_num = 1;
    avcdec_init_ref_list(&wrap.ctx);
    // Frame 15 is greater than the current frame_num 1, so it counts as 15 - 16 = -1 and sorts
    // behind frame 0 although its raw number is larger.
    EXPECT_EQ(wrap.frame_nums(), (std::vector<int>{0, 15}));
    EXPECT_EQ(wrap.pictures[wrap.list[1]].FrameNumWrap, -1);
}

TEST(AvcReferences, ReorderingMovesThePictureAndIgnoresMissingOnes) {
    RefModel m(4);
    for (int f = 1; f <= 4; f++) m.reference(f);
    m.ctx.slice.frame_num = 5;
    avcdec_init_ref_list(&m.ctx);
    ASSERT_EQ(m.frame_nums(), (std::vector<int>{4, 3, 2, 1}));
    AvcSliceHeader &h = m.ctx.slice;
    // Four active entries, as many as there are pictures in the list.
    h.num_ref_idx_l0_active_minus1 = 3;
    h.ref_pic_list_reordering_flag_l0 = 1;
    // Fills the unused commands with a value that is none of the command codes set below; the list
    // of commands itself ends at code 3.
    std::memset(h.reordering_of_pic_nums_idc, 255, sizeof h.reordering_of_pic_nums_idc);
    h.reordering_of_pic_nums_idc[0] = 0;
    // CurrPicNum 5 - (1 + 1) = 3.
    h.abs_diff_pic_num_minus1[0] = 1;  // picNum 3 to the front
    h.reordering_of_pic_nums_idc[1] = 0;
    // 3 - (9 + 1) = -7, which matches no picture; with MaxFrameNum 16 added it becomes 9, the
    // prediction for the next command.
    h.abs_diff_pic_num_minus1[1] = 9;  // no such picture: ignored
    h.reordering_of_pic_nums_idc[2] = 0;
    h.abs_diff_pic_num_minus1[2] = 5;  // from picNumPred 9 down to 3 again: a second copy at 1
    h.reordering_of_pic_nums_idc[3] = 3;
    avcdec_build_slice_ref_list(&m.ctx);
    auto slice_frames = [&m](int n) {
        std::vector<int> out;
        // The slice list holds store indices; an empty entry is reported as -1.
        for (int i = 0; i < n; i++) {
            int32_t s = m.ctx.slice_ref_list[i];
            out.push_back(s < 0 ? -1 : m.pictures[s].frame_num);
        }
        return out;
    };
    // The first command gives 3, 4, 2, 1. The ignored one takes up no position, so the third
    // inserts 3 at index 1 and pushes 1 out past the four active entries. Had the ignored one
    // counted, the result would be 3, 4, 3, 2.
    EXPECT_EQ(slice_frames(4), (std::vector<int>{3, 3, 4, 2}));
    // The picture's own list is left as initialised for the next slice.
    EXPECT_EQ(m.frame_nums(), (std::vector<int>{4, 3, 2, 1}));

    RefModel simple(2);
    simple.reference(3);
    simple.reference(4);
    simple.ctx.slice.frame_num = 5;
    avcdec_init_ref_list(&simple.ctx);
    simple.ctx.slice.ref_pic_list_reordering_flag_l0 = 1;
    simple.ctx.slice.num_ref_idx_l0_active_minus1 = 2;  // more entries than pictures
    // sizeof does not evaluate h; it only borrows the size of the same array type.
    std::memset(simple.ctx.slice.reordering_of_pic_nums_idc, 255, sizeof h.reordering_of_pic_nums_idc);
    simple.ctx.slice.reordering_of_pic_nums_idc[0] = 0;
    simple.ctx.slice.abs_diff_pic_num_minus1[0] = 0;  // picNum 4 at CurrPicNum 5
    simple.ctx.slice.reordering_of_pic_nums_idc[1] = 3;
    avcdec_build_slice_ref_list(&simple.ctx);
    EXPECT_EQ(simple.pictures[simple.ctx.slice_ref_list[0]].frame_num, 4);
    EXPECT_EQ(simple.pictures[simple.ctx.slice_ref_list[1]].frame_num, 3);
    // The third active entry has no picture behind it and must read as empty, not as an old store
    // index.
    EXPECT_EQ(simple.ctx.slice_ref_list[2], -1);
}

TEST(AvcReferences, MarkingOperations) {
    struct Case {
        const char *what;
        // The first number is the operation and the second is a picture number difference minus 1.
        // With CurrPicNum 3, {1, 1} names 3 - 2 = 1 and {1, 7} names 3 - 8 = -5, which does not
        // exist.
        std::vector<AvcMarkingOp> ops;
        // Long-term pictures come last, so making frame 2 long-term turns 2, 1, 3 into 1, 3, 2.
        // After operation 5 the current picture counts as frame 0.
        std::vector<int> frames;  // list after marking the current picture (frame_num 3)
        // In the last case frame 2 gets long-term index 5. The final 5 of operation 4 is the
        // highest allowed index plus 1, so indices above 4 go and the count returns to 0.
        int long_count;
    } cases[] = {
        {"1 drops the named short-term picture", {{1, 1, 0, 0, 0}}, {2, 3}, 0},
        {"1 naming nothing does nothing", {{1, 7, 0, 0, 0}}, {2, 1, 3}, 0},
        {"5 empties the list", {{5, 0, 0, 0, 0}}, {0}, 0},
        {"6 makes the current picture long-term", {{6, 0, 0, 0, 0}}, {2, 1, 3}, 1},
        {"3 turns a short-term picture long-term", {{3, 0, 0, 5, 0}}, {1, 3, 2}, 1},
        {"4 then drops long-term indices above the limit", {{3, 0, 0, 5, 0}, {4, 0, 0, 0, 5}}, {1, 3}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RefModel m(3);
        m.reference(1);
        m.reference(2);
        m.ctx.slice.frame_num = 3;
        // Sorts the list to 2, 1 before marking, which is why the expected lists start in that
        // order.
        avcdec_init_ref_list(&m.ctx);
        AvcPicture &cur = m.pictures[m.ctx.current];
        cur.frame_num = cur.FrameNumWrap = 3;
        m.ctx.slice.marking_count = static_cast<int16_t>(c.ops.size());
        for (size_t i = 0; i < c.ops.size(); i++) m.ctx.slice.marking[i] = c.ops[i];
        avcdec_apply_mmco(&m.ctx);
        EXPECT_EQ(m.frame_nums(), c.frames);
        EXPECT_EQ(m.ctx.long_count, c.long_count);
        EXPECT_LE(m.ctx.short_count + m.ctx.long_count, 3);
        EXPECT_EQ(avcdec_take_free_store(&m.ctx), 4);
        // At most three of the four stores are referenced, so one must be free whatever the
        // operations did.
        EXPECT_GE(m.ctx.current, 0);
    }
}

TEST(AvcReferences, MarkingNeverOverfillsTheList) {
    RefModel m(2);
    m.reference(1);
    m.reference(2);
    m.ctx.slice.frame_num = 3;
    AvcPicture &cur = m.pictures[m.ctx.current];
    cur.frame_num = cur.FrameNumWrap = 3;
    m.ctx.slice.marking_count = 1;
    // Operation 6 keeps the current picture as long-term while two short-term pictures already
    // fill the list. No operation makes room, so the oldest one, frame 1, has to give way.
    m.ctx.slice.marking[0] = {6, 0, 0, 4, 0};
    avcdec_apply_mmco(&m.ctx);
    EXPECT_EQ(m.frame_nums(), (std::vector<int>{2, 3}));
    EXPECT_EQ(m.list.size(), 2u);
    avcdec_take_free_store(&m.ctx);
    EXPECT_GE(m.ctx.current, 0);
}

namespace {

// The slice-group map of a W x H picture for one picture parameter set.
std::vector<int> group_map(int W, int H, AvcPicParamSet pps, int change_cycle = 0) {
    static std::vector<uint8_t> map;
    // The fill value is no group number used here, so an entry the builder leaves unwritten shows
    // up in the comparison.
    map.assign(static_cast<size_t>(W * H), 0xEE);
    AvcDecContext ctx{};
    ctx.mb_width = W;
    ctx.mb_height = H;
    ctx.PicSizeInMbs = W * H;
    ctx.active_pps = &pps;
    ctx.slice_group_map = map.data();
    ctx.slice.slice_group_change_cycle = static_cast<int16_t>(change_cycle);
    // An empty vector stands for refusal; it cannot be confused with a map, which has W * H
    // entries.
    if (avcdec_build_slice_group_map(&ctx) != 0) return {};
    return std::vector<int>(map.begin(), map.end());
}

AvcPicParamSet groups(int n, int type) {
    AvcPicParamSet p{};
    p.num_slice_groups_minus1 = static_cast<uint8_t>(n - 1);
    p.slice_group_map_type = static_cast<uint8_t>(type);
    return p;
}

}  // namespace

TEST(AvcSliceGroups, MapTypesGiveTheStandardsMaps) {
    // With a single group the map type plays no part, so even 255 must give all zeros.
    AvcPicParamSet one = groups(1, 255);
    EXPECT_EQ(group_map(3, 2, one), (std::vector<int>{0, 0, 0, 0, 0, 0}));
    AvcPicParamSet interleaved = groups(2, 0);
    // Run lengths are stored minus 1: two macroblocks of group 0, then three of group 1, repeated
    // and cut off at the eighth.
    interleaved.run_length_minus1[0] = 1;
    interleaved.run_length_minus1[1] = 2;
    EXPECT_EQ(group_map(4, 2, interleaved), (std::vector<int>{0, 0, 1, 1, 1, 0, 0, 1}));
    EXPECT_EQ(group_map(4, 2, groups(2, 1)), (std::vector<int>{0, 1, 0, 1, 1, 0, 1, 0}));
    AvcPicParamSet fg = groups(3, 2);
    fg.top_left[0] = 0;
    fg.bottom_right[0] = 5;  // rows 0-1, columns 0-1
    fg.top_left[1] = 5;
    // Address 5 lies in both rectangles and goes to group 0, the lower number. Whatever no
    // rectangle covers falls to the last group, 2.
    fg.bottom_right[1] = 11;  // rows 1-2, columns 1-3
    EXPECT_EQ(group_map(4, 3, fg), (std::vector<int>{0, 0, 2, 2, 0, 0, 1, 1, 2, 1, 1, 1}));
    AvcPicParamSet whole = groups(2, 2);
    // The rectangle from 0 to 11 covers all twelve macroblocks and leaves nothing for group 1.
    whole.bottom_right[0] = 11;
    EXPECT_EQ(group_map(4, 3, whole), std::vector<int>(12, 0));
    AvcPicParamSet box = groups(2, 3);
    std::vector<int> start(12, 1);
    start[1 * 4 + 1] = 0;  // ((4 - 0) / 2, (3 - 0) / 2) would be (2, 1); d = 0 gives column 2
    start = std::vector<int>(12, 1);
    // Cycle 1 at rate 1 puts a single macroblock in group 0, at column 4 / 2 = 2, row 3 / 2 = 1.
    start[1 * 4 + 2] = 0;
    EXPECT_EQ(group_map(4, 3, box, 1), start);
    box.slice_group_change_direction_flag = 1;
    start = std::vector<int>(12, 1);
    // With the direction flag set the box starts at column (4 - 1) / 2 = 1, row (3 - 1) / 2 = 1.
    start[1 * 4 + 1] = 0;
    EXPECT_EQ(group_map(4, 3, box, 1), start);
    std::vector<int> spiral = group_map(4, 3, groups(2, 3), 12);
    EXPECT_EQ(spiral, std::vector<int>(12, 0));
    AvcPicParamSet raster = groups(2, 4);
    // The flag swaps the ends: the first 8 - 3 = 5 addresses belong to group 1 and the last 3 to
    // group 0.
    raster.slice_group_change_direction_flag = 1;
    EXPECT_EQ(group_map(4, 2, raster, 3), (std::vector<int>{1, 1, 1, 1, 1, 0, 0, 0}));
    AvcPicParamSet wipe = groups(2, 5);
    wipe.slice_group_change_direction_flag = 1;
    // The wipe fills by columns: addresses 0, 4, 1, 5, 2 are the five of group 1, and 6, 3, 7 are
    // left for group 0.
    EXPECT_EQ(group_map(4, 2, wipe, 3), (std::vector<int>{1, 1, 1, 0, 1, 1, 0, 0}));
    AvcPicParamSet rate = groups(2, 4);
    rate.slice_group_change_rate_minus1 = 1;  // cycle 2 x rate 2 = 4 in group 0
    EXPECT_EQ(group_map(4, 2, rate, 2), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1}));
    std::vector<uint8_t> ids = {1, 0, 1, 0, 1, 0};
    AvcPicParamSet explicit_map = groups(2, 6);
    explicit_map.slice_group_id = ids.data();
    explicit_map.pic_size_in_map_units_minus1 = 5;
    EXPECT_EQ(group_map(3, 2, explicit_map), (std::vector<int>{1, 0, 1, 0, 1, 0}));
    // Five map units cannot describe six macroblocks, so the builder must refuse the map.
    explicit_map.pic_size_in_map_units_minus1 = 4;
    EXPECT_TRUE(group_map(3, 2, explicit_map).empty());
}

TEST(AvcSliceGroups, NextAddressStaysInTheGroup) {
    std::vector<uint8_t> map = {0, 1, 0, 1, 1, 0};
    AvcDecContext ctx{};
    ctx.PicSizeInMbs = 6;
    ctx.slice_group_map = map.data();
    std::vector<int> walk;
    // The walk ends by itself at -1, the answer when the group has no further macroblock.
    for (ctx.mb_addr = 0; ctx.mb_addr >= 0; ctx.mb_addr = avcdec_next_mb_addr(&ctx))
        walk.push_back(ctx.mb_addr);
    EXPECT_EQ(walk, (std::vector<int>{0, 2, 5}));
    ctx.mb_addr = 1;
    EXPECT_EQ(avcdec_next_mb_addr(&ctx), 3);
    ctx.mb_addr = 4;
    EXPECT_EQ(avcdec_next_mb_addr(&ctx), -1);
}

// The streams in three parts, each a test of its own, so that each stays well within the time
// a test may take on a busy machine.
class AvcConformancePictures : public testing::TestWithParam<int> {};

TEST_P(AvcConformancePictures, StreamsRunThroughThePictureLevel) {
    REQUIRE_SHARED_MEDIA(dir, "h264_baseline");
    // Pictures as FFmpeg's parser counts access units, except for the streams with slices in
    // arbitrary order, where its count is not usable: FM2_SVA_B has 68 slices, four per picture
    // (first macroblocks 0, 1, 92, 2), FM2_SVA_C 85, five per picture; FM1_FT_E is unchecked.
    struct Case {
        const char *name;
        // 0 means that the number of pictures is not checked.
        int pictures;
    } cases[] = {{"FM1_FT_E.264", 0},         {"FM2_SVA_B.264", 17},       {"FM2_SVA_C.264", 17},
                 {"MR1_BT_A.h264", 62},       {"MR1_MW_A.264", 150},       {"MR2_MW_A.264", 300},
                 {"MR2_TANDBERG_E.264", 300}, {"MR3_TANDBERG_B.264", 300}, {"MR4_TANDBERG_C.264", 300},
                 {"MR5_TANDBERG_C.264", 300}, {"MIDR_MW_D.264", 100},      {"NRF_MW_E.264", 100},
                 {"LS_SVA_D.264", 1700},      {"CVFC1_Sony_C.jsv", 50},    {"BA_MW_D.264", 100}};
    // Part p takes streams p, p + 3, p + 6 and so on, so the three parts cover each stream once.
    for (size_t i = static_cast<size_t>(GetParam()); i < std::size(cases); i += 3) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(avcdec_init(), 1);
        std::string bytes = read_whole_file(dir + "/" + c.name);
        int slices = 0, refused = 0;
        for (const std::string &u : annexb_nal_units(bytes)) {
            // The low five bits of the first byte are the NAL unit type; 1 and 5 are the slices of
            // non-IDR and IDR pictures.
            int type = u[0] & 31;
            int r =
                avcdec_decode(reinterpret_cast<const uint8_t *>(u.data()), static_cast<int32_t>(u.size()));
            if (type == 1 || type == 5) {
                slices++;
                refused += r < 0;
            }
        }
        AvcDecContext *ctx = avcdec_instance.context;
        // No slice follows the last picture to close it. If it is still open, the counter has not
        // included it yet, so it is added here.
        int pending = ctx->slice_seen && !ctx->new_picture;
        EXPECT_EQ(refused, 0);
        if (c.pictures) {
            EXPECT_EQ(ctx->picture_counter + pending, c.pictures);
        }
        EXPECT_GT(slices, 0);
        EXPECT_LE(ctx->short_count + ctx->long_count, ctx->max_refs);
        avcdec_close();
    }
}

// The upper bound is exclusive, giving 0, 1 and 2. The number of parts must equal the step of the
// loop above, or streams would be left out or run twice.
INSTANTIATE_TEST_SUITE_P(Thirds, AvcConformancePictures, testing::Range(0, 3));

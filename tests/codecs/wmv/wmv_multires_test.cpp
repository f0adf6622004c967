// Multi-resolution geometry, the switch between resolutions, resampling of the reference and the
// display-size output of reduced pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/wmv/context.h"
#include "codecs/wmv/multires.h"
#include "codecs/wmv/pixel_kernels.h"
#include "codecs/wmv/resample_planes.h"

namespace {
// Drives the decoder's multi-resolution code on a bare context, with no bitstream. The fixture
// allocates the frame buffers; the tests fill planes directly, set the resolution index and
// picture type, and then call select, resample or output preparation in the order a picture needs.
// Bit 0 of the index halves the width and bit 1 the height, so 3 halves both. After a switch the
// context's geometry fields describe the new size, and the full size is read from
// multires_geometry[0].
struct MultiresCtx {
    wmvdec_ctx ctx;
    // With kernels false the resampling functions stay uninstalled, which is how the refusal of a
    // change is provoked.
    MultiresCtx(int width, int height, bool kernels = true) {
        ctx.version = 6;
        ctx.multires = 1;
        // A failed allocation is only recorded here, since a fatal assertion cannot be used in a
        // constructor.
        EXPECT_EQ(wmvdec_alloc_frame_buffers(&ctx, width, height), 0);
        if (kernels) wmvdec_install_resample_kernels(&ctx);
    }
    ~MultiresCtx() { wmvdec_free_frame_buffers(&ctx); }
    // Fills the reference picture (current geometry) with f(x, y) in all three planes.
    template <class F>
    void fill_reference(F f) {
        // Covers the aligned size, not just the coded one, and leaves the padding around it
        // untouched.
        for (int y = 0; y < ctx.aligned_height; ++y)
            for (int x = 0; x < ctx.aligned_width; ++x)
                ctx.ref_y[ctx.y_origin + y * ctx.y_stride + x] = uint8_t(f(x, y));
        for (int y = 0; y < ctx.chroma_height; ++y)
            for (int x = 0; x < ctx.chroma_width; ++x) {
                // Chroma has half the luma's resolution both ways, so sample (x, y) takes the
                // value of luma position (2x, 2y) and a ramp has the same slope across the picture
                // in all planes.
                ctx.ref_u[ctx.uv_origin + y * ctx.uv_stride + x] = uint8_t(f(2 * x, 2 * y));
                ctx.ref_v[ctx.uv_origin + y * ctx.uv_stride + x] = uint8_t(f(2 * x, 2 * y));
            }
    }
    // Moves to resolution `index` as a P picture would.
    int switch_to(int index) {
        // The index and picture type have to be in the context before the resampling call, which
        // takes no other argument.
        ctx.respic = index;
        ctx.ptype = 1;
        wmvdec_multires_select(&ctx, index);
        return wmvdec_multires_resample_reference(&ctx);
    }
    // Coordinates are those of the current resolution: after a switch, stride and origin are the
    // new ones.
    int ref_luma(int x, int y) const { return ctx.ref_y[ctx.y_origin + y * ctx.y_stride + x]; }
};
}  // namespace

TEST(WmvMultires, GeometryRecordsHalveWidthHeightOrBoth) {
    struct Case {
        int width, height, index;
        // The aligned size is the halved size rounded up to whole macroblocks of 16. For 320x240
        // at index 2 the height 240 becomes 120, which rounds up to 128, so there are 8 macroblock
        // rows and size_is_aligned is 0. At index 1 the width becomes 160, already a multiple of
        // 16, and the flag is 1.
        int aligned_width, aligned_height, coded_width, coded_height, size_is_aligned, mb_width, mb_height;
    } cases[] = {
        {320, 240, 1, 160, 240, 160, 240, 1, 10, 15}, {320, 240, 2, 320, 128, 320, 120, 0, 20, 8},
        {320, 240, 3, 160, 128, 160, 120, 0, 10, 8},  {176, 144, 1, 96, 144, 88, 144, 0, 6, 9},
        {176, 144, 0, 176, 144, 176, 144, 1, 11, 9},
    };
    for (const Case &c : cases) {
        MultiresCtx t(c.width, c.height);
        const wmvdec_multires_geometry &g = t.ctx.multires_geometry[c.index];
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " index " << c.index);
        EXPECT_EQ(g.aligned_width, c.aligned_width);
        EXPECT_EQ(g.aligned_height, c.aligned_height);
        EXPECT_EQ(g.width, c.coded_width);
        EXPECT_EQ(g.height, c.coded_height);
        EXPECT_EQ(g.size_is_aligned, c.size_is_aligned);
        EXPECT_EQ(g.mb_width, c.mb_width);
        EXPECT_EQ(g.mb_height, c.mb_height);
        EXPECT_EQ(g.mb_count, c.mb_width * c.mb_height);
        // The stride holds the padding on both sides; the origin then skips luma_pad whole rows
        // and luma_pad columns.
        EXPECT_EQ(g.y_stride, c.aligned_width + 2 * t.ctx.luma_pad);
        EXPECT_EQ(g.y_origin, t.ctx.luma_pad * g.y_stride + t.ctx.luma_pad);
        EXPECT_EQ(g.uv_mb_row_step, 8 * g.uv_stride);
    }
}

TEST(WmvMultires, UnchangedIndexOrIntraPictureWithoutBPicturesResamplesNothing) {
    MultiresCtx t(64, 48);
    // Remembered because a resampled reference would show up as a different plane set.
    wmvdec_plane_set *ref = t.ctx.ref_set;
    EXPECT_EQ(t.switch_to(0), 0);
    EXPECT_EQ(t.ctx.ref_set, ref);
    // An I picture at a new index only records it; a P picture at that index then does nothing.
    t.ctx.respic = 1;
    t.ctx.ptype = 0;
    wmvdec_multires_select(&t.ctx, 1);
    EXPECT_EQ(wmvdec_multires_resample_reference(&t.ctx), 0);
    // The index is recorded although nothing was resampled. Without that the next P picture at
    // index 1 would see a change and resample a reference it should leave alone.
    EXPECT_EQ(t.ctx.prev_respic, 1);
    EXPECT_EQ(t.ctx.ref_set, ref);
    EXPECT_EQ(t.switch_to(1), 0);
    EXPECT_EQ(t.ctx.ref_set, ref);
}

TEST(WmvMultires, ReferenceRoundTripsThroughEveryReducedResolution) {
    // A flat picture stays exactly flat; a smooth ramp comes back close to itself.
    for (int index : {1, 2, 3}) {
        SCOPED_TRACE(index);
        MultiresCtx t(64, 48);
        t.fill_reference([](int, int) { return 90; });
        ASSERT_EQ(t.switch_to(index), 0);
        EXPECT_EQ(t.ctx.aligned_width, t.ctx.multires_geometry[index].aligned_width);
        // The plane set carries the index of its own resolution, which must follow the resampled
        // content.
        EXPECT_EQ(t.ctx.ref_set->respic, index);
        for (int y = 0; y < t.ctx.aligned_height; ++y)
            for (int x = 0; x < t.ctx.aligned_width; ++x) ASSERT_EQ(t.ref_luma(x, y), 90) << x << "," << y;
        ASSERT_EQ(t.switch_to(0), 0);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) ASSERT_EQ(t.ref_luma(x, y), 90) << x << "," << y;

        MultiresCtx ramp(64, 48);
        // The largest value is 40 + 63 + 47 = 150, so the ramp fits a byte and clipping plays no
        // part in the error.
        auto f = [](int x, int y) { return 40 + x + y; };
        ramp.fill_reference(f);
        ASSERT_EQ(ramp.switch_to(index), 0);
        ASSERT_EQ(ramp.switch_to(0), 0);
        double error = 0;
        // Leaves out a border of four pixels, where the filters have no further ramp samples
        // beyond the picture edge.
        for (int y = 4; y < 44; ++y)
            for (int x = 4; x < 60; ++x) error = std::max(error, std::fabs(ramp.ref_luma(x, y) - f(x, y)));
        EXPECT_LE(error, 2.0);
    }
}

// From index 1 to index 2 both bits change: the width has to grow back while the height shrinks,
// so neither halving nor doubling alone is enough.
TEST(WmvMultires, HalfWidthToHalfHeightGoesThroughTheFullResolution) {
    MultiresCtx t(64, 48);
    t.fill_reference([](int, int) { return 77; });
    ASSERT_EQ(t.switch_to(1), 0);
    ASSERT_EQ(t.switch_to(2), 0);
    EXPECT_EQ(t.ctx.prev_respic, 2);
    EXPECT_EQ(t.ctx.aligned_width, 64);
    EXPECT_EQ(t.ctx.aligned_height, 32);
    // Half of 48 is 24, rounded up to 32, so rows 24 to 31 lie below the coded height and must
    // hold the flat value as well.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(t.ref_luma(x, y), 77) << x << "," << y;
}

TEST(WmvMultires, MissingKernelsRefuseTheChange) {
    MultiresCtx t(64, 48, false);
    // Index 1 differs from the initial 0, so a resampling is really needed and the missing
    // functions must be reported through the return value.
    EXPECT_EQ(t.switch_to(1), WMVDEC_CORE_UNSUPPORTED);
}

TEST(WmvMultires, ReducedPicturesLeaveAtTheDisplaySize) {
    MultiresCtx t(64, 48);
    wmvdec_multires_select(&t.ctx, 3);
    t.ctx.cur_set->respic = 3;
    for (int y = 0; y < t.ctx.aligned_height; ++y)
        std::memset(t.ctx.cur_y + t.ctx.y_origin + y * t.ctx.y_stride, 60, size_t(t.ctx.aligned_width));
    // The output starts out pointing at the coded picture; preparing it must redirect the pointers
    // to an enlarged copy, hence the later check that out_y differs from cur_y.
    t.ctx.out_y = t.ctx.cur_y;
    t.ctx.out_u = t.ctx.cur_u;
    t.ctx.out_v = t.ctx.cur_v;
    t.ctx.picture_ready = 1;
    wmvdec_prepare_output(&t.ctx);
    const wmvdec_multires_geometry &full = t.ctx.multires_geometry[0];
    EXPECT_EQ(t.ctx.out_y_stride, full.y_stride);
    EXPECT_EQ(t.ctx.out_y_origin, full.y_origin);
    EXPECT_NE(t.ctx.out_y, t.ctx.cur_y);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(t.ctx.out_y[full.y_origin + y * full.y_stride + x], 60);
}

// The output of a reduced or reduced-range picture against the filters applied one line at a
// time: range expanded, then spread over the full grid, rows filtered before columns.
TEST(WmvMultires, ReducedPictureOutputMatchesLineByLineUpsampling) {
    struct Case {
        int respic;
        // Together with index 0 this isolates the range expansion, as no upsampling is then
        // involved.
        bool reduced;
    } cases[] = {{1, false}, {2, false}, {3, false}, {1, true}, {3, true}, {0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "respic " << c.respic << " reduced " << c.reduced);
        // Half of 80 is 40, which aligns to 48, so the reduced plane is wider than the 40 columns
        // the output may draw on.
        MultiresCtx t(80, 48);
        wmvdec_multires_select(&t.ctx, c.respic);
        t.ctx.cur_set->respic = c.respic;
        t.ctx.cur_set->range_reduced = c.reduced;
        const wmvdec_multires_geometry g = t.ctx.multires_geometry[c.respic];
        const wmvdec_multires_geometry full = t.ctx.multires_geometry[0];
        struct Plane {
            uint8_t *picture;
            int origin, stride, rows;  // of the reduced geometry
            int full_origin, full_stride, width, height;
            // Points at the context's output pointer rather than holding its value, because
            // wmvdec_prepare_output replaces that pointer after this table is built.
            const uint8_t *const *out;
        } planes[3] = {
            {t.ctx.cur_y, g.y_origin, g.y_stride, g.y_plane_rows, full.y_origin, full.y_stride,
             full.aligned_width, full.aligned_height, &t.ctx.out_y},
            {t.ctx.cur_u, g.uv_origin, g.uv_stride, g.uv_plane_rows, full.uv_origin, full.uv_stride,
             full.chroma_width, full.chroma_height, &t.ctx.out_u},
            {t.ctx.cur_v, g.uv_origin, g.uv_stride, g.uv_plane_rows, full.uv_origin, full.uv_stride,
             full.chroma_width, full.chroma_height, &t.ctx.out_v},
        };
        for (int k = 0; k < 3; ++k) {
            const Plane &p = planes[k];
            // Fills padding as well as picture with a varying pattern, shifted by 50 per plane, so
            // that a wrong origin, stride or plane changes the result.
            for (int i = 0; i < p.stride * p.rows; ++i)
                p.picture[i] = uint8_t((i * 37 + i / 7 * 11 + k * 50) & 255);
        }
        t.ctx.out_y = t.ctx.cur_y;
        t.ctx.out_u = t.ctx.cur_u;
        t.ctx.out_v = t.ctx.cur_v;
        t.ctx.picture_ready = 1;
        wmvdec_prepare_output(&t.ctx);
        EXPECT_EQ(t.ctx.out_y_stride, full.y_stride);
        EXPECT_EQ(t.ctx.out_uv_stride, full.uv_stride);
        const int fv = c.respic & 2 ? 2 : 1, fh = c.respic & 1 ? 2 : 1;
        for (const Plane &p : planes) {
            std::vector<uint8_t> want(size_t(p.width) * size_t(p.height));
            // Places each reduced sample on the full grid: with fh 2, column 5 lands in column 10
            // and the odd columns stay zero until the filter fills them.
            for (int i = 0; i < p.height; i += fv)
                for (int j = 0; j < p.width; j += fh) {
                    const int v = p.picture[p.origin + i / fv * p.stride + j / fh];
                    // Range expansion doubles the distance from 128: 100 becomes 72, while 200
                    // gives 272 and is clamped to 255.
                    want[size_t(i) * p.width + j] = uint8_t(c.reduced ? std::clamp(2 * v - 128, 0, 255) : v);
                }
            // Only every fv-th row holds samples so far; the rows between them come from the
            // vertical pass.
            if (fh == 2)
                for (int i = 0; i < p.height; i += fv)
                    wmvdec_resample_up_h(&want[size_t(i) * p.width], &want[size_t(i) * p.width], 0, p.width);
            // Runs over all columns, since the horizontal pass has filled the odd ones. The step
            // between rows is p.width because want has no padding.
            if (fv == 2)
                for (int j = 0; j < p.width; ++j)
                    wmvdec_resample_up_v(&want[j], &want[j], 0, p.height, p.width);
            const uint8_t *out = *p.out;
            for (int i = 0; i < p.height; ++i)
                for (int j = 0; j < p.width; ++j)
                    ASSERT_EQ(out[p.full_origin + i * p.full_stride + j], want[size_t(i) * p.width + j])
                        << "at " << j << "," << i;
        }
    }
}

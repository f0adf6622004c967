// The DVD sub-picture decoder on units built by hand from the layout.

#include "subtitles/spudec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/spu_units.h"

namespace {
// Holds the latest draw call. The defaults of -1 and 0 remain when the decoder draws nothing, so a
// test can tell that case by a height of 0.
struct Drawn {
    int x0 = -1, y0 = -1, width = 0, height = 0, stride = 0;
    std::vector<uint8_t> luma, alpha;
};
Drawn drawn;

// Copies both planes so they can be checked after the draw call returns. It reads stride * height
// bytes, padding included, so the decoder must provide full rows in each plane.
void capture(int x0, int y0, int width, int height, uint8_t *luma, uint8_t *alpha, int stride) {
    drawn.x0 = x0;
    drawn.y0 = y0;
    drawn.width = width;
    drawn.height = height;
    drawn.stride = stride;
    drawn.luma.assign(luma, luma + static_cast<size_t>(stride) * height);
    drawn.alpha.assign(alpha, alpha + static_cast<size_t>(stride) * height);
}

// Uses the stride of the latest capture, so it does not suit a plane saved from an earlier one.
// The caller must keep x and y inside the plane, as nothing is checked here.
uint8_t at(const std::vector<uint8_t> &plane, int x, int y) {
    return plane[static_cast<size_t>(y) * drawn.stride + x];
}

class SpuDecoderTest : public ::testing::Test {
  protected:
    uint32_t palette[16] = {};
    SpuDecoder *spu = nullptr;
    void SetUp() override {
        // The brightness of an entry sits in bits 16 to 23. Entries 1 and 2 get the distinct
        // values 80 and 144, which the tests then look for in the drawn luma.
        for (int i = 0; i < 16; i++) palette[i] = static_cast<uint32_t>(i * 16) << 16;
        palette[1] = 80u << 16;
        palette[2] = 144u << 16;
        drawn = Drawn{};
        // These settings are globals and some tests change the scaling mode, so each test starts
        // by setting them again.
        spu_scaling_mode = 3;
        spu_alignment = -1;
        sub_position = 100;
    }
    // Frees only the decoder held at the end, so a test that creates several must destroy the old
    // one before replacing the pointer.
    void TearDown() override { spudec_destroy(spu); }
    // Hands over the whole unit as a single fragment. Tests of split units call spudec_add_packet
    // themselves.
    void feed(const std::vector<uint8_t> &unit, uint32_t time) {
        spudec_add_packet(spu, unit.data(), static_cast<int>(unit.size()), time);
    }
};
}  // namespace

TEST_F(SpuDecoderTest, TheFourByThreeExampleDecodes) {
    spu = spudec_create(palette);
    feed(spu_example_unit(), 9000);
    spudec_advance(spu, 9000);
    EXPECT_TRUE(spudec_changed_or_expired(spu));
    EXPECT_TRUE(spudec_is_visible(spu));
    spudec_draw_image(spu, capture);
    // The change flag is up once the record becomes current and drops when the image has been
    // drawn.
    EXPECT_FALSE(spudec_changed_or_expired(spu));
    EXPECT_EQ(drawn.x0, 10);
    EXPECT_EQ(drawn.y0, 20);
    EXPECT_EQ(drawn.width, 4);
    EXPECT_EQ(drawn.height, 3);
    EXPECT_EQ(drawn.stride, 8);
    const uint8_t rows[3] = {80, 144, 80};
    for (int y = 0; y < 3; y++) {
        // The picture is 4 wide but the stride is 8, so the loop also covers the padding columns 4
        // to 7, where luma and alpha must both be 0. An opaque pixel has alpha 1, because 0 means
        // fully transparent.
        for (int x = 0; x < 8; x++) {
            EXPECT_EQ(at(drawn.luma, x, y), x < 4 ? rows[y] : 0) << x << "," << y;
            EXPECT_EQ(at(drawn.alpha, x, y), x < 4 ? 1 : 0) << x << "," << y;
        }
    }
}

TEST_F(SpuDecoderTest, AStopSequenceGivesTwoTimedRecords) {
    spu = spudec_create(palette);
    SpuUnit unit;
    unit.sequences = {{0,
                       {0x03, 0x32, 0x10, 0x04, 0xFF, 0xF0, 0x05, 0x00, 0xA0, 0x0D, 0x01, 0x40, 0x17, 0x06,
                        0x00, 0x04, 0x00, 0x06, 0x01}},
                      {100, {0x02}}};
    feed(unit.bytes(), 1000);
    ASSERT_NE(spu->queue_head, nullptr);
    ASSERT_NE(spu->queue_head->next, nullptr);
    EXPECT_EQ(spu->queue_head->start_pts, 1000u);
    // A sequence delay counts in steps of 1024 ticks, so 100 becomes 102400. The first record ends
    // one tick before the stop record starts, which leaves no overlap.
    EXPECT_EQ(spu->queue_head->end_pts, 1000u + 102399u);
    EXPECT_EQ(spu->queue_head->next->start_pts, 1000u + 102400u);
    EXPECT_EQ(spu->queue_head->next->end_pts, 1000u + 102400u);
    EXPECT_EQ(spu->queue_head->next->next, nullptr);
    // At exactly 103400 both records are due, so the queue empties, and the stop record, whose
    // start and end are equal, is already over.
    spudec_advance(spu, 1000 + 102400);
    EXPECT_EQ(spu->queue_head, nullptr);
    EXPECT_FALSE(spudec_is_visible(spu)) << "shown until its end, which is now";
}

// Expected alpha is (15 - value) * 16, with 1 instead of 0 for the opaque value 15. Luma is capped
// so that luma and alpha together stay within 256: value 8 gives alpha 112 and cuts 240 down to
// 144, while value 14 gives alpha 16 and leaves 240 as it is.
TEST_F(SpuDecoderTest, AlphaValuesMapToOpacityAndLumaStaysBelowIt) {
    palette[3] = 240u << 16;
    struct Case {
        uint8_t alpha_value, alpha, luma;
    } cases[] = {{15, 1, 240}, {8, 112, 144}, {1, 224, 32}, {14, 16, 240}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.alpha_value));
        spudec_destroy(spu);
        spu = spudec_create(palette);
        // Every pixel of colour 3, which is the first entry: palette index 3.
        SpuUnit unit;
        unit.field0 = {0x13, 0x13};
        unit.field1 = {0x13};
        unit.sequences = {{0,
                           {0x03, 0x30, 0x00, 0x04, static_cast<uint8_t>(c.alpha_value << 4), 0x00, 0x05,
                            0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x06, 0x00, 0x04, 0x00, 0x06, 0x01}}};
        feed(unit.bytes(), 0);
        spudec_advance(spu, 0);
        spudec_draw_image(spu, capture);
        // Stops the test before the read at row 2 below if the picture came out shorter.
        ASSERT_EQ(drawn.height, 3);
        EXPECT_EQ(at(drawn.alpha, 0, 0), c.alpha);
        EXPECT_EQ(at(drawn.luma, 3, 2), c.luma);
    }
}

TEST_F(SpuDecoderTest, AutomaticPaletteGivesEvenGreyLevels) {
    // Without a palette the decoder makes up its own greys. The three colours in use are spread
    // evenly from 0 to 240, hence the step of 120.
    spu = spudec_create(nullptr);
    EXPECT_EQ(spu->font_start_level, 0) << "the first grey level until a scale factor is set";
    feed(spu_example_unit(), 0);
    spudec_advance(spu, 0);
    EXPECT_EQ(spu->global_palette[3], 0u);
    EXPECT_EQ(spu->global_palette[2], 120u << 16);
    EXPECT_EQ(spu->global_palette[1], 240u << 16);
    spudec_draw_image(spu, capture);
    EXPECT_EQ(at(drawn.luma, 0, 0), 240);
    EXPECT_EQ(at(drawn.luma, 0, 1), 120);
}

TEST_F(SpuDecoderTest, TransparentRowsAreTrimmed) {
    spu = spudec_create(palette);
    SpuUnit unit = spu_example();
    unit.field0 = {0x10, 0x11};  // the first row in colour 0, whose alpha is 0
    feed(unit.bytes(), 0);
    spudec_advance(spu, 0);
    spudec_draw_image(spu, capture);
    // Trimming the transparent top row moves the origin from 20 to 21 and cuts the height from 3
    // to 2, so the old second row, with luma 144, is now row 0.
    EXPECT_EQ(drawn.y0, 21);
    EXPECT_EQ(drawn.height, 2);
    EXPECT_EQ(at(drawn.luma, 0, 0), 144);

    // Now all three rows are transparent. Trimming leaves a height of 0, and such a picture counts
    // as not visible even while its time is running.
    unit.field0 = {0x10, 0x10};
    unit.field1 = {0x10};
    feed(unit.bytes(), 10);
    spudec_advance(spu, 10);
    EXPECT_EQ(spu->height, 0u);
    EXPECT_FALSE(spudec_is_visible(spu));
}

TEST_F(SpuDecoderTest, NearestScalingHalvesByTakingEverySecondPixel) {
    palette[4] = 10u << 16, palette[5] = 20u << 16, palette[6] = 30u << 16, palette[7] = 40u << 16;
    spu = spudec_create(palette);
    SpuUnit unit;
    // Four rows of eight single pixels in the colours 0, 1, 2, 3, 0, ...; two rows per field.
    unit.field0 = {0x45, 0x67, 0x45, 0x67, 0x67, 0x45, 0x67, 0x45};
    // The rows start with colours 0, 1, 2 and 3 in turn, and no pixel equals its direct neighbour
    // across or down. Sampling one column or one row off would therefore change the value.
    unit.field1 = {0x54, 0x76, 0x54, 0x76, 0x76, 0x54, 0x76, 0x54};
    unit.sequences = {{0,
                       {0x03, 0x45, 0x67, 0x04, 0xFF, 0xFF, 0x05, 0x00, 0x00, 0x07, 0x00, 0x00, 0x04, 0x06,
                        0x00, 0x04, 0x00, 0x0C, 0x01}}};
    feed(unit.bytes(), 0);
    spudec_advance(spu, 0);
    spudec_draw_image(spu, capture);
    ASSERT_EQ(drawn.width, 8);
    ASSERT_EQ(drawn.height, 4);
    // The next draw overwrites the shared capture, so the full-size picture is kept as a copy,
    // along with its own stride for the comparison.
    Drawn full = drawn;
    spu_scaling_mode = 0;
    // 360 by 288 is half of the 720 by 576 frame, so 8 by 4 becomes 4 by 2. Output pixel (3, 1)
    // must equal source pixel (6, 2).
    spudec_draw_scaled_image(spu, 360, 288, capture);
    ASSERT_EQ(drawn.width, 4);
    ASSERT_EQ(drawn.height, 2);
    for (int y = 0; y < 2; y++) {
        for (int x = 0; x < 4; x++) {
            EXPECT_EQ(drawn.luma[static_cast<size_t>(y) * drawn.stride + x],
                      full.luma[static_cast<size_t>(2 * y) * full.stride + 2 * x]);
        }
    }
}

// Runs each of the four methods with and without bit 0x10, at the original size, doubled, strongly
// reduced and strongly enlarged. Capture reads each plane to its full stride * height, so a plane
// allocated too small would be read past its end.
TEST_F(SpuDecoderTest, EveryScalingMethodDrawsInsideItsPlanes) {
    for (int method = 0; method < 4; method++) {
        for (int always : {0, 0x10}) {
            SCOPED_TRACE(method | always);
            spudec_destroy(spu);
            spu = spudec_create(palette);
            spu_scaling_mode = method | always;
            feed(spu_example_unit(), 0);
            spudec_advance(spu, 0);
            for (unsigned size : {720u, 1440u, 100u, 5000u}) {
                // Resetting the capture keeps the previous size's picture from being checked again
                // when this size draws nothing.
                drawn = Drawn{};
                spudec_draw_scaled_image(spu, size, size * 576 / 720, capture);
                int box[4] = {};
                spudec_compute_box(spu, size, size * 576 / 720, box);
                if (drawn.height > 0) {
                    EXPECT_EQ(drawn.luma.size(), static_cast<size_t>(drawn.stride) * drawn.height);
                    EXPECT_GE(drawn.stride, drawn.width);
                }
            }
        }
    }
}

TEST_F(SpuDecoderTest, OneRowSourcesAreNeverReadBelowTheirRow) {
    spu = spudec_create(palette);
    SpuUnit unit = spu_example();
    unit.sequences[0].commands[12] = 0x15;  // rows 20 to 21: one row high
    feed(unit.bytes(), 0);
    spudec_advance(spu, 0);
    // Confirms that the edited unit really decodes to one row, the case where vertical scaling has
    // no second row to blend with. Doubling the frame must then give two rows.
    ASSERT_EQ(spu->height, 1u);
    spudec_draw_scaled_image(spu, 1440, 1152, capture);
    EXPECT_EQ(drawn.height, 2);
}

TEST_F(SpuDecoderTest, MalformedUnitsAreDropped) {
    spu = spudec_create(palette);
    std::vector<uint8_t> unit = spu_example_unit();
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"a chain pointing backwards",
         [&] {
             auto bytes = unit;
             bytes[2] = 0, bytes[3] = 2;
             return bytes;
         }()},
        {"a chain past the end",
         [&] {
             auto bytes = unit;
             bytes[9] = 0x7F;  // the next-sequence field of the only sequence
             return bytes;
         }()},
        {"too small", {0x00, 0x03, 0x00}},
        {"first fragment longer than the size",
         [&] {
             auto bytes = unit;
             bytes[1] = static_cast<uint8_t>(bytes.size() - 3);
             return bytes;
         }()},
        {"parameters past the end", {0x00, 0x0A, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x05, 0x01}},
    };
    // One decoder takes the bad units in turn, so each must leave the queue empty and must not
    // upset the assembly of the next. The good unit after the loop relies on that as well.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        feed(c.bytes, 0);
        EXPECT_EQ(spu->queue_head, nullptr);
    }
    // A good unit in two fragments still comes through.
    spudec_add_packet(spu, unit.data(), 10, 0);
    // The first 10 bytes only start the assembly. This call brings exactly the rest, and the
    // record is queued once the unit is complete.
    spudec_add_packet(spu, unit.data() + 10, static_cast<int>(unit.size()) - 10, 0);
    EXPECT_NE(spu->queue_head, nullptr);
    // An overflowing fragment drops the unit under assembly.
    spudec_clear(spu);
    spudec_add_packet(spu, unit.data(), 10, 0);
    // Ten bytes are already held, so adding the whole unit goes 10 bytes over its size. The
    // received count falls back to 0 and nothing is queued.
    spudec_add_packet(spu, unit.data(), static_cast<int>(unit.size()), 0);
    EXPECT_EQ(spu->packet_received, 0u);
    EXPECT_EQ(spu->queue_head, nullptr);
}

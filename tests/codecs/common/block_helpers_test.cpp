/*
 * Checks the block clear, copy and unpack helpers both for the bytes they must write and for those
 * they must leave alone. The tests prepare a destination with a known fill, call a routine on it,
 * then compare the result and its surroundings. Stray writes show up as changed canary bytes in a
 * Canvas, as a changed fill between rows, or as broken guards of a GuardedBuffer; Placed supplies
 * buffers that start at a chosen misalignment. The buffers are local to each test, so the tests
 * can run in any order.
 */
#include "codecs/common/block_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/guarded_buffer.h"

namespace {

// A guarded buffer whose payload starts at the given offset within a word, so that a routine
// reading before its source or writing before its destination is caught at the first byte.
struct Placed {
    explicit Placed(size_t needed, int offset) : buf(size_for(needed, offset)) {}
    static size_t size_for(size_t needed, int offset) {
        // The payload is padded so that it ends on an 8-byte boundary: pick the size whose pad
        // puts the start at `offset`.
        size_t want = static_cast<size_t>((8 - offset) % 8);
        // With the end on an 8-byte boundary, the size alone decides where the start falls. For 16
        // bytes at offset 1, `want` is 7 and the size grows to 23; 23 bytes below a multiple of 8
        // is offset 1.
        size_t s = needed;
        while (s % 8 != want) s++;
        return s;
    }
    uint8_t *data() { return buf.data(); }
    GuardedBuffer buf;
};

constexpr uint8_t canary = 0xC3;

// A destination area with canary bytes around [at, at + n), checked after the call.
struct Canvas {
    // Rounding down in at() puts the base 1 to 64 bytes into the vector, so at least 384 bytes
    // follow it. The largest block written to a canvas here is 128 bytes, which leaves canaries on
    // both sides.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(448, canary);
    uint8_t *at(int offset) {
        // 64-byte aligned base inside the vector, then the wanted offset within a word.
        auto p = reinterpret_cast<uintptr_t>(bytes.data() + 64) & ~uintptr_t{63};
        return reinterpret_cast<uint8_t *>(p) + offset;
    }
    // Bytes outside [start, start + n) untouched.
    bool untouched_outside(const uint8_t *start, int n) const {
        for (size_t i = 0; i < bytes.size(); i++) {
            const uint8_t *p = bytes.data() + i;
            // Detection is by value, so data that might spill over should differ from 0xC3.
            if ((p < start || p >= start + n) && *p != canary) return false;
        }
        return true;
    }
};

}  // namespace

TEST(BlockHelpers, WordRoutinesRoundCountDownAndIgnoreNonPositive) {
    struct Case {
        int32_t n;
        // n rounded down to a multiple of four, or 0 for a negative n: 7 gives 4 and 63 gives 60.
        int written;
    } cases[] = {{6, 4}, {0, 0}, {-5, 0}, {3, 0}, {4, 4}, {7, 4}, {60, 60}, {63, 60}, {100, 100}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        Canvas z, m, cw;
        blk_zero_words(z.at(0), c.n);
        blk_memset(m.at(0), 0x80, c.n);
        std::vector<uint8_t> src(128);
        // The values 1 to 128 never equal the canary (195), so a source word copied beyond the
        // rounded count is noticed.
        for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint8_t>(i + 1);
        blk_copy_words(cw.at(0), src.data(), c.n);
        for (int i = 0; i < c.written; i++) {
            EXPECT_EQ(z.at(0)[i], 0);
            EXPECT_EQ(m.at(0)[i], 0x80);
            EXPECT_EQ(cw.at(0)[i], src[i]);
        }
        EXPECT_TRUE(z.untouched_outside(z.at(0), c.written));
        EXPECT_TRUE(m.untouched_outside(m.at(0), c.written));
        EXPECT_TRUE(cw.untouched_outside(cw.at(0), c.written));
    }
}

TEST(BlockHelpers, FixedBlockClearsWriteExactlyTheirSize) {
    Canvas a;
    blk_zero128(a.at(0));
    for (int i = 0; i < 128; i++) EXPECT_EQ(a.at(0)[i], 0);
    EXPECT_TRUE(a.untouched_outside(a.at(0), 128));
    GuardedBuffer g(256);
    // The fill must be nonzero, or a clear that stopped short could pass on bytes that were zero
    // already.
    std::memset(g.data(), 7, 256);
    blk_zero256(g.data());
    for (int i = 0; i < 256; i++) EXPECT_EQ(g.data()[i], 0);
    EXPECT_TRUE(g.guardsIntact());
}

TEST(BlockHelpers, ByteRoutinesAreExactAtEveryAlignmentAndCount) {
    for (int dst_off = 0; dst_off < 4; dst_off++) {
        for (int src_off = 0; src_off < 4; src_off++) {
            for (int n = 1; n <= 40; n++) {
                SCOPED_TRACE(testing::Message() << dst_off << "/" << src_off << " n=" << n);
                Placed src(n, src_off), dst(n, dst_off);
                // Confirms the placement itself; without this the loops could repeat one alignment
                // and still pass.
                ASSERT_EQ(reinterpret_cast<uintptr_t>(src.data()) % 4, static_cast<uintptr_t>(src_off));
                ASSERT_EQ(reinterpret_cast<uintptr_t>(dst.data()) % 4, static_cast<uintptr_t>(dst_off));
                for (int i = 0; i < n; i++) src.data()[i] = static_cast<uint8_t>(0x10 + i);
                blk_memcpy(dst.data(), src.data(), n);
                EXPECT_EQ(std::memcmp(dst.data(), src.data(), n), 0);
                EXPECT_TRUE(dst.buf.guardsIntact());
                // blk_zero_bytes takes no source, so one run per destination offset and count is
                // enough.
                if (src_off == 0) {
                    std::memset(dst.data(), 0xEE, n);
                    blk_zero_bytes(dst.data(), n);
                    for (int i = 0; i < n; i++) ASSERT_EQ(dst.data()[i], 0);
                    EXPECT_TRUE(dst.buf.guardsIntact());
                }
            }
        }
    }
    Canvas c;
    blk_zero_bytes(c.at(1), 0);
    blk_zero_bytes(c.at(1), -3);
    blk_memcpy(c.at(1), c.at(40), -1);
    // An empty range exempts no byte, so the whole canvas must still hold canaries after the zero
    // and negative counts.
    EXPECT_TRUE(c.untouched_outside(c.at(0), 0));
}

TEST(BlockHelpers, SixteenAndEightByteCopiesTakeAnyListedSource) {
    for (int off = 0; off < 4; off++) {
        Placed src(16, off);
        for (int i = 0; i < 16; i++) src.data()[i] = static_cast<uint8_t>(200 - i);
        Canvas d;
        blk_copy16_unaligned(d.at(0), src.data());
        EXPECT_EQ(std::memcmp(d.at(0), src.data(), 16), 0);
        EXPECT_TRUE(d.untouched_outside(d.at(0), 16));
    }
    Placed a(16, 0);
    for (int i = 0; i < 16; i++) a.data()[i] = static_cast<uint8_t>(i * 3);
    Canvas d16, d8;
    blk_copy16(d16.at(0), a.data());
    // The source goes on after its eighth byte with 24, 27 and so on, so a copy of more than eight
    // bytes would change the canaries.
    blk_copy8(d8.at(0), a.data());
    EXPECT_EQ(std::memcmp(d16.at(0), a.data(), 16), 0);
    EXPECT_EQ(std::memcmp(d8.at(0), a.data(), 8), 0);
    EXPECT_TRUE(d16.untouched_outside(d16.at(0), 16));
    EXPECT_TRUE(d8.untouched_outside(d8.at(0), 8));
}

TEST(BlockHelpers, RowCopiesGiveTheSameRowsAtEverySourceOffset) {
    struct Case {
        const char *name;
        int rows, width, src_stride, dst_stride;
        // Routines with a single stride are wrapped in captureless lambdas, which convert to this
        // pointer type and drop the last argument. Their table entries therefore need equal source
        // and destination strides.
        void (*copy)(uint8_t *, const uint8_t *, int, int);
    } cases[] = {
        {"copy8x8_2stride", 8, 8, 20, 12, blk_copy8x8_2stride},
        {"copy8x8", 8, 8, 24, 24, [](uint8_t *d, const uint8_t *s, int ds, int) { blk_copy8x8(d, s, ds); }},
        {"copy8x4", 4, 8, 16, 16, [](uint8_t *d, const uint8_t *s, int ds, int) { blk_copy8x4(d, s, ds); }},
        {"copy16x8", 8, 16, 32, 48, blk_copy16x8},
    };
    for (const Case &c : cases) {
        for (int off = 0; off < 4; off++) {
            if (c.width == 16 && off != 0) continue;  // only its word-aligned form exists
            SCOPED_TRACE(testing::Message() << c.name << " offset " << off);
            // The block's first and last source bytes are the buffer's own first and last.
            size_t src_bytes = static_cast<size_t>((c.rows - 1) * c.src_stride + c.width);
            Placed src(src_bytes, off);
            // 7 is odd and the longest source is 240 bytes, so no value occurs twice in a block
            // and a row taken from the wrong place cannot match by chance.
            for (size_t i = 0; i < src_bytes; i++) src.data()[i] = static_cast<uint8_t>(i * 7 + 1);
            // The last row ends at its width, not its stride: 7 * 12 + 8 = 92 bytes for
            // copy8x8_2stride.
            size_t dst_bytes = static_cast<size_t>((c.rows - 1) * c.dst_stride + c.width);
            GuardedBuffer dst(dst_bytes + 4);
            // Moves up to the next multiple of four, by 0 to 3 bytes, which the four extra bytes
            // above make room for. A remainder of 3 moves it by 1.
            uint8_t *d = dst.data() + ((4 - reinterpret_cast<uintptr_t>(dst.data()) % 4) % 4);
            std::memset(dst.data(), 0x5A, dst.size());
            c.copy(d, src.data(), c.dst_stride, c.src_stride);
            for (int r = 0; r < c.rows; r++) {
                EXPECT_EQ(std::memcmp(d + r * c.dst_stride, src.data() + r * c.src_stride, c.width), 0) << r;
                if (r + 1 < c.rows) {
                    for (int x = c.width; x < c.dst_stride; x++) EXPECT_EQ(d[r * c.dst_stride + x], 0x5A);
                }
            }
            EXPECT_TRUE(dst.guardsIntact());
        }
    }
}

TEST(BlockHelpers, UnpackInterleavesEvenAndOddColumnHalves) {
    alignas(4) int16_t packed[64];
    for (int r = 0; r < 8; r++) {
        for (int i = 0; i < 4; i++) {
            // Each value encodes its place as column + 10 * row - 40, from -40 to 37, so both
            // signs occur. Row 1 with i = 2 stores -26 at packed[6], which must come out at row 1,
            // column 4.
            packed[4 * r + i] = static_cast<int16_t>(2 * i + 10 * r - 40);           // columns 0, 2, 4, 6
            packed[32 + 4 * r + i] = static_cast<int16_t>(2 * i + 1 + 10 * r - 40);  // columns 1, 3, 5, 7
        }
    }
    constexpr int stride = 11;
    std::vector<int16_t> out(8 * stride, 0x7777);
    int16_t *end = blk_unpack8x8_s16(out.data(), packed, stride);
    // The returned pointer also counts the gap after the last row: 88 elements, not 85.
    EXPECT_EQ(end, out.data() + 8 * stride);
    for (int r = 0; r < 8; r++) {
        for (int c = 0; c < 8; c++) EXPECT_EQ(out[r * stride + c], c + 10 * r - 40) << r << "," << c;
        for (int c = 8; c < stride; c++) EXPECT_EQ(out[r * stride + c], 0x7777);
    }
}

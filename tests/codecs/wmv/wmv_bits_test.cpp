// The WMV decoder's bit reader, its VLC table builder and decoder, and the code tables.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "codecs/wmv/bits.h"
#include "codecs/wmv/tables_vlc.h"
#include "tests/support/media.h"
#include "tests/support/wmv_crafted.h"

namespace {
// The product is cut to a byte, so the values start 11, 48, 85 and wrap at i = 7, where 270
// becomes 14. Because 37 is odd, 256 consecutive bytes are all different, and a read at a wrong
// offset within them shows up.
std::vector<uint8_t> pattern_bytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 37 + 11);
    return bytes;
}

// Builds the expected value one bit at a time, highest bit of each byte first, so it shares no
// caching logic with the reader under test. In 0xC3, two bits from bit 6 give binary 11, which is
// 3. The caller must keep bit + n within the buffer and n at most 32, the width of v.
uint32_t expected_bits(const std::vector<uint8_t> &bytes, size_t bit, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit) v = (v << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
    return v;
}
}  // namespace

TEST(WmvBitReader, OneByteBufferReadsEightBitsThenZerosWithError) {
    wmvdec_bit_reader reader;
    wmvdec_bits_reader_init(&reader, nullptr);
    const uint8_t byte = 0xA5;
    wmvdec_bits_init(&reader, &byte, 1, 0);
    // bits_left is kept 16 below the number of valid bits, so a single loaded byte leaves it at
    // -8. Adding 16 recovers the real count.
    EXPECT_EQ(reader.bits_left + 16, 8);
    EXPECT_EQ(wmvdec_bits_read(&reader, 8), 0xA5u);
    EXPECT_EQ(reader.error, 0);
    // Taking the last valid bit is not an error; only the read that runs past it sets the code to
    // 2. Later reads go on returning zeros.
    EXPECT_EQ(wmvdec_bits_read(&reader, 1), 0u);
    EXPECT_EQ(reader.error, 2);
    EXPECT_EQ(wmvdec_bits_read(&reader, 16), 0u);
    EXPECT_EQ(wmvdec_bits_read(&reader, 32), 0u);
}

TEST(WmvBitReader, PictureInSeveralBuffersReadsAcrossTheBoundaries) {
    // 600 bytes arrive as 256 + 256 + 88; reads of every width cross both boundaries.
    std::vector<uint8_t> bytes = pattern_bytes(600);
    for (int width : {1, 3, 7, 13, 16, 17, 31, 32}) {
        CraftedDecoder d;
        // A fresh decoder for each width keeps the error code and position of the previous round
        // out of this one.
        ASSERT_EQ(d.init("WMV1", 64, 64, {}), 0);
        d.start_reader(bytes);
        size_t bit = 0;
        // Stops when a whole read no longer fits. Of the 4800 bits, width 31 leaves 26 (154 * 31 =
        // 4774) and width 32 leaves none, so the 32-bit read after the loop overruns for every
        // width in the list.
        while (bit + size_t(width) <= bytes.size() * 8) {
            ASSERT_EQ(wmvdec_bits_read(d.ctx()->bits, width), expected_bits(bytes, bit, width))
                << "width " << width << " at bit " << bit;
            bit += size_t(width);
        }
        // Moving on to the next buffer must not count as running out of data.
        EXPECT_EQ(d.ctx()->bits->error, 0);
        wmvdec_bits_read(d.ctx()->bits, 32);  // fewer than 32 bits were left
        EXPECT_EQ(d.ctx()->bits->error, 2);
    }
}

TEST(WmvBitReader, ThirtyTwoBitReadWithTwentyValidBits) {
    std::vector<uint8_t> bytes = pattern_bytes(16);
    wmvdec_bit_reader reader;
    wmvdec_bits_reader_init(&reader, nullptr);
    wmvdec_bits_init(&reader, bytes.data(), int32_t(bytes.size()), 0);
    wmvdec_bits_read(&reader, 12);  // 32 - 12 = 20 bits left in the cache
    EXPECT_EQ(reader.bits_left + 16, 20);
    // Only 20 of the 32 bits are in the cache, so the other 12 have to come from a refill in the
    // middle of the read. The following read starts at 12 + 32 = 44 and fails if the refill lost
    // or repeated a bit.
    EXPECT_EQ(wmvdec_bits_read(&reader, 32), expected_bits(bytes, 12, 32));
    EXPECT_EQ(wmvdec_bits_read(&reader, 5), expected_bits(bytes, 44, 5));
}

TEST(WmvBitReader, ByteAlignAndPeekLookWithoutConsuming) {
    std::vector<uint8_t> bytes = {0xC3, 0x5A, 0xF0, 0x0F, 0x81};
    wmvdec_bit_reader reader;
    wmvdec_bits_reader_init(&reader, nullptr);
    wmvdec_bits_init(&reader, bytes.data(), int32_t(bytes.size()), 0);
    int count = 0;
    EXPECT_EQ(wmvdec_bits_to_byte_align(&reader, &count), 0xC3u);  // on a boundary: a whole byte
    EXPECT_EQ(count, 8);
    wmvdec_bits_read(&reader, 3);
    // 0xC3 is 11000011; after three bits the rest of the byte is 00011, which is 3 in five bits.
    EXPECT_EQ(wmvdec_bits_to_byte_align(&reader, &count), 0x03u);
    EXPECT_EQ(count, 5);
    // Away from a byte boundary this peek returns more than the eight bits asked for: the five
    // left in the current byte, then the eight of the next, 00011 01011010 = 0x35A.
    EXPECT_EQ(wmvdec_bits_peek(&reader, 8), (0x03u << 8) | 0x5A);
    // Reading the same five bits again proves that neither call above moved the position.
    EXPECT_EQ(wmvdec_bits_read(&reader, 5), 0x03u);
}

TEST(WmvVlc, BuilderLayoutsAndDecoding) {
    // Two one-bit codes at width 1.
    const uint32_t two[] = {2, (1u << 26) | 0, (1u << 26) | 1};
    // 1 << 8 | 8 is 264: the 256 first-level entries of width 8 plus eight more.
    int16_t table[1 << 8 | 8] = {};
    ASSERT_EQ(wmvdec_build_vlc_table(table, two, 1), 0);
    // An entry holds the symbol shifted left by four with the code length in the low four bits, so
    // 0x0011 is symbol 1 with length 1.
    EXPECT_EQ(table[0], 0x0001);
    EXPECT_EQ(table[1], 0x0011);
    // The same at width 8 fills halves.
    ASSERT_EQ(wmvdec_build_vlc_table(table, two, 8), 0);
    // A one-bit code leaves seven of the eight index bits free and so owns 128 entries: 0 to 127
    // for code 0, 128 to 255 for code 1.
    EXPECT_EQ(table[0], 0x0001);
    EXPECT_EQ(table[127], 0x0001);
    EXPECT_EQ(table[128], 0x0011);
    EXPECT_EQ(table[255], 0x0011);

    // A 12-bit code at width 8 walks four branch pairs after the 256 first-level entries.
    const uint32_t longer[] = {4, (1u << 26) | 1, (2u << 26) | 1, (3u << 26) | 1, (12u << 26) | 0x00F};
    std::vector<int16_t> big(256 + 8);
    ASSERT_EQ(wmvdec_build_vlc_table(big.data(), longer, 8), 0);
    // The first eight bits of the long code are zero, so entry 0 cannot hold a symbol. A negative
    // entry is a link instead: adding 32768 gives the index of the first branch pair.
    EXPECT_LT(big[0], 0);
    EXPECT_EQ(int(big[0]) + 32768, 256);
    int pairs = 0;
    // Each of the 12 - 8 = 4 remaining bits uses one pair. The branch not taken stays zero, so a
    // pair counts as used when either half is set.
    for (size_t i = 256; i < big.size(); i += 2) pairs += big[i] != 0 || big[i + 1] != 0;
    EXPECT_EQ(pairs, 4);
    WmvBitWriter w;
    w.put(0x00F, 12);
    // The short code between two long ones checks that each decode consumes exactly its code's
    // length; one bit too many or too few would spoil the third symbol.
    w.put(1, 1);
    w.put(0x00F, 12);
    std::vector<uint8_t> bytes = w.finish();
    wmvdec_bit_reader reader;
    wmvdec_bits_reader_init(&reader, nullptr);
    wmvdec_bits_init(&reader, bytes.data(), int32_t(bytes.size()), 0);
    EXPECT_EQ(wmvdec_vlc_decode(&reader, big.data(), 8), 3);
    EXPECT_EQ(wmvdec_vlc_decode(&reader, big.data(), 8), 0);
    EXPECT_EQ(wmvdec_vlc_decode(&reader, big.data(), 8), 3);
    EXPECT_EQ(reader.error, 0);

    // An empty list: nothing but zeros.
    const uint32_t none[] = {0};
    // The table still holds the two halves from the earlier build, so the builder has to clear all
    // 256 entries itself.
    ASSERT_EQ(wmvdec_build_vlc_table(table, none, 8), 0);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], 0);
}

TEST(WmvVlc, MalformedListsStopTheBuild) {
    struct Case {
        const char *what;
        std::vector<uint32_t> codes;
        int width;
    };
    // Binary 101 needs three bits, not two. At width 4, code 0 owns entries 0 to 7, which collides
    // with 01 (entries 4 to 7) and with 000001, whose first four bits select entry 0. The code
    // value has only 26 bits in a word, so length 27 cannot be expressed.
    const Case cases[] = {
        {"width above 15", {1, (1u << 26) | 0}, 16},
        {"code not fitting its length", {1, (2u << 26) | 5}, 4},
        {"overlapping codes", {2, (1u << 26) | 0, (2u << 26) | 1}, 4},
        {"prefix of a longer code", {2, (1u << 26) | 0, (6u << 26) | 1}, 4},
        {"longer than 26 bits", {1, (27u << 26) | 1}, 4},
    };
    for (const Case &c : cases) {
        std::vector<int16_t> table((size_t(1) << (c.width > 15 ? 15 : c.width)) + 2 * c.codes[0]);
        EXPECT_EQ(wmvdec_build_vlc_table(table.data(), c.codes.data(), c.width), 1) << c.what;
    }
    // The descriptor form reports success anyway and keeps what was built.
    wmvdec_vlc_table d;
    const uint32_t overlapping[] = {2, (1u << 26) | 0, (2u << 26) | 1};
    // The plain builder returns 1 for this same list, so a caller of the descriptor form cannot
    // learn of a bad list from the result.
    EXPECT_EQ(wmvdec_new_vlc_table(&d, nullptr, overlapping, 4), 0);
    EXPECT_EQ(d.table[0], 0x0001);
    // A second build frees the first table (ASan checks).
    EXPECT_EQ(wmvdec_new_vlc_table(&d, nullptr, overlapping, 4), 0);
    wmvdec_free_vlc_table(&d);
}

// The compiled tables against the table files: counts, codes, first-level widths, complete
// builds that decode every code back, and the run-level sets' escape and last positions.
namespace {
// Rows are in symbol order. Column 1 is the code in binary digits and column 2 its length; columns
// 3 and 4 are run and level, or the x and y bytes of a motion vector, and column 5 is "1" for last
// coefficients.
struct TableFile {
    std::vector<std::vector<std::string>> rows;
    std::string header;
};

// A table's path in the shared folder, for REQUIRE_SHARED_FILES.
std::string wmv_table(const std::string &name) {
    return "tables/wmv/" + name;
}

// A file that cannot be opened yields no rows rather than an error, which is why check_table first
// asserts that there are some.
TableFile read_table(const std::string &name) {
    TableFile file;
    std::ifstream in(shared_path(wmv_table(name)));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '#') {
            file.header += line + "\n";
            continue;
        }
        std::istringstream s(line);
        std::vector<std::string> cols;
        std::string col;
        while (s >> col) cols.push_back(col);
        file.rows.push_back(cols);
    }
    return file;
}

int header_width(const std::string &header) {
    size_t at = header.find("first-level lookup width: ");
    // 26 is the length of the searched text, so the number starts right after it. The -1 for a
    // missing line can never equal a real width.
    return at == std::string::npos ? -1 : std::stoi(header.substr(at + 26));
}

void check_table(const std::string &name, const uint32_t *codes, int width) {
    SCOPED_TRACE(name);
    TableFile file = read_table(name);
    ASSERT_FALSE(file.rows.empty()) << "table file missing";
    // This has to stop the check on a mismatch, since the row count bounds the reads of codes
    // below.
    ASSERT_EQ(codes[0], file.rows.size());
    EXPECT_EQ(header_width(file.header), width);
    for (size_t s = 0; s < file.rows.size(); ++s) {
        uint32_t length = uint32_t(std::stoul(file.rows[s][2]));
        // Conversion to a number drops leading zeros: 001 and 01 both become 1, and only the
        // length tells them apart.
        uint32_t value = uint32_t(std::stoul(file.rows[s][1], nullptr, 2));
        ASSERT_EQ(codes[1 + s], (length << 26) | value) << "symbol " << s;
    }
    std::vector<int16_t> table((size_t(1) << width) + 2 * codes[0]);
    ASSERT_EQ(wmvdec_build_vlc_table(table.data(), codes, width), 0);
    // Every code, in a stream of all of them, decodes to its own symbol.
    WmvBitWriter w;
    // The codes are written in symbol order, so decoding must yield 0, 1, 2 and so on; one wrong
    // length would shift everything after it.
    for (size_t s = 0; s < file.rows.size(); ++s) w.put_bits(file.rows[s][1]);
    std::vector<uint8_t> bytes = w.finish();
    wmvdec_bit_reader reader;
    wmvdec_bits_reader_init(&reader, nullptr);
    wmvdec_bits_init(&reader, bytes.data(), int32_t(bytes.size()), 0);
    for (size_t s = 0; s < file.rows.size(); ++s)
        ASSERT_EQ(wmvdec_vlc_decode(&reader, table.data(), width), int(s)) << "symbol " << s;
    EXPECT_EQ(reader.error, 0);
}
}  // namespace

TEST(WmvCodeTables, EqualTheTableFilesAndDecodeEveryCode) {
    struct Entry {
        const char *file;
        const uint32_t *codes;
        int width;
    };
    const Entry entries[] = {
        {"wmv78_mv0.txt", wmvdec_codes_mv78_0, 6},
        {"wmv78_mv1.txt", wmvdec_codes_mv78_1, 6},
        {"intra_cbpcy.txt", wmvdec_codes_intra_cbp, 8},
        {"wmv78_mbtype_cbp0.txt", wmvdec_codes_p_mb0, 6},
        {"wmv78_mbtype_cbp1.txt", wmvdec_codes_p_mb1, 6},
        {"wmv78_mbtype_cbp2.txt", wmvdec_codes_p_mb2, 6},
        {"wmv78_mbtype_cbp3.txt", wmvdec_codes_p_mb3, 6},
        {"dc_luma0.txt", wmvdec_codes_dc_luma0, 8},
        {"dc_chroma0.txt", wmvdec_codes_dc_chroma0, 6},
        {"dc_luma1.txt", wmvdec_codes_dc_luma1, 9},
        {"dc_chroma1.txt", wmvdec_codes_dc_chroma1, 8},
        {"vc1_cbpcy_p0.txt", wmvdec_codes_cbpcy_p0, 8},
        {"vc1_cbpcy_p1.txt", wmvdec_codes_cbpcy_p1, 8},
        {"vc1_cbpcy_p2.txt", wmvdec_codes_cbpcy_p2, 9},
        {"vc1_cbpcy_p3.txt", wmvdec_codes_cbpcy_p3, 3},
        {"vc1_mvdata0.txt", wmvdec_codes_mvdata0, 10},
        {"vc1_mvdata1.txt", wmvdec_codes_mvdata1, 9},
        {"vc1_mvdata2.txt", wmvdec_codes_mvdata2, 5},
        {"vc1_mvdata3.txt", wmvdec_codes_mvdata3, 8},
        {"vc1_subblkpat_pq13_31.txt", wmvdec_codes_subblkpat_hi, 5},
        {"vc1_subblkpat_pq05_12.txt", wmvdec_codes_subblkpat_mid, 5},
        {"vc1_subblkpat_pq01_04.txt", wmvdec_codes_subblkpat_lo, 6},
        {"vc1_ttmb_pq01_04.txt", wmvdec_codes_ttmb_lo, 7},
        {"vc1_ttmb_pq05_12.txt", wmvdec_codes_ttmb_mid, 8},
        {"vc1_ttmb_pq13_31.txt", wmvdec_codes_ttmb_hi, 8},
        {"vc1_ttblk_pq01_04.txt", wmvdec_codes_ttblk_lo, 5},
        {"vc1_ttblk_pq05_12.txt", wmvdec_codes_ttblk_mid, 4},
        {"vc1_ttblk_pq13_31.txt", wmvdec_codes_ttblk_hi, 4},
    };
    // The position is the set's index in wmvdec_ac_set_data, ac_widths and escape_last, so the
    // four orders must agree.
    const char *ac_files[8] = {"ac_set0_high_motion_inter.txt", "ac_set1_high_motion_intra.txt",
                               "ac_set2_low_motion_inter.txt",  "ac_set3_low_motion_intra.txt",
                               "ac_set4_mid_rate_inter.txt",    "ac_set5_mid_rate_intra.txt",
                               "ac_set6_high_rate_intra.txt",   "ac_set7_high_rate_inter.txt"};
    std::vector<std::string> tables;
    for (const Entry &e : entries) tables.push_back(wmv_table(e.file));
    for (const char *file : ac_files) tables.push_back(wmv_table(file));
    // All names are collected first, so the requirement covers every file before the first is
    // read, the motion vector files read again at the end included.
    REQUIRE_SHARED_FILES(tables);
    for (const Entry &e : entries) check_table(e.file, e.codes, e.width);

    const int ac_widths[8] = {8, 8, 6, 8, 8, 8, 9, 8};
    // Each pair is the escape symbol and the highest symbol whose last flag is 0. In set 0,
    // symbols 0 to 98 are not last, 99 to 167 are, and 168 is the escape.
    const int escape_last[8][2] = {{168, 98}, {185, 118}, {148, 80},  {132, 84},
                                   {102, 57}, {102, 66},  {162, 125}, {174, 108}};
    for (int i = 0; i < 8; ++i) {
        const WmvAcSetData &set = wmvdec_ac_set_data[i];
        check_table(ac_files[i], set.codes, ac_widths[i]);
        EXPECT_EQ(set.escape_index, escape_last[i][0]);
        EXPECT_EQ(set.last_start, escape_last[i][1]);
        TableFile file = read_table(ac_files[i]);
        // Stops before the escape, whose run column is "-" and would make std::stoi throw.
        for (int s = 0; s < set.escape_index; ++s) {
            ASSERT_EQ(set.run_of[s], std::stoi(file.rows[size_t(s)][3])) << ac_files[i] << " symbol " << s;
            ASSERT_EQ(set.level_of[s], std::stoi(file.rows[size_t(s)][4])) << ac_files[i] << " symbol " << s;
            ASSERT_EQ(s > set.last_start, file.rows[size_t(s)][5] == "1");
        }
        EXPECT_EQ(file.rows.back()[3], "-");  // the escape is the last code
    }
    // The two WMV7/8 MV tables' component bytes.
    const uint8_t *xs[2] = {wmvdec_mv78_x0, wmvdec_mv78_x1}, *ys[2] = {wmvdec_mv78_y0, wmvdec_mv78_y1};
    for (int t = 0; t < 2; ++t) {
        TableFile file = read_table("wmv78_mv" + std::to_string(t) + ".txt");
        for (size_t s = 0; s < 1099; ++s) {
            ASSERT_EQ(xs[t][s], std::stoi(file.rows[s][3]));
            ASSERT_EQ(ys[t][s], std::stoi(file.rows[s][4]));
        }
    }
}

TEST(WmvCodeTables, UnusedPrefixOfTheMidRateSetsDecodesAsNothing) {
    // No code of sets 4 and 5 starts with nine zeros: such input decodes as symbol 0 after nine
    // bits, and the coefficient loops bound themselves by their own counts.
    for (int i : {4, 5}) {
        wmvdec_vlc_table d;
        ASSERT_EQ(wmvdec_new_vlc_table(&d, nullptr, wmvdec_ac_set_data[i].codes, 8), 0);
        const uint8_t zeros[4] = {0, 0, 0, 0};
        wmvdec_bit_reader reader;
        wmvdec_bits_reader_init(&reader, nullptr);
        wmvdec_bits_init(&reader, zeros, 4, 0);
        EXPECT_EQ(wmvdec_vlc_decode(&reader, d), 0);
        // Eight bits index the first level and the ninth picks a branch no code fills. Its zero
        // entry reads as symbol 0, leaving 23 of the 32 bits.
        EXPECT_EQ(reader.bits_left + 16, 32 - 9);
        // The error code stays 0, so a caller cannot tell this from a genuine symbol 0.
        EXPECT_EQ(reader.error, 0);
        wmvdec_free_vlc_table(&d);
    }
}

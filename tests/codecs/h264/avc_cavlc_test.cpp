#include "codecs/h264/avc_cavlc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/h264/avc_decoder.h"
#include "tests/codecs/h264/avc_writer.h"

namespace {

double kraft(const AvcCodeTable &t) {
    double sum = 0;
    for (int i = 0; i < t.count; i++) sum += 1.0 / static_cast<double>(1u << std::strlen(t.codes[i].bits));
    return sum;
}

bool prefix_free(const AvcCodeTable &t) {
    for (int i = 0; i < t.count; i++) {
        for (int j = 0; j < t.count; j++) {
            if (i == j) continue;
            const char *a = t.codes[i].bits, *b = t.codes[j].bits;
            if (std::strncmp(a, b, std::strlen(a)) == 0 && std::strlen(a) <= std::strlen(b)) return false;
        }
    }
    return true;
}

// A reader over the bits given as a string of '0' and '1'.
struct BitsReader {
    explicit BitsReader(const std::string &bits) {
        AvcWriter w;
        for (char c : bits) w.bit(c == '1');
        w.trailing();
        data.assign(w.bytes.begin(), w.bytes.end());
        avcdec_set_input(data.data(), static_cast<int32_t>(data.size()));
        br.input = avcdec_read_input;
        avcdec_bits_init(&br, 0, buffer.data());
    }
    std::vector<uint8_t> data, buffer = std::vector<uint8_t>(avc_bits_buffer_size);
    AvcBitReader br{};
};

}  // namespace

TEST(AvcCavlc, CodeTablesArePrefixFreeAndCompleteWhereTheStandardsAre) {
    for (int t = 0; t < 4; t++) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(prefix_free(avc_coeff_token_tables[t]));
        EXPECT_LE(kraft(avc_coeff_token_tables[t]), 1.0);
    }
    EXPECT_EQ(avc_coeff_token_tables[0].count, 62);
    EXPECT_EQ(avc_coeff_token_tables[3].count, 14);
    for (int t = 0; t < 15; t++) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(prefix_free(avc_total_zeros_tables[t]));
        EXPECT_EQ(avc_total_zeros_tables[t].count, 16 - t);
        // Only the table of TotalCoeff 1 leaves a code unused (nine zeros).
        if (t == 0) {
            EXPECT_DOUBLE_EQ(kraft(avc_total_zeros_tables[t]), 1.0 - 1.0 / 512);
        } else {
            EXPECT_DOUBLE_EQ(kraft(avc_total_zeros_tables[t]), 1.0);
        }
    }
    for (int t = 0; t < 3; t++) EXPECT_DOUBLE_EQ(kraft(avc_chroma_total_zeros_tables[t]), 1.0);
    for (int t = 0; t < 7; t++) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(prefix_free(avc_run_before_tables[t]));
        EXPECT_LE(kraft(avc_run_before_tables[t]), 1.0);
    }
    for (int t = 0; t < 6; t++) EXPECT_DOUBLE_EQ(kraft(avc_run_before_tables[t]), 1.0);
}

TEST(AvcCavlc, BlocksDecodeTheirLevelsAndRuns) {
    struct Case {
        const char *what;
        std::string bits;
        int nC, max_coeff, total;
        std::vector<int> levels;  // by scan position
    } cases[] = {
        {"nC >= 8: 000011 is an empty block", "000011", 8, 16, 0, {}},
        // The first level after fewer than three trailing ones is one larger: prefix "1" gives 2.
        {"nC >= 8: 000000 is one coefficient, no trailing one", "00000011", 8, 16, 1, {2}},
        // TotalCoeff 1, TrailingOnes 1 ("01"), sign +, total_zeros 2 ("010"): level at position 2.
        {"one trailing one after two zeros",
         "01"
         "0"
         "010",
         0,
         16,
         1,
         {0, 0, 1}},
        // TotalCoeff 16, TrailingOnes 3 (0000000000001000, nC 0): no total_zeros is read.
        {"TotalCoeff 16 reads no total_zeros",
         "00000000000010000001101010101010101010101010",
         0,
         16,
         16,
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        // Chroma DC, TotalCoeff 4 TrailingOnes 3 (0000000): 4th level from prefix; no total_zeros.
        {"chroma DC with TotalCoeff 4 reads no total_zeros",
         "0000000"
         "000"
         "1",
         -1,
         4,
         4,
         {1, 1, 1, 1}},
        // Level prefix 14 with suffixLength 0: levelCode 14 + 4-bit suffix 0101 = 19, +2 (first, T1 < 3)
        // = 21.
        {"level_prefix 14 takes a 4-bit suffix",
         "000101" + std::string(14, '0') +
             "1"
             "0101"
             "1",
         0,
         16,
         1,
         {-11}},
        // Level prefix 15 with suffixLength 0: 15 + 15 + 12-bit suffix 3 = 33, + 2 = 35: level -18.
        {"level_prefix 15 takes a 12-bit suffix plus 15",
         "000101" + std::string(15, '0') +
             "1"
             "000000000011"
             "1",
         0,
         16,
         1,
         {-18}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BitsReader r(c.bits);
        int16_t out[16];
        int total = avcdec_read_residual_block(&r.br, c.nC, c.max_coeff, out);
        EXPECT_EQ(total, c.total);
        for (size_t k = 0; k < c.levels.size(); k++) EXPECT_EQ(out[k], c.levels[k]) << k;
    }
}

TEST(AvcCavlc, RunBeforeAboveSixAndInvalidBlocks) {
    // zerosLeft above 6 and the code 00000000001 give 14.
    BitsReader r("00000000001");
    EXPECT_EQ(avcdec_read_code(&r.br, avc_run_before_tables[6]), 14);
    struct Case {
        const char *what;
        std::string bits;
        int nC, max_coeff;
    } invalid[] = {
        {"TotalCoeff 16 in a 15-coefficient block", "0000000000001000", 0, 15},
        {"level_prefix above 15", "000101" + std::string(16, '0') + "1", 0, 16},
        // TotalCoeff 2 (T1 2: "001"), signs, total_zeros 14 ("000000"), then run 14 > zerosLeft... the
        // total of 2 + 14 = 16 fits; a 15-coefficient block does not take it.
        {"TotalCoeff + total_zeros beyond the block",
         "001"
         "00"
         "000000",
         0, 15},
    };
    for (const Case &c : invalid) {
        SCOPED_TRACE(c.what);
        BitsReader b(c.bits);
        int16_t out[16];
        EXPECT_EQ(avcdec_read_residual_block(&b.br, c.nC, c.max_coeff, out), -1);
    }
}

namespace {
const char *code_for(const AvcCodeTable &table, int value) {
    for (int i = 0; i < table.count; i++)
        if (table.codes[i].value == value) return table.codes[i].bits;
    return nullptr;
}
}  // namespace

TEST(AvcCavlc, SuffixLengthStartsAtOneForManyCoefficientsWithFewTrailingOnes) {
    // TotalCoeff 11, TrailingOnes 0: every level carries a one-bit suffix from the first on. Read
    // with a start of 0, the first suffix bit would be taken as the next level's prefix.
    const char *token = code_for(avc_coeff_token_tables[0], 11 * 4 + 0);
    const char *zeros = code_for(avc_total_zeros_tables[10], 0);
    ASSERT_TRUE(token && zeros);
    std::string bits = token;
    bits += "11";                               // first level: prefix 0, suffix 1 -> levelCode 1 + 2 -> -2
    for (int i = 0; i < 10; i++) bits += "10";  // prefix 0, suffix 0 -> levelCode 0 -> 1
    bits += zeros;
    BitsReader r(bits);
    int16_t out[16] = {};
    ASSERT_EQ(avcdec_read_residual_block(&r.br, 0, 16, out), 11);
    for (int k = 0; k < 10; k++) EXPECT_EQ(out[k], 1) << k;
    EXPECT_EQ(out[10], -2);
    for (int k = 11; k < 16; k++) EXPECT_EQ(out[k], 0) << k;
}

// The AAC core's constant tables: the generated arrays against the data files they come from,
// the decoding trees against every codeword, and the computed tables' check values.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/aac/bits.h"
#include "codecs/aac/huffman.h"
#include "codecs/aac/tables.h"
#include "tests/codecs/aac/aac_table_rows.h"

namespace {
// One Huffman table with what its tree must show: `count` is the number of codewords and also of
// data rows, `longest` the length in bits of the longest codeword.
struct Book {
    const char *file;
    const AacHuffmanCode *codes;
    int count;
    int longest;
};
// The order is fixed: a book's position here is also its index into `aac_tables().tree`, with the
// scalefactor book at 0 and spectral codebook n at n. Moving an entry would compare it with
// another book's tree.
const Book books[12] = {
    {"aac_scalefactor_huffman.txt", aac_huff_scalefactor, 121, 19},
    {"aac_spectral_huffman_cb01.txt", aac_huff_cb1, 81, 11},
    {"aac_spectral_huffman_cb02.txt", aac_huff_cb2, 81, 9},
    {"aac_spectral_huffman_cb03.txt", aac_huff_cb3, 81, 16},
    {"aac_spectral_huffman_cb04.txt", aac_huff_cb4, 81, 12},
    {"aac_spectral_huffman_cb05.txt", aac_huff_cb5, 81, 13},
    {"aac_spectral_huffman_cb06.txt", aac_huff_cb6, 81, 11},
    {"aac_spectral_huffman_cb07.txt", aac_huff_cb7, 64, 12},
    {"aac_spectral_huffman_cb08.txt", aac_huff_cb8, 64, 10},
    {"aac_spectral_huffman_cb09.txt", aac_huff_cb9, 169, 15},
    {"aac_spectral_huffman_cb10.txt", aac_huff_cb10, 169, 12},
    {"aac_spectral_huffman_cb11.txt", aac_huff_cb11, 289, 12},
};

// Big-endian bytes holding `code` of `length` bits, then zeros.
std::vector<uint8_t> code_bytes(uint32_t code, int length) {
    // The length must be from 1 to 64, as a length of 0 would shift a 64-bit value by 64, which is
    // undefined. Code 101 of length 3 becomes 0xA0 followed by seven zero bytes.
    std::vector<uint8_t> bytes(8, 0);
    // Widened before the shift, because the shift count is above 31 for short codes and would be
    // undefined on 32 bits.
    const uint64_t aligned = static_cast<uint64_t>(code) << (64 - length);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(aligned >> (56 - 8 * i));
    return bytes;
}
}  // namespace

TEST(AacTables, HuffmanBooksMatchTheDataFilesAndDecodeEveryCodeword) {
    std::vector<std::string> tables;
    for (const Book &book : books) tables.push_back(aac_table(book.file));
    // Comes before any `data_rows` call, since that function returns no rows for a file it can't
    // open and the row count below would then fail.
    REQUIRE_SHARED_FILES(tables);
    for (int b = 0; b < 12; ++b) {
        const Book &book = books[b];
        SCOPED_TRACE(book.file);
        auto rows = data_rows(book.file);
        ASSERT_EQ(static_cast<int>(rows.size()), book.count);
        for (int i = 0; i < book.count; ++i) {
            ASSERT_EQ(std::stoi(rows[i][0]), i);
            // The codeword column holds binary digits. Parsing drops leading zeros, so 0010 and 10
            // both give 2, and only the length compared next tells them apart.
            EXPECT_EQ(book.codes[i].code, std::stoul(rows[i][1], nullptr, 2));
            EXPECT_EQ(book.codes[i].length, std::stoi(rows[i][2]));
        }
        const AacHuffmanTree &tree = aac_tables().tree[b];
        EXPECT_EQ(tree.longest, book.longest);
        for (int i = 0; i < book.count; ++i) {
            std::vector<uint8_t> bytes = code_bytes(book.codes[i].code, book.codes[i].length);
            aac_bits bits;
            aac_bits_init(&bits, bytes.data(), static_cast<int64_t>(bytes.size()));
            ASSERT_EQ(aac_huff_index(&bits, tree), i);
            // The decoder must stop right after the codeword: a 19-bit scalefactor code leaves the
            // position at 19, with the zero padding unread.
            ASSERT_EQ(bits.position, book.codes[i].length);
        }
    }
}

TEST(AacTables, BandOffsetsMatchTheDataFiles) {
    // Band counts for sampling frequency indices 0 to 11, written out here so that a mistake
    // shared by the array and its data file still shows. Index 12 is compared with the file alone.
    const int long_counts[12] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40};
    const int short_counts[12] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15};
    const int long_960_counts[12] = {40, 40, 46, 49, 49, 49, 46, 46, 42, 42, 42, 40};
    const int short_120_counts[12] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15};
    struct Kind {
        const char *file;
        const AacBandOffsets *table;
        const int *counts;
        int total;
    } kinds[] = {{"aac_swb_offset_1024.txt", aac_swb_offset_long, long_counts, 1024},
                 {"aac_swb_offset_128.txt", aac_swb_offset_short, short_counts, 128},
                 {"aac_swb_offset_960.txt", aac_swb_offset_long_960, long_960_counts, 960},
                 {"aac_swb_offset_120.txt", aac_swb_offset_short_120, short_120_counts, 120}};
    std::vector<std::string> tables;
    for (const Kind &kind : kinds) tables.push_back(aac_table(kind.file));
    REQUIRE_SHARED_FILES(tables);
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.file);
        auto rows = data_rows(kind.file);
        ASSERT_EQ(rows.size(), 13u);
        for (int index = 0; index < 13; ++index) {
            const AacBandOffsets &bands = kind.table[index];
            if (index < 12) {
                EXPECT_EQ(bands.count, kind.counts[index]);
            }
            // Stops the test on a mismatch, because the count is used to index both the offsets
            // and the row. Offsets start at field 3 and there is one more than there are bands, so
            // 49 bands need fields 3 to 52.
            ASSERT_EQ(bands.count, std::stoi(rows[index][2]));
            EXPECT_EQ(bands.offset[0], 0);
            EXPECT_EQ(bands.offset[bands.count], kind.total);
            for (int b = 0; b <= bands.count; ++b) EXPECT_EQ(bands.offset[b], std::stoi(rows[index][3 + b]));
            // Offsets must rise strictly, so no band is empty.
            for (int b = 0; b < bands.count; ++b) EXPECT_LT(bands.offset[b], bands.offset[b + 1]);
        }
    }
    // Shared tables: 44.1 kHz uses 48 kHz's, 32 kHz its own long one and 48 kHz's short one.
    EXPECT_EQ(aac_swb_offset_long[4].offset[20], aac_swb_offset_long[3].offset[20]);
    EXPECT_EQ(aac_swb_offset_long[5].count, 51);
    EXPECT_EQ(aac_swb_offset_short[5].offset[7], aac_swb_offset_short[3].offset[7]);
}

TEST(AacTables, ComputedTablesHitTheirCheckValues) {
    const AacTables &t = aac_tables();
    EXPECT_EQ(t.power[0], 0u);
    // The entries pack a mantissa in the high bits, as a fraction of 2^31, with a binary exponent
    // in the low bits. 0x40000001 is 0.5 * 2^1 = 1, and 0x4E20000E is 0.6103515625 * 2^14 = 10000,
    // which is 1000^(4/3).
    EXPECT_EQ(t.power[1], 0x40000001u);
    EXPECT_EQ(t.power[8], 0x40000005u);
    EXPECT_EQ(t.power[1000], 0x4E20000Eu);
    // TNS: 3-bit -4 is -0.9848, 3-bit 3 is 0.9749; 1.0 in Q26 last.
    EXPECT_NEAR(t.tns_coef[0] / 2147483648.0, -0.98480775, 1e-7);
    EXPECT_NEAR(t.tns_coef[7] / 2147483648.0, 0.97492791, 1e-7);
    // Q26 leaves room for exactly 1.0, which in the Q31 of the other coefficients would be 2^31,
    // one more than a signed 32-bit value holds.
    EXPECT_EQ(t.tns_coef[24], 1 << 26);
    // Windows: the rising and falling halves are power complementary (Princen-Bradley).
    for (int shape = 0; shape < 2; ++shape) {
        // Each k is paired with its mirror 1023 - k, so these points test both ends and the two
        // middle samples, 511 and 512.
        for (int k : {0, 100, 511, 1023}) {
            const double r = t.window_long[shape][k] / 2147483648.0;
            const double f = t.window_long[shape][1023 - k] / 2147483648.0;
            EXPECT_NEAR(r * r + f * f, 1.0, 1e-8);
        }
        for (int k : {0, 63, 127}) {
            const double r = t.window_short[shape][k] / 2147483648.0;
            const double f = t.window_short[shape][127 - k] / 2147483648.0;
            EXPECT_NEAR(r * r + f * f, 1.0, 1e-8);
        }
    }
    // Shape 0 is the sine window, sampled at half steps: its first value is sin(pi / 4096), about
    // 0.000767.
    EXPECT_NEAR(t.window_long[0][0] / 2147483648.0, std::sin(M_PI * 0.5 / 2048), 1e-9);
    // This is 1/sqrt(2) in Q31, about 0.70710678.
    EXPECT_EQ(aac_gain_q31[2], 0x5A82799A);
}

TEST(AacTables, SbrHuffmanBooksMatchTheDataFiles) {
    // The files must stay in the order of `sbr_huffman_books`, as the two are matched by index
    // alone.
    const char *files[10] = {"sbr_t_huffman_env_1_5dB.txt",     "sbr_f_huffman_env_1_5dB.txt",
                             "sbr_t_huffman_env_bal_1_5dB.txt", "sbr_f_huffman_env_bal_1_5dB.txt",
                             "sbr_t_huffman_env_3_0dB.txt",     "sbr_f_huffman_env_3_0dB.txt",
                             "sbr_t_huffman_env_bal_3_0dB.txt", "sbr_f_huffman_env_bal_3_0dB.txt",
                             "sbr_t_huffman_noise_3_0dB.txt",   "sbr_t_huffman_noise_bal_3_0dB.txt"};
    std::vector<std::string> tables;
    for (const char *file : files) tables.push_back(aac_table(file));
    REQUIRE_SHARED_FILES(tables);
    for (int b = 0; b < 10; ++b) {
        SCOPED_TRACE(files[b]);
        const SbrHuffmanBook &book = sbr_huffman_books[b];
        auto rows = data_rows(files[b]);
        ASSERT_EQ(static_cast<int>(rows.size()), book.count);
        AacHuffmanTree tree;
        // The tree is built here from the book's own codes, so this test also covers the builder,
        // and a refused book ends the test before anything is decoded with it.
        ASSERT_TRUE(aac_huffman_tree_build(&tree, book.codes, book.count));
        for (int i = 0; i < book.count; ++i) {
            EXPECT_EQ(book.codes[i].code, std::stoul(rows[i][1], nullptr, 2));
            EXPECT_EQ(book.codes[i].length, std::stoi(rows[i][2]));
            // `lav` is the offset between a codeword's index and the signed value it stands for:
            // with a `lav` of 60, index 0 means -60 and index 60 means 0.
            EXPECT_EQ(i - book.lav, std::stoi(rows[i][3]));
            std::vector<uint8_t> bytes = code_bytes(book.codes[i].code, book.codes[i].length);
            aac_bits bits;
            aac_bits_init(&bits, bytes.data(), static_cast<int64_t>(bytes.size()));
            ASSERT_EQ(aac_huff_index(&bits, tree), i);
        }
    }
}

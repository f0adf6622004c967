// Code tables of the X8 intra pictures: the codes that follow from the families' code lengths.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/wmv/context.h"
#include "codecs/wmv/x8_tables.h"

namespace {
// Checks how X8 code lengths become code words: against a written-out list, for completeness
// across the families, and for lengths that cannot be placed. The assigning function returns 0 or
// 1 for refusal and puts symbol s at entry s + 1, so its array is one longer than the symbol
// count. An entry holds the length from bit 26 up and the code below, which code_string prints
// highest bit first.
std::string code_string(uint32_t word) {
    int length = int(word >> 26);
    std::string s;
    for (int b = length - 1; b >= 0; --b) s += char('0' + ((word >> b) & 1));
    return s;
}
}  // namespace

TEST(WmvX8Tables, LengthsGiveTheSmallestFreeCodesInSymbolOrder) {
    // Orientation, quantiser below 13, alternative 0 (lengths 1, 3, 3, 4, 4, 6, 5, 6, 6, 6, 6, 6).
    const wmvdec_x8_family &f = wmvdec_x8_families[WMVDEC_X8_ORIENT_LT13];
    uint32_t codes[13];
    ASSERT_EQ(wmvdec_x8_assign_codes(f.lengths, f.nsym, codes), 0);
    const char *expected[12] = {"0",     "100",    "101",    "1100",   "1101",   "111000",
                                "11101", "111001", "111100", "111101", "111110", "111111"};
    // Symbol 5, six bits long, takes 111000 first; symbol 6 with five bits then gets 11101,
    // because 11100 is a prefix of that code.
    for (int s = 0; s < 12; ++s) EXPECT_EQ(code_string(codes[1 + s]), expected[s]) << s;
}

TEST(WmvX8Tables, EveryAlternativeIsACompletePrefixCode) {
    for (int k = 0; k < 8; ++k) {
        const wmvdec_x8_family &f = wmvdec_x8_families[k];
        for (int a = 0; a < (1 << f.sel_bits); ++a) {
            const uint8_t *lengths = f.lengths + a * f.nsym;
            std::vector<uint32_t> codes(size_t(f.nsym) + 1);
            ASSERT_EQ(wmvdec_x8_assign_codes(lengths, f.nsym, codes.data()), 0) << k << "/" << a;
            uint64_t kraft = 0;
            // Counts in units of 2^-16: a one-bit code adds 32768, and a total of 65536 means no
            // bit pattern is left unused.
            for (int s = 0; s < f.nsym; ++s) kraft += uint64_t(1) << (16 - lengths[s]);
            EXPECT_EQ(kraft, uint64_t(1) << 16) << "family " << k << " alternative " << a;
        }
    }
}

TEST(WmvX8Tables, LengthsThatDoNotFitAreRefused) {
    const uint8_t too_many[3] = {1, 1, 1};  // a third one-bit code has no room
    const uint8_t out_of_range[2] = {0, 17};
    uint32_t codes[4];
    EXPECT_EQ(wmvdec_x8_assign_codes(too_many, 3, codes), 1);
    EXPECT_EQ(wmvdec_x8_assign_codes(out_of_range, 2, codes), 1);
}

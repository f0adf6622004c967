// Spectral codebooks: quadruples (1..4), pairs (5..10) and escape pairs (11), with the sign bits
// of the unsigned books after each codeword.

#include "codecs/aac/huffman.h"

namespace {
// Turns Huffman codewords into quantised spectral lines. aac_huff_spectral gets one index per
// codeword from aac_huff_index, splits it into two or four values by the book's shape, and then
// reads sign bits and, for book 11, escapes. A false result can leave earlier lines already
// written.
struct BookShape {
    int dimension;
    bool is_signed;
    int modulus;
};
constexpr BookShape shapes[12] = {{0, false, 0}, {4, true, 3},   {4, true, 3},   {4, false, 3},
                                  {4, false, 3}, {2, true, 9},   {2, true, 9},   {2, false, 8},
                                  {2, false, 8}, {2, false, 13}, {2, false, 13}, {2, false, 17}};

// An escape's magnitude, or -1 for a bitstream error.
int escape_value(aac_bits *bits) {
    int prefix = 0;
    while (true) {
        const uint32_t bit = aac_get_bits(bits, 1);
        if (bits->end_of_data) return -1;
        if (bit == 0) break;
        // The standard limits escapes to 8191: eight leading ones at most.
        if (++prefix > 8) return -1;
    }
    // Eight ones give a 12-bit word, so the largest value is 4096 + 4095 = 8191.
    const uint32_t word = aac_get_bits(bits, prefix + 4);
    if (bits->end_of_data) return -1;
    return (1 << (prefix + 4)) + static_cast<int>(word);
}
}  // namespace

bool aac_huff_spectral(aac_bits *bits, const AacTables &tables, int book, int32_t *lines, int count) {
    if (book < 1 || book > 11) return false;
    const BookShape shape = shapes[book];
    const AacHuffmanTree &tree = tables.tree[book];
    const int offset = shape.is_signed ? shape.modulus / 2 : 0;
    for (int k = 0; k + shape.dimension <= count; k += shape.dimension) {
        int index = aac_huff_index(bits, tree);
        if (index < 0) return false;
        int values[4];
        for (int d = shape.dimension - 1; d >= 0; --d) {
            values[d] = index % shape.modulus - offset;
            index /= shape.modulus;
        }
        if (!shape.is_signed) {
            for (int d = 0; d < shape.dimension; ++d) {
                if (values[d] != 0 && aac_get_bits(bits, 1)) values[d] = -values[d];
            }
            if (bits->end_of_data) return false;
        }
        // Both sign bits precede the escapes, so the sign is already on the 16 that marks one and
        // is carried over.
        if (book == 11) {
            for (int d = 0; d < 2; ++d) {
                if (values[d] != 16 && values[d] != -16) continue;
                const int magnitude = escape_value(bits);
                if (magnitude < 0) return false;
                values[d] = values[d] < 0 ? -magnitude : magnitude;
            }
        }
        for (int d = 0; d < shape.dimension; ++d) lines[k + d] = values[d];
    }
    return true;
}

#pragma once
// Huffman decoding of scalefactor differences and quantised spectral lines.

#include <cstdint>

#include "codecs/aac/bits.h"
#include "codecs/aac/tables.h"

// One codeword's index, or -1 when the bits ran out.
inline int aac_huff_index(aac_bits *bits, const AacHuffmanTree &tree) {
    while (true) {
        uint32_t window = aac_peek32(bits);
        int node = 0;
        int length = 1;
        int index = -1;
        for (; length <= 32; ++length) {
            const int next = tree.node[2 * node + static_cast<int>(window >> 31)];
            window <<= 1;
            if (next < 0) index = -next - 1;
            if (next <= 0) break;
            node = next;
        }
        // The window reads zeros past the bytes at hand: a path that went into them is walked
        // again once more bytes came.
        const int walked = length > 32 ? 32 : length;
        if (walked > aac_bits_left(bits) && bits->more && aac_bits_have(bits, walked)) continue;
        if (index < 0) return -1;
        return aac_skip_bits(bits, length) ? index : -1;
    }
}

// The scalefactor difference (-60..60), or a value outside that range when the bits ran out.
inline int aac_huff_sf_delta(aac_bits *bits, const AacTables &tables) {
    const int index = aac_huff_index(bits, tables.tree[0]);
    return index < 0 ? 1000 : index - 60;
}

// Decodes `count` lines of spectral codebook `book` (1..11) into `lines`; false on a bitstream
// error (bits ran out, an escape beyond 8191).
bool aac_huff_spectral(aac_bits *bits, const AacTables &tables, int book, int32_t *lines, int count);

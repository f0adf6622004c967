#pragma once
// The tests' SBR bit writer: raw fields, codes of the SBR Huffman books, and a reader over what
// was written.

#include "codecs/aac/bits.h"
#include "codecs/aac/tables.h"
#include "tests/support/bit_writer.h"

struct SbrWriter : BitWriter {
    void code(int book, int value) {
        const SbrHuffmanBook &b = sbr_huffman_books[book];
        const AacHuffmanCode &c = b.codes[value + b.lav];
        put(c.code, c.length);
    }
    aac_bits reader() const {
        aac_bits r;
        aac_bits_init(&r, bytes.data(), static_cast<int64_t>(bytes.size()));
        return r;
    }
};

// The variable-length codes of MPEG-4 Part 2 (macroblock type and chroma pattern, luma pattern,
// DC size, motion vector difference, transform coefficients), written as the code words and
// turned into direct lookup tables once.

#include <cstring>
#include <initializer_list>

#include "codecs/mpeg4/m4v_internal.h"

namespace {
// One slot of a direct lookup table: the decoded value, and how many bits the code really
// occupies, which is what the reader must skip.
struct Entry {
    int16_t value = -1;  // -1: no code starts with these bits
    int8_t length = 0;
};

// Decodes a code in one step by indexing with the next Bits bits. No code added may be longer than
// Bits, and none may be the prefix of another, or the later one would overwrite the earlier one's
// slots.
template <int Bits>
struct Lookup {
    Entry entries[1 << Bits];
    void add(const char *code, int value) {
        int length = static_cast<int>(std::strlen(code));
        int prefix = 0;
        for (int i = 0; i < length; ++i) prefix = prefix * 2 + (code[i] - '0');
        int free_bits = Bits - length;
        // Every window that begins with the code gets the same entry. In a 9-bit table, 001 has
        // prefix 1 and 6 free bits, so it fills entries 64 to 127.
        for (int tail = 0; tail < (1 << free_bits); ++tail) {
            Entry &e = entries[(prefix << free_bits) | tail];
            e.value = static_cast<int16_t>(value);
            e.length = static_cast<int8_t>(length);
        }
    }
    // Only peeks; the caller consumes e.length bits, or chooses its own skip when the value is -1.
    const Entry &look(const M4vBitReader &bits) const { return entries[bits.show(Bits)]; }
};

// value = type * 4 + cbpc
const char *const mcbpc_i_codes[8] = {"1", "001", "010", "011", "0001", "000001", "000010", "000011"};
// The index itself is type * 4 + cbpc, so 00011 at index 12 is type 3 with no chroma block coded.
const char *const mcbpc_p_codes[20] = {
    "1",         "0011",    "0010",    "000101",    "011",       "0000111",   "0000110",
    "000000101", "010",     "0000101", "0000100",   "00000101",  "00011",     "00000100",
    "00000011",  "0000011", "000100",  "000000100", "000000011", "000000010",
};
// Indexed by the intra pattern (inter macroblocks use 15 minus it).
const char *const cbpy_codes[16] = {"0011",  "00101",  "00100", "1001", "00011", "0111", "000010", "1011",
                                    "00010", "000011", "0101",  "1010", "0100",  "1000", "0110",   "11"};
// The index is the number of differential bits that follow, 0 to 12. The longest luma code has 11
// bits and the longest chroma code 12.
const char *const dc_size_luma_codes[13] = {"011",       "11",         "10",         "010",     "001",
                                            "0001",      "00001",      "000001",     "0000001", "00000001",
                                            "000000001", "0000000001", "00000000001"};
const char *const dc_size_chroma_codes[13] = {
    "11",      "10",       "01",        "001",        "0001",        "00001",       "000001",
    "0000001", "00000001", "000000001", "0000000001", "00000000001", "000000000001"};
// Magnitudes 1..32; a sign bit follows (1 negative).
const char *const mv_codes[33] = {
    "1",           "01",          "001",         "0001",         "000011",       "0000101",     "0000100",
    "0000011",     "000001011",   "000001010",   "000001001",    "0000010001",   "0000010000",  "0000001111",
    "0000001110",  "0000001101",  "0000001100",  "0000001011",   "0000001010",   "0000001001",  "0000001000",
    "0000000111",  "0000000110",  "0000000101",  "0000000100",   "00000000111",  "00000000110", "00000000101",
    "00000000100", "00000000011", "00000000010", "000000000011", "000000000010",
};

// Transform coefficient codes per (last, run), levels 1, 2, ... in order. A sign bit follows.
struct RunCodes {
    int last, run;
    // A view that owns nothing; the arrays behind it live as long as the static lists below.
    std::initializer_list<const char *> codes;
};
// The order inside each list carries the level, so inserting or moving a code changes the meaning
// of those after it. The list lengths also set the escape offsets: 27 codes for last 0, run 0 make
// 27 the largest level there.
const RunCodes intra_tcoef[] = {
    {0, 0, {"10",           "110",          "1111",        "01101",       "01100",       "010101",
            "010011",       "010010",       "0010111",     "00011111",    "00011110",    "00011101",
            "000100101",    "000100100",    "000100011",   "000100001",   "0000100001",  "0000100000",
            "0000001111",   "0000001110",   "00000000111", "00000000110", "00000100000", "00000100001",
            "000001010000", "000001010001", "000001010010"}},
    {0,
     1,
     {"1110", "010100", "0010110", "00011100", "000100000", "000011111", "0000001101", "00000100010",
      "000001010011", "000001010101"}},
    {0, 2, {"01011", "0010101", "000011110", "0000001100", "000001010110"}},
    {0, 3, {"010001", "00011011", "000011101", "0000001011"}},
    {0, 4, {"010000", "000100010", "0000001010"}},
    {0, 5, {"001101", "000011100", "0000001000"}},
    {0, 6, {"0010010", "000011011", "000001010100"}},
    {0, 7, {"0010100", "000011010", "000001010111"}},
    {0, 8, {"00011001", "0000001001"}},
    {0, 9, {"00011000", "00000100011"}},
    {0, 10, {"00010111"}},
    {0, 11, {"000011001"}},
    {0, 12, {"000011000"}},
    {0, 13, {"0000000111"}},
    {0, 14, {"000001011000"}},
    {1,
     0,
     {"0111", "001100", "00010110", "000010111", "0000000110", "00000000101", "00000000100", "000001011001"}},
    {1, 1, {"001111", "000010110", "0000000101"}},
    {1, 2, {"001110", "0000000100"}},
    {1, 3, {"0010001", "00000100100"}},
    {1, 4, {"0010000", "00000100101"}},
    {1, 5, {"0010011", "000001011010"}},
    {1, 6, {"00010101", "000001011011"}},
    {1, 7, {"00010100"}},
    {1, 8, {"00010011"}},
    {1, 9, {"00011010"}},
    {1, 10, {"000010101"}},
    {1, 11, {"000010100"}},
    {1, 12, {"000010011"}},
    {1, 13, {"000010010"}},
    {1, 14, {"000010001"}},
    {1, 15, {"00000100110"}},
    {1, 16, {"00000100111"}},
    {1, 17, {"000001011100"}},
    {1, 18, {"000001011101"}},
    {1, 19, {"000001011110"}},
    {1, 20, {"000001011111"}},
};
// Inter blocks use the same code words as the intra list with other meanings: 1111 is run 0, level
// 2 here but run 0, level 3 there. Both lists must therefore stay paired with the right table
// index.
const RunCodes inter_tcoef[] = {
    {0,
     0,
     {"10", "1111", "010101", "0010111", "00011111", "000100101", "000100100", "0000100001", "0000100000",
      "00000000111", "00000000110", "00000100000"}},
    {0, 1, {"110", "010100", "00011110", "0000001111", "00000100001", "000001010000"}},
    {0, 2, {"1110", "00011101", "0000001110", "000001010001"}},
    {0, 3, {"01101", "000100011", "0000001101"}},
    {0, 4, {"01100", "000100010", "000001010010"}},
    {0, 5, {"01011", "0000001100", "000001010011"}},
    {0, 6, {"010011", "0000001011", "000001010100"}},
    {0, 7, {"010010", "0000001010"}},
    {0, 8, {"010001", "0000001001"}},
    {0, 9, {"010000", "0000001000"}},
    {0, 10, {"0010110", "000001010101"}},
    {0, 11, {"0010101"}},
    {0, 12, {"0010100"}},
    {0, 13, {"00011100"}},
    {0, 14, {"00011011"}},
    {0, 15, {"000100001"}},
    {0, 16, {"000100000"}},
    {0, 17, {"000011111"}},
    {0, 18, {"000011110"}},
    {0, 19, {"000011101"}},
    {0, 20, {"000011100"}},
    {0, 21, {"000011011"}},
    {0, 22, {"000011010"}},
    {0, 23, {"00000100010"}},
    {0, 24, {"00000100011"}},
    {0, 25, {"000001010110"}},
    {0, 26, {"000001010111"}},
    {1, 0, {"0111", "000011001", "00000000101"}},
    {1, 1, {"001111", "00000000100"}},
    {1, 2, {"001110"}},
    {1, 3, {"001101"}},
    {1, 4, {"001100"}},
    {1, 5, {"0010011"}},
    {1, 6, {"0010010"}},
    {1, 7, {"0010001"}},
    {1, 8, {"0010000"}},
    {1, 9, {"00011010"}},
    {1, 10, {"00011001"}},
    {1, 11, {"00011000"}},
    {1, 12, {"00010111"}},
    {1, 13, {"00010110"}},
    {1, 14, {"00010101"}},
    {1, 15, {"00010100"}},
    {1, 16, {"00010011"}},
    {1, 17, {"000011000"}},
    {1, 18, {"000010111"}},
    {1, 19, {"000010110"}},
    {1, 20, {"000010101"}},
    {1, 21, {"000010100"}},
    {1, 22, {"000010011"}},
    {1, 23, {"000010010"}},
    {1, 24, {"000010001"}},
    {1, 25, {"0000000111"}},
    {1, 26, {"0000000110"}},
    {1, 27, {"0000000101"}},
    {1, 28, {"0000000100"}},
    {1, 29, {"00000100100"}},
    {1, 30, {"00000100101"}},
    {1, 31, {"00000100110"}},
    {1, 32, {"00000100111"}},
    {1, 33, {"000001011000"}},
    {1, 34, {"000001011001"}},
    {1, 35, {"000001011010"}},
    {1, 36, {"000001011011"}},
    {1, 37, {"000001011100"}},
    {1, 38, {"000001011101"}},
    {1, 39, {"000001011110"}},
    {1, 40, {"000001011111"}},
};
// Stored as value 0, which no coefficient can have because levels start at 1. The mode bits after
// it are read by m4vdec_read_coeffs.
constexpr const char *escape_code = "0000011";

struct TcoefTable {
    // The largest packed value stays below 32768, so it fits the signed 16-bit entry and never
    // collides with -1. Last 1, run 2, level 1 packs as 8192 + 128 + 1 = 8321.
    Lookup<12> lookup;     // value = last << 13 | run << 6 | level; 0 the escape
    int lmax[2][64] = {};  // largest level per (last, run)
    int rmax[2][64] = {};  // largest run per (last, level), -1 when none
};

struct Tables {
    Lookup<9> mcbpc_i, mcbpc_p;
    Lookup<6> cbpy;
    Lookup<12> dc_luma, dc_chroma, mv;
    TcoefTable tcoef[2];  // inter, intra

    Tables() {
        // The first four codes are type 3 and the rest type 4: i = 5 gives 4 * 4 + 1 = 17, which
        // read_mcbpc splits back into type 4 and cbpc 1.
        for (int i = 0; i < 8; ++i) mcbpc_i.add(mcbpc_i_codes[i], (3 + i / 4) * 4 + i % 4);
        for (int i = 0; i < 20; ++i) mcbpc_p.add(mcbpc_p_codes[i], i);
        for (int i = 0; i < 16; ++i) cbpy.add(cbpy_codes[i], i);
        for (int i = 0; i < 13; ++i) dc_luma.add(dc_size_luma_codes[i], i);
        for (int i = 0; i < 13; ++i) dc_chroma.add(dc_size_chroma_codes[i], i);
        for (int i = 0; i < 33; ++i) mv.add(mv_codes[i], i);
        // Index 0 is inter and 1 is intra; the readers select with the same convention.
        build(tcoef[0], inter_tcoef);
        build(tcoef[1], intra_tcoef);
    }
    template <size_t N>
    static void build(TcoefTable &table, const RunCodes (&list)[N]) {
        // With -1, the second escape's run + rmax + 1 leaves the run unchanged for a level that
        // has no code.
        for (auto &row : table.rmax)
            for (int &r : row) r = -1;
        for (const RunCodes &rc : list) {
            // Levels count up from 1 through each list, and the maxima are gathered in the same
            // pass, so the escape offsets cannot drift from the codes. Runs and levels must stay
            // below 64 to fit lmax and rmax.
            int level = 0;
            for (const char *code : rc.codes) {
                ++level;
                table.lookup.add(code, (rc.last << 13) | (rc.run << 6) | level);
                if (level > table.lmax[rc.last][rc.run]) table.lmax[rc.last][rc.run] = level;
                if (rc.run > table.rmax[rc.last][level]) table.rmax[rc.last][level] = rc.run;
            }
        }
        table.lookup.add(escape_code, 0);
    }
};

const Tables &tables() {
    // Built on the first call and constant afterwards; the language guarantees a single
    // construction even if first calls overlap.
    static const Tables instance;
    return instance;
}
}  // namespace

namespace {
// Macroblock type and chroma pattern; a window without a code is an intra macroblock (type 7)
// with both chroma blocks coded.
int read_mcbpc(const Lookup<9> &lookup, M4vBitReader &bits, int *cbpc) {
    // Bits are consumed on both paths, so a window without a code still moves the reader forward.
    const Entry &e = lookup.look(bits);
    if (e.value < 0) {
        bits.skip(9);
        *cbpc = 3;
        return 7;
    }
    bits.skip(e.length);
    *cbpc = e.value & 3;
    return e.value >> 2;
}
}  // namespace

// Returns type 3 or 4, or 7 for a window without a code. Stuffing must be removed beforehand, as
// m4vdec_decode_ivop does, since it has no entry here either.
int m4vdec_read_mcbpc_i(M4vBitReader &bits, int *cbpc) {
    return read_mcbpc(tables().mcbpc_i, bits, cbpc);
}

// Returns types 0 to 4, or 7 for a window without a code, with the chroma pattern in *cbpc.
int m4vdec_read_mcbpc_p(M4vBitReader &bits, int *cbpc) {
    return read_mcbpc(tables().mcbpc_p, bits, cbpc);
}

// Returns the pattern as written for intra macroblocks, with block 0 in the highest of four bits.
// Without a matching code it skips 5 bits and clears *valid, leaving the substitute to the caller;
// m4vdec_decode_ivop takes 15, all luma blocks coded.
int m4vdec_read_cbpy(M4vBitReader &bits, bool *valid) {
    const Entry &e = tables().cbpy.look(bits);
    if (e.value < 0) {
        bits.skip(5);
        *valid = false;
        return 0;
    }
    bits.skip(e.length);
    *valid = true;
    return e.value;
}

// A window without a code skips the length of the longest code in that table and returns 0, which
// m4vdec_intra_mb treats as a zero differential with no further bits.
int m4vdec_read_dc_size(M4vBitReader &bits, bool luma) {
    const Entry &e = (luma ? tables().dc_luma : tables().dc_chroma).look(bits);
    if (e.value < 0) {
        bits.skip(luma ? 11 : 12);
        return 0;
    }
    bits.skip(e.length);
    return e.value;
}

// Returns -32 to 32. Zero has no sign bit, so it must return before one is read: 1 is 0, while 011
// is magnitude 1 with sign 1, giving -1. A window without a code skips 12 bits and counts as 0.
int m4vdec_read_mv_code(M4vBitReader &bits) {
    const Entry &e = tables().mv.look(bits);
    if (e.value < 0) {
        bits.skip(12);
        return 0;
    }
    bits.skip(e.length);
    if (e.value == 0) return 0;
    return bits.get1() ? -e.value : e.value;
}

// Codes without an entry read as a last coefficient of level 1, which ends the block.
M4vTcoef m4vdec_read_tcoef(M4vBitReader &bits, bool intra) {
    const Entry &e = tables().tcoef[intra ? 1 : 0].lookup.look(bits);
    if (e.value < 0) {
        bits.skip(12);
        // The level is nonzero, so m4vdec_read_coeffs treats this as an ordinary coefficient and
        // still reads a sign bit after it.
        return {1, 0, 1};
    }
    bits.skip(e.length);
    // Undoes the packing: 8321 gives last 1, run 2, level 1, and the escape's 0 gives level 0,
    // which is how the caller recognises it.
    return {e.value >> 13, (e.value >> 6) & 127, e.value & 63};
}

// Offset added to the level in the first escape. Pairs without a code give 0, so the coded level
// then stands as it is.
int m4vdec_tcoef_lmax(bool intra, int last, int run) {
    if (run < 0 || run > 63) return 0;
    return tables().tcoef[intra ? 1 : 0].lmax[last & 1][run];
}

// Offset for the run in the second escape, where the caller adds one more. A level without a code,
// or outside the table, gives -1, which cancels that one.
int m4vdec_tcoef_rmax(bool intra, int last, int level) {
    if (level < 0 || level > 63) return -1;
    return tables().tcoef[intra ? 1 : 0].rmax[last & 1][level];
}

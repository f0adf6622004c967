/*
 * Decodes one CAVLC residual block into coefficients in scan order. The token gives the number of
 * coefficients and trailing ones, then come the levels from highest frequency to lowest, the total
 * of zeros and the runs between coefficients. The variable-length codes go through lookup tables
 * expanded from code strings on first use. The output is cleared at the start and filled only
 * after everything has parsed, so a failure returns -1 with an all-zero block, though bits have
 * been consumed.
 */
#include "codecs/h264/avc_cavlc.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A table as a direct lookup on its longest code length: (length << 8) | value, 0 for no code.
struct Lookup {
    int max_len = 0;
    std::vector<uint16_t> entries;
};

Lookup build(const AvcCodeTable &t) {
    Lookup l;
    for (int i = 0; i < t.count; i++)
        l.max_len = std::max<int>(l.max_len, static_cast<int>(std::strlen(t.codes[i].bits)));
    l.entries.assign(size_t{1} << l.max_len, 0);
    for (int i = 0; i < t.count; i++) {
        int len = static_cast<int>(std::strlen(t.codes[i].bits));
        uint32_t code = 0;
        for (int k = 0; k < len; k++) code = code * 2 + (t.codes[i].bits[k] == '1');
        // A short code fills each slot it prefixes: 001 in a table of longest length 5 takes
        // entries 4 to 7. Values have to fit in the low byte, as the length sits above it.
        uint32_t first = code << (l.max_len - len), n = 1u << (l.max_len - len);
        for (uint32_t k = 0; k < n; k++)
            l.entries[first + k] = static_cast<uint16_t>((len << 8) | t.codes[i].value);
    }
    return l;
}

// The codes pointer is the key. Adding a table can move the stored ones, so a returned reference
// should not be kept across another call.
const Lookup &lookup_for(const AvcCodeTable &t) {
    // Built once per table, on first use.
    static std::vector<std::pair<const AvcCode *, Lookup>> cache;
    for (auto &[codes, l] : cache) {
        if (codes == t.codes) return l;
    }
    cache.emplace_back(t.codes, build(t));
    return cache.back().second;
}

}  // namespace

int avcdec_read_code(AvcBitReader *br, const AvcCodeTable &table) {
    const Lookup &l = lookup_for(table);
    uint16_t e = l.entries[avcdec_peek_bits(br, l.max_len)];
    // An unassigned pattern fails without consuming bits; a valid one consumes only its own
    // length, although the peek was longer.
    if (e == 0) return -1;
    avcdec_read_bits(br, e >> 8);
    return e & 0xff;
}

// max_coeff may be at most 16, the size of the local arrays. token_total receives the decoded
// count even when that count is then rejected.
int avcdec_read_residual_block(AvcBitReader *br, int nC, int max_coeff, int16_t *out, int *token_total) {
    std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(max_coeff));
    if (token_total) *token_total = 0;
    int total, trailing;
    if (nC >= 8) {
        // From nC 8 up the token is six fixed bits: 000101 means two coefficients with one
        // trailing one, and the value 3 is reserved for none.
        uint32_t c = avcdec_read_bits(br, 6);
        total = c == 3 ? 0 : static_cast<int>(c >> 2) + 1;
        trailing = c == 3 ? 0 : static_cast<int>(c & 3);
    } else {
        int t = nC < 0 ? 3 : nC < 2 ? 0 : nC < 4 ? 1 : 2;
        int v = avcdec_read_code(br, avc_coeff_token_tables[t]);
        if (v < 0) return -1;
        total = v >> 2;
        trailing = v & 3;
    }
    if (token_total) *token_total = total;
    // More coefficients than the block has, or trailing ones beyond them, is no valid code.
    if (total > max_coeff || trailing > total) return -1;
    if (total == 0) return 0;
    int levels[16];
    for (int i = 0; i < trailing; i++) levels[i] = avcdec_read_bits(br, 1) ? -1 : 1;
    int suffix_length = total > 10 && trailing < 3 ? 1 : 0;
    for (int i = trailing; i < total; i++) {
        int prefix = avcdec_read_leading_zeros(br);
        if (prefix > 15) return -1;
        int level_code = std::min(15, prefix) << suffix_length;
        // Prefix 14 without a suffix length takes 4 extra bits and covers codes 14 to 29; prefix
        // 15 takes 12 bits, and the 15 added below makes it continue at 30.
        int suffix_size = prefix == 14 && suffix_length == 0 ? 4 : prefix >= 15 ? prefix - 3 : suffix_length;
        if (suffix_size > 0) level_code += static_cast<int>(avcdec_read_bits(br, suffix_size));
        if (prefix >= 15 && suffix_length == 0) level_code += 15;
        // With fewer than three trailing ones the next level cannot be 1 or -1, so the codes skip
        // those two. After one trailing one, prefix 3 gives 3 + 2 = 5, which decodes to -3.
        if (i == trailing && trailing < 3) level_code += 2;
        int level = level_code % 2 == 0 ? (level_code + 2) >> 1 : (-level_code - 1) >> 1;
        levels[i] = level;
        if (suffix_length == 0) suffix_length = 1;
        // The suffix grows once a magnitude passes 3, 6, 12, 24 or 48. A first level of 4 thus
        // moves the length from 0 through 1 to 2 at once.
        if ((level < 0 ? -level : level) > (3 << (suffix_length - 1)) && suffix_length < 6) suffix_length++;
    }
    int total_zeros = 0;
    // A full block has no room for zeros, so no count is coded for it.
    if (total < max_coeff) {
        const AvcCodeTable &t =
            max_coeff == 4 ? avc_chroma_total_zeros_tables[total - 1] : avc_total_zeros_tables[total - 1];
        total_zeros = avcdec_read_code(br, t);
        if (total_zeros < 0) return -1;
    }
    // Keeps pos inside out below, since the last position written is total + total_zeros - 1.
    if (total + total_zeros > max_coeff) return -1;
    int runs[16];
    int zeros_left = total_zeros;
    for (int i = 0; i < total - 1; i++) {
        int run = 0;
        if (zeros_left > 0) {
            run = avcdec_read_code(br, avc_run_before_tables[std::min(zeros_left, 7) - 1]);
            if (run < 0 || run > zeros_left) return -1;
        }
        runs[i] = run;
        zeros_left -= run;
    }
    // The lowest-frequency coefficient has no coded run and takes all the zeros left.
    runs[total - 1] = zeros_left;
    int pos = -1;
    // Walks from the lowest frequency up. With two coefficients, three zeros and a first run of 1,
    // the runs are 1 and 2, so levels[1] lands at 2 and levels[0] at 4.
    for (int i = total - 1; i >= 0; i--) {
        pos += runs[i] + 1;
        out[pos] = static_cast<int16_t>(levels[i]);
    }
    return total;
}

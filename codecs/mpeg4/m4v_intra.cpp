// I-VOPs and intra macroblocks: DC coding, DC/AC prediction from the compact ring stores, and
// the decoding and dequantisation of transform coefficients for every block.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/mpeg4/m4v_internal.h"

namespace {
// With quant_type 0 the magnitude becomes 2*q*|level| + q, less 1 when q is even: level -3 gives
// -35 at q 5, level 3 gives 27 at q 4. Otherwise a matrix weight scales it, and inter blocks add
// one to the doubled magnitude: level 2, q 4, weight 16 gives 16 intra and 20 inter. The sign goes
// on last, so the shift truncates towards zero.
int16_t dequantise(int level, int position, bool intra, int q) {
    if (level == 0) return 0;
    int64_t magnitude = std::llabs(static_cast<int64_t>(level));
    int64_t value;
    if (m4v.quant_type == 0) {
        value = 2 * q * magnitude + q - ((q & 1) ? 0 : 1);
    } else {
        int w = intra ? m4v.intra_matrix[position] : m4v.inter_matrix[position];
        value = ((2 * magnitude + (intra ? 0 : 1)) * q * w) >> 4;
    }
    // Stored as 16 bits, without saturation: out-of-range values from corrupt data wrap.
    return static_cast<int16_t>(level < 0 ? -value : value);
}
}  // namespace

// Fills m4v.block, which the caller must have cleared, and returns the scan index after the last
// coefficient, at most 64. start is 1 when the DC was read separately; with start 0 an intra DC
// level goes to *dc_level unscaled, because the caller multiplies it by the DC scaler instead of
// the quantiser.
int m4vdec_read_coeffs(bool intra, const uint8_t *scan, int start, int *dc_level) {
    M4vBitReader &bits = m4v.bits;
    const int q = m4v.quant;
    int p = start;
    int last_position = start;
    for (;;) {
        M4vTcoef c = m4vdec_read_tcoef(bits, intra);
        int last, run, level;
        if (c.level != 0) {
            last = c.last;
            run = c.run;
            level = bits.get1() ? -c.level : c.level;
        } else if (bits.get1() == 0) {
            // First escape (bit 0): the level lies beyond the table's largest for this last and
            // run. Intra last 0, run 0 has levels up to 27, so a coded 1 means 28.
            c = m4vdec_read_tcoef(bits, intra);
            last = c.last;
            run = c.run;
            level = c.level + m4vdec_tcoef_lmax(intra, last, run);
            if (bits.get1()) level = -level;
        } else if (bits.get1() == 0) {
            // Second escape (bits 10): the run lies beyond the largest coded for this last and
            // level. Intra last 0, level 1 has runs up to 14, so a coded run 0 means 15.
            c = m4vdec_read_tcoef(bits, intra);
            last = c.last;
            level = c.level;
            run = c.run + m4vdec_tcoef_rmax(intra, last, level) + 1;
            if (bits.get1()) level = -level;
        } else {
            // Third escape (bits 11): fixed-length fields, with one bit skipped on each side of
            // the level. The level is 12-bit two's complement, so 4095 becomes -1.
            last = static_cast<int>(bits.get1());
            run = static_cast<int>(bits.get(6));
            bits.skip(1);
            level = static_cast<int>(bits.get(12));
            if (level >= 2048) level -= 4096;
            bits.skip(1);
        }
        p += run;
        // A long run can carry p past 63; the mask keeps the table index in range, and the loop
        // ends after that coefficient.
        int position = scan[p & 63];
        if (intra && position == 0 && start == 0 && dc_level) {
            *dc_level = level;
        } else {
            m4v.block[position] = dequantise(level, position, intra, q);
        }
        last_position = p;
        ++p;
        if (last || p > 63) break;
    }
    return std::min(last_position, 63) + 1;
}

void m4vdec_intra_mb(int address, int cbp) {
    M4vBitReader &bits = m4v.bits;
    const int column = address & 63;
    const int row = address >> 6;
    const int q = m4v.quant;
    const bool dc_tables = q < m4v.intra_dc_threshold;
    for (int block = 0; block < 6; ++block) {
        std::memset(m4v.block, 0, sizeof m4v.block);
        const bool luma = block < 4;
        const int scaler = m4vdec_dc_scaler(q, luma);
        int differential = 0;
        if (dc_tables) {
            int size = m4vdec_read_dc_size(bits, luma);
            if (size > 0) {
                int value = static_cast<int>(bits.get(size));
                // A leading 0 bit marks a negative value: with size 3, 101 is 5 and 010 is 2 - 7 =
                // -5.
                differential = (value >> (size - 1)) ? value : value - ((1 << size) - 1);
                if (size > 8) bits.skip(1);
            }
            m4v.block[0] = static_cast<int16_t>(differential * scaler);
        }

        // The DC store entries of this block: own, left, above-left, above.
        int16_t *own, *left, *above_left, *above;
        bool top_row, left_column;
        int16_t *ac_top, *ac_left;
        if (luma) {
            int bx = 2 * column + (block & 1);
            int by = 2 * row + (block >> 1);
            // The luma store is a ring of four block rows of 128 entries. For bx 3, by 2, g is
            // 259: own is 260, left 259, above-left 131, above 132. The offset of one gives column
            // 0 a left entry too.
            int g = by * 128 + bx;
            own = &m4v.dc_luma[(g + 1) & 511];
            left = &m4v.dc_luma[g & 511];
            above_left = &m4v.dc_luma[(g - 128) & 511];
            above = &m4v.dc_luma[(g - 127) & 511];
            top_row = by == 0;
            left_column = bx == 0;
            ac_top = m4v.ac_top_luma[bx & 127];
            ac_left = m4v.ac_left_luma[by & 1];
        } else {
            int plane = block - 4;
            int16_t *store = m4v.dc_chroma[plane];
            own = &store[(address + 1) & 127];
            left = &store[address & 127];
            above_left = &store[(address - 64) & 127];
            above = &store[(address - 63) & 127];
            top_row = row == 0;
            left_column = column == 0;
            ac_top = m4v.ac_top_chroma[plane][column];
            ac_left = m4v.ac_left_chroma[plane];
        }
        int a = *left;
        int b = top_row ? 1024 : *above_left;
        int c = top_row ? 1024 : *above;
        // The smaller gradient picks the direction: a 1000, b 1010, c 1200 gives 10 < 190, so the
        // block above predicts. A tie predicts from the left.
        bool vertical = std::abs(a - b) < std::abs(b - c);
        // Rounding to a multiple of the scaler keeps the prediction in the same steps as the
        // differential: 1204 with scaler 10 becomes 1200.
        int predicted = m4vdec_div_round(vertical ? c : a, scaler) * scaler;

        const uint8_t *scan = !m4v.ac_pred_flag ? m4vdec_scan_zigzag
                              : vertical        ? m4vdec_scan_alt_h
                                                : m4vdec_scan_alt_v;
        int last_plus_one;
        int dc_level = 0;
        if (cbp & (32 >> block)) {
            last_plus_one = m4vdec_read_coeffs(true, scan, dc_tables ? 1 : 0, &dc_level);
        } else {
            last_plus_one = dc_tables ? 1 : 0;
        }
        if (!dc_tables) m4v.block[0] = static_cast<int16_t>(dc_level * scaler);
        int dc = m4v.block[0] + predicted;
        m4v.block[0] = static_cast<int16_t>(dc);
        *own = static_cast<int16_t>(dc);

        if (m4v.ac_pred_flag) {
            if (vertical) {
                if (!top_row)
                    for (int i = 1; i < 8; ++i) m4v.block[i] = static_cast<int16_t>(m4v.block[i] + ac_top[i]);
            } else if (!left_column) {
                for (int i = 1; i < 8; ++i)
                    m4v.block[i * 8] = static_cast<int16_t>(m4v.block[i * 8] + ac_left[i]);
            }
        }
        // Saved even without AC prediction, since a later macroblock may predict from this one. It
        // must follow the additions above, because these slots held the neighbours' coefficients
        // until now.
        for (int i = 1; i < 8; ++i) {
            ac_top[i] = m4v.block[i];
            ac_left[i] = m4v.block[i * 8];
        }
        // Prediction can fill the first row or column beyond the last coded coefficient. Positions
        // 7 and 56 sit at index 13 of their alternate scans, so 14 entries cover either.
        m4vdec_intra_block_put(column, row, block, m4v.block, std::max(last_plus_one, 14), scan);
    }
}

// Call this before m4vdec_intra_mb and after m4v.ac_pred_flag is set. Neighbours flagged 0x80 get
// 1024 in exactly the DC entries the next macroblock will read as left, above-left and above.
void m4vdec_reset_dc_neighbours(int address) {
    const int column = address & 63;
    const int row = address >> 6;
    const int bx = 2 * column, by = 2 * row;
    auto not_intra = [](int a) { return (m4v.mb_flags[a] & 0x80) != 0; };
    if (address >= 65 && not_intra(address - 65)) {
        m4v.dc_luma[(by * 128 + bx - 128) & 511] = 1024;
        for (auto &plane : m4v.dc_chroma) plane[(address - 64) & 127] = 1024;
    }
    if (address >= 1 && not_intra(address - 1)) {
        m4v.dc_luma[(by * 128 + bx) & 511] = 1024;
        m4v.dc_luma[((by + 1) * 128 + bx) & 511] = 1024;
        for (auto &plane : m4v.dc_chroma) plane[address & 127] = 1024;
        // AC prediction reads only the left and above neighbours, so the above-left case has no AC
        // values to clear.
        if (m4v.ac_pred_flag) {
            for (auto &entry : m4v.ac_left_luma) std::fill(std::begin(entry), std::end(entry), int16_t{0});
            for (auto &entry : m4v.ac_left_chroma) std::fill(std::begin(entry), std::end(entry), int16_t{0});
        }
    }
    if (address >= 64 && not_intra(address - 64)) {
        m4v.dc_luma[((by - 1) * 128 + bx + 1) & 511] = 1024;
        m4v.dc_luma[((by - 1) * 128 + bx + 2) & 511] = 1024;
        for (auto &plane : m4v.dc_chroma) plane[(address - 63) & 127] = 1024;
        if (m4v.ac_pred_flag) {
            for (int i = 0; i < 2; ++i)
                std::fill(std::begin(m4v.ac_top_luma[bx + i]), std::end(m4v.ac_top_luma[bx + i]), int16_t{0});
            for (auto &plane : m4v.ac_top_chroma)
                std::fill(std::begin(plane[column]), std::end(plane[column]), int16_t{0});
        }
    }
}

namespace {
bool skip_stuffing(int code_bits, uint32_t code) {
    M4vBitReader &bits = m4v.bits;
    while (bits.show(code_bits) == code) {
        bits.skip(code_bits);
        if (bits.at_end()) return false;
    }
    return true;
}
}  // namespace

void m4vdec_decode_ivop() {
    M4vBitReader &bits = m4v.bits;
    // decode_vop refuses B-VOPs while store_state is nonzero.
    m4v.store_state = 2;
    m4v.mb_base = m4v.vop_counter;
    m4v.latest_ip = m4v.vop_counter;
    std::fill(m4v.mb_flags.begin(), m4v.mb_flags.end(), uint8_t{0});
    m4v.resync_length = 17;
    int address = 0;
    while (address < m4v.addr_limit) {
        // Rows are 64 addresses apart whatever the picture width: with 45 columns, address 45
        // jumps to 64.
        if ((address & 63) >= m4v.mb_cols) {
            address = (address | 63) + 1;
            continue;
        }
        // The type table has no entry for the stuffing code, so stuffing left in place would be
        // read as a macroblock.
        if (!skip_stuffing(9, 1)) return;
        if (bits.at_end()) return;
        if (m4vdec_resync_marker_follows()) {
            address = m4vdec_video_packet_header();
            if (address >= m4v.addr_limit) return;
            if (!skip_stuffing(9, 1)) return;
        }
        int cbpc;
        int type = m4vdec_read_mcbpc_i(bits, &cbpc);
        m4v.ac_pred_flag = static_cast<int>(bits.get1());
        bool valid;
        int cbpy = m4vdec_read_cbpy(bits, &valid);
        if (!valid) cbpy = 15;
        if (type == 4) {
            static const int dquant[4] = {-1, -2, 1, 2};
            // The change persists into the following macroblocks; the clamp turns 31 + 2 back into
            // 31.
            m4v.quant = std::clamp(m4v.quant + dquant[bits.get(2)], 1, 31);
        }
        // Block 0 is the highest of six bits: cbpy 10 and cbpc 1 give 41, which marks blocks 0, 2
        // and 5 as coded.
        m4vdec_intra_mb(address, cbpy * 4 + cbpc);
        ++address;
    }
}

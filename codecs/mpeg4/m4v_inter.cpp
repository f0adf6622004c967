// P- and B-VOPs: skipped macroblocks, motion vector decoding and prediction, one and four vectors,
// chroma vectors, the motion-vector store and the per-macroblock VOP counts, and direct mode.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/mpeg4/m4v_internal.h"

namespace {
// The smaller of a and b is kept unless c lies above it, in which case c counts only up to the
// larger: 5, 1, 3 gives max(1, min(5, 3)) = 3.
int median3(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

M4vMv median(M4vMv a, M4vMv b, M4vMv c) {
    return {static_cast<int16_t>(median3(a.x, b.x, c.x)), static_cast<int16_t>(median3(a.y, b.y, c.y))};
}

// The code gives the coarse size and r residual bits the fine part: fcode 2, code -3 and residual
// 1 give -((2 << 1) + 1 + 1) = -6. With r of 0 or less no residual is read, which also keeps the
// shift from being negative.
int read_component(int fcode, int predictor) {
    M4vBitReader &bits = m4v.bits;
    const int r = fcode - 1;
    int m = m4vdec_read_mv_code(bits);
    int difference = m;
    if (m != 0 && r > 0) {
        int residual = static_cast<int>(bits.get(r));
        int magnitude = ((std::abs(m) - 1) << r) + residual + 1;
        difference = m < 0 ? -magnitude : magnitude;
    }
    // Vectors wrap within -range/2..range/2 - 1. For fcode 2 that is -64..63, so predictor -60
    // with difference -6 gives -66, then 62. A difference is at most range/2 in size, so one
    // correction is enough for a predictor already in range.
    const int range = 1 << (fcode + 5);
    int v = predictor + difference;
    if (v < -range / 2) v += range;
    if (v > range / 2 - 1) v -= range;
    return v;
}

const M4vMv zero_mv{};

// The vector of block `block` of the macroblock at `address`, or zero outside the store.
M4vMv stored(int address, int block) {
    if (address < 0) return zero_mv;
    return m4vdec_mv_entry(address)[block];
}

// Each row takes 64 addresses whatever the picture width, so -64 is the macroblock above and -63
// the one above and to the right. Blocks 1 to 3 also use vectors already decoded in this
// macroblock, so `current` must be filled in block order.
M4vMv predict(int block, int address, const M4vMv current[4]) {
    const int j = m4v.packet_first_mb;
    const int column = address & 63;
    M4vMv left, above, above_right;
    switch (block) {
        case 0:
            left = stored(address - 1, 1);
            above = stored(address - 64, 2);
            above_right = stored(address - 63, 2);
            break;
        case 1:
            left = current[0];
            above = stored(address - 64, 3);
            above_right = stored(address - 63, 2);
            break;
        case 2:
            left = stored(address - 1, 3);
            above = current[0];
            above_right = current[1];
            break;
        default:
            left = current[2];
            above = current[0];
            above_right = current[1];
            break;
    }
    if (block == 0 && address == j) return zero_mv;
    // In column 0, address - 1 is a slot beyond the previous row's picture, not a neighbour, so
    // whatever was fetched from it must be dropped.
    bool left_outside = (block == 0 || block == 2) && column == 0;
    bool right_outside = (block == 0 || block == 1) && column == m4v.mb_cols - 1;
    if (left_outside) left = zero_mv;
    if (right_outside) above_right = zero_mv;
    // Neighbours before the packet's first macroblock do not count. With j = 70, address 133 has
    // 69 above it, outside the packet, but 70 above and to the right, inside it. At other
    // addresses below j + 64 both are outside, and left is the only candidate.
    if (block < 2 && address < j + 64) {
        if (address != j + 63) return left;
        above = zero_mv;
        // Left and above are both outside here, so the one remaining candidate is taken as it is
        // instead of a median with two zeros.
        if (block == 0 && column == 0) return above_right;
    }
    if (block == 2 && address == j) left = zero_mv;
    return median(left, above, above_right);
}

// Bit 5 of cbp stands for block 0 and bit 0 for block 5. A block whose bit is clear passes n = 0
// while m4v.block still holds earlier contents. Entries 4 and 5 of a vector list serve the chroma
// blocks, and a null list means that direction is unused.
void decode_inter_blocks(int column, int row, int cbp, const M4vMv *primary, const M4vMv *secondary) {
    for (int block = 0; block < 6; ++block) {
        int n = 0;
        if (cbp & (32 >> block)) {
            std::memset(m4v.block, 0, sizeof m4v.block);
            n = m4vdec_read_coeffs(false, m4vdec_scan_zigzag, 0, nullptr);
        }
        m4vdec_inter_block(column, row, block, m4v.block, n, primary, secondary);
    }
}

bool skip_p_stuffing() {
    M4vBitReader &bits = m4v.bits;
    // Ten bits of value 1 are a clear not-coded bit followed by the nine-bit stuffing code; they
    // belong to no macroblock, so the address stays.
    while (bits.show(10) == 1) {
        bits.skip(10);
        if (bits.at_end()) return false;
    }
    return true;
}

// Steps past the columns beyond the picture; false at the end of the VOP or of its data.
bool at_next_macroblock(int *address) {
    // With 45 columns, address 45 becomes (45 | 63) + 1 = 64, the start of row 1.
    if ((*address & 63) >= m4v.mb_cols) *address = (*address | 63) + 1;
    if (*address >= m4v.addr_limit) return false;
    return skip_p_stuffing() && !m4v.bits.at_end();
}

void read_dquant() {
    static const int dquant[4] = {-1, -2, 1, 2};
    m4v.quant = std::clamp(m4v.quant + dquant[m4v.bits.get(2)], 1, 31);
}
}  // namespace

M4vMv m4vdec_read_mv(int fcode, M4vMv predictor) {
    int x = read_component(fcode, predictor.x);
    int y = read_component(fcode, predictor.y);
    return {static_cast<int16_t>(x), static_cast<int16_t>(y)};
}

// Chroma has half the luma resolution, so the vector is halved, and any fraction goes to the
// half-sample position: 4 gives 2, while 5, 6 and 7 all give 3. Negative values mirror this, -5
// giving -3.
M4vMv m4vdec_chroma_mv_one(M4vMv v) {
    auto component = [](int c) { return (c >> 1) | ((c & 3) != 0 ? 1 : 0); };
    return {static_cast<int16_t>(component(v.x)), static_cast<int16_t>(component(v.y))};
}

// The sum of four luma vectors is in sixteenths of a chroma sample, and the table rounds the
// remainder to half samples: 20 gives 2 * 1 + t[4] = 3. Working on the magnitude keeps the
// rounding symmetric. Four equal vectors give the same result as m4vdec_chroma_mv_one.
M4vMv m4vdec_chroma_mv_four(const M4vMv v[4]) {
    static const int t[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    auto component = [](int s) {
        int a = std::abs(s);
        int value = 2 * (a >> 4) + t[a & 15];
        return s < 0 ? -value : value;
    };
    int sx = v[0].x + v[1].x + v[2].x + v[3].x;
    int sy = v[0].y + v[1].y + v[2].y + v[3].y;
    return {static_cast<int16_t>(component(sx)), static_cast<int16_t>(component(sy))};
}

// Entry 0 is the shared zero vector, so address a sits one entry further on. The ring keeps one
// row: address 70 uses entry 7, which held address 6 until overwritten. Callers must not write
// through the pointer for an address outside the picture, or the zero entry would stop being zero.
M4vMv *m4vdec_mv_entry(int address) {
    if (m4v.whole_selected) {
        if (address < 0 || address >= m4v.addr_limit) return m4v.mv_whole.data();
        return m4v.mv_whole.data() + (address + 1) * 4;
    }
    if (address < 0) return m4v.mv_ring.data();
    return m4v.mv_ring.data() + ((address & 63) + 1) * 4;
}

// The ring is enough for prediction within a P-VOP, but direct mode reads the vectors of a whole
// reference picture, hence the full store once three frames exist. If its allocation fails, the
// selection is left as it was. A store_state of 1 lasts until a P-VOP starts filling the store.
bool m4vdec_select_mv_store() {
    if (m4v.mv_ring.empty()) m4v.mv_ring.assign(65 * 4, M4vMv{});
    if (m4v.frame_count < 3) {
        m4v.whole_selected = false;
        m4v.store_state = 1;
        return true;
    }
    if (!m4v.whole_selected) m4v.store_state = 1;
    if (m4v.mv_whole.empty()) {
        try {
            m4v.mv_whole.assign(static_cast<size_t>(m4v.addr_limit + 1) * 4, M4vMv{});
        } catch (...) {
            return false;
        }
    }
    m4v.whole_selected = true;
    return true;
}

// Flags hold a seven-bit count relative to mb_base, so the distance must stay within 127. With
// base 0 and counter 128, count 125 becomes 5 on base 120, the same VOP; older counts such as 30
// are raised to the new base.
void m4vdec_renormalise_counts() {
    if (m4v.vop_counter - m4v.mb_base <= 127) return;
    for (uint8_t &flag : m4v.mb_flags) {
        int count = flag & 127;
        count = count > 119 ? count - 120 : 0;
        flag = static_cast<uint8_t>((flag & 0x80) | count);
    }
    m4v.mb_base += 120;
}

void m4vdec_decode_pvop() {
    M4vBitReader &bits = m4v.bits;
    m4v.store_state = 0;
    m4v.latest_ip = m4v.vop_counter;
    m4v.resync_length = 16 + m4v.fcode_forward;
    const int old_tag = m4v.target_old_tag;
    int address = 0;
    while (at_next_macroblock(&address)) {
        const int column = address & 63;
        const int row = address >> 6;
        if (m4vdec_resync_marker_follows()) {
            address = m4vdec_video_packet_header();
            // The header returns addr_limit for a packet it cannot use, which ends the VOP with
            // the remaining macroblocks untouched.
            if (address >= m4v.addr_limit) return;
            continue;
        }
        M4vMv *entry = m4vdec_mv_entry(address);
        uint8_t &flag = m4v.mb_flags[address];
        if (bits.get1()) {
            flag |= 0x80;
            // The count names the VOP that last coded this macroblock. If the target frame already
            // held that VOP or a later reference, its pixels are still right: count 5 needs a copy
            // over tag 4 but not over tag 6. Negative tags, from B-VOPs or an empty frame, force
            // the copy.
            if (old_tag < m4v.mb_base + (flag & 127)) m4vdec_copy_mb(column, row, false);
            for (int i = 0; i < 4; ++i) entry[i] = zero_mv;
            ++address;
            continue;
        }
        int cbpc;
        int type = m4vdec_read_mcbpc_p(bits, &cbpc);
        // This stamps the macroblock as coded in this VOP and clears bit 7, which is set again
        // below for inter macroblocks only.
        flag = static_cast<uint8_t>(m4v.vop_counter - m4v.mb_base);
        if (type == 3 || type == 4 || type == 7) {
            m4v.ac_pred_flag = static_cast<int>(bits.get1());
            bool valid;
            int cbpy = m4vdec_read_cbpy(bits, &valid);
            if (!valid) cbpy = 15;
            if (type == 4) read_dquant();
            // Later neighbours and direct mode read this entry, so an intra macroblock must leave
            // zero vectors, not those of an earlier picture.
            for (int i = 0; i < 4; ++i) entry[i] = zero_mv;
            m4vdec_reset_dc_neighbours(address);
            m4vdec_intra_mb(address, cbpy * 4 + cbpc);
            ++address;
            continue;
        }
        flag |= 0x80;
        bool valid;
        // Inter macroblocks use the complement of the intra pattern. An invalid code means no luma
        // coefficients here, but all four blocks in the intra branch.
        int cbpy = 15 - m4vdec_read_cbpy(bits, &valid);
        if (!valid) cbpy = 0;
        if (type == 1) read_dquant();
        // Vectors are gathered locally because in the ring this macroblock's entry still holds the
        // one above, which predict() needs until the last block is read.
        M4vMv vectors[6];
        if (type == 2) {
            for (int block = 0; block < 4; ++block)
                vectors[block] = m4vdec_read_mv(m4v.fcode_forward, predict(block, address, vectors));
            vectors[4] = vectors[5] = m4vdec_chroma_mv_four(vectors);
        } else {
            M4vMv v = m4vdec_read_mv(m4v.fcode_forward, predict(0, address, vectors));
            for (int block = 0; block < 4; ++block) vectors[block] = v;
            vectors[4] = vectors[5] = m4vdec_chroma_mv_one(v);
        }
        for (int i = 0; i < 4; ++i) entry[i] = vectors[i];
        decode_inter_blocks(column, row, cbpy * 4 + cbpc, vectors, nullptr);
        ++address;
    }
}

namespace {
// Division rounds towards zero where a shift would not: factor 128 and v = -3 give -1, not -2.
int truncating_scale(int factor, int v) {
    return (factor * v) / 256;
}

void direct_mb(int address, M4vMv delta, int cbpb) {
    const M4vMv *colocated = m4vdec_mv_entry(address);
    M4vMv forward[6], backward[6];
    for (int k = 0; k < 4; ++k) {
        M4vMv v = colocated[k];
        int fx = truncating_scale(m4v.f1, v.x) + delta.x;
        int fy = truncating_scale(m4v.f1, v.y) + delta.y;
        int bx = delta.x != 0 ? fx - v.x : truncating_scale(m4v.f2, v.x);
        int by = delta.y != 0 ? fy - v.y : truncating_scale(m4v.f2, v.y);
        forward[k] = {static_cast<int16_t>(fx), static_cast<int16_t>(fy)};
        backward[k] = {static_cast<int16_t>(bx), static_cast<int16_t>(by)};
    }
    forward[4] = forward[5] = m4vdec_chroma_mv_four(forward);
    backward[4] = backward[5] = m4vdec_chroma_mv_four(backward);
    decode_inter_blocks(address & 63, address >> 6, cbpb, backward, forward);
}
}  // namespace

void m4vdec_decode_bvop() {
    M4vBitReader &bits = m4v.bits;
    // At least 18 bits: encoders write B-VOP markers no shorter, since a 17-bit one can be
    // emulated by B macroblock data.
    m4v.resync_length = 16 + std::max({m4v.fcode_forward, m4v.fcode_backward, 2});
    const int old_tag = m4v.target_old_tag;
    M4vMv forward_pred, backward_pred;
    int address = 0;
    while (at_next_macroblock(&address)) {
        const int column = address & 63;
        const int row = address >> 6;
        // B-VOP vectors are predicted from the last one of the same direction, not from
        // neighbours. The chain restarts at each row and packet; skipped and direct macroblocks
        // leave it unchanged.
        if (column == 0) forward_pred = backward_pred = zero_mv;
        // Macroblocks whose co-located one was skipped carry no bits: they come before the
        // resync test, or those in front of a video packet would never be copied.
        const uint8_t flag = m4v.mb_flags[address];
        if (m4v.mb_base + (flag & 127) < m4v.latest_ip) {
            // A tag below -latest_ip means the target last held a B-VOP decoded after the same
            // reference, which already has this macroblock: with latest_ip 8, tag -9 needs no
            // copy, but -5 or 6 does.
            if (old_tag >= -m4v.latest_ip) m4vdec_copy_mb(column, row, true);
            ++address;
            continue;
        }
        if (m4vdec_resync_marker_follows()) {
            address = m4vdec_video_packet_header();
            if (address >= m4v.addr_limit) return;
            forward_pred = backward_pred = zero_mv;
            continue;
        }
        if (bits.get1()) {
            direct_mb(address, zero_mv, 0);
            ++address;
            continue;
        }
        bool has_cbpb = bits.get1() == 0;
        int type;
        if (bits.get1())
            type = 0;  // direct
        else if (bits.get1())
            type = 1;  // interpolated
        else if (bits.get1())
            type = 2;  // backward
        else if (bits.get1())
            type = 3;  // forward
        else
            type = 1;
        int cbpb = has_cbpb ? static_cast<int>(bits.get(6)) : 0;
        if (type == 0) {
            // The delta is always coded with fcode 1 and no prediction, so it stays within -32..31
            // and does not touch the running predictors.
            M4vMv delta = m4vdec_read_mv(1, zero_mv);
            direct_mb(address, delta, cbpb);
            ++address;
            continue;
        }
        // The quantiser change is present only with coded blocks: 0 keeps it, 10 lowers it by 2
        // and 11 raises it by 2. It carries over to later macroblocks.
        if (cbpb != 0 && bits.get1()) m4v.quant = std::clamp(m4v.quant + (bits.get1() ? 2 : -2), 1, 31);
        M4vMv forward[6], backward[6];
        bool use_forward = type == 1 || type == 3;
        bool use_backward = type == 1 || type == 2;
        if (use_forward) {
            forward_pred = m4vdec_read_mv(m4v.fcode_forward, forward_pred);
            for (int i = 0; i < 4; ++i) forward[i] = forward_pred;
            forward[4] = forward[5] = m4vdec_chroma_mv_one(forward_pred);
        }
        if (use_backward) {
            backward_pred = m4vdec_read_mv(m4v.fcode_backward, backward_pred);
            for (int i = 0; i < 4; ++i) backward[i] = backward_pred;
            backward[4] = backward[5] = m4vdec_chroma_mv_one(backward_pred);
        }
        decode_inter_blocks(column, row, cbpb, use_backward ? backward : nullptr,
                            use_forward ? forward : nullptr);
        ++address;
    }
}

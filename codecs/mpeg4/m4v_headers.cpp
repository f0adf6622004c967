// Video object layer, VOP and video packet headers. Unsupported tools are read or stepped over
// so that the fields after them stay in place; marker bits are not examined.

#include <algorithm>

#include "codecs/mpeg4/m4v_internal.h"
#include "codecs/mpeg4/mp4_decode.h"

namespace {
int bit_length(unsigned value) {
    int n = 0;
    while (value) {
        ++n;
        value >>= 1;
    }
    return n;
}

void skip_bits(M4vBitReader &bits, int n) {
    bits.skip(n);
}

// Grows to three frames when B-VOPs may follow; the store switches only when that succeeded.
void prepare_for_b_frames() {
    if (m4vdec_alloc_frames(3)) m4vdec_select_mv_store();
}
}  // namespace

int m4vdec_time_bits_for(int resolution) {
    return std::max(1, bit_length(static_cast<unsigned>(std::max(resolution, 1) - 1)));
}

int m4vdec_mb_number_bits(int mb_count) {
    return std::max(1, bit_length(static_cast<unsigned>(std::max(mb_count, 1) - 1)));
}

void m4vdec_read_matrix(M4vBitReader &bits, uint8_t matrix[64]) {
    int last = 0;
    int i = 0;
    for (; i < 64; ++i) {
        int value = static_cast<int>(bits.get(8));
        if (value == 0) break;
        last = value;
        matrix[m4vdec_scan_zigzag[i]] = static_cast<uint8_t>(value);
    }
    for (; i < 64; ++i) matrix[m4vdec_scan_zigzag[i]] = static_cast<uint8_t>(last);
}

void m4vdec_read_vol(M4vBitReader &bits, M4vVol *vol) {
    skip_bits(bits, 32 + 1 + 8);
    if (bits.get1()) {
        vol->verid = static_cast<int>(bits.get(4));
        skip_bits(bits, 3);
    }
    const int verid = vol->verid;
    if (bits.get(4) == 15) skip_bits(bits, 16);
    if (bits.get1()) {
        skip_bits(bits, 2);
        vol->has_b_frames = 1 - static_cast<int>(bits.get1());
        if (bits.get1()) skip_bits(bits, 79);
    }
    skip_bits(bits, 2 + 1);
    vol->time_resolution = std::max(static_cast<int>(bits.get(16)), 1);
    skip_bits(bits, 1);
    if (bits.get1()) skip_bits(bits, m4vdec_time_bits_for(vol->time_resolution));
    skip_bits(bits, 1);
    vol->width = static_cast<int>(bits.get(13));
    skip_bits(bits, 1);
    vol->height = static_cast<int>(bits.get(13));
    skip_bits(bits, 1);
    vol->interlaced = static_cast<int>(bits.get1());
    skip_bits(bits, 1);
    vol->sprite_enable = static_cast<int>(bits.get(verid == 1 ? 1 : 2));
    if (vol->sprite_enable == 1) {
        skip_bits(bits, 56);
        skip_bits(bits, 10);
    } else if (vol->sprite_enable == 2) {
        skip_bits(bits, 9);
    }
    if (bits.get1()) {
        vol->quant_precision = static_cast<int>(bits.get(4));
        skip_bits(bits, 4);
    }
    // The standard allows 3..9 bits; more would let a VOP quantiser overflow dequantisation.
    vol->quant_precision = std::clamp(vol->quant_precision, 3, 9);
    vol->quant_type = static_cast<int>(bits.get1());
    if (vol->quant_type) {
        if (bits.get1())
            m4vdec_read_matrix(bits, vol->intra_matrix);
        else
            std::copy(m4vdec_default_intra_matrix, m4vdec_default_intra_matrix + 64, vol->intra_matrix);
        if (bits.get1())
            m4vdec_read_matrix(bits, vol->inter_matrix);
        else
            std::copy(m4vdec_default_inter_matrix, m4vdec_default_inter_matrix + 64, vol->inter_matrix);
    }
    // Recorded so that the stream can be refused: the vectors would be read as half-sample ones.
    vol->quarter_sample = verid != 1 ? static_cast<int>(bits.get1()) : 0;
    skip_bits(bits, 1 + 1);  // complexity estimation disable, resync marker disable
    vol->data_partitioned = static_cast<int>(bits.get1());
    if (vol->data_partitioned) skip_bits(bits, 1);
    if (verid != 1) {
        if (bits.get1()) skip_bits(bits, 3);
        skip_bits(bits, 1);
    }
    if (bits.get1()) skip_bits(bits, 27);
}

int m4vdec_tool_bits(int quarter_sample, int sprite_enable, int interlaced, int data_partitioned) {
    int tools = 0;
    if (quarter_sample) tools |= m4v_tool_quarter_sample;
    if (sprite_enable == 2) tools |= m4v_tool_gmc;
    if (sprite_enable == 1) tools |= m4v_tool_static_sprite;
    if (interlaced) tools |= m4v_tool_interlaced;
    if (data_partitioned) tools |= m4v_tool_data_partitioned;
    return tools;
}

void m4vdec_parse_vol() {
    M4vVol vol;
    m4vdec_read_vol(m4v.bits, &vol);
    m4v.verid = vol.verid;
    if (vol.has_b_frames >= 0) {
        m4v.has_b_frames = vol.has_b_frames;
        if (m4v.has_b_frames) prepare_for_b_frames();
    }
    m4v.time_resolution = vol.time_resolution;
    m4v.time_bits = m4vdec_time_bits_for(vol.time_resolution);
    m4v.interlaced = vol.interlaced;
    // The stream's own size is the pictures' size: before its first VOP it replaces the one the
    // decoder was opened with (a container's header may say another), and later it starts a new
    // sequence (recordings joined), whose first VOP refers to nothing before it. A reference held
    // back from the old one is lost with the old frames.
    m4v.size_refused = false;
    if (vol.width != m4v.width || vol.height != m4v.height) {
        if (!m4vdec_set_geometry(vol.width, vol.height)) {
            m4v.size_refused = vol.width > m4vdec_max_side || vol.height > m4vdec_max_side;
            m4v.vol_accepted = 0;
            return;
        }
        m4v.reference_held = false;
        m4v.output_index = -1;
        m4v.pending_len = 0;
    }
    m4v.sprite_enable = vol.sprite_enable;
    m4v.quant_precision = vol.quant_precision;
    m4v.quant_type = vol.quant_type;
    if (vol.quant_type) {
        std::copy(std::begin(vol.intra_matrix), std::end(vol.intra_matrix), m4v.intra_matrix);
        std::copy(std::begin(vol.inter_matrix), std::end(vol.inter_matrix), m4v.inter_matrix);
    }
    m4v.quarter_sample = vol.quarter_sample;
    m4v.data_partitioned = vol.data_partitioned;
    m4v.vol_accepted = 1;
}

void m4vdec_parse_vop_header(int *type) {
    M4vBitReader &bits = m4v.bits;
    skip_bits(bits, 32);
    int coding_type = static_cast<int>(bits.get(2));
    m4v.vop_type = coding_type;
    // Bounded: a corrupt run of ones ends with the data's zero padding.
    while (bits.get1() && !bits.at_end()) {
    }
    skip_bits(bits, 1);
    int t = static_cast<int>(bits.get(m4v.time_bits));
    int r = m4v.time_resolution;
    if (r != 0) {
        if (coding_type == M4V_B) {
            m4v.ticks_to_next = ((r + m4v.last_ref_time - t) % r + r) % r;
        } else {
            m4v.trd = ((r + t - m4v.last_ref_time) % r + r) % r;
            m4v.last_ref_time = t;
        }
    }
    skip_bits(bits, 1);
    if (!bits.get1()) {
        *type = M4V_NOT_CODED;
        return;
    }
    m4v.rounding = (coding_type == M4V_P || coding_type == M4V_S) ? static_cast<int>(bits.get1()) : 0;
    static const int dc_threshold[8] = {32, 13, 15, 17, 19, 21, 23, 1};
    m4v.intra_dc_threshold = dc_threshold[bits.get(3)];
    if (m4v.interlaced) skip_bits(bits, 2);
    m4v.quant = std::clamp(static_cast<int>(bits.get(m4v.quant_precision)), 1, 31);
    if (coding_type != M4V_I) m4v.fcode_forward = static_cast<int>(bits.get(3));
    if (coding_type == M4V_B) m4v.fcode_backward = static_cast<int>(bits.get(3));
    *type = coding_type;
}

bool m4vdec_resync_marker_follows() {
    const M4vBitReader &bits = m4v.bits;
    int k = bits.to_boundary();
    int n = m4v.resync_length;
    if (n < 1 || k + n > 32) return false;
    uint32_t window = bits.show(k + n);
    uint32_t stuffing = window >> n;
    uint32_t marker = window & ((n == 32 ? 0 : (1u << n)) - 1);
    return stuffing == ((1u << (k - 1)) - 1) && marker == 1;
}

void m4vdec_reset_predictors() {
    std::fill(std::begin(m4v.dc_luma), std::end(m4v.dc_luma), int16_t{1024});
    for (auto &plane : m4v.dc_chroma) std::fill(std::begin(plane), std::end(plane), int16_t{1024});
    for (auto &row : m4v.ac_top_luma) std::fill(std::begin(row), std::end(row), int16_t{0});
    for (auto &plane : m4v.ac_top_chroma)
        for (auto &row : plane) std::fill(std::begin(row), std::end(row), int16_t{0});
    for (auto &row : m4v.ac_left_luma) std::fill(std::begin(row), std::end(row), int16_t{0});
    for (auto &row : m4v.ac_left_chroma) std::fill(std::begin(row), std::end(row), int16_t{0});
}

int m4vdec_video_packet_header() {
    M4vBitReader &bits = m4v.bits;
    bits.skip(bits.to_boundary());  // the stuffing; an aligned position skips a whole byte
    int zeros = 0;
    while (zeros < 31 && bits.show(1) == 0) {
        bits.skip(1);
        ++zeros;
    }
    bits.skip(1);
    if (zeros + 1 != m4v.resync_length) return m4v.addr_limit;
    int count = m4v.mb_cols * m4v.mb_rows;
    int number = static_cast<int>(bits.get(m4vdec_mb_number_bits(count)));
    int q = static_cast<int>(bits.get(m4v.quant_precision));
    if (q != 0) m4v.quant = std::min(q, 31);
    if (bits.get1()) return m4v.addr_limit;  // header extension: not supported
    // A number past the last macroblock would address rows that do not exist.
    if (number >= count) return m4v.addr_limit;
    m4vdec_reset_predictors();
    int address = (number / m4v.mb_cols) * 64 + number % m4v.mb_cols;
    m4v.packet_first_mb = address;
    return address;
}

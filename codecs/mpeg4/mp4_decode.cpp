// The decoder's interface and its per-packet control flow: which VOPs are decoded, which frame
// is target, reference and output, and the packed VOP kept for the next call.

#include "codecs/mpeg4/mp4_decode.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/mpeg4/m4v_internal.h"

namespace {
constexpr int vol_start_first = 0x120, vol_start_last = 0x12f, vop_start = 0x1b6;

bool fourcc_accepted(uint32_t fourcc) {
    char text[5] = {};
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((fourcc >> (8 * i)) & 0xff);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        text[i] = c;
    }
    for (const char *name : {"dx50", "3iv2", "fmp4", "xvid", "mp4v", "3ivx", "divx", "mp4s", "m4s2"})
        if (std::memcmp(text, name, 4) == 0) return true;
    return false;
}

void reset_state() {
    m4vdec_free_frames();
    m4v = M4vState{};
}

int setup(int width, int height) {
    reset_state();
    return m4vdec_set_geometry(width, height) ? 0 : -1;
}

// Scans from the reader's byte position for a VOP start code, parsing VOL headers on the way;
// the reader then stands at that start code.
bool find_vop() {
    M4vBitReader &bits = m4v.bits;
    int64_t byte = bits.byte_position();
    while (byte + 4 <= bits.length) {
        bits.restart_at_byte(byte);
        uint32_t code = bits.show(32);
        if (code == vop_start) return true;
        if (code >= vol_start_first && code <= vol_start_last) {
            m4vdec_parse_vol();
            byte = bits.byte_position();
            continue;
        }
        ++byte;
    }
    return false;
}

bool decode_vop(int skip_b, int type) {
    m4v.packet_first_mb = 0;
    const int counter = m4v.vop_counter;
    switch (type) {
        case M4V_I:
        case M4V_P: {
            if (type == M4V_P && (counter < 1 || m4v.fcode_forward == 0)) return false;
            int previous = m4v.latest_ref;
            int current = previous ^ 1;
            // With B-VOPs every reference, the first one too, waits for the next: each is handed
            // out once, one reference late, so that the pictures keep the order of the packets'
            // times. One handed out at once (before B-frames were known of) is not handed out again.
            int output = !m4v.has_b_frames ? current : m4v.reference_held ? previous : -1;
            m4v.reference_held = m4v.has_b_frames != 0;
            m4v.latest_ref = current;
            m4vdec_select_frames(counter, current, type == M4V_P ? previous : -1, -1, output);
            m4vdec_set_rounding(type == M4V_P ? m4v.rounding : 0);
            if (type == M4V_I)
                m4vdec_decode_ivop();
            else
                m4vdec_decode_pvop();
            break;
        }
        case M4V_B:
            // Direct mode reads the whole picture's vectors, and frame 2 must exist.
            if (counter < 2 || m4v.store_state != 0 || skip_b || m4v.frame_count < 3 || !m4v.whole_selected ||
                m4v.fcode_forward == 0 || m4v.fcode_backward == 0)
                return false;
            m4vdec_select_frames(-counter, 2, m4v.latest_ref, m4v.latest_ref ^ 1, 2);
            m4vdec_set_rounding(0);
            if (m4v.trd != 0) {
                int trb = m4v.trd - m4v.ticks_to_next;
                m4v.f1 = (trb * 256) / m4v.trd;
                m4v.f2 = ((trb - m4v.trd) * 256) / m4v.trd;
            } else {
                m4v.f1 = m4v.f2 = 0;
            }
            m4vdec_decode_bvop();
            break;
        default:
            return false;
    }
    ++m4v.vop_counter;
    m4vdec_renormalise_counts();
    return true;
}

bool decode_pending(int skip_b) {
    if (m4v.pending_len == 0) return false;
    int length = m4v.pending_len;
    m4v.pending_len = 0;
    m4v.bits.start(m4v.pending.data(), length);
    if (!find_vop()) return false;
    int type = 0;
    m4vdec_parse_vop_header(&type);
    return decode_vop(skip_b, type);
}

void keep_packed_vop(const uint8_t *data, int64_t offset, int64_t length) {
    int64_t n = length - offset;
    if (!m4v.has_b_frames) {
        m4v.has_b_frames = 1;
        if (m4vdec_alloc_frames(3)) m4vdec_select_mv_store();
    }
    // Eight zero bytes follow the copy: the bit reader fetches past the data.
    if (static_cast<int64_t>(m4v.pending.size()) < n + 8) {
        int64_t capacity = (n + 8199) / 8192 * 8192;
        try {
            m4v.pending.resize(static_cast<size_t>(capacity), uint8_t{0});
        } catch (...) {
            m4v.pending_len = 0;
            return;
        }
    }
    std::memcpy(m4v.pending.data(), data + offset, static_cast<size_t>(n));
    std::memset(m4v.pending.data() + n, 0, 8);
    m4v.pending_len = static_cast<int>(n);
}

bool decode_packet(const uint8_t *data, int length, int skip_b) {
    if (length == 0) return true;
    if (!data || length < 0) return false;
    M4vBitReader &bits = m4v.bits;
    bits.start(data, length);
    if (!find_vop()) return false;
    int type = 0;
    m4vdec_parse_vop_header(&type);
    if (!m4v.vol_accepted) return false;
    int64_t end_position;
    if (type == M4V_NOT_CODED) {
        end_position = bits.byte_position();
        if (!decode_pending(skip_b) && m4v.vop_counter == 0) return false;
    } else {
        if (!decode_vop(skip_b, type)) return false;
        end_position = bits.byte_position();
    }
    if (length - end_position > 4) keep_packed_vop(data, end_position, length);
    return true;
}

bool output_planes(M4vPicture *picture) {
    if (m4v.output_index < 0) return false;
    uint8_t *base = m4v.frames[m4v.output_index].base;
    const int s = m4v.stride;
    picture->y = base + 32 * s + 32;
    picture->cb = base + m4v.luma_size + 16 * (s / 2) + 16;
    picture->cr = picture->cb + m4v.luma_size / 4;
    picture->stride = s;
    picture->ready = 1;
    return true;
}
}  // namespace

bool m4vdec_set_geometry(int width, int height) {
    // Container sizes reach here unchecked: refuse before any geometry is computed from them.
    if (width > m4vdec_max_side || height > m4vdec_max_side || width < 1 || height < 1) return false;
    m4vdec_free_frames();
    m4v.mv_whole.clear();
    m4v.whole_selected = false;
    m4vdec_init_geometry(width, height);
    m4vdec_reset_predictors();
    m4v.mb_flags.assign(static_cast<size_t>(m4v.addr_limit), uint8_t{0});
    if (!m4vdec_alloc_frames(m4v.has_b_frames ? 3 : 2)) return false;
    m4vdec_select_mv_store();
    return true;
}

int m4vdec_version() {
    return 310;
}

int m4vdec_open(int width, int height, uint32_t fourcc, int api_version, int) {
    if (m4v.open) return 0;  // one stream at a time: a second open would overwrite the first
    if (api_version < 310 || api_version > 500) return 0;
    if (!fourcc_accepted(fourcc)) return 0;
    if (setup(width, height) != 0) {
        reset_state();
        return 0;
    }
    m4v.open = true;
    return 1;
}

int m4vdec_decode(int, const uint8_t *data, int length, uint8_t **y, uint8_t **cb, uint8_t **cr, int *stride,
                  int skip_b) {
    if (!m4v.open) return 0;
    M4vPicture picture;
    if (!decode_packet(data, length, skip_b)) return 0;
    if (!output_planes(&picture)) return 0;
    *y = picture.y;
    *cb = picture.cb;
    *cr = picture.cr;
    *stride = picture.stride;
    return 1;
}

int m4vdec_drain(int, uint8_t **y, uint8_t **cb, uint8_t **cr, int *stride) {
    if (!m4v.open || !m4v.reference_held) return 0;
    m4v.reference_held = false;
    m4v.output_index = m4v.latest_ref;
    M4vPicture picture;
    if (!output_planes(&picture)) return 0;
    *y = picture.y;
    *cb = picture.cb;
    *cr = picture.cr;
    *stride = picture.stride;
    return 1;
}

void m4vdec_picture_size(int, int *width, int *height) {
    *width = m4v.width;
    *height = m4v.height;
}

int m4vdec_unsupported_tools(int) {
    if (!m4v.open) return 0;
    return m4vdec_tool_bits(m4v.quarter_sample, m4v.sprite_enable, m4v.interlaced, m4v.data_partitioned) |
           (m4v.size_refused ? m4v_tool_oversized : 0);
}

int m4vdec_vol_tools(const uint8_t *data, int length) {
    for (int at = 0; at + 4 <= length; ++at) {
        if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1 || (data[at + 3] & 0xf0) != 0x20)
            continue;
        // A copy with the zeros the reader may read past the end; a header never comes near the bound.
        std::vector<uint8_t> header(data + at, data + at + std::min(length - at, 1024));
        header.resize(header.size() + M4vBitReader::spare, 0);
        M4vBitReader bits;
        bits.start(header.data(), static_cast<int64_t>(header.size() - M4vBitReader::spare));
        M4vVol vol;
        m4vdec_read_vol(bits, &vol);
        int tools =
            m4vdec_tool_bits(vol.quarter_sample, vol.sprite_enable, vol.interlaced, vol.data_partitioned);
        if (vol.interlaced && vol.has_b_frames != 0) tools |= m4v_tool_interlaced_b_vops;
        if (vol.interlaced && vol.quarter_sample) tools |= m4v_tool_interlaced_quarter_sample;
        return tools;
    }
    return 0;
}

void m4vdec_flush(int) {
    if (!m4v.open) return;
    m4v.output_index = -1;
    m4v.reference_held = false;
    m4v.pending_len = 0;
}

void m4vdec_close(int) {
    reset_state();
}

#include "demux/mp3_vbr_header.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "base/checked.h"
#include "demux/mpeg_audio_header.h"

namespace {
constexpr int xing_has_frames = 1, xing_has_bytes = 2, xing_has_toc = 4;
constexpr int xing_toc_points = 100;
// The VBRI header sits behind the side information of an MPEG-1 stereo frame in every frame.
constexpr size_t vbri_offset = 4 + 32;
constexpr size_t vbri_table_offset = vbri_offset + 26;
// No layer III frame is this short: a frame count that would need shorter ones is not true.
constexpr int64_t min_frame_bytes = 24;

// Where the Xing/Info header starts: behind the frame header and the side information.
size_t xing_offset(const uint8_t *frame) {
    const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const bool mono = (frame[3] >> 6) == 3;
    if (mpeg1) return 4 + (mono ? 17 : 32);
    return 4 + (mono ? 9 : 17);
}

// A table whose places go back in the file lies.
bool offsets_rise(const std::vector<int64_t> &offsets) {
    return std::is_sorted(offsets.begin(), offsets.end());
}

bool read_xing(const uint8_t *frame, size_t length, int64_t data_bytes, uint32_t *frames,
               std::vector<int64_t> *offsets, int64_t *covered, bool *constant_rate_out) {
    const size_t at = xing_offset(frame);
    if (!range_fits(length, at, 8)) return false;
    const bool constant_rate = std::memcmp(frame + at, "Info", 4) == 0;
    *constant_rate_out = constant_rate;
    if (!constant_rate && std::memcmp(frame + at, "Xing", 4) != 0) return false;
    const uint32_t flags = read_be32(frame + at + 4);
    size_t field = at + 8;
    if (!(flags & xing_has_frames) || !range_fits(length, field, 4)) return false;
    *frames = read_be32(frame + field);
    field += 4;
    int64_t span = data_bytes;
    if (flags & xing_has_bytes) {
        if (!range_fits(length, field, 4)) return false;
        // A byte count that does not even cover its own frame says nothing.
        if (const uint32_t bytes = read_be32(frame + field); bytes > length) span = bytes;
        field += 4;
    }
    *covered = span;
    // At a constant rate the byte rate places every time exactly, the table only to within a
    // 256th of the file.
    if (span <= 0 || constant_rate) return true;
    offsets->clear();
    if ((flags & xing_has_toc) && range_fits(length, field, xing_toc_points)) {
        for (int i = 0; i < xing_toc_points; i++) offsets->push_back(frame[field + i] * span / 256);
        offsets->push_back(span);
        if (offsets_rise(*offsets)) return true;
        offsets->clear();
    }
    *offsets = {0, span};
    return true;
}

bool read_vbri(const uint8_t *frame, size_t length, int64_t data_bytes, uint32_t *frames,
               std::vector<int64_t> *offsets, bool *table, int64_t *covered) {
    if (!range_fits(length, vbri_offset, vbri_table_offset - vbri_offset) ||
        std::memcmp(frame + vbri_offset, "VBRI", 4) != 0)
        return false;
    const uint8_t *head = frame + vbri_offset;
    const uint32_t bytes = read_be32(head + 10);
    *frames = read_be32(head + 14);
    const uint32_t entries = read_be16(head + 18), scale = read_be16(head + 20);
    const uint32_t entry_size = read_be16(head + 22);
    offsets->clear();
    *table = false;
    *covered = bytes > length ? int64_t{bytes} : data_bytes;
    if (entries > 0 && entry_size >= 1 && entry_size <= 4 &&
        range_fits(length, vbri_table_offset, uint64_t{entries} * entry_size)) {
        const uint8_t *entry = frame + vbri_table_offset;
        int64_t offset = 0;
        offsets->push_back(0);
        for (uint32_t i = 0; i < entries; i++, entry += entry_size) {
            uint32_t stretch = 0;
            for (uint32_t b = 0; b < entry_size; b++) stretch = stretch << 8 | entry[b];
            offset += int64_t{stretch} * scale;  // below 2^60: the table lies inside one frame
            offsets->push_back(offset);
        }
        *table = true;
        return true;
    }
    if (*covered > 0) *offsets = {0, *covered};
    return true;
}
}  // namespace

bool mp3_read_vbr_header(const uint8_t *frame, size_t length, int64_t position, int64_t data_bytes,
                         Mp3VbrInfo *info) {
    *info = Mp3VbrInfo{};
    int rate = 0, samples = 0, layer = 0;
    if (length < 4 || mp3_parse_header(frame, nullptr, &rate, &samples, &layer, nullptr) <= 0 || layer != 3)
        return false;
    uint32_t frames = 0;
    std::vector<int64_t> offsets;
    bool vbri_table = false;
    int64_t covered = 0;
    bool constant_rate = false;
    if (!read_xing(frame, length, data_bytes, &frames, &offsets, &covered, &constant_rate)) {
        constant_rate = false;
        if (!read_vbri(frame, length, data_bytes, &frames, &offsets, &vbri_table, &covered)) return false;
    }
    if (frames == 0) return false;
    if (data_bytes > 0 && int64_t{frames} * min_frame_bytes > data_bytes) return false;
    info->seconds = static_cast<double>(frames) * samples / rate;
    info->stated_seconds = info->seconds;
    info->lead = static_cast<double>(samples) / rate;
    info->constant_rate = constant_rate;
    // A VBRI table measures the stretches of the frames behind its own.
    info->base = vbri_table ? position + static_cast<int64_t>(length) : position;
    if (covered > 0 && data_bytes > covered + covered / 8) {
        // Files joined behind one another (recordings, podcasts) keep the first one's header,
        // which speaks for that one alone: the whole runs at its rate, and its table no longer
        // says where a time lies.
        info->seconds *= static_cast<double>(data_bytes) / static_cast<double>(covered);
        covered = data_bytes;
        if (!offsets.empty()) offsets = {0, data_bytes};
        info->base = position;
    }
    if (covered > 0) info->byte_rate = static_cast<double>(covered) / info->seconds;
    info->offsets = std::move(offsets);
    return true;
}

int64_t mp3_vbr_position(const Mp3VbrInfo &info, double seconds) {
    if (info.offsets.size() < 2 || !(info.seconds > 0)) return info.base;
    double share = seconds / info.seconds;
    if (!(share > 0)) share = 0;
    if (share > 1) share = 1;
    const size_t stretches = info.offsets.size() - 1;
    const double point = share * static_cast<double>(stretches);
    const size_t i = std::min(static_cast<size_t>(point), stretches - 1);
    const double from = static_cast<double>(info.offsets[i]), to = static_cast<double>(info.offsets[i + 1]);
    return info.base + saturate_cast<int64_t>(from + (to - from) * (point - static_cast<double>(i)));
}

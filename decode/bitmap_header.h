#pragma once
// Fields of a video track's bitmap header (a little-endian BITMAPINFOHEADER followed by the
// codec's extra bytes), read with their bounds checked.

#include <cstddef>
#include <cstdint>
#include <span>

#include "demux/demuxer.h"

constexpr size_t bitmap_size_at = 0;
constexpr size_t bitmap_width_at = 4;
constexpr size_t bitmap_height_at = 8;
constexpr size_t bitmap_bit_count_at = 14;
constexpr size_t bitmap_compression_at = 16;

// True when the track carries the whole 40-byte record; a shorter one counts as none.
inline bool bitmap_header_present(const VideoStreamHeader *header) {
    return header->bitmap_header.size() >= bitmap_header_size;
}

// The little-endian field of 2 or 4 bytes at `at` of a present record.
inline uint32_t bitmap_header_field(const VideoStreamHeader *header, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | header->bitmap_header[at + static_cast<size_t>(i)];
    return value;
}

// The codec's extra bytes after the record: as many as its size field counts beyond 40, but never
// more than the track holds. Empty without a record.
inline std::span<const uint8_t> bitmap_header_extradata(const VideoStreamHeader *header) {
    if (!bitmap_header_present(header)) return {};
    uint32_t size = bitmap_header_field(header, bitmap_size_at, 4);
    if (size <= bitmap_header_size) return {};
    size_t held = header->bitmap_header.size() - bitmap_header_size;
    size_t count = size - bitmap_header_size < held ? size - bitmap_header_size : held;
    return {header->bitmap_header.data() + bitmap_header_size, count};
}

#pragma once
// ASF objects as the file, the MMS servers and the WMA kit store them: the GUIDs, the sizes of
// the fixed heads, the search for an object by GUID and the bounded walk over an object list.

#include <array>
#include <cstdint>
#include <cstring>

#include "base/byte_order.h"

using AsfGuid = std::array<uint8_t, 16>;

// A GUID in its textual form as the 16 bytes stored in the file: the first three groups
// little-endian, the last two as written.
consteval AsfGuid asf_guid(const char (&text)[37]) {
    auto nibble = [](char c) -> int { return c <= '9' ? c - '0' : (c <= 'F' ? c - 'A' + 10 : c - 'a' + 10); };
    auto byte_at = [&](int i) { return static_cast<uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])); };
    constexpr int offsets[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    AsfGuid guid{};
    for (int i = 0; i < 16; i++) guid[i] = byte_at(offsets[i]);
    return guid;
}

inline constexpr AsfGuid asf_guid_header = asf_guid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr AsfGuid asf_guid_file_properties = asf_guid("8CABDCA1-A947-11CF-8EE4-00C00C205365");
inline constexpr AsfGuid asf_guid_stream_properties = asf_guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
inline constexpr AsfGuid asf_guid_ext_stream_properties = asf_guid("14E6A5CB-C672-4332-8399-A96952065B5A");
inline constexpr AsfGuid asf_guid_content_description = asf_guid("75B22633-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr AsfGuid asf_guid_stream_bitrate = asf_guid("7BF875CE-468D-11D1-8D82-006097C9A2B2");
inline constexpr AsfGuid asf_guid_data = asf_guid("75B22636-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr AsfGuid asf_guid_embedded_audio = asf_guid("31178C9D-03E1-4528-B582-3DF9DB22F503");
inline constexpr AsfGuid asf_guid_timing_extension = asf_guid("FD3CC02A-06DB-4CFA-801C-7212D38745E4");
inline constexpr AsfGuid asf_guid_frame_extension = asf_guid("DD6432CC-E229-40DB-80F6-D26328D2761F");
// Stream types and the audio spread error correction of a Stream Properties Object.
inline constexpr AsfGuid asf_guid_audio_media = asf_guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
inline constexpr AsfGuid asf_guid_video_media = asf_guid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
inline constexpr AsfGuid asf_guid_audio_spread = asf_guid("BFC3CD50-618F-11CF-8BB2-00AA00B4E220");

// Stream and error-correction types are told apart by their first four bytes alone.
constexpr uint32_t asf_stream_type_video = 0xBC19EFC0;
constexpr uint32_t asf_stream_type_audio = 0xF8699E40;
constexpr uint32_t asf_error_correction_spread = 0xBFC3CD50;

constexpr int asf_header_head_size = 30;  // the Header Object's GUID, size, count and reserved bytes
constexpr int asf_object_head_size = 24;  // an object's GUID and 64-bit size
constexpr int asf_data_head_size = 50;    // the Data Object's bytes before the first packet

inline bool asf_same_guid(const uint8_t *bytes, const AsfGuid &guid) {
    return std::memcmp(bytes, guid.data(), guid.size()) == 0;
}

// Offset of the content of the first object whose GUID starts at a position from `start` on,
// testing positions below length - 19; -1 when none does. Object sizes are not consulted.
int asf_find_object(const uint8_t *buffer, const uint8_t *guid, int start, int length);

// Walks the objects that lie whole in buffer[start, end), calling visit(object, size) with each
// object's first byte and its size (head included). Stops at an object whose size is below its
// own head or reaches past `end`, answering false; true when the rest is too short for a head.
template <typename Visit>
bool asf_walk_objects(const uint8_t *buffer, uint64_t start, uint64_t end, Visit &&visit) {
    for (uint64_t at = start; at + asf_object_head_size <= end;) {
        const uint8_t *object = buffer + at;
        uint64_t object_size = read_le64(object + 16);
        if (object_size < asf_object_head_size || object_size > end - at) return false;
        visit(object, object_size);
        at += object_size;
    }
    return true;
}

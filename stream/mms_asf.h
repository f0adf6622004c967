#pragma once
// The few ASF header facts the MMS clients need: the object GUIDs in their stored byte order,
// little-endian field readers, and the GUID search that finds an object in a collected header.

#include <cstdint>

using AsfGuid = unsigned char[16];

extern const AsfGuid asf_guid_header;
extern const AsfGuid asf_guid_data;
extern const AsfGuid asf_guid_file_properties;
extern const AsfGuid asf_guid_stream_properties;
extern const AsfGuid asf_guid_stream_bitrate;
extern const AsfGuid asf_guid_audio_media;
extern const AsfGuid asf_guid_video_media;

// Bytes an object's GUID and 64-bit size take before its content.
constexpr int asf_object_head = 24;
// The Header Object's own head: GUID, size, object count, two reserved bytes.
constexpr int asf_header_head = 30;

// The content offset (GUID position + 24) of the first GUID match at or after `start`, testing
// positions below length - 19; -1 when there is none.
int mms_find_asf_object(const unsigned char *buffer, const unsigned char *guid, int start, int length);

inline uint16_t asf_le16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t asf_le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t asf_le64(const unsigned char *p) {
    return asf_le32(p) | static_cast<uint64_t>(asf_le32(p + 4)) << 32;
}

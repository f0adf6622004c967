#pragma once
// Builds small ASF files byte by byte for the header and packet tests: a Header Object with the
// objects a test asks for, a Data Object and data packets with chosen payloads.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "demux/asf.h"

namespace asf_test {

using Bytes = std::vector<uint8_t>;

inline void put(Bytes &out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void put(Bytes &out, const AsfGuid &guid) {
    out.insert(out.end(), guid.begin(), guid.end());
}
inline void put(Bytes &out, const Bytes &bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
inline void put_le32_at(Bytes &out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// GUID, 64-bit size, content.
inline Bytes object(const AsfGuid &guid, const Bytes &content) {
    Bytes out;
    put(out, guid);
    put(out, 24 + content.size(), 8);
    put(out, content);
    return out;
}

inline Bytes file_properties(uint32_t packet_size, uint32_t max_bitrate = 128000,
                             uint64_t play_duration = 630000000, uint64_t preroll_ms = 3000) {
    Bytes c(80, 0);
    for (int i = 0; i < 8; i++) {
        c[40 + i] = static_cast<uint8_t>(play_duration >> (8 * i));
        c[56 + i] = static_cast<uint8_t>(preroll_ms >> (8 * i));
    }
    put_le32_at(c, 68, packet_size);  // minimum packet size
    put_le32_at(c, 72, packet_size);
    put_le32_at(c, 76, max_bitrate);
    return object(asf_guid_file_properties, c);
}

inline AsfGuid type_guid(uint32_t first_four) {
    AsfGuid guid{};
    for (int i = 0; i < 4; i++) guid[i] = static_cast<uint8_t>(first_four >> (8 * i));
    return guid;
}

inline Bytes stream_properties(uint32_t type, int number, const Bytes &specific, const Bytes &error_data = {},
                               uint32_t error_type = 0x20FB5700) {
    Bytes c;
    put(c, type_guid(type));
    put(c, type_guid(error_type));
    put(c, 0, 8);
    put(c, specific.size(), 4);
    put(c, error_data.size(), 4);
    put(c, static_cast<uint64_t>(number), 2);
    put(c, 0, 4);
    put(c, specific);
    put(c, error_data);
    return object(asf_guid_stream_properties, c);
}

// Video type-specific data around a bitmap header of `bitmap_size` claimed bytes and `extra`
// codec bytes.
inline Bytes video_specific(uint32_t width, uint32_t height, const char *fourcc, uint32_t bitmap_size = 40,
                            const Bytes &extra = {}) {
    Bytes bitmap;
    put(bitmap, bitmap_size, 4);
    put(bitmap, width, 4);
    put(bitmap, height, 4);
    put(bitmap, 1, 2);
    put(bitmap, 24, 2);
    for (int i = 0; i < 4; i++) bitmap.push_back(static_cast<uint8_t>(fourcc[i]));
    bitmap.resize(40, 0);
    put(bitmap, extra);
    Bytes s;
    put(s, width, 4);
    put(s, height, 4);
    s.push_back(2);
    put(s, bitmap.size(), 2);
    put(s, bitmap);
    return s;
}

inline Bytes wave_format(int tag, int channels, int rate, int block_align, const Bytes &extra = {}) {
    Bytes w;
    put(w, static_cast<uint64_t>(tag), 2);
    put(w, static_cast<uint64_t>(channels), 2);
    put(w, static_cast<uint64_t>(rate), 4);
    put(w, 16000, 4);
    put(w, static_cast<uint64_t>(block_align), 2);
    put(w, 16, 2);
    put(w, extra.size(), 2);
    put(w, extra);
    return w;
}

// Title, author, copyright, description, rating as raw UTF-16LE byte strings.
inline Bytes content_description(const std::vector<Bytes> &texts) {
    Bytes c;
    for (int i = 0; i < 5; i++) put(c, i < static_cast<int>(texts.size()) ? texts[i].size() : 0, 2);
    for (const Bytes &text : texts) put(c, text);
    return object(asf_guid_content_description, c);
}

inline Bytes utf16(std::initializer_list<uint16_t> units) {
    Bytes out;
    for (uint16_t u : units) put(out, u, 2);
    return out;
}

struct ExtensionSystem {
    AsfGuid guid;
    uint16_t data_size;
};

inline Bytes ext_stream_properties(int number, uint32_t data_bitrate,
                                   const std::vector<ExtensionSystem> &systems) {
    Bytes c(64, 0);
    put_le32_at(c, 16, data_bitrate);
    c[48] = static_cast<uint8_t>(number);
    c[62] = static_cast<uint8_t>(systems.size());
    for (const ExtensionSystem &system : systems) {
        put(c, system.guid);
        put(c, system.data_size, 2);
        put(c, 0, 4);
    }
    return object(asf_guid_ext_stream_properties, c);
}

// Header Object around the given objects; `declared_size` replaces the true size when not 0.
inline Bytes header_object(const std::vector<Bytes> &objects, uint32_t count = 0,
                           uint64_t declared_size = 0) {
    Bytes body;
    for (const Bytes &o : objects) put(body, o);
    Bytes out;
    put(out, asf_guid_header);
    put(out, declared_size ? declared_size : 30 + body.size(), 8);
    put(out, count ? count : objects.size(), 4);
    out.push_back(1);
    out.push_back(2);
    put(out, body);
    return out;
}

inline Bytes data_object(const std::vector<Bytes> &packets) {
    Bytes out;
    put(out, asf_guid_data);
    uint64_t size = 50;
    for (const Bytes &p : packets) size += p.size();
    put(out, size, 8);
    for (int i = 0; i < 16; i++) out.push_back(static_cast<uint8_t>(0xA0 + i));
    put(out, packets.size(), 8);
    out.push_back(1);
    out.push_back(1);
    for (const Bytes &p : packets) put(out, p);
    return out;
}

struct Payload {
    int stream = 1;
    bool key = false;
    uint32_t object = 0;
    uint32_t offset = 0;       // offset into the media object, or the time when compressed
    uint32_t object_size = 0;  // replicated data: media object size
    uint32_t time_ms = 0;      // replicated data: presentation time
    Bytes extension;           // replicated data behind the first 8 bytes
    bool compressed = false;   // replicated data is one byte; data is sub-payloads
    Bytes data;
};

inline Payload payload(int stream, uint32_t object, uint32_t offset, uint32_t time_ms, Bytes data,
                       bool key = false) {
    Payload p;
    p.stream = stream;
    p.object = object;
    p.offset = offset;
    p.time_ms = time_ms;
    p.data = std::move(data);
    p.key = key;
    return p;
}

// A data packet of `packet_size` bytes with 8-bit object numbers, 32-bit offsets, 8-bit
// replicated data lengths and, with several payloads, 16-bit payload lengths. The unused rest
// is padding, its length in 16 bits (32 bits when it needs them).
inline Bytes data_packet(uint32_t packet_size, const std::vector<Payload> &payloads, uint32_t send_time = 0) {
    const bool multiple = payloads.size() != 1;
    Bytes body;
    for (const Payload &p : payloads) {
        body.push_back(static_cast<uint8_t>(p.stream | (p.key ? 0x80 : 0)));
        body.push_back(static_cast<uint8_t>(p.object));
        put(body, p.offset, 4);
        if (p.compressed) {
            body.push_back(1);
            body.push_back(1);
        } else {
            body.push_back(static_cast<uint8_t>(8 + p.extension.size()));
            put(body, p.object_size, 4);
            put(body, p.time_ms, 4);
            put(body, p.extension);
        }
        if (multiple) put(body, p.data.size(), 2);
        put(body, p.data);
    }
    auto build = [&](int padding_bytes) {
        Bytes out;
        out.push_back(0x82);  // error correction: two bytes
        out.push_back(0);
        out.push_back(0);
        // Length type flags: padding length type, several payloads; property flags: replicated
        // length 8-bit, offset 32-bit, object number 8-bit.
        out.push_back(static_cast<uint8_t>((padding_bytes == 2 ? 0x10 : 0x18) | (multiple ? 1 : 0)));
        out.push_back(0x5D);
        size_t padding_at = out.size();
        put(out, 0, padding_bytes);
        put(out, send_time, 4);
        put(out, 0, 2);
        if (multiple) out.push_back(static_cast<uint8_t>(0x80 | payloads.size()));
        put(out, body);
        uint32_t padding = packet_size > out.size() ? packet_size - static_cast<uint32_t>(out.size()) : 0;
        for (int i = 0; i < padding_bytes; i++)
            out[padding_at + i] = static_cast<uint8_t>(padding >> (8 * i));
        out.resize(packet_size, 0);
        return std::make_pair(out, padding);
    };
    auto [packet, padding] = build(2);
    return padding > 0xFFFF ? build(4).first : packet;
}

inline std::string as_string(const Bytes &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace asf_test

/*
 * Puts together and takes apart ASF bytes and the chunks that carry them over HTTP. The put_le
 * helpers append little-endian values to a string; object() adds the id and size to finished
 * content, so asf_test_header() works from the inside out, collecting children before it writes
 * the head that counts them. asf_split_file() goes the other way on a whole file, and
 * mmsh_split_chunks() and mmsh_chunk() read and write the same chunk layout, sharing is_control()
 * for the length rule.
 */
#include "tests/support/mms_asf_builder.h"

#include <cstring>

#include "base/asf_objects.h"
#include "base/byte_order.h"
#include "stream/mms_tcp.h"

namespace {
constexpr AsfGuid audio_media = asf_guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
constexpr AsfGuid video_media = asf_guid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");

std::string guid(const AsfGuid &bytes) {
    return std::string(reinterpret_cast<const char *>(bytes.data()), 16);
}

std::string object(const AsfGuid &id, const std::string &content) {
    std::string out = guid(id);
    // The size counts the 16-byte id and itself: 80 bytes of content give 104.
    put_le64(out, content.size() + 24);
    return out + content;
}

std::string file_properties(const AsfTestHeader &layout) {
    // The offsets below count from behind the 24-byte object head. Each replace() swaps equal
    // lengths, so the later offsets stay right.
    std::string content(80, '\0');
    auto set32 = [&content](size_t at, uint32_t v) {
        std::string bytes;
        put_le32(bytes, v);
        content.replace(at, 4, bytes);
    };
    std::string preroll;
    put_le64(preroll, layout.preroll_ms);
    content.replace(56, 8, preroll);
    set32(68, layout.packet_size);  // minimum data packet size
    set32(72, layout.packet_size);  // maximum
    set32(76, layout.max_bitrate);
    return object(asf_guid_file_properties, content);
}

std::string stream_properties(const AsfTestStream &stream) {
    std::string content = guid(stream.audio ? audio_media : video_media);
    content += std::string(16, '\0');  // error correction type
    content += std::string(8, '\0');   // time offset
    put_le32(content, 0);              // type-specific length
    put_le32(content, 0);              // error correction length
    // The flags field, with the stream number in its low seven bits.
    put_le16(content, static_cast<uint32_t>(stream.number));
    put_le32(content, 0);
    return object(asf_guid_stream_properties, content);
}
}  // namespace

// Takes the low 16 bits and drops the rest: 0x1234 becomes 34 12.
void put_le16(std::string &out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put_le32(std::string &out, uint32_t v) {
    put_le16(out, v & 0xFFFF);
    put_le16(out, v >> 16);
}
void put_le64(std::string &out, uint64_t v) {
    put_le32(out, static_cast<uint32_t>(v));
    put_le32(out, static_cast<uint32_t>(v >> 32));
}
// The caller makes sure that four bytes exist at `at`.
uint32_t get_le32(const std::string &in, size_t at) {
    return read_le32(reinterpret_cast<const unsigned char *>(in.data()) + at);
}

std::string asf_test_header(const AsfTestHeader &layout) {
    std::string children;
    int count = 0;
    if (layout.file_properties) {
        children += file_properties(layout);
        ++count;
    }
    // The bitrate records are gathered apart, since their count must stand in front of them.
    std::string rates;
    int rate_count = 0;
    for (const AsfTestStream &stream : layout.streams) {
        children += stream_properties(stream);
        ++count;
        if (stream.bitrate) {
            put_le16(rates, static_cast<uint32_t>(stream.number));
            put_le32(rates, stream.bitrate);
            ++rate_count;
        }
    }
    if (rate_count) {
        std::string content;
        put_le16(content, static_cast<uint32_t>(rate_count));
        children += object(asf_guid_stream_bitrate, content + rates);
        ++count;
    }
    // The object's head alone takes 24 bytes, so a filler of exactly 24 has no content.
    if (layout.filler_size >= 24) {
        const AsfGuid unknown = {0xEE};
        children += object(unknown, std::string(layout.filler_size - 24, '\0'));
        ++count;
    }
    std::string out = guid(asf_guid_header);
    // 30 is the head itself: id 16, size 8, child count 4 and two reserved bytes.
    put_le64(out, children.size() + 30);
    put_le32(out, static_cast<uint32_t>(count));
    out += "\x01\x02";
    out += children;
    out += guid(asf_guid_data);
    // A Data Object of just its head, 16 + 8 + 16 + 8 + 2 bytes; no packets are counted in it.
    put_le64(out, 50);
    out += std::string(16, '\x11');  // file id
    put_le64(out, 0);
    out += "\x01\x01";
    return out;
}

bool asf_split_file(const std::string &bytes, AsfFileParts *parts) {
    if (bytes.size() < 30 || bytes.compare(0, 16, guid(asf_guid_header)) != 0) return false;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    uint64_t header_size = read_le64(data + 16);
    // The size test comes first, as compare() throws when its position lies behind the end.
    if (header_size + 50 > bytes.size() || bytes.compare(header_size, 16, guid(asf_guid_data)) != 0)
        return false;
    int fp = asf_find_object(data, asf_guid_file_properties.data(), 30, static_cast<int>(header_size));
    if (fp < 0) return false;
    parts->packet_size = read_le32(data + fp + 72);
    uint64_t data_size = read_le64(data + header_size + 16);
    // A packet size of 0 would keep the loop below from ever advancing.
    if (parts->packet_size == 0 || header_size + data_size > bytes.size()) return false;
    parts->header = bytes.substr(0, header_size + 50);
    parts->packets.clear();
    // Whole packets only: with 1600-byte packets, 3300 bytes behind the head give two, and the
    // last 100 are left out.
    for (uint64_t at = header_size + 50; at + parts->packet_size <= header_size + data_size;
         at += parts->packet_size)
        parts->packets.push_back(bytes.substr(at, parts->packet_size));
    return true;
}

namespace {
// The values of "$C" and "$E" read little-endian: '$' is 0x24, 'C' 0x43 and 'E' 0x45.
bool is_control(int type) {
    return type == 0x4324 || type == 0x4524;
}
}  // namespace

std::vector<MmshChunk> mmsh_split_chunks(const std::string &bytes) {
    std::vector<MmshChunk> chunks;
    size_t at = 0;
    while (at + 12 <= bytes.size()) {
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + at;
        int type = read_le16(p);
        size_t length = read_le16(p + 2);
        // Control chunks count four bytes more than they carry; a short one carries nothing.
        size_t payload = length >= 12 && is_control(type) ? length - 12 : length - 8;
        // A length under 8 has made `payload` wrap around, so it is tested before the sum.
        // Splitting stops at the first bad or cut-off chunk and keeps those before it.
        if (length < 8 || at + 12 + payload > bytes.size()) break;
        chunks.push_back({type, bytes.substr(at + 4, 8), bytes.substr(at + 12, payload)});
        // A $D chunk of length 1008 carries 1000 bytes and takes up 1012.
        at += is_control(type) && length < 12 ? 4 + length : 12 + payload;
    }
    return chunks;
}

std::string mmsh_chunk(int type, const std::string &payload, uint32_t sequence) {
    std::string out;
    // 100 bytes of payload count as 112 in a $C or $E chunk and as 108 in the others. The field
    // has 16 bits, so the payload can be at most 65,523 or 65,527 bytes.
    uint32_t length = static_cast<uint32_t>(payload.size() + (is_control(type) ? 12 : 8));
    put_le16(out, static_cast<uint32_t>(type));
    put_le16(out, length);
    put_le32(out, sequence);
    put_le16(out, 0);
    put_le16(out, length);
    return out + payload;
}

std::string mmsh_stream_payload(const std::vector<MmshChunk> &chunks) {
    std::string out;
    for (const MmshChunk &chunk : chunks)
        if (chunk.type == 0x4824 || chunk.type == 0x4424) out += chunk.payload;
    return out;
}

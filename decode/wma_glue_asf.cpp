// A WMA track of another container served to the kit as ASF: the least of an ASF file the kit
// needs (the file properties with the packet size, the audio stream's properties with its wave
// format, the data object's head) and data packets of one payload each.

#include "decode/wma_glue_asf.h"

#include <algorithm>

#include "base/asf_objects.h"
#include "base/byte_order.h"

namespace {
constexpr AsfGuid no_error_correction = asf_guid("20FB5700-5B55-11CF-A8FD-00805F5C442B");
constexpr size_t file_properties_size = asf_object_head_size + 80;
constexpr size_t stream_properties_head = asf_object_head_size + 54;

// Length flags: a 16-bit padding length, no packet length, one payload.
constexpr uint8_t packet_length_flags = 0x10;
// Property flags: 8-bit replicated length, 32-bit offset, 8-bit object number, as the
// stream number's field must be.
constexpr uint8_t packet_property_flags = 0x5D;
// Length flags, property flags, padding length, send time and duration.
constexpr size_t packet_head_size = 10;
// Stream number, object number, offset, replicated length, and the replicated object size and
// presentation time.
constexpr size_t payload_head_size = 15;
constexpr size_t payload_room = wmaglue_asf_packet_size - packet_head_size - payload_head_size;

uint8_t *grow(std::vector<uint8_t> *out, size_t count) {
    const size_t at = out->size();
    out->resize(at + count);
    return out->data() + at;
}

void put_guid(uint8_t *at, const AsfGuid &guid) {
    std::copy(guid.begin(), guid.end(), at);
}
}  // namespace

std::vector<uint8_t> wmaglue_asf_header(std::span<const uint8_t> wave_format) {
    std::vector<uint8_t> out;
    const size_t stream_properties_size = stream_properties_head + wave_format.size();
    uint8_t *head = grow(&out, asf_header_head_size);
    put_guid(head, asf_guid_header);
    write_le64(head + 16, asf_header_head_size + file_properties_size + stream_properties_size);
    write_le32(head + 24, 2);
    head[28] = 1;
    head[29] = 2;

    uint8_t *file = grow(&out, file_properties_size);
    put_guid(file, asf_guid_file_properties);
    write_le64(file + 16, file_properties_size);
    uint8_t *content = file + asf_object_head_size;
    write_le32(content + 68, wmaglue_asf_packet_size);  // smallest and largest packet size
    write_le32(content + 72, wmaglue_asf_packet_size);

    uint8_t *stream = grow(&out, stream_properties_head);
    put_guid(stream, asf_guid_stream_properties);
    write_le64(stream + 16, stream_properties_size);
    content = stream + asf_object_head_size;
    put_guid(content, asf_guid_audio_media);
    put_guid(content + 16, no_error_correction);
    write_le32(content + 40, static_cast<uint32_t>(wave_format.size()));
    write_le16(content + 48, wmaglue_asf_stream_number);
    out.insert(out.end(), wave_format.begin(), wave_format.end());

    uint8_t *data = grow(&out, asf_data_head_size);
    put_guid(data, asf_guid_data);
    write_le64(data + 16, asf_data_head_size);
    data[48] = 1;
    data[49] = 1;
    return out;
}

void wmaglue_asf_packets(std::span<const uint8_t> object, uint8_t number, uint32_t time_ms,
                         std::vector<uint8_t> *out) {
    size_t offset = 0;
    do {
        const size_t length = std::min(object.size() - offset, payload_room);
        uint8_t *packet = grow(out, wmaglue_asf_packet_size);
        std::fill(packet, packet + wmaglue_asf_packet_size, 0);
        packet[0] = packet_length_flags;
        packet[1] = packet_property_flags;
        write_le16(packet + 2, static_cast<uint32_t>(payload_room - length));
        write_le32(packet + 4, time_ms);  // send time
        uint8_t *payload = packet + packet_head_size;
        payload[0] = 0x80 | wmaglue_asf_stream_number;  // every object is a key frame
        payload[1] = number;
        write_le32(payload + 2, static_cast<uint32_t>(offset));
        payload[6] = 8;
        write_le32(payload + 7, static_cast<uint32_t>(object.size()));
        write_le32(payload + 11, time_ms);
        std::copy(object.begin() + static_cast<std::ptrdiff_t>(offset),
                  object.begin() + static_cast<std::ptrdiff_t>(offset + length), payload + payload_head_size);
        offset += length;
    } while (offset < object.size());
}

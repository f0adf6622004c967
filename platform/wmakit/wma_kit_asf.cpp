// The kit's file layer: the ASF header objects it needs, found by walking the object list, and
// the media objects of one stream rebuilt from the data packets.

#include "platform/wmakit/wma_kit_asf.h"

#include <algorithm>
#include <cstring>

#include "base/asf_objects.h"
#include "base/byte_order.h"

namespace {

// An audio Stream Properties content: the wave format and the audio spread parameters.
bool read_audio_stream(const uint8_t *c, uint64_t length, WmaKitStream *stream) {
    // The caller has checked that the 54 fixed bytes are there. Both lengths are held in 64 bits,
    // so the sums below can't wrap before they are compared with `length`. The wave format must
    // have at least 18 bytes because open_decoder reads its fields up to that point and subtracts
    // 18 from its size.
    uint64_t specific = read_le32(c + 40), error_length = read_le32(c + 44);
    if (54 + specific > length || 54 + specific + error_length > length || specific < 18) return false;
    stream->stream_number = read_le16(c + 48) & 0x7F;
    stream->wave_format.assign(c + 54, c + 54 + specific);
    stream->spread_span = 1;
    stream->spread_chunks = 1;
    stream->spread_chunk_length = 0;
    // The five bytes asked for are the ones read here: the span, then two 16-bit lengths. In other
    // cases the span stays 1 and wmakit_unspread leaves objects alone.
    if (asf_same_guid(c + 16, asf_guid_audio_spread) && error_length >= 5) {
        const uint8_t *spread = c + 54 + specific;
        int virtual_packet = static_cast<int>(read_le16(spread + 1));
        stream->spread_span = spread[0];
        stream->spread_chunk_length = static_cast<int>(read_le16(spread + 3));
        // A virtual packet of 1000 bytes in chunks of 250 gives 4 chunks; a zero chunk length must
        // not reach the division.
        stream->spread_chunks =
            stream->spread_chunk_length ? virtual_packet / stream->spread_chunk_length : 1;
    }
    return true;
}
}  // namespace

// Tells how many bytes must be pulled before wmakit_parse_header can run: the whole header object
// plus the head of the data object after it. Zero means the bytes are refused, either for a wrong
// GUID or for a size outside the limits, so a corrupt size can't make the caller buffer without
// bound.
uint64_t wmakit_header_span(const uint8_t *head, size_t size) {
    if (size < wmakit_header_head_size || !asf_same_guid(head, asf_guid_header)) return 0;
    uint64_t header_size = read_le64(head + 16);
    if (header_size < wmakit_header_head_size || header_size > wmakit_max_header_size) return 0;
    return header_size + wmakit_data_head_size;
}

bool wmakit_parse_header(const uint8_t *data, size_t size, int wanted, WmaKitStream *stream) {
    uint64_t span = wmakit_header_span(data, size);
    if (span == 0 || span > size) return false;
    const uint64_t header_end = span - wmakit_data_head_size;
    if (!asf_same_guid(data + header_end, asf_guid_data)) return false;
    bool found = false;
    uint32_t packet_size = 0;
    bool whole = asf_walk_objects(
        data, wmakit_header_head_size, header_end, [&](const uint8_t *object, uint64_t object_size) {
            const uint8_t *content = object + asf_object_head_size;
            uint64_t length = object_size - asf_object_head_size;
            if (asf_same_guid(object, asf_guid_file_properties) && length >= 80) {
                packet_size = read_le32(content + 72);
            } else if (asf_same_guid(object, asf_guid_stream_properties) && length >= 54 && !found &&
                       asf_same_guid(content, asf_guid_audio_media)) {
                int number = static_cast<int>(read_le16(content + 48) & 0x7F);
                // A matching stream whose content is refused leaves `found` false, so a later one
                // can still be taken.
                if (wanted < 0 || number == wanted) found = read_audio_stream(content, length, stream);
            }
        });
    if (!whole) return false;
    if (packet_size == 0 || packet_size > wmakit_max_packet_size) return false;
    stream->packet_size = packet_size;
    return found;
}

// Undoes the interleaving block by block, reading column by column what was stored row by row.
// With span 2 and 3 chunks, stored chunks 0 1 2 3 4 5 come out as 0 3 1 4 2 5.
void wmakit_unspread(std::vector<uint8_t> *object, int span, int chunks, int chunk_length) {
    if (span <= 1 || chunks <= 1 || chunk_length <= 0) return;
    const size_t chunk = static_cast<size_t>(chunk_length);
    const size_t block = static_cast<size_t>(span) * static_cast<size_t>(chunks) * chunk;
    // Starting from a full copy keeps a tail shorter than one block as it was.
    std::vector<uint8_t> out(*object);
    for (size_t base = 0; base + block <= object->size(); base += block) {
        size_t to = base;
        for (int i = 0; i < chunks; i++)
            for (int j = 0; j < span; j++) {
                size_t from = base + static_cast<size_t>(i + chunks * j) * chunk;
                std::memcpy(out.data() + to, object->data() + from, chunk);
                to += chunk;
            }
    }
    object->swap(out);
}

void WmaKitAssembler::complete(std::vector<uint8_t> object, uint32_t time_ms) {
    wmakit_unspread(&object, stream_.spread_span, stream_.spread_chunks, stream_.spread_chunk_length);
    ready_.push_back(WmaKitObject{std::move(object), time_ms});
}

// Gathers the fragments of one object, which must arrive in order and without gaps. For a
// 3000-byte object, 1400 bytes at offset 0 must be followed by a fragment at offset 1400; 1600
// bytes there complete it.
void WmaKitAssembler::add_payload(int object_number, uint32_t offset, uint32_t object_size, uint32_t time_ms,
                                  const uint8_t *data, size_t length) {
    if (offset == 0) {
        // A new object; one still missing bytes is lost.
        object_.clear();
        object_number_ = object_number;
        object_size_ = object_size;
        object_time_ = time_ms;
        if (object_size == 0 || object_size > wmakit_max_object_size) {
            // Without a believable size the payload is taken as the whole object.
            complete(std::vector<uint8_t>(data, data + length), time_ms);
            object_number_ = -1;
            return;
        }
    } else if (object_number != object_number_ || offset != object_.size()) {
        // After a gap the partial object is dropped. With nothing gathered, no non-zero offset can
        // match, so its remaining fragments are refused too until one starts at offset 0.
        object_.clear();
        object_number_ = -1;
        return;
    }
    // The gathered size never exceeds object_size_ here, so the subtraction can't wrap.
    if (length > object_size_ - object_.size()) {
        object_.clear();
        object_number_ = -1;
        return;
    }
    object_.insert(object_.end(), data, data + length);
    if (object_.size() == object_size_) {
        complete(std::move(object_), object_time_);
        object_.clear();
        object_number_ = -1;
    }
}

void WmaKitAssembler::add_packet(const uint8_t *packet) {
    const size_t size = stream_.packet_size;
    // A packet identical to the one before it is ignored, or its objects would be queued twice.
    if (previous_.size() == size && std::memcmp(previous_.data(), packet, size) == 0) return;
    previous_.assign(packet, packet + size);

    size_t at = 0, end = size;
    bool ok = true;
    // Reads a little-endian field of 0, 1, 2 or 4 bytes, chosen by the low two bits of the type,
    // so callers shift flags without masking. A failure sticks in `ok` and later reads give 0,
    // which lets several reads share one check.
    auto field = [&](int length_type) -> uint32_t {
        static constexpr size_t widths[4] = {0, 1, 2, 4};
        size_t width = widths[length_type & 3];
        if (!ok || width > end - at) {
            ok = false;
            return 0;
        }
        uint32_t value = 0;
        for (size_t i = width; i-- > 0;) value = value << 8 | packet[at + i];
        at += width;
        return value;
    };
    auto skip = [&](size_t n) {
        if (!ok || n > end - at)
            ok = false;
        else
            at += n;
    };

    // With the high bit set, the low four bits count the bytes to pass after this one: 0x82 skips
    // 3 in all.
    if (packet[0] & 0x80) skip(1 + (packet[0] & 0x0F));
    int length_flags = static_cast<int>(field(1));
    int property_flags = static_cast<int>(field(1));
    uint32_t packet_length = field(length_flags >> 5);
    // Read only to move past it; the padding length follows.
    field(length_flags >> 1);
    uint32_t padding = field(length_flags >> 3);
    skip(6);  // send time and duration
    bool multiple = length_flags & 1;
    int payloads = 1, payload_length_type = 0;
    if (multiple) {
        int flags = static_cast<int>(field(1));
        payloads = flags & 0x3F;
        payload_length_type = flags >> 6;
    }
    if (!ok) return;
    // Without an explicit length the packet ends where its padding starts: 3200 bytes with 200 of
    // padding leave 3000.
    uint64_t effective = (length_flags >> 5) & 3 ? packet_length : (padding < size ? size - padding : 0);
    // `field` and `skip` see `end` by reference, so from here on payload reads stop short of the
    // padding.
    end = static_cast<size_t>(std::min<uint64_t>(effective, size));
    if (at > end) return;

    for (int i = 0; i < payloads && ok && at < end; i++) {
        int number = static_cast<int>(field(1)) & 0x7F;
        int object_number = static_cast<int>(field(property_flags >> 4));
        uint32_t offset = field(property_flags >> 2);
        uint32_t replicated = field(property_flags);
        if (!ok || replicated > end - at) return;
        uint32_t object_size = replicated >= 8 ? read_le32(packet + at) : 0;
        uint32_t time_ms = replicated >= 8 ? read_le32(packet + at + 4) : 0;
        bool compressed = replicated == 1;
        // A compressed payload has its time where the offset would be, and the step from one of
        // its objects to the next in its one byte of replicated data.
        const uint32_t time_step = compressed ? packet[at] : 0;
        if (compressed) time_ms = offset;
        at += replicated;
        size_t length = multiple && payload_length_type ? field(payload_length_type) : end - at;
        if (!ok || length > end - at) return;
        const uint8_t *data = packet + at;
        // Moving on before the stream check lets payloads of other streams be stepped over.
        at += length;
        if (number != stream_.stream_number) continue;
        if (!compressed) {
            add_payload(object_number, offset, object_size, time_ms, data, length);
            continue;
        }
        // Sub-payloads, each a whole object.
        for (size_t rest = length; rest > 0; time_ms += time_step) {
            // Each sub-payload is a length byte and that many bytes. Ten bytes holding two of
            // length 4 give two objects, the second one time step later; one that runs past the
            // rest ends the loop.
            size_t sub = data[0];
            if (sub + 1 > rest) break;
            complete(std::vector<uint8_t>(data + 1, data + 1 + sub), time_ms);
            data += sub + 1;
            rest -= sub + 1;
        }
    }
}

// The ASF Header Object: recognising the file, its audio and video streams, the data packet
// size, the play length and the content description. Objects are found by searching the
// header bytes for their GUIDs, not by walking the object sizes.

#include <algorithm>
#include <cstring>
#include <string>

#include "base/byte_order.h"
#include "base/checked.h"
#include "demux/asf.h"
#include "demux/demuxer.h"
#include "demux/wave_format.h"
#include "stream/stream.h"

namespace {

// A header buffer and its bounds: every read below first asks whether its bytes are there.
struct HeaderBytes {
    const uint8_t *data;
    int64_t size;
    bool has(int64_t offset, int64_t length) const {
        return offset >= 0 && length >= 0 && range_fits(static_cast<uint64_t>(size), offset, length);
    }
    int find(const AsfGuid &guid, int64_t start) const {
        if (start >= size) return -1;
        return asf_find_object(data, guid.data(), static_cast<int>(start), static_cast<int>(size));
    }
};

// ⌊log2 x⌋ for a byte; 0 for 0 and 1.
constexpr std::array<uint8_t, 256> bit_positions = [] {
    std::array<uint8_t, 256> table{};
    for (int x = 2; x < 256; x++) table[x] = static_cast<uint8_t>(table[x / 2] + 1);
    return table;
}();

// Each UTF-16 unit on its own: a surrogate pair becomes two 3-byte sequences.
std::string utf16_to_utf8(const uint8_t *text, int64_t bytes) {
    std::string out;
    for (int64_t i = 0; i + 1 < bytes; i += 2) {
        uint32_t u = read_le16(text + i);
        if (u <= 0x7F) {
            out.push_back(static_cast<char>(u));
            continue;
        }
        int high = static_cast<int>(u >> 8);
        int log2 = high ? bit_positions[high] + 8 : bit_positions[u & 0xFF];
        int k = (log2 + 4) / 5;
        out.push_back(static_cast<char>((0x100 - (0x100 >> k)) | (u >> (6 * (k - 1)))));
        for (int j = k - 2; j >= 0; j--) out.push_back(static_cast<char>(0x80 | ((u >> (6 * j)) & 0x3F)));
    }
    return out;
}

// Audio spread parameters of the stream whose Stream Properties content starts at c, with its
// error correction data at `data`; false when that data runs past the header.
bool read_audio_spread(const HeaderBytes &h, int64_t c, int64_t data, AsfPrivate *asf) {
    if (read_le32(h.data + c + 16) != asf_error_correction_spread) {
        asf->spread_span = asf->spread_chunks = asf->spread_chunk_length = 1;
        return true;
    }
    int64_t length = read_le32(h.data + c + 44);
    if (!h.has(data, length) || !h.has(data, 5)) return false;
    const uint8_t *spread = h.data + data;
    int virtual_packet = static_cast<int>(read_le16(spread + 1));
    asf->spread_span = spread[0];
    asf->spread_chunk_length = static_cast<int>(read_le16(spread + 3));
    asf->spread_chunks =
        asf->spread_chunk_length ? virtual_packet / asf->spread_chunk_length : virtual_packet;
    return true;
}

// A wave format of at least 18 bytes holding the copied bytes, an extensible one read as the
// record of the coding it carries.
std::vector<uint8_t> wave_format_from(const uint8_t *bytes, int64_t length) {
    std::vector<uint8_t> wave(static_cast<size_t>(std::max<int64_t>(length, 18)), 0);
    if (length > 0) std::memcpy(wave.data(), bytes, static_cast<size_t>(length));
    wave_format_unwrap_extensible(&wave);
    return wave;
}

// Audio carried as Binary Media; the position at which the Stream Properties scan starts, or
// -1 when the header is broken.
int64_t read_embedded_audio(Demuxer *demuxer, const HeaderBytes &h, AsfPrivate *asf, int *audio_count) {
    int e = h.find(asf_guid_embedded_audio, 0);
    if (e < 0) return 0;
    e -= 24;
    int64_t s = -1;
    for (int64_t p = std::min<int64_t>(e + 8, h.size - 16); p >= 1; p--) {
        if (std::memcmp(h.data + p, asf_guid_stream_properties.data(), 16) == 0) {
            s = p;
            break;
        }
    }
    if (s < 0) return 0;
    int64_t c = s + 24;
    if (!h.has(s, 78)) return -1;
    int number = h.data[c + 48] & 0x7F;
    AudioStreamHeader *header = demuxer_new_audio_header(demuxer, number, number);
    int64_t t = read_le32(h.data + c + 40);
    // The format data may claim more than the header holds: copy what is there.
    int64_t from = int64_t{e} + 64;
    int64_t present = h.has(from, 0) ? std::min(t, h.size - from) : 0;
    if (header) header->wave_format = wave_format_from(h.data + from, present);
    if (!read_audio_spread(h, c, s + 78 + t, asf)) return -1;
    if (!asf_scan_ext_stream_props(h.data, static_cast<int>(h.size),
                                   static_cast<int>(read_le16(h.data + c + 48)), asf, 0))
        return -1;
    ++*audio_count;
    return int64_t{e} + 24;
}

// The Stream Properties Objects from `start` on; false when one is cut short.
bool read_stream_properties(Demuxer *demuxer, const HeaderBytes &h, int64_t start, AsfPrivate *asf,
                            int *audio_count, int *video_count) {
    int64_t from = start;
    while (from < h.size - 19) {
        int c = h.find(asf_guid_stream_properties, from);
        if (c < 0) break;
        int64_t s = c - 24;
        if (!h.has(s, 78)) return false;
        int64_t t = read_le32(h.data + c + 40);
        if (!h.has(s + 78, t)) return false;
        const uint8_t *specific = h.data + s + 78;
        uint32_t type = read_le32(h.data + c);
        int flags = static_cast<int>(read_le16(h.data + c + 48));
        int number = flags & 0x7F;
        if (type == asf_stream_type_video && t >= 11) {
            // A stream too short for its fixed fields has no usable bitmap header.
            VideoStreamHeader *header = demuxer_new_video_header(demuxer, number, number);
            int64_t format_length = t - 11;
            if (header) {
                header->bitmap_header.assign(static_cast<size_t>(std::max<int64_t>(format_length, 40)), 0);
                if (format_length > 0)
                    std::memcpy(header->bitmap_header.data(), specific + 11,
                                static_cast<size_t>(format_length));
                uint8_t *bitmap = header->bitmap_header.data();
                if (read_le32(bitmap) > format_length && read_le32(bitmap) > 40) {
                    uint32_t size = static_cast<uint32_t>(format_length);
                    for (int i = 0; i < 4; i++) bitmap[i] = static_cast<uint8_t>(size >> (8 * i));
                }
                asf->recorded_tv = std::memcmp(bitmap + 16, "DVR ", 4) == 0;
            }
            if (!asf_scan_ext_stream_props(h.data, static_cast<int>(h.size), flags, asf, 1)) return false;
            ++*video_count;
            if (header) header->input_bps = asf->stream_byte_rate;
        } else if (type == asf_stream_type_audio) {
            AudioStreamHeader *header = demuxer_new_audio_header(demuxer, number, number);
            if (header) header->wave_format = wave_format_from(specific, t);
            if (!read_audio_spread(h, c, s + 78 + t, asf)) return false;
            ++*audio_count;
        }
        from = s + 78 + t;
    }
    return true;
}

bool read_file_properties(const HeaderBytes &h, AsfPrivate *asf) {
    int c = h.find(asf_guid_file_properties, 0);
    // Without it there is no packet size to read the data by.
    if (c < 0 || !h.has(c, 80)) return false;
    uint32_t packet_size = read_le32(h.data + c + 72);
    if (packet_size == 0 || packet_size > asf_max_packet_size) return false;
    asf->packet_size = packet_size;
    asf->packet.assign(packet_size, 0);
    asf->packets_per_second = read_le32(h.data + c + 76) * 0.125 / packet_size;
    uint64_t play_duration = read_le64(h.data + c + 40);
    uint64_t send_duration = read_le64(h.data + c + 48);
    uint64_t preroll = read_le64(h.data + c + 56);
    asf->preroll_ms = preroll;
    // A preroll longer than a duration leaves nothing of it, not a wrapped-round length.
    uint64_t preroll_units = UINT64_MAX;
    if (!checked_mul(preroll, uint64_t{10000}, &preroll_units)) preroll_units = UINT64_MAX;
    asf->header_length = play_duration - std::min(preroll_units, play_duration);
    asf->send_length = send_duration - std::min(preroll_units, send_duration);
    asf->duration = static_cast<double>(asf->header_length / 10000000);
    // A preroll beyond the whole play duration is no start the times could have.
    if (preroll <= play_duration / 10000) asf->preroll = static_cast<double>(preroll) / 1000.0;
    return true;
}

bool read_content_description(Demuxer *demuxer, const HeaderBytes &h) {
    int c = h.find(asf_guid_content_description, 0);
    if (c < 0) return true;
    if (!h.has(c, 10)) return false;
    static const char *const names[5] = {"name", "author", "copyright", "comments", nullptr};
    int64_t r = int64_t{c} + 10;
    for (int i = 0; i < 5; i++) {
        int64_t length = read_le16(h.data + c + 2 * i);
        if (length == 0) continue;
        if (!h.has(r, length)) return false;
        std::string text = utf16_to_utf8(h.data + r, length);
        // A NUL unit ends the text, as it would in the stored C string.
        if (names[i]) demuxer_info_add(demuxer, names[i], text.c_str());
        r += length;
    }
    return true;
}

bool check_stream_bitrates(const HeaderBytes &h) {
    int c = h.find(asf_guid_stream_bitrate, 0);
    if (c < 0) return true;
    if (!h.has(c, 2)) return false;
    int64_t records = read_le16(h.data + c);
    return h.has(int64_t{c} + 2, records * 6);
}
}  // namespace

int asf_check(Demuxer *demuxer) {
    auto *asf = new AsfPrivate;
    stream_get_bytes(demuxer->stream, asf->header_head, asf_header_head_size);
    if (std::memcmp(asf->header_head, asf_guid_header.data(), 16) == 0 &&
        read_le32(asf->header_head + 24) <= 256) {
        demuxer->format_data = asf;
        return DEMUXER_TYPE_ASF;
    }
    delete asf;
    return 0;
}

int asf_scan_ext_stream_props(const uint8_t *buffer, int length, int flags, AsfPrivate *asf, int video_kind) {
    HeaderBytes h{buffer, length};
    int64_t from = 0;
    for (;;) {
        int c = h.find(asf_guid_ext_stream_properties, from);
        if (c < 0) return 1;
        if (!h.has(c, 50)) return 0;
        if (static_cast<int>(read_le16(buffer + c + 48)) != (flags & 0x7F)) {
            from = c;
            continue;
        }
        if (!h.has(c, 64)) return 0;
        asf->stream_byte_rate = static_cast<int>(read_le32(buffer + c + 16) >> 3);
        int names = static_cast<int>(read_le16(buffer + c + 60));
        int64_t at = int64_t{c} + 64;
        for (int i = 0; i < names; i++) {
            if (!h.has(at, 4)) return 0;
            int64_t name_length = read_le16(buffer + at + 2);
            if (!h.has(at + 4, name_length)) return 0;
            at += 4 + name_length;
        }
        int systems = static_cast<int>(read_le16(buffer + c + 62));
        std::vector<int> &sizes = video_kind ? asf->video_ext_sizes : asf->audio_ext_sizes;
        sizes.assign(static_cast<size_t>(systems), 0);
        for (int j = 0; j < systems; j++) {
            if (!h.has(at, 22)) return 0;
            sizes[j] = static_cast<int>(read_le16(buffer + at + 16));
            const uint8_t *system = buffer + at;
            if (std::memcmp(system, asf_guid_timing_extension.data(), 16) == 0)
                (video_kind ? asf->video_timing_ext : asf->audio_timing_ext) = j;
            if (video_kind && std::memcmp(system, asf_guid_frame_extension.data(), 16) == 0)
                asf->video_frame_ext = j;
            at += 22 + int64_t{read_le32(buffer + at + 18)};
        }
        return 1;
    }
}

int asf_read_header(Demuxer *demuxer, AsfPrivate *asf) {
    ByteStream *stream = demuxer->stream;
    int64_t n =
        static_cast<int64_t>(static_cast<int32_t>(read_le32(asf->header_head + 16))) - asf_header_head_size;
    if (n < 0) return 0;
    int64_t skipped = 0;
    if (n > asf_max_header_kept) {
        skipped = n - asf_max_header_kept;
        n = asf_max_header_kept;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(n));
    int count = stream_get_bytes(stream, buffer.data(), static_cast<int>(n));
    if (skipped > 0) stream_skip_bytes(stream, skipped);
    if (stream_at_end(stream) || count < n) return 0;
    HeaderBytes h{buffer.data(), n};

    int audio_count = 0, video_count = 0;
    int64_t start = read_embedded_audio(demuxer, h, asf, &audio_count);
    if (start < 0) return 0;
    if (!read_stream_properties(demuxer, h, start, asf, &audio_count, &video_count)) return 0;
    if (!read_file_properties(h, asf)) return 0;
    if (!read_content_description(demuxer, h)) return 0;
    if (!check_stream_bitrates(h)) return 0;

    // The file ID, packet count and reserved bytes are read too, so that the header copy can
    // come from memory.
    uint8_t data_head[asf_data_head_size] = {};
    int64_t data_object = stream_position(stream);
    int data_head_read = stream_get_bytes(stream, data_head, asf_data_head_size);
    if (data_head_read < 24 || std::memcmp(data_head, asf_guid_data.data(), 16) != 0) return 0;
    demuxer->data_start = data_object + asf_data_head_size;
    int64_t data_end = 0;
    uint64_t object_size = read_le64(data_head + 16);
    if (object_size <= static_cast<uint64_t>(INT64_MAX) && checked_add(data_object, object_size, &data_end))
        demuxer->data_end = data_end;
    else
        demuxer->data_end = 0;
    if (skipped == 0 && data_object == asf_header_head_size + n && data_head_read == asf_data_head_size) {
        asf->header_bytes.assign(asf->header_head, asf->header_head + asf_header_head_size);
        asf->header_bytes.insert(asf->header_bytes.end(), buffer.begin(), buffer.end());
        asf->header_bytes.insert(asf->header_bytes.end(), data_head, data_head + asf_data_head_size);
    }

    if (audio_count == 0) demuxer->audio->track_id = -2;
    if (video_count > 0) return 1;
    if (audio_count == 0) return 0;
    demuxer->video->track_id = -2;
    return 1;
}

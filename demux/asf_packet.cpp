// ASF data packets: one packet per fill, split into payloads, the payloads assembled into media
// objects; for Windows Media Audio the whole data packet is handed on instead each time one of
// its objects starts, because the WMA decoder parses data packets itself.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "base/checked.h"
#include "demux/asf.h"
#include "demux/demuxer.h"
#include "stream/stream.h"

std::vector<uint8_t> asf_header_copy;
int asf_header_copy_len = 0;
int asf_header_copy_pending = 1;

namespace {

constexpr uint64_t missing_time = ~uint64_t{0};

// Reads the fields of one data packet; a field that would run past `end` stops the reading.
struct PacketReader {
    const uint8_t *data;
    int64_t end;
    int64_t at = 0;
    bool ok = true;

    bool has(int64_t length) {
        if (ok && length >= 0 && at + length <= end) return true;
        ok = false;
        return false;
    }
    // A field whose width is given by a 2-bit length type: absent, 8, 16 or 32 bits.
    uint32_t field(int length_type) {
        static constexpr int widths[4] = {0, 1, 2, 4};
        int width = widths[length_type & 3];
        if (!has(width)) return 0;
        uint32_t value = 0;
        for (int i = width - 1; i >= 0; i--) value = value << 8 | data[at + i];
        at += width;
        return value;
    }
    void skip(int64_t length) {
        if (has(length)) at += length;
    }
};

// Whether the automatic choice takes the stream of the kind whose payload came.
bool choice_takes(Demuxer *demuxer, bool audio, int stream_number) {
    auto *asf = static_cast<AsfPrivate *>(demuxer->format_data);
    int &declined = asf->declined_payloads[audio ? 0 : 1];
    if (declined >= asf_max_declined_payloads || demuxer_first_choice_takes(demuxer, audio, stream_number))
        return true;
    declined++;
    return false;
}

// The stream a payload belongs to, choosing the first suitable track when none is chosen yet.
DemuxStream *select_stream(Demuxer *demuxer, int stream_number) {
    DemuxStream *video = demuxer->video, *audio = demuxer->audio;
    if (video->track_id == -1 && demuxer->video_headers[stream_number] &&
        choice_takes(demuxer, false, stream_number))
        video->track_id = stream_number;
    if (audio->track_id == -1 && demuxer->audio_headers[stream_number] &&
        choice_takes(demuxer, true, stream_number))
        audio->track_id = stream_number;
    if (stream_number == audio->track_id) {
        if (!audio->header) audio->header = demuxer->audio_headers[stream_number];
        return audio;
    }
    if (stream_number == video->track_id) {
        if (!video->header) video->header = demuxer->video_headers[stream_number];
        return video;
    }
    return nullptr;
}

uint64_t to_u64(double value) {
    if (!(value > 0)) return 0;
    if (value >= 18446744073709551616.0) return ~uint64_t{0};
    return static_cast<uint64_t>(value);
}

// Times of recorded-TV files come from the payload extension data behind the first 8 bytes of
// replicated data.
void recorded_tv_timing(Demuxer *demuxer, AsfPrivate *asf, const uint8_t *replicated, int64_t length,
                        int stream_number, int object_number, uint64_t *timestamp, int *key_frame) {
    DemuxStream *ds = select_stream(demuxer, stream_number);
    if (!ds) return;
    bool video = ds == demuxer->video;
    const std::vector<int> &sizes = video ? asf->video_ext_sizes : asf->audio_ext_sizes;
    int timing = video ? asf->video_timing_ext : asf->audio_timing_ext;
    uint64_t t = missing_time;
    asf->new_frame = 0;
    int64_t at = 8;
    for (size_t j = 0; j < sizes.size(); j++) {
        int64_t size = sizes[j];
        if (size == 0xFFFF) {
            if (at + 2 > length) break;
            size = read_le16(replicated + at);
            at += 2;
        }
        if (at + size > length) break;
        const uint8_t *ext = replicated + at;
        if (static_cast<int>(j) == timing && size >= 16) t = read_le64(ext + 8);
        if (video && static_cast<int>(j) == asf->video_frame_ext && size >= 1) {
            int b = ext[0];
            if ((b & 8) && object_number != asf->last_frame_object) {
                asf->new_frame = 1;
                asf->last_frame_object = object_number;
            } else {
                asf->new_frame = 0;
            }
            if (asf->frame_duration == 0) {
                asf->frame_rate_known = 1;
                switch (b >> 4) {
                    case 3:
                        asf->frame_duration = 400000;
                        break;
                    case 4:
                        asf->frame_duration = 333666;
                        break;
                    case 6:
                        asf->frame_duration = 200000;
                        break;
                    case 7:
                        asf->frame_duration = 166833;
                        break;
                    default:
                        asf->frame_duration = 166833;
                        asf->frame_rate_known = 0;
                }
            }
            *key_frame = asf->new_frame && (b & 7) == 1;
        }
        at += size;
    }

    if (video) {
        if (!asf->new_frame) {
            *timestamp = 0;
            return;
        }
        uint64_t frames_before = asf->frame_counter++;
        if (*key_frame) {
            asf->started = 1;
            if (!asf->frame_rate_known && asf->last_key_time != 0) {
                double step = static_cast<double>((t - asf->last_key_time) / asf->frame_counter);
                asf->frame_duration = to_u64(step * 0.1 + static_cast<double>(asf->frame_duration) * 0.9);
            }
            asf->last_key_time = t;
            asf->frame_counter = 1;
            *timestamp = t;
        } else {
            *timestamp = asf->last_key_time + asf->frame_duration * frames_before;
        }
        return;
    }
    if (t == missing_time) {
        *timestamp = asf->last_audio_time + asf->last_audio_step;
    } else {
        asf->last_audio_step = t - asf->last_audio_time;
        *timestamp = t;
    }
    asf->last_audio_time = *timestamp;
}

// The file's bytes up to the first data packet, from what the open kept or read again.
void make_header_copy(ByteStream *stream, AsfPrivate *asf) {
    int64_t end = stream_position(stream);
    asf_header_copy.clear();
    if (static_cast<int64_t>(asf->header_bytes.size()) == end) {
        asf_header_copy.swap(asf->header_bytes);
    } else if (alloc_size_ok(end) && stream_move_to(stream, 0)) {
        asf_header_copy.resize(static_cast<size_t>(end));
        int count = stream_get_bytes(stream, asf_header_copy.data(), static_cast<int>(end));
        asf_header_copy.resize(static_cast<size_t>(std::max(count, 0)));
        stream_move_to(stream, end);
    }
    asf->header_bytes.clear();
    asf->header_bytes.shrink_to_fit();
    asf_header_copy_len = static_cast<int>(asf_header_copy.size());
}

// One data packet's head, and its payloads one after the other.
struct PacketWalk {
    PacketReader r;
    int property_flags = 0;
    int payloads = 1;
    int payload_length_type = 0;
    bool multiple = false;
    int64_t send_time = -1;  // milliseconds
    int duration = 0;
    int taken = 0;
};

struct Payload {
    int stream_byte;
    int object_number;
    uint32_t offset;
    const uint8_t *replicated;
    int64_t replicated_length;
    const uint8_t *data;
    int64_t length;
};

// False when the head does not fit the packet.
bool read_packet_head(const uint8_t *packet, int packet_size, PacketWalk *walk) {
    PacketReader &r = walk->r;
    r = PacketReader{packet, packet_size};
    if (r.has(1) && (packet[0] & 0x80)) r.skip(1 + (packet[0] & 0x0F));
    int length_flags = static_cast<int>(r.field(1));
    walk->property_flags = static_cast<int>(r.field(1));
    uint32_t packet_length = r.field(length_flags >> 5);
    r.field(length_flags >> 1);
    int64_t padding = r.field(length_flags >> 3);
    walk->send_time = r.field(3);
    walk->duration = static_cast<int>(r.field(2));
    walk->multiple = length_flags & 1;
    if (walk->multiple) {
        int payload_flags = static_cast<int>(r.field(1));
        walk->payloads = payload_flags & 0x3F;
        walk->payload_length_type = payload_flags >> 6;
    }
    // Neither a length field nor padding may take the payloads past the packet.
    int64_t effective = (length_flags >> 5) & 3 ? int64_t{packet_length} : packet_size - padding;
    r.end = std::clamp<int64_t>(effective, 0, packet_size);
    return r.ok && r.at <= r.end;
}

// The next payload that lies wholly inside the packet; false when there is none.
bool next_payload(PacketWalk *walk, Payload *payload) {
    PacketReader &r = walk->r;
    if (walk->taken >= walk->payloads || !r.ok || r.at >= r.end) return false;
    walk->taken++;
    payload->stream_byte = static_cast<int>(r.field(1));
    payload->object_number = static_cast<int>(r.field(walk->property_flags >> 4));
    payload->offset = r.field(walk->property_flags >> 2);
    payload->replicated_length = r.field(walk->property_flags);
    if (!r.has(payload->replicated_length)) return false;
    payload->replicated = r.data + r.at;
    r.at += payload->replicated_length;
    payload->length =
        walk->multiple && walk->payload_length_type ? r.field(walk->payload_length_type) : r.end - r.at;
    if (!r.has(payload->length)) return false;
    payload->data = r.data + r.at;
    r.at += payload->length;
    return true;
}

void parse_packet(Demuxer *demuxer, AsfPrivate *asf) {
    const uint8_t *packet = asf->packet.data();
    const int packet_size = static_cast<int>(asf->packet_size);
    PacketWalk walk;
    if (!read_packet_head(packet, packet_size, &walk)) return;
    const int duration = walk.duration;
    Payload p;
    while (next_payload(&walk, &p)) {
        int stream_number = p.stream_byte & 0x7F;
        int key_frame = p.stream_byte >> 7;
        int object_number = p.object_number;
        bool compressed = p.replicated_length == 1;
        uint64_t timestamp = 0;
        if (p.replicated_length >= 8) {
            timestamp = read_le32(p.replicated + 4);
            if (asf->recorded_tv)
                recorded_tv_timing(demuxer, asf, p.replicated, p.replicated_length, stream_number,
                                   object_number, &timestamp, &key_frame);
        }
        const uint8_t *data = p.data;
        if (compressed) {
            for (int64_t rest = p.length; rest > 0;) {
                int sub_length = data[0];
                if (sub_length + 1 > rest) break;
                asf_add_fragment(demuxer, data + 1, sub_length, packet, packet_size, stream_number,
                                 object_number, p.offset, duration, -1, key_frame);
                object_number++;
                data += sub_length + 1;
                rest -= sub_length + 1;
            }
        } else if (!asf->recorded_tv || asf->started) {
            asf_add_fragment(demuxer, data, static_cast<int>(p.length), packet, packet_size, stream_number,
                             object_number, timestamp, duration, p.offset, key_frame);
        }
    }
}

// At the end of the data the objects still under assembly are complete as far as the file
// goes: they are handed on rather than lost. True when one was.
bool complete_last_objects(Demuxer *demuxer) {
    bool any = false;
    for (DemuxStream *ds : {demuxer->video, demuxer->audio}) {
        if (!ds->assembly) continue;
        dstream_append_packet(ds, ds->assembly);
        ds->assembly = nullptr;
        any = true;
    }
    return any;
}
}  // namespace

namespace {
// The earliest and the latest payload time in one data packet, in milliseconds; false when no
// payload carries one.
bool packet_time_range(const uint8_t *packet, int packet_size, int64_t *earliest, int64_t *latest) {
    PacketWalk walk;
    if (!read_packet_head(packet, packet_size, &walk)) return false;
    *earliest = INT64_MAX;
    *latest = -1;
    Payload p;
    while (next_payload(&walk, &p)) {
        // A compressed payload carries its time where the offset would be.
        int64_t time;
        if (p.replicated_length == 1)
            time = p.offset;
        else if (p.replicated_length >= 8)
            time = read_le32(p.replicated + 4);
        else
            continue;
        *earliest = std::min(*earliest, time);
        *latest = std::max(*latest, time);
    }
    return *latest >= 0;
}
}  // namespace

int64_t asf_packet_latest_time(const uint8_t *packet, int packet_size) {
    int64_t earliest, latest;
    return packet_time_range(packet, packet_size, &earliest, &latest) ? latest : -1;
}

int64_t asf_packet_earliest_time(const uint8_t *packet, int packet_size) {
    int64_t earliest, latest;
    return packet_time_range(packet, packet_size, &earliest, &latest) ? earliest : -1;
}

int64_t asf_packet_first_object_time(const uint8_t *packet, int packet_size, int stream_number) {
    PacketWalk walk;
    if (!read_packet_head(packet, packet_size, &walk)) return -1;
    Payload p;
    while (next_payload(&walk, &p)) {
        if ((p.stream_byte & 0x7F) != stream_number) continue;
        // A compressed payload holds whole objects, timed by its offset field.
        if (p.replicated_length == 1) return p.offset;
        if (p.offset == 0 && p.replicated_length >= 8) return read_le32(p.replicated + 4);
    }
    return -1;
}

int64_t asf_packet_send_time(const uint8_t *packet, int size) {
    // Only the head is at hand, so where its payloads would end does not matter.
    PacketWalk walk;
    read_packet_head(packet, size, &walk);
    return walk.r.ok ? walk.send_time : -1;
}

bool asf_packet_lead(const uint8_t *packet, int size, int64_t *lead_ms) {
    const int64_t send = asf_packet_send_time(packet, size), payload = asf_packet_earliest_time(packet, size);
    if (send < 0 || payload < 0) return false;
    *lead_ms = payload - send;
    return true;
}

namespace {
// Keeps the send time of the whole data packet just read, for the seeks' searches.
void note_send_time(const Demuxer *demuxer, AsfPrivate *asf, int size) {
    const int64_t into = demuxer->filepos - demuxer->data_start;
    const int64_t time = asf_packet_send_time(asf->packet.data(), size);
    if (into < 0 || asf->packet_size == 0 || into % asf->packet_size != 0 || time < 0) return;
    if (into == 0) asf->first_send_ms = time;
    asf->last_read_packet = into / asf->packet_size;
    asf->last_read_send_ms = time;
}
}  // namespace

int asf_fill(Demuxer *demuxer, DemuxStream *) {
    auto *asf = static_cast<AsfPrivate *>(demuxer->format_data);
    ByteStream *stream = demuxer->stream;
    demuxer->filepos = stream_position(stream);
    if (demuxer->data_end > demuxer->data_start && demuxer->filepos >= demuxer->data_end) {
        stream->eof = 1;
        return complete_last_objects(demuxer) ? 1 : 0;
    }
    if (asf_header_copy_pending) {
        make_header_copy(stream, asf);
        asf_header_copy_pending = 0;
    }
    int count = stream_get_bytes(stream, asf->packet.data(), static_cast<int>(asf->packet_size));
    if (count < static_cast<int>(asf->packet_size) || stream_at_end(stream)) {
        // The data object says it goes on past the file's last byte (a copy cut short).
        if (count < static_cast<int>(asf->packet_size) && stream->end_pos > 0 &&
            demuxer->data_end > stream->end_pos)
            demuxer_note_cut("ASF", demuxer->filepos);
        return complete_last_objects(demuxer) ? 1 : 0;
    }
    if (!asf->first_lead_known && demuxer->filepos == demuxer->data_start)
        asf->first_lead_known = asf_packet_lead(asf->packet.data(), count, &asf->first_lead_ms);
    note_send_time(demuxer, asf, count);
    parse_packet(demuxer, asf);
    return 1;
}

bool asf_sound_in_whole_packets(const AudioStreamHeader *header) {
    if (!header || header->wave_format.size() < 2) return false;
    const uint32_t tag = header->wave_format[0] | static_cast<uint32_t>(header->wave_format[1]) << 8;
    return tag >= 0x160 && tag <= 0x163;
}

int asf_add_fragment(Demuxer *demuxer, const uint8_t *data, int length, const uint8_t *packet,
                     int packet_size, int stream_number, int object_number, uint64_t timestamp, int,
                     int64_t offset, int key_frame) {
    auto *asf = static_cast<AsfPrivate *>(demuxer->format_data);
    DemuxStream *ds = select_stream(demuxer, stream_number & 0x7F);
    if (!ds) return 0;
    const bool video = ds == demuxer->video;
    const bool whole =
        !video && asf_sound_in_whole_packets(static_cast<const AudioStreamHeader *>(ds->header));
    const uint8_t *carried = whole ? packet : data;
    const int carried_length = whole ? packet_size : length;
    if (carried_length < 0) return 0;

    if (DemuxPacket *assembly = ds->assembly) {
        bool append = video && asf->recorded_tv ? !asf->new_frame : object_number == ds->assembly_number;
        if (append) {
            // An object larger than a whole queue may hold is not assembled further.
            int64_t grown = int64_t{assembly->length} + carried_length;
            void *bigger =
                grown <= demux_max_queued_bytes ? std::realloc(assembly->data, grown + 8) : nullptr;
            if (!bigger) {
                std::free(assembly->data);
                delete assembly;
                ds->assembly = nullptr;
                return 0;
            }
            assembly->data = static_cast<uint8_t *>(bigger);
            if (carried_length > 0) std::memcpy(assembly->data + assembly->length, carried, carried_length);
            std::memset(assembly->data + grown, 0, 8);
            assembly->length = static_cast<int>(grown);
            return 1;
        }
        if (video && asf->recorded_tv) assembly->filepos = demuxer->filepos;
        ds->assembly = nullptr;
        dstream_append_packet(ds, assembly);
    }
    // The start of this object was not seen.
    if (offset > 0) return 0;
    double unit = asf->recorded_tv ? 0.0000001 : 0.001;
    // A seek past the last picture plays the sound alone.
    if (video && demuxer_seek_drops(demuxer, ds, static_cast<double>(timestamp) * unit)) return 0;

    DemuxPacket *packet_out = dpacket_new(carried_length);
    if (packet_out->data) std::memcpy(packet_out->data, carried, static_cast<size_t>(carried_length));
    packet_out->pts = static_cast<double>(timestamp) * unit;
    // Each sound object decodes alone, whatever its payload's mark (writers leave it unset).
    packet_out->flags = video ? key_frame : DEMUX_PACKET_KEY;
    packet_out->filepos = demuxer->filepos;
    ds->assembly = packet_out;
    ds->assembly_number = object_number;
    return 1;
}

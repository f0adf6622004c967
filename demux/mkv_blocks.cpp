// Matroska reading: clusters, block groups and simple blocks become packets. Laced blocks are
// split into frames, compressed frames are restored (mkv_encoding.cpp), native video is handed over in
// decoding order through a reorder queue, and RealVideo and RealAudio frames are repacked.

#include <algorithm>
#include <cstring>
#include <string>

#include "base/checked.h"
#include "base/fourcc.h"
#include "base/log.h"
#include "demux/ebml.h"
#include "demux/mkv.h"
#include "demux/mkv_tables.h"
#include "demux/wave_format.h"
#include "stream/stream.h"

namespace {
constexpr uint64_t block_size_limit = 4294967288u;
// A stream whose frames never meet the flush condition would otherwise be held without end.
constexpr size_t max_held_packets = 256;
// Behind each block, for unpackers that read ahead of what they use (LZO1X reads 8 bytes).
constexpr size_t block_padding = 8;

// STEP_END: what follows cannot be read (the end of the data, or damage); STEP_STOP: the data
// ends here though more follows.
enum Step { STEP_STOP = -2, STEP_END = -1, STEP_ON = 0, STEP_DONE = 1 };

bool is_group_child(uint32_t id) {
    switch (id) {
        case MKV_ID_BLOCK:
        case MKV_ID_BLOCK_DURATION:
        case MKV_ID_REFERENCE_BLOCK:
        case MKV_ID_BLOCK_VIRTUAL:
        case MKV_ID_BLOCK_ADDITIONS:
        case MKV_ID_REFERENCE_PRIORITY:
        case MKV_ID_REFERENCE_VIRTUAL:
        case MKV_ID_CODEC_STATE:
        case MKV_ID_DISCARD_PADDING:
        case MKV_ID_SLICES:
        case ebml_id_void:
            return true;
        default:
            return false;
    }
}

int id_byte_count(uint32_t id) {
    return id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
}

// Subtracts bytes read inside the current cluster (and group) from what is left of them; false
// when they run past an element of known size.
bool charge(MkvDemuxer *mkv, uint64_t bytes, bool in_group) {
    if (in_group && !mkv->block_group_size_unknown) {
        if (bytes > static_cast<uint64_t>(mkv->block_group_remaining)) return false;
        mkv->block_group_remaining -= static_cast<int64_t>(bytes);
    }
    if (!mkv->cluster_size_unknown) {
        if (bytes > static_cast<uint64_t>(mkv->cluster_remaining)) return false;
        mkv->cluster_remaining -= static_cast<int64_t>(bytes);
    }
    return true;
}

// Room left for a child's data in the enclosing elements, after its size field.
uint64_t room_left(const MkvDemuxer *mkv, bool in_group) {
    uint64_t room = UINT64_MAX;
    if (in_group && !mkv->block_group_size_unknown) room = static_cast<uint64_t>(mkv->block_group_remaining);
    if (!mkv->cluster_size_unknown) room = std::min(room, static_cast<uint64_t>(mkv->cluster_remaining));
    return room;
}

// Bytes to the known end of the stream; unbounded when the end is not known.
uint64_t bytes_left(const ByteStream *s) {
    if (s->end_pos <= 0) return UINT64_MAX;
    const int64_t left = s->end_pos - stream_position(s);
    return left > 0 ? static_cast<uint64_t>(left) : 0;
}

// Passes a child whose size field is next; false when its size cannot be read or it runs past
// the elements around it or the end of the data, which is damage rather than a child to pass.
bool skip_cluster_child(MkvDemuxer *mkv, ByteStream *s, bool in_group) {
    int size_length = 0;
    const uint64_t size = ebml_get_size(s, &size_length);
    if (size == ebml_uint_invalid || !charge(mkv, static_cast<uint64_t>(size_length), in_group)) return false;
    if (size > room_left(mkv, in_group) || size > bytes_left(s)) return false;
    return stream_skip_bytes(s, static_cast<int64_t>(size)) && charge(mkv, size, in_group);
}

uint32_t next_id(MkvDemuxer *mkv, ByteStream *s, int *id_length) {
    if (mkv->pending_id) {
        uint32_t id = mkv->pending_id;
        mkv->pending_id = 0;
        *id_length = id_byte_count(id);
        return id;
    }
    *id_length = 0;
    return ebml_get_id(s, id_length);
}

// Reads a Block or SimpleBlock payload whose size field is next; false ends the data.
bool read_block(Demuxer *demuxer, bool in_group, std::vector<uint8_t> *block) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    ByteStream *s = demuxer->stream;
    int size_length = 0;
    uint64_t size = ebml_get_size(s, &size_length);
    if (size == ebml_uint_invalid || size >= block_size_limit) return false;
    if (!charge(mkv, static_cast<uint64_t>(size_length), in_group)) return false;
    if (size > room_left(mkv, in_group) || size > ebml_data_limit(s)) return false;
    demuxer->filepos = stream_position(s);
    block->assign(size + block_padding, 0);
    if (static_cast<uint64_t>(stream_get_bytes(s, block->data(), static_cast<int>(size))) != size)
        return false;
    return charge(mkv, size, in_group);
}

DemuxPacket *make_packet(const uint8_t *data, size_t size) {
    DemuxPacket *packet = dpacket_new(static_cast<int>(size));
    if (packet->data) std::memcpy(packet->data, data, size);
    return packet;
}

void flush_held(MkvTrack *track, DemuxStream *ds) {
    // The packets keep their order; their time stamps are handed out in ascending order.
    std::vector<double> times;
    for (const DemuxPacket *packet : track->held) times.push_back(packet->pts);
    std::sort(times.begin(), times.end());
    for (size_t i = 0; i < track->held.size(); i++) {
        track->held[i]->pts = times[i];
        dstream_append_packet(ds, track->held[i]);
    }
    track->held.clear();
}

// What a block carries: its track number, time code, flags and the frames' sizes.
struct BlockFrames {
    uint64_t track_number = 0;
    int16_t timecode = 0;
    uint8_t flags = 0;
    const uint8_t *data = nullptr;  // the first frame
    size_t data_size = 0;           // the frames' bytes together
    int count = 0;
    size_t sizes[256] = {};
};

// False when the block is malformed: its head, its size bytes or its frames run past its end.
bool parse_lacing(const uint8_t *block, uint64_t length, BlockFrames *frames) {
    const uint8_t *p = block;
    const uint8_t *end = block + length;
    int n = 0;
    frames->track_number = ebml_lace_uvint(p, end, &n);
    if (frames->track_number == ebml_uint_invalid || end - p < n + 3) return false;
    frames->timecode = static_cast<int16_t>(p[n] << 8 | p[n + 1]);
    frames->flags = p[n + 2];
    p += n + 3;
    int lacing = (frames->flags >> 1) & 3;
    if (lacing == 0) {
        frames->count = 1;
        frames->sizes[0] = static_cast<size_t>(end - p);
    } else {
        if (p >= end) return false;
        frames->count = *p++ + 1;
        size_t sum = 0;  // sizes of all frames but the last, each checked against what is left
        if (lacing == 1) {
            for (int i = 0; i < frames->count - 1; i++) {
                size_t size = 0;
                uint8_t byte;
                do {
                    if (p >= end) return false;
                    byte = *p++;
                    size += byte;
                } while (byte == 255);
                frames->sizes[i] = size;
                sum += size;
                if (sum > static_cast<size_t>(end - p)) return false;
            }
        } else if (lacing == 3 && frames->count > 1) {
            int used = 0;
            uint64_t first = ebml_lace_uvint(p, end, &used);
            if (first == ebml_uint_invalid) return false;
            p += used;
            int64_t size = static_cast<int64_t>(first);
            if (first > static_cast<uint64_t>(end - p)) return false;
            frames->sizes[0] = static_cast<size_t>(size);
            sum = frames->sizes[0];
            for (int i = 1; i < frames->count - 1; i++) {
                int64_t difference = ebml_lace_svint(p, end, &used);
                if (difference == ebml_sint_invalid) return false;
                p += used;
                size += difference;
                if (size < 0 || static_cast<uint64_t>(size) > static_cast<uint64_t>(end - p)) return false;
                frames->sizes[i] = static_cast<size_t>(size);
                sum += frames->sizes[i];
                if (sum > static_cast<size_t>(end - p)) return false;
            }
        }
        size_t left = static_cast<size_t>(end - p);
        if (lacing == 2) {
            for (int i = 0; i < frames->count; i++)
                frames->sizes[i] = left / static_cast<size_t>(frames->count);
        } else {
            if (sum > left) return false;
            frames->sizes[frames->count - 1] = left - sum;
        }
    }
    frames->data = p;
    frames->data_size = static_cast<size_t>(end - p);
    return true;
}

struct BlockContext {
    Demuxer *demuxer;
    MkvDemuxer *mkv;
    MkvTrack *track;
    DemuxStream *ds;
    int64_t forward_ref;
    bool key;  // the block decodes without those before it
};

void plain_frame(const BlockContext &c, const uint8_t *data, size_t size, int index) {
    DemuxPacket *packet = make_packet(data, size);
    if (index == 0)
        packet->pts = c.mkv->last_pts;
    else if (c.track->frame_duration != 0)
        packet->pts = c.mkv->last_pts + static_cast<float>(index) * c.track->frame_duration;
    else
        packet->pts = 0.0;
    if (c.key) packet->flags = DEMUX_PACKET_KEY;
    dstream_append_packet(c.ds, packet);
}

void reorder_frame(const BlockContext &c, const uint8_t *data, size_t size) {
    MkvTrack *track = c.track;
    DemuxPacket *packet = make_packet(data, size);
    packet->pts = c.mkv->last_pts;
    packet->filepos = c.demuxer->filepos;
    packet->flags = c.key ? DEMUX_PACKET_KEY : 0;
    if (!track->held.empty() && packet->pts >= track->held_max_pts &&
        static_cast<uint32_t>(c.forward_ref) == 0)
        flush_held(track, c.ds);
    track->held.push_back(packet);
    if (packet->pts > track->held_max_pts) track->held_max_pts = static_cast<float>(packet->pts);
    if (track->held.size() >= max_held_packets) flush_held(track, c.ds);
}

int32_t wrap32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// RealVideo time stamps count in 13 bits inside the picture header; the container's time fills
// in the rest.
int32_t repair_rv_timestamp(MkvTrack *track, const uint8_t *payload, size_t payload_size,
                            uint32_t timestamp) {
    bool rv30 = track->codec_id == "V_REAL/RV30";
    if (!rv30 && track->codec_id != "V_REAL/RV40") return static_cast<int32_t>(timestamp);
    uint32_t v = 0;
    for (size_t i = 0; i < 4; i++) v = v << 8 | (i < payload_size ? payload[i] : 0);
    int type = rv30 ? (v >> 27) & 3 : (v >> 29) & 3;
    int32_t p = rv30 ? (v >> 7) & 0x1FFF : (v >> 6) & 0x1FFF;
    int32_t ts = static_cast<int32_t>(timestamp);
    int32_t x;
    if (type <= 1) {
        track->rv_base = wrap32(int64_t{ts} - p);
        x = ts;
    } else {
        int32_t d = wrap32(int64_t{ts} - track->rv_base);
        x = p | (d & ~0x1FFF);
        if (x < wrap32(int64_t{d} - 4096))
            x = wrap32(int64_t{x} + 8192);
        else if (x > wrap32(int64_t{d} + 4096))
            x = wrap32(int64_t{x} - 8192);
        x = wrap32(int64_t{x} + track->rv_base);
    }
    if (type == 3) return x;
    int32_t r = track->rv_previous;
    track->rv_previous = x;
    return r;
}

void realvideo_frame(const BlockContext &c, const uint8_t *data, size_t size) {
    if (size < 1) return;
    size_t slices = size_t{data[0]} + 1;
    size_t head = 1 + 8 * slices;
    if (size < head) return;  // too short for its own slice table
    size_t payload = size - head;
    uint32_t timestamp = static_cast<uint32_t>(mkv_double_to_u64(c.mkv->last_pts * 1000.0f));
    DemuxPacket *packet = dpacket_new(static_cast<int>(size + 15));
    if (packet->data) {
        uint32_t words[4] = {static_cast<uint32_t>(slices - 1), timestamp, static_cast<uint32_t>(payload),
                             static_cast<uint32_t>(payload + 16)};
        std::memcpy(packet->data, words, sizeof words);
        std::memcpy(packet->data + 16, data + head, payload);
        std::memcpy(packet->data + 16 + payload, data + 1, 8 * slices);
    }
    MkvTrack *track = c.track;
    if (c.mkv->video_waits_for_key) {
        packet->pts = c.mkv->last_pts;
        track->rv_previous = static_cast<int32_t>(timestamp);
        track->rv_base = 0;
    } else {
        int32_t r = repair_rv_timestamp(track, data + head, payload, timestamp);
        track->rv_pts = static_cast<float>(r) * 0.001f;
        packet->pts = track->rv_pts;
    }
    packet->filepos = c.demuxer->filepos;
    packet->flags = c.key ? DEMUX_PACKET_KEY : 0;
    dstream_append_packet(c.ds, packet);
}

// Nibble k is the low half of byte k / 2 for even k, the high half for odd k.
void swap_nibbles(uint8_t *buffer, size_t a, size_t b) {
    auto get = [&](size_t k) { return (k & 1) ? buffer[k >> 1] >> 4 : buffer[k >> 1] & 0xF; };
    auto put = [&](size_t k, int v) {
        uint8_t &byte = buffer[k >> 1];
        byte =
            (k & 1) ? static_cast<uint8_t>((byte & 0x0F) | v << 4) : static_cast<uint8_t>((byte & 0xF0) | v);
    };
    int va = get(a), vb = get(b);
    put(a, vb);
    put(b, va);
}

void sipr_reorder(MkvTrack *track) {
    size_t n = static_cast<size_t>(track->sub_packet_rows) * static_cast<size_t>(track->frame_size) / 48;
    for (const auto &pair : mkv_sipr_nibble_swaps)
        for (size_t j = 0; j < n; j++)
            swap_nibbles(track->ra_buffer.data(), pair[0] * n + j, pair[1] * n + j);
}

void realaudio_frame(const BlockContext &c, const uint8_t *data, size_t size) {
    MkvTrack *track = c.track;
    MkvDemuxer *mkv = c.mkv;
    if (track->ra_buffer.empty()) {
        DemuxPacket *packet = make_packet(data, size);
        bool repeated = track->ra_previous_pts == mkv->last_pts && !mkv->audio_waits_for_key;
        packet->pts = repeated ? 0.0 : mkv->last_pts;
        track->ra_previous_pts = mkv->last_pts;
        packet->filepos = c.demuxer->filepos;
        packet->flags = c.key ? DEMUX_PACKET_KEY : 0;
        dstream_append_packet(c.ds, packet);
        return;
    }
    size_t h = static_cast<size_t>(track->sub_packet_rows), w = static_cast<size_t>(track->frame_size);
    size_t f = static_cast<size_t>(track->coded_frame_size), s = static_cast<size_t>(track->sub_packet_size);
    size_t y = static_cast<size_t>(track->ra_rows_filled);
    uint8_t *buffer = track->ra_buffer.data();
    uint32_t tag = track->format_tag;
    // The set-up checked that every destination lies inside the group; the frame must supply
    // the bytes the rows take from it.
    if (tag == fourcc("28_8")) {
        if (size < h / 2 * f) return;
        for (size_t x = 0; x < h / 2; x++) std::memcpy(buffer + x * 2 * w + y * f, data + x * f, f);
    } else if (tag == fourcc("cook") || tag == fourcc("atrc")) {
        if (size < w) return;
        for (size_t x = 0; x < w / s; x++)
            std::memcpy(buffer + s * (h * x + ((h + 1) / 2) * (y & 1) + (y >> 1)), data + x * s, s);
    } else {
        if (size < w) return;
        std::memcpy(buffer + y * w, data, w);
        if (y == h - 1) sipr_reorder(track);
    }
    track->ra_row_times[y] = track->ra_previous_pts == mkv->last_pts ? 0.0f : mkv->last_pts;
    track->ra_previous_pts = mkv->last_pts;
    if (y == 0) track->ra_group_position = c.demuxer->filepos;
    track->ra_rows_filled = static_cast<int>(++y);
    if (y < h) return;

    track->ra_rows_filled = 0;
    const AudioStreamHeader *header = c.demuxer->audio_headers[track->number];
    if (!header) return;
    size_t b = wave_format_fields(header->wave_format).block_align;
    if (b == 0) return;
    for (size_t k = 0; k < h * w / b; k++) {
        DemuxPacket *packet = make_packet(buffer + k * b, b);
        packet->pts = (k * b) % w == 0 ? track->ra_row_times[k * b / w] : 0.0;
        packet->filepos = track->ra_group_position;
        packet->flags = k == 0 ? DEMUX_PACKET_KEY : 0;
        dstream_append_packet(c.ds, packet);
    }
}

void measure_byte_rate(Demuxer *demuxer, MkvTrack *track, float pts, uint64_t duration, size_t frame_bytes) {
    AudioStreamHeader *header = demuxer->audio_headers[track->number];
    if (!header) return;
    if (duration != 0) {
        header->input_bps = static_cast<int>(static_cast<uint32_t>(frame_bytes * 1000 / duration));
        track->byte_rate_pending = 0;
    } else if (track->byte_rate_start_pts == 0) {
        track->byte_rate_start_pts = pts;
    } else if (pts != track->byte_rate_start_pts) {
        float rate = static_cast<float>(frame_bytes) / (pts - track->byte_rate_start_pts);
        header->input_bps = static_cast<int>(mkv_double_to_i64(rate));
        track->byte_rate_pending = 0;
    }
}

// Whether playback may start at any of the track's blocks, key flag or not.
bool starts_cleanly(const MkvTrack *track) {
    if (track->realmedia) return false;
    for (const char *const *prefix = mkv_clean_start_sound; *prefix; prefix++)
        if (track->codec_id.compare(0, std::strlen(*prefix), *prefix) == 0) return true;
    return false;
}

bool is_stream_track(const DemuxStream *ds, const MkvTrack *track) {
    return ds->track_id >= 0 && static_cast<uint32_t>(ds->track_id) == track->number;
}

// The block reading loop's steps: STEP_DONE after a block was handed over, STEP_END when the data ends.
Step read_group(Demuxer *demuxer) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    ByteStream *s = demuxer->stream;
    uint64_t duration = 0;
    int64_t backward_ref = 0, forward_ref = 0;
    std::vector<uint8_t> block;
    bool have_block = false;
    while (mkv->block_group_remaining != 0 || mkv->block_group_size_unknown) {
        // A group of unknown size still ends with its cluster.
        if (mkv->block_group_size_unknown && !mkv->cluster_size_unknown && mkv->cluster_remaining == 0) {
            mkv->block_group_size_unknown = 0;
            break;
        }
        int id_length = 0;
        uint32_t id = ebml_get_id(s, &id_length);
        if (id == ebml_id_invalid) return STEP_END;
        if (mkv->block_group_size_unknown && !is_group_child(id)) {
            mkv->block_group_size_unknown = 0;
            mkv->pending_id = id;
            break;
        }
        if (!charge(mkv, static_cast<uint64_t>(id_length), true)) return STEP_END;
        uint64_t length = 0;
        if (id == MKV_ID_BLOCK_DURATION) {
            uint64_t value = ebml_get_unsigned(s, &length);
            if (value == ebml_uint_invalid || !charge(mkv, length, true)) return STEP_END;
            duration = mkv_double_to_u64(static_cast<double>(mkv->timecode_scale) * 1e-6 *
                                         static_cast<double>(value));
        } else if (id == MKV_ID_BLOCK) {
            if (!read_block(demuxer, true, &block)) return STEP_END;
            have_block = true;
        } else if (id == MKV_ID_REFERENCE_BLOCK) {
            int64_t value = ebml_get_signed(s, &length);
            if (value == ebml_sint_invalid || !charge(mkv, length, true)) return STEP_END;
            if (value > 0)
                forward_ref = value;
            else
                backward_ref = value;
        } else if (!skip_cluster_child(mkv, s, true)) {
            return STEP_END;
        }
    }
    if (!have_block) return STEP_ON;
    int r = mkv_handle_block(demuxer, block.data(), block.size() - block_padding, duration, backward_ref,
                             forward_ref, 0);
    return r < 0 ? STEP_END : r > 0 ? STEP_DONE : STEP_ON;
}

Step read_cluster_child(Demuxer *demuxer) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    ByteStream *s = demuxer->stream;
    int id_length = 0;
    uint32_t id = next_id(mkv, s, &id_length);
    if (id == ebml_id_invalid) return STEP_END;
    // A cluster of unknown size ends at the next top-level element, and so does one whose
    // damaged size runs past it.
    if (mkv_is_top_level_id(id)) {
        mkv->cluster_size_unknown = 0;
        mkv->cluster_remaining = 0;
        mkv->pending_id = id;
        return STEP_ON;
    }
    if (!charge(mkv, static_cast<uint64_t>(id_length), false)) return STEP_END;
    uint64_t length = 0;
    switch (id) {
        case MKV_ID_BLOCK_GROUP: {
            int size_length = 0;
            uint64_t size = ebml_get_size(s, &size_length);
            if (size == ebml_uint_invalid && size_length == 0) return STEP_END;
            if (!charge(mkv, static_cast<uint64_t>(size_length), false)) return STEP_END;
            if (size == ebml_uint_invalid) {
                mkv->block_group_size_unknown = 1;
            } else {
                if (size > room_left(mkv, false)) return STEP_END;
                mkv->block_group_remaining = static_cast<int64_t>(size);
            }
            return STEP_ON;
        }
        case MKV_ID_SIMPLE_BLOCK: {
            std::vector<uint8_t> block;
            if (!read_block(demuxer, false, &block)) return STEP_END;
            int r = mkv_handle_block(demuxer, block.data(), block.size() - block_padding, 0, 0, 0, 1);
            return r < 0 ? STEP_END : r > 0 ? STEP_DONE : STEP_ON;
        }
        case MKV_ID_TIMECODE: {
            uint64_t value = ebml_get_unsigned(s, &length);
            if (value == ebml_uint_invalid || !charge(mkv, length, false)) return STEP_END;
            mkv_take_cluster_timecode(mkv, value);
            return STEP_ON;
        }
        default:
            return skip_cluster_child(mkv, s, false) ? STEP_ON : STEP_END;
    }
}

// Between and after the clusters: Cues, Tags and the like are passed. A segment of its own (a
// file chained behind) ends the data.
Step pass_top_level(ByteStream *s, uint32_t id) {
    if (id == MKV_ID_SEGMENT || id == ebml_id_header) return STEP_STOP;
    if (!mkv_is_top_level_id(id) && id != ebml_id_void) return STEP_END;
    int size_length = 0;
    const uint64_t size = ebml_get_size(s, &size_length);
    if (size == ebml_uint_invalid || size > bytes_left(s)) return STEP_END;
    // The last element of the file (the Cues, mostly) ends the data where it starts.
    if (size == bytes_left(s)) return STEP_STOP;
    return stream_skip_bytes(s, static_cast<int64_t>(size)) ? STEP_ON : STEP_END;
}

Step read_step(Demuxer *demuxer) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    ByteStream *s = demuxer->stream;
    if (!mkv->cluster_size_unknown && mkv->cluster_remaining == 0) {
        int id_length = 0;
        const uint32_t id = next_id(mkv, s, &id_length);
        if (id != MKV_ID_CLUSTER) return pass_top_level(s, id);
        int size_length = 0;
        uint64_t size = ebml_get_size(s, &size_length);
        if (size == ebml_uint_invalid) {
            if (size_length == 0) return STEP_END;
            mkv->cluster_size_unknown = 1;
        } else {
            if (size > static_cast<uint64_t>(INT64_MAX)) return STEP_END;
            mkv->cluster_remaining = static_cast<int64_t>(size);
        }
        return STEP_ON;
    }
    if (mkv->block_group_remaining != 0 || mkv->block_group_size_unknown) return read_group(demuxer);
    return read_cluster_child(demuxer);
}

// At the end of the data the frames still held for reordering are handed over; true when there were any.
bool flush_all_held(Demuxer *demuxer) {
    bool any = false;
    for (MkvTrack *track : mkv_data(demuxer)->tracks) {
        if (track->held.empty()) continue;
        flush_held(track, demuxer->video);
        any = true;
    }
    return any;
}

MkvTrack *track_by_number(const MkvDemuxer *mkv, uint64_t number) {
    for (MkvTrack *track : mkv->tracks)
        if (track->number == number) return track;
    return nullptr;
}

// The block's time in milliseconds from the file's first cluster, never before it.
int64_t block_time_ms(const MkvDemuxer *mkv, const BlockFrames &frames) {
    uint64_t ns = static_cast<uint64_t>(int64_t{frames.timecode}) * mkv->timecode_scale + mkv->cluster_time;
    double ms =
        static_cast<double>(static_cast<int64_t>(ns)) * 1e-6 - static_cast<double>(mkv->first_timecode);
    return std::max<int64_t>(mkv_double_to_i64(ms), 0);
}

// Which stream a block goes to, by its track.
struct BlockStream {
    bool audio = false;
    bool video = false;
};

// Whether the block decodes without those before it: a simple block says so, a block group
// refers to no other block.
bool block_is_key(const BlockFrames &frames, int64_t backward_ref, int64_t forward_ref, int simple_block) {
    return simple_block ? (frames.flags & 0x80) != 0 : backward_ref == 0 && forward_ref == 0;
}

// Whether the block is taken: a seek's waits for a key frame and for the sound's time leave
// blocks out, and so does a track no stream plays.
bool takes_block(const MkvDemuxer *mkv, const MkvTrack *track, const BlockFrames &frames, BlockStream stream,
                 int64_t t, int64_t backward_ref, int64_t forward_ref, int simple_block) {
    const bool key = (frames.flags & 0x80) != 0;
    if (stream.audio) {
        const bool starts =
            (simple_block ? key : backward_ref == 0) || (mkv->audio_waits_for_key && starts_cleanly(track));
        if (mkv->sound_from >= 0) return t >= mkv->sound_from && (!mkv->audio_waits_for_key || starts);
        if (mkv->sound_leads && t < mkv->skip_to_time) return false;
        if (!mkv->audio_waits_for_key) return !mkv->video_waits_for_key || mkv->sound_leads;
        return starts;
    }
    if (t < mkv->skip_to_time || !stream.video) return false;
    if (!mkv->video_waits_for_key) return true;
    return block_is_key(frames, backward_ref, forward_ref, simple_block);
}

// Bytes a track may inflate for frames it cannot restore, four frames' worth of the cap, before
// its frames are refused.
constexpr uint64_t unpacked_in_vain_refused = 4 * mkv_unpack_cap;

// A track whose frames keep failing to unpack after much inflating (a zlib bomb in frame after
// frame) is made to exhaust the reader, not damaged in a few places: its frames are passed from
// here on, unpacked no more. A track whose decoder has not opened yet is said to be damaged in its
// stead; one already playing is said to be lost from here.
void refuse_frames(const BlockContext &c, MkvRestore answer) {
    c.track->frames_refused = true;
    const std::string why = answer == MKV_RESTORE_PAST_CAP
                                ? "has frames that unpack to more than " + mkv_unpack_cap_text()
                                : "has damaged frames that unpack to more than " +
                                      std::to_string(unpacked_in_vain_refused >> 20) + " MB in all";
    std::string *damage = nullptr;
    if (auto *audio = static_cast<AudioStreamHeader *>(c.ds->header); c.ds == c.demuxer->audio && audio) {
        if (!audio->initialised) damage = &audio->damage;
    } else if (auto *video = static_cast<VideoStreamHeader *>(c.ds->header);
               c.ds == c.demuxer->video && video) {
        if (!video->initialised) damage = &video->damage;
    }
    if (!damage) {
        mkv_note_lost_track(c.demuxer, c.track, why.c_str());
        return;
    }
    *damage = mkv_lost_track_text(c.track, why.c_str());
    log_write(LOG_MODULE_DEMUXER, LOG_LEVEL_WARN, "Matroska: %s", damage->c_str());
}

// Whether a frame that failed to unpack is said as damage: one past the cap is held unsaid while
// its track has restored none, since a track of nothing else is said as one line of its own.
bool says_damage(const BlockContext &c, MkvRestore answer, int64_t from, int64_t to) {
    MkvTrack *track = c.track;
    if (track->unpacked_in_vain >= unpacked_in_vain_refused) {
        track->unsaid_from = -1;
        refuse_frames(c, answer);
        return false;
    }
    if (answer != MKV_RESTORE_PAST_CAP || track->frame_restored) return true;
    if (track->unsaid_from < 0) track->unsaid_from = from;
    track->unsaid_to = to;
    return false;
}

// The first frame of a track restored: the frames past the cap before it were damage after all.
void note_first_restored(const BlockContext &c) {
    MkvTrack *track = c.track;
    if (track->frame_restored) return;
    track->frame_restored = true;
    if (track->unsaid_from >= 0) mkv_note_damage(c.demuxer, track->unsaid_from, track->unsaid_to);
    track->unsaid_from = -1;
}

// The block's frames, restored and handed over as their track's kind asks; false when a frame
// could not be restored, was left out and is to be said.
bool hand_over_frames(const BlockContext &c, const BlockFrames &frames, BlockStream stream, int64_t length) {
    const uint8_t *next = frames.data;
    std::vector<uint8_t> restored;
    bool damaged = false;
    for (int i = 0; i < frames.count && !c.track->frames_refused; i++) {
        const uint8_t *data = next;
        size_t size = frames.sizes[i];
        next += size;
        const MkvRestore answer = c.track->encodings.empty() ? MKV_RESTORED
                                                             : mkv_decode_content(c.track, MKV_SCOPE_FRAMES,
                                                                                  &data, &size, &restored);
        if (answer != MKV_RESTORED) {
            const int64_t at = c.demuxer->filepos;
            damaged = says_damage(c, answer, at, at + length) || damaged;
            continue;
        }
        note_first_restored(c);
        if (stream.video && c.track->realmedia)
            realvideo_frame(c, data, size);
        else if (stream.audio && c.track->realmedia)
            realaudio_frame(c, data, size);
        else if (stream.video && c.track->reorder)
            reorder_frame(c, data, size);
        else
            plain_frame(c, data, size, i);
    }
    return !damaged;
}

// A block taken ends the waits a seek set for its stream.
void end_waits(MkvDemuxer *mkv, BlockStream stream, int64_t t) {
    if (stream.video) {
        if (mkv->video_waits_for_key) mkv->key_taken_ms = t;
        mkv->sound_from = -1;
        mkv->video_waits_for_key = 0;
        mkv->skip_to_time = 0;
        mkv->sound_leads = 0;
    } else {
        mkv->audio_waits_for_key = 0;
    }
}
}  // namespace

void mkv_free_held_packets(MkvTrack *track) {
    for (DemuxPacket *packet : track->held) dpacket_free(packet);
    track->held.clear();
    track->held.shrink_to_fit();
    track->held_max_pts = 0;
}

void mkv_take_cluster_timecode(MkvDemuxer *mkv, uint64_t value) {
    if (!mkv->first_timecode_known) {
        mkv->first_timecode = mkv_double_to_u64(static_cast<double>(value * mkv->timecode_scale) * 1e-6);
        mkv->first_timecode_known = 1;
    }
    mkv->cluster_time = value * mkv->timecode_scale;
}

int mkv_fill(Demuxer *demuxer, DemuxStream *) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    if (!mkv) return 0;
    // The opening clears what the check said once the file is taken: said again for the end.
    if ((mkv->damage_count > 0 || !mkv->lost_tracks.empty()) && demuxer_refusal().empty())
        mkv_say_losses(demuxer);
    while (!mkv->data_ended) {
        const int64_t at = stream_position(demuxer->stream);
        Step step = read_step(demuxer);
        if (step == STEP_DONE) return 1;
        if (step == STEP_STOP || (step == STEP_END && !mkv_go_past_damage(demuxer, at))) mkv->data_ended = 1;
    }
    return flush_all_held(demuxer) ? 1 : 0;
}

int mkv_handle_block(Demuxer *demuxer, const uint8_t *block, uint64_t length, uint64_t duration,
                     int64_t backward_ref, int64_t forward_ref, int simple_block) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    BlockFrames frames;
    if (!parse_lacing(block, length, &frames)) {
        mkv_note_damage(demuxer, demuxer->filepos, demuxer->filepos + static_cast<int64_t>(length));
        return 0;
    }
    const int64_t t = block_time_ms(mkv, frames);
    MkvTrack *track = track_by_number(mkv, frames.track_number);
    if (!track) return 1;
    BlockStream stream;
    stream.audio = is_stream_track(demuxer->audio, track);
    stream.video = !stream.audio && is_stream_track(demuxer->video, track);
    if (track->frames_refused ||
        !takes_block(mkv, track, frames, stream, t, backward_ref, forward_ref, simple_block))
        return 0;

    const float current_pts = static_cast<float>(static_cast<double>(t) * 0.001);
    if (stream.audio && track->byte_rate_pending)
        measure_byte_rate(demuxer, track, current_pts, duration, frames.data_size);
    mkv->last_pts = current_pts;
    mkv->last_filepos = demuxer->filepos;

    DemuxStream *ds = stream.audio ? demuxer->audio : demuxer->video;
    const BlockContext context{
        demuxer, mkv, track, ds, forward_ref, block_is_key(frames, backward_ref, forward_ref, simple_block)};
    // A frame that does not unpack is lost; the others of the block are handed over.
    if (!hand_over_frames(context, frames, stream, static_cast<int64_t>(length)))
        mkv_note_damage(demuxer, demuxer->filepos, demuxer->filepos + static_cast<int64_t>(length));
    // Only the first times: the seek leaves blocks out by its own waits.
    demuxer_seek_drops(demuxer, context.ds, static_cast<double>(t) / 1000.0);
    end_waits(mkv, stream, t);
    return 1;
}

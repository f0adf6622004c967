// The AVI header walk: the RIFF chunk tree from the start of the file, the stream headers with
// their format chunks, the movie data range, and the index chunks handed to avi_index.cpp.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/byte_order.h"
#include "base/checked.h"
#include "demux/avi.h"
#include "demux/wave_format.h"
#include "stream/stream.h"

int demux_index_mode = AVI_INDEX_MODE_FULL;

namespace {
constexpr uint32_t id_movi = fourcc("movi");
constexpr uint32_t id_avix = fourcc("AVIX");
constexpr uint32_t id_strh = fourcc("strh");
constexpr uint32_t id_strf = fourcc("strf");
constexpr uint32_t id_vprp = fourcc("vprp");
constexpr uint32_t id_indx = fourcc("indx");
constexpr uint32_t id_idx1 = fourcc("idx1");
constexpr uint32_t id_vids = fourcc("vids");
constexpr uint32_t id_auds = fourcc("auds");
constexpr uint32_t id_axan = fourcc("Axan");

constexpr int strh_size = 56;
constexpr int vprp_aspect_offset = 20;

struct WalkState {
    int stream_number = -1;
    VideoStreamHeader *video = nullptr;
    AudioStreamHeader *audio = nullptr;
    uint32_t last_type = 0;
    uint32_t last_handler = 0;
    int64_t list_end = 0;  // 0: none
    uint8_t strh[strh_size] = {};
};

// A zero divisor leaves the value unknown (0).
float ratio(double numerator, double denominator) {
    return denominator != 0 ? static_cast<float>(numerator / denominator) : 0.0f;
}

float start_delay(const AviStreamHeader &h) {
    return ratio(static_cast<double>(h.scale) * h.start, h.rate);
}

// Bytes of a chunk's t remaining bytes that may be held in memory: what the file still has and
// at most the allocation cap.
int64_t holdable(const ByteStream *s, int64_t t) {
    int64_t n = std::min<int64_t>(t, max_untrusted_alloc);
    if (s->end_pos > 0) n = std::min<int64_t>(n, std::max<int64_t>(0, s->end_pos - stream_position(s)));
    return n;
}

int64_t read_stream_header(Demuxer *demuxer, WalkState *state, uint32_t size, int64_t t) {
    ByteStream *s = demuxer->stream;
    int n = static_cast<int>(std::min<uint32_t>(size, strh_size));
    std::memset(state->strh, 0, sizeof state->strh);
    n = stream_get_bytes(s, state->strh, n);
    t -= n;
    state->stream_number++;
    AviStreamHeader copy;
    std::memcpy(&copy, state->strh, sizeof copy);
    uint32_t type = read_le32(state->strh);
    // Beyond the header arrays there is no current header, so its format chunks are skipped.
    if (type == id_vids) {
        state->video = demuxer_new_video_header(demuxer, state->stream_number, state->stream_number);
        if (state->video) {
            state->video->avi_header = copy;
            state->video->start_delay = start_delay(copy);
        }
    } else if (type == id_auds) {
        state->audio = demuxer_new_audio_header(demuxer, state->stream_number, state->stream_number);
        if (state->audio) {
            state->audio->avi_header = copy;
            state->audio->start_delay = start_delay(copy);
        }
    }
    state->last_type = type;
    state->last_handler = read_le32(state->strh + 4);
    return t;
}

int64_t read_video_format(ByteStream *s, VideoStreamHeader *video, int64_t t) {
    int64_t n = holdable(s, t);
    std::vector<uint8_t> &header = video->bitmap_header;
    header.assign(static_cast<size_t>(std::max<int64_t>(n, bitmap_header_size)), 0);
    stream_get_bytes(s, header.data(), static_cast<int>(n));
    uint32_t header_size = read_le32(header.data());
    if (n < header_size && header_size > bitmap_header_size)
        write_le32(header.data(), static_cast<uint32_t>(n));
    // An uncompressed picture keeps its palette as part of the header.
    int32_t compression = static_cast<int32_t>(read_le32(header.data() + 16));
    if (compression < 2 && read_le32(header.data()) == bitmap_header_size)
        write_le32(header.data(), static_cast<uint32_t>(n));
    const AviStreamHeader &h = video->avi_header;
    video->frame_rate = ratio(h.rate, h.scale);
    video->frame_duration = ratio(h.scale, h.rate);
    return t - n;
}

int64_t read_audio_format(ByteStream *s, AudioStreamHeader *audio, uint32_t handler, int64_t t) {
    int64_t n = holdable(s, t);
    std::vector<uint8_t> &format = audio->wave_format;
    format.assign(static_cast<size_t>(std::max<int64_t>(n, wave_format_size)), 0);
    stream_get_bytes(s, format.data(), static_cast<int>(n));
    size_t extra = read_le16(format.data() + 16);
    // The bytes added for the announced extra data are zero, not read.
    if (extra != 0 && format.size() < extra + wave_format_size) format.resize(extra + wave_format_size, 0);
    const uint32_t tag = wave_format_unwrap_extensible(&format);
    audio->format = tag == 1 && handler == id_axan ? id_axan : tag;
    audio->input_bps = static_cast<int>(read_le32(format.data() + 8));
    return t - n;
}

int64_t read_vprp(ByteStream *s, VideoStreamHeader *video, int64_t t) {
    uint8_t head[vprp_aspect_offset + 4];
    int64_t n = std::min<int64_t>(t, sizeof head);
    int got = stream_get_bytes(s, head, static_cast<int>(n));
    if (video && got == static_cast<int>(sizeof head)) {
        uint32_t aspect = read_le32(head + vprp_aspect_offset);
        if (aspect & 0xFFFF) video->aspect = ratio(aspect >> 16, aspect & 0xFFFF);
    }
    return t - got;
}

// Acts on one chunk whose id and size have been read; answers the bytes of the padded chunk not
// consumed.
int64_t read_chunk_body(Demuxer *demuxer, AviPrivate *priv, WalkState *state, uint32_t id, uint32_t size,
                        int64_t t) {
    ByteStream *s = demuxer->stream;
    switch (id) {
        case id_strh:
            return read_stream_header(demuxer, state, size, t);
        case id_strf:
            if (state->last_type == id_vids && state->video) return read_video_format(s, state->video, t);
            if (state->last_type == id_auds && state->audio) {
                t = read_audio_format(s, state->audio, state->last_handler, t);
                priv->audio_stream_count++;
            }
            return t;
        case id_vprp:
            return read_vprp(s, state->video, t);
        case id_indx:
            return t >= 25 ? avi_read_super_index(s, priv, size, t) : t;
        case id_idx1:
            if (stream_position(s) < demuxer->data_end) demuxer->data_end = stream_position(s);
            return priv->odml ? t : avi_read_idx1(s, priv, size, t);
        default:
            return t;
    }
}
}  // namespace

void avi_read_header(Demuxer *demuxer, int index_mode) {
    AviPrivate *priv = avi_private(demuxer);
    ByteStream *s = demuxer->stream;
    WalkState state;
    priv->index_count = 0;
    priv->audio_stream_count = 0;

    for (;;) {
        uint32_t id = stream_get_le32(s);
        if (stream_at_end(s)) break;

        if (id == avi_id_list) {
            uint32_t size = stream_get_le32(s);
            uint32_t type = stream_get_le32(s);
            if (size >= 4) {
                // Where the list ends, its pad byte included.
                state.list_end = stream_position(s) + ((size - 3) & ~1u);
                size -= 4;
            } else {
                state.list_end = 0;
            }
            if (type != id_movi) continue;
            if (demuxer->data_start == 0) demuxer->data_start = stream_position(s);
            demuxer->data_end = stream_position(s) + size;
            if (s->end_pos > demuxer->data_end) demuxer->data_end = s->end_pos;
            if (index_mode == AVI_INDEX_MODE_NO_SEEK) break;
            // A stream that cannot get behind the media data after all (a network server that
            // got byte ranges wrong) stays at its start: the file is read as one that cannot seek.
            if (state.list_end > 0 && !stream_move_to(s, state.list_end)) break;
            state.list_end = 0;
            continue;
        }

        uint32_t size = stream_get_le32(s);
        int64_t t = (static_cast<int64_t>(size) + 1) & ~int64_t{1};
        if (id == avi_id_riff) {
            if (stream_get_le32(s) == id_avix && priv->super_index_count > 0) priv->odml = 1;
            state.list_end = 0;
            continue;
        }
        t = read_chunk_body(demuxer, priv, &state, id, size, t);

        int64_t chunk_end = stream_position(s) + t;
        if (state.list_end > 0 && chunk_end == state.list_end) {
            state.list_end = 0;
        } else if (state.list_end > 0 && chunk_end > state.list_end) {
            stream_move_to(s, state.list_end);
            state.list_end = 0;
            continue;
        }
        stream_skip_bytes(s, t);
    }

    avi_assemble_index(demuxer, priv, index_mode);
}

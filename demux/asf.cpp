// The "ASF parser" format: opening after the header read, seeking by packet counts, the time
// length, and closing.

#include "demux/asf.h"

#include <algorithm>
#include <cmath>

#include "base/checked.h"
#include "demux/demuxer.h"
#include "demux/demuxer_list.h"
#include "stream/stream.h"

namespace {
// Float to a 64-bit count, saturating where the conversion itself would be undefined.
int64_t truncate_to_i64(float value) {
    return saturate_cast<int64_t>(value);
}

// Where the audio track has got to: its last time stamp plus the playing time of the bytes
// taken since, when the byte rate is known.
float audio_position(const DemuxStream *audio, const AudioStreamHeader *header) {
    float position = static_cast<float>(audio->pts);
    if (header->input_bps != 0)
        position += static_cast<float>(audio->read_pos + audio->bytes_since_pts - audio->current_length -
                                       header->input_buffer_fill) /
                    static_cast<float>(header->input_bps);
    return position;
}

// The latest payload time of the file's last data packet, in milliseconds; -1 when it cannot be
// read. Only local data is read ahead for it: a network stream would have to be fetched again.
int64_t last_packet_time(Demuxer *demuxer, AsfPrivate *asf) {
    ByteStream *stream = demuxer->stream;
    bool local = stream->type == STREAM_TYPE_MEMORY ||
                 (stream->type == STREAM_TYPE_FILE && (stream->flags & STREAM_SEEK) == STREAM_SEEK);
    if (!local || asf->recorded_tv) return -1;
    int64_t end = demuxer->data_end;
    if (stream->end_pos > 0 && (end <= demuxer->data_start || end > stream->end_pos)) end = stream->end_pos;
    int64_t packets = (end - demuxer->data_start) / asf->packet_size;
    if (packets < 1) return -1;
    const int size = static_cast<int>(asf->packet_size);
    int64_t time = -1;
    if (stream_move_to(stream, demuxer->data_start + (packets - 1) * asf->packet_size) &&
        stream_get_bytes(stream, asf->packet.data(), size) == size)
        time = asf_packet_latest_time(asf->packet.data(), size);
    stream_reset_eof(stream);
    return time;
}

// A header whose play duration leaves out the preroll falls short of what the data holds by the
// preroll; the length then follows the data. A sane header is kept as it is.
void settle_length(Demuxer *demuxer, AsfPrivate *asf) {
    // The last packet's time when it can be read. Otherwise the send duration, which some
    // muxers count with the preroll and some without: taken as with it, it never lengthens a
    // sane header.
    uint64_t data_length = asf->send_length;
    int64_t last = last_packet_time(demuxer, asf);
    if (last >= 0 && static_cast<uint64_t>(last) >= asf->preroll_ms) {
        data_length = (static_cast<uint64_t>(last) - asf->preroll_ms) * 10000;
        // The payload times reach past the preroll, so they do count it.
        asf->preroll = static_cast<double>(asf->preroll_ms) / 1000.0;
    }
    if (asf->header_length < data_length) asf->duration = static_cast<uint32_t>(data_length / 10000000);
}
}  // namespace

Demuxer *asf_open(Demuxer *demuxer) {
    asf_header_copy_pending = 1;
    auto *asf = static_cast<AsfPrivate *>(demuxer->format_data);
    if (!asf) return nullptr;
    asf->last_frame_object = -1;
    asf->video_timing_ext = asf->audio_timing_ext = asf->video_frame_ext = -1;
    if (!asf_read_header(demuxer, asf)) return nullptr;
    settle_length(demuxer, asf);
    stream_reset_eof(demuxer->stream);
    // The header read stops at the first packet; a stream that cannot seek must not be asked to.
    if (stream_position(demuxer->stream) != demuxer->data_start)
        stream_move_to(demuxer->stream, demuxer->data_start);

    DemuxStream *video = demuxer->video;
    if (video->track_id != -2) {
        if (!dstream_next_packet(video)) {
            video->header = nullptr;
        } else if (auto *header = static_cast<VideoStreamHeader *>(video->header)) {
            header->frame_rate = 1000.0f;
            header->frame_duration = 0.001f;
            header->ds = video;
            // Recorded-TV files give their picture size in the stream itself.
            if (asf->recorded_tv && header->bitmap_header.size() >= 12)
                std::fill(header->bitmap_header.begin() + 4, header->bitmap_header.begin() + 12, 0);
        }
    }
    DemuxStream *audio = demuxer->audio;
    if (audio->track_id != -2) {
        if (!dstream_next_packet(audio)) {
            audio->header = nullptr;
        } else if (auto *header = static_cast<AudioStreamHeader *>(audio->header)) {
            header->ds = audio;
            if (header->wave_format.size() >= 2)
                header->format = header->wave_format[0] | static_cast<uint32_t>(header->wave_format[1]) << 8;
        }
    }
    if (!demuxer->stream->seek) demuxer->seekable = 0;
    return demuxer;
}

void asf_seek(Demuxer *demuxer, float position, float, int flags) {
    auto *asf = static_cast<AsfPrivate *>(demuxer->format_data);
    int64_t packets;
    if (flags & SEEK_FACTOR)
        packets = truncate_to_i64(position * static_cast<float>(demuxer->data_end - demuxer->data_start) /
                                  static_cast<float>(asf->packet_size));
    else
        packets = truncate_to_i64(position * static_cast<float>(asf->packets_per_second));
    int64_t base = flags & SEEK_ABSOLUTE ? demuxer->data_start : demuxer->filepos;
    int64_t step = 0, target = 0;
    if (!checked_mul(packets, int64_t{asf->packet_size}, &step) || !checked_add(base, step, &target))
        target = packets < 0 ? demuxer->data_start : INT64_MAX;
    if (target < demuxer->data_start) target = demuxer->data_start;
    stream_move_to(demuxer->stream, target);

    DemuxStream *video = demuxer->video, *audio = demuxer->audio;
    if (video->track_id >= 0) dstream_next_packet(video);
    auto *audio_header = static_cast<AudioStreamHeader *>(audio->header);
    if (audio_header) dstream_next_packet(audio);
    if (video->track_id < 0) return;
    if (!audio_header) {
        while (!(video->flags & 1))
            if (!dstream_next_packet(video)) break;
        return;
    }
    // A decoder that is not set up, or whose skip takes no bytes, leaves the audio where it is;
    // skipping then stops instead of looping for ever.
    bool audio_moves = true;
    for (;;) {
        if (audio_moves && !audio->eof && video->pts > audio_position(audio, audio_header)) {
            int packets_taken = audio->packets_taken, read_pos = audio->read_pos;
            if (demux_hooks.audio_skip_frame) demux_hooks.audio_skip_frame(audio_header);
            audio_moves = audio->packets_taken != packets_taken || audio->read_pos != read_pos;
            continue;
        }
        if (video->flags & 1) break;
        if (!dstream_next_packet(video)) break;
    }
}

int asf_control(Demuxer *demuxer, int request, void *arg) {
    auto *asf = static_cast<AsfPrivate *>(demuxer->format_data);
    switch (request) {
        case DEMUXER_CTRL_GET_TIME_LENGTH:
            *static_cast<double *>(arg) = asf->duration;
            return DEMUXER_CTRL_OK;
        case DEMUXER_CTRL_GET_PERCENT_POS:
            return DEMUXER_CTRL_DONTKNOW;
        default:
            return DEMUXER_CTRL_NOTIMPL;
    }
}

void asf_close(Demuxer *demuxer) {
    delete static_cast<AsfPrivate *>(demuxer->format_data);
    demuxer->format_data = nullptr;
}

double asf_start_time(const Demuxer *demuxer) {
    if (!demuxer || demuxer->desc != &demux_desc_asf || !demuxer->format_data) return 0;
    return static_cast<const AsfPrivate *>(demuxer->format_data)->preroll;
}

const DemuxerDesc demux_desc_asf = {
    "ASF parser", "asf",    "ASF",    "",        "ASF, WMV, WMA", DEMUXER_TYPE_ASF, 1,
    asf_check,    asf_fill, asf_open, asf_close, asf_seek,        asf_control,
};

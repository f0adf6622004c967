// Probing, opening, reading and seeking FLV files through libavformat.

#include "demux/flv_lavf.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include "base/checked.h"
#include "demux/demuxer.h"
#include "demux/demuxer_list.h"
#include "demux/flv_lavf_io.h"
#include "stream/stream.h"

namespace {
constexpr int probe_bytes = 2048;

// Every demuxer is built into the library; these are the ones the player takes from it.
constexpr const char *lavf_allowed_formats[] = {"flv", nullptr};
constexpr const char *flv_preferred_formats[] = {"flv", "swf", nullptr};

bool name_listed(const char *name, const char *const *list) {
    for (; *list; list++)
        if (std::strcmp(name, *list) == 0) return true;
    return false;
}

FlvPrivate *private_of(Demuxer *demuxer) {
    return static_cast<FlvPrivate *>(demuxer->format_data);
}

// Pairs of the library's metadata key and our info name.
constexpr const char *metadata_names[][2] = {
    {"title", "name"},       {"author", "author"}, {"copyright", "copyright"},
    {"comment", "comments"}, {"album", "album"},   {"genre", "genre"},
};

void add_metadata(Demuxer *demuxer, const AVDictionary *metadata) {
    for (const auto &[key, name] : metadata_names) {
        const AVDictionaryEntry *entry = av_dict_get(metadata, key, nullptr, 0);
        if (entry && entry->value && entry->value[0]) demuxer_info_add(demuxer, name, entry->value);
    }
}

// Takes the library stream for the demux stream when it asks for this track or any, else
// tells the library to drop its packets.
template <typename Header>
void select_track(DemuxStream *ds, Header *header, AVStream *stream, int index) {
    if (ds->track_id == -1 || ds->track_id == index) {
        ds->track_id = index;
        ds->header = header;
    } else {
        stream->discard = AVDISCARD_ALL;
    }
}

bool known(int64_t value) {
    return value != AV_NOPTS_VALUE;
}

int64_t start_time(const AVFormatContext *context) {
    return known(context->start_time) ? context->start_time : 0;
}

bool duration_known(const AVFormatContext *context) {
    return known(context->duration) && context->duration > 0;
}

// Microseconds beyond any file are cut, and a NaN taken as 0, so that conversions stay defined.
int64_t to_int64(double value) {
    constexpr double limit = 9.0e18;
    return saturate_cast<int64_t>(std::clamp(value, -limit, limit));
}
}  // namespace

int flv_check(Demuxer *demuxer) {
    lavf_silence_log();
    if (!demuxer->format_data) demuxer->format_data = new FlvPrivate;
    FlvPrivate *priv = private_of(demuxer);
    // The library's probes may read a little past the data; it wants zeros there.
    uint8_t buffer[probe_bytes + AVPROBE_PADDING_SIZE] = {};
    if (stream_get_bytes(demuxer->stream, buffer, probe_bytes) < probe_bytes) return 0;
    AVProbeData probe{};
    probe.filename = lavf_input_name;
    probe.buf = buffer;
    probe.buf_size = probe_bytes;
    priv->input_format = av_probe_input_format(&probe, 1);
    if (!priv->input_format || !name_listed(priv->input_format->name, lavf_allowed_formats)) return 0;
    return DEMUXER_TYPE_LAVF;
}

int flv_check_preferred(Demuxer *demuxer) {
    if (flv_check(demuxer) != DEMUXER_TYPE_LAVF) return 0;
    return name_listed(private_of(demuxer)->input_format->name, flv_preferred_formats)
               ? DEMUXER_TYPE_LAVF_PREFERRED
               : 0;
}

Demuxer *flv_open(Demuxer *demuxer) {
    FlvPrivate *priv = private_of(demuxer);
    ByteStream *stream = demuxer->stream;
    if (!priv) return nullptr;
    // The probe bytes were taken; on a forward-only stream the buffer or the cache still
    // holds them.
    stream_move_to(stream, stream->start_pos);
    priv->packet = av_packet_alloc();
    priv->io = lavf_io_open(stream);
    AVFormatContext *context = avformat_alloc_context();
    if (!priv->packet || !priv->io || !context) {
        avformat_free_context(context);
        return nullptr;
    }
    context->pb = priv->io;
    // On failure the library frees the context but not our I/O, which the close slot frees.
    if (avformat_open_input(&context, lavf_input_name, priv->input_format, nullptr) < 0) return nullptr;
    priv->context = context;
    if (avformat_find_stream_info(context, nullptr) < 0) return nullptr;
    add_metadata(demuxer, context->metadata);

    for (unsigned i = 0; i < context->nb_streams; i++) {
        AVStream *library_stream = context->streams[i];
        int index = static_cast<int>(i);
        enum AVMediaType type = library_stream->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO && priv->audio_streams < demux_max_audio_headers) {
            if (AudioStreamHeader *header = demuxer_new_audio_header(demuxer, index, index)) {
                priv->audio_streams++;
                flv_set_up_audio_header(header, library_stream, demuxer->audio);
                select_track(demuxer->audio, header, library_stream, index);
                continue;
            }
        } else if (type == AVMEDIA_TYPE_VIDEO && priv->video_streams < demux_max_video_headers) {
            if (VideoStreamHeader *header = demuxer_new_video_header(demuxer, index, index)) {
                priv->video_streams++;
                flv_set_up_video_header(header, library_stream, demuxer->video);
                select_track(demuxer->video, header, library_stream, index);
                continue;
            }
        }
        if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) library_stream->discard = AVDISCARD_ALL;
    }
    if (priv->audio_streams == 0) demuxer->audio->track_id = -2;
    if (priv->video_streams > 0) return demuxer;
    if (priv->audio_streams == 0) return nullptr;
    demuxer->video->track_id = -2;
    return demuxer;
}

int flv_fill(Demuxer *demuxer, DemuxStream *) {
    FlvPrivate *priv = private_of(demuxer);
    if (!priv || !priv->context) return 0;
    demuxer->filepos = stream_position(demuxer->stream);
    AVPacket *packet = priv->packet;
    if (av_read_frame(priv->context, packet) < 0) return 0;

    int index = packet->stream_index;
    DemuxStream *ds = nullptr;
    if (demuxer->audio->track_id == index) {
        ds = demuxer->audio;
        if (!ds->header && index < demux_max_audio_headers) ds->header = demuxer->audio_headers[index];
    } else if (demuxer->video->track_id == index) {
        ds = demuxer->video;
        if (!ds->header && index < demux_max_video_headers) ds->header = demuxer->video_headers[index];
    } else if (demuxer->sub->track_id == index) {
        ds = demuxer->sub;
    }
    // A seek leaves out the pictures before where they land (past the last picture: before its
    // target, as the sound's packets are read beside them), and while it reads ahead the sound
    // from well before that.
    const int64_t drop_before = ds == demuxer->video   ? priv->drop_pictures_before
                                : ds == demuxer->audio ? priv->drop_sound_before
                                                       : INT64_MIN;
    if (ds && drop_before != INT64_MIN && index >= 0 &&
        static_cast<unsigned>(index) < priv->context->nb_streams) {
        const AVRational time_base = priv->context->streams[index]->time_base;
        if (!known(packet->pts) || av_rescale_q(packet->pts, time_base, AV_TIME_BASE_Q) < drop_before)
            ds = nullptr;
    }
    if (!ds || index < 0 || static_cast<unsigned>(index) >= priv->context->nb_streams) {
        av_packet_unref(packet);
        return 1;
    }

    DemuxPacket *out = dpacket_new(packet->size);
    if (out->data) std::memcpy(out->data, packet->data, static_cast<size_t>(packet->size));
    AVRational time_base = priv->context->streams[index]->time_base;
    if (known(packet->pts) && time_base.den != 0) {
        double unit = static_cast<double>(time_base.num) / time_base.den;
        out->pts = static_cast<double>(packet->pts) * unit;
        priv->last_pts = to_int64(out->pts * 1000000.0);
        demuxer_seek_drops(demuxer, ds, out->pts);
        if (packet->duration != 0) out->end_pts = out->pts + static_cast<double>(packet->duration) * unit;
    }
    out->filepos = demuxer->filepos;
    out->flags = packet->flags & AV_PKT_FLAG_KEY;
    av_packet_unref(packet);
    dstream_append_packet(ds, out);
    return 1;
}

namespace {
// Whether a picture of the video stream comes at or after `time` (microseconds), read on from
// where the library stands; the reading is thrown away.
bool pictures_reach(AVFormatContext *context, AVPacket *packet, int video, int64_t time) {
    AVRational time_base = context->streams[video]->time_base;
    while (av_read_frame(context, packet) >= 0) {
        const bool reached = packet->stream_index == video && known(packet->pts) &&
                             av_rescale_q(packet->pts, time_base, AV_TIME_BASE_Q) >= time;
        av_packet_unref(packet);
        if (reached) return true;
    }
    return false;
}

// Seeks to the key frame the library finds nearest `time` within [low, high] and answers the
// time of the first picture read from there (microseconds), or -1 when the seek fails or lands
// outside the range (the library does not hold every demuxer to it). Reading then goes on from
// that picture's key frame only after another seek.
int64_t key_between(AVFormatContext *context, AVPacket *packet, int video, int64_t low, int64_t time,
                    int64_t high) {
    if (low > high || avformat_seek_file(context, -1, low, time, high, 0) < 0) return -1;
    AVRational time_base = context->streams[video]->time_base;
    while (av_read_frame(context, packet) >= 0) {
        const bool picture = packet->stream_index == video && known(packet->pts);
        const int64_t at = picture ? av_rescale_q(packet->pts, time_base, AV_TIME_BASE_Q) : 0;
        av_packet_unref(packet);
        if (picture) return at >= low && at <= high ? at : -1;
    }
    return -1;
}

// How far before its time the sound is read after a seek: its decoder starts afresh and may need
// a frame or more before the one that holds the time.
constexpr int64_t sound_preroll = 200000;
// How far past the pictures' landing a seek reads ahead for the first sound.
constexpr int64_t sound_reach = 1000000;

// The sound starts where the pictures land at the key frame at `landing` (microseconds, where
// the library stands now), standing against them as at the start of the file: the sound that
// holds that time lies before the key frame, so reading goes back to the key frame before it,
// the pictures before the landing are left out, and the decoded sound before its time is not
// played (or, when it starts after it, silence comes first).
void land_sound(Demuxer *demuxer, FlvPrivate *priv, int64_t landing) {
    AVFormatContext *context = priv->context;
    const int video = demuxer->video->track_id;
    const int64_t sound_time =
        to_int64(1e6 * demuxer_sound_time(demuxer, static_cast<double>(landing) / 1e6));
    // One tick of the pictures' times before the landing, which the library rounds to its own.
    const int64_t tick =
        std::max<int64_t>(av_rescale_q(1, context->streams[video]->time_base, AV_TIME_BASE_Q), 1);
    const int64_t earlier =
        key_between(context, priv->packet, video, INT64_MIN, landing - tick, landing - tick);
    if (earlier < 0 || avformat_seek_file(context, -1, earlier, earlier, earlier, 0) < 0) {
        avformat_seek_file(context, -1, landing, landing, landing, 0);
    } else {
        priv->drop_sound_before = sound_time - sound_preroll;
    }
    priv->drop_pictures_before = landing;
    priv->last_pts = landing;
    DemuxStream *audio = demuxer->audio, *pictures = demuxer->video;
    while ((!audio->first || !pictures->first) && priv->last_pts <= landing + sound_reach &&
           flv_fill(demuxer, audio) > 0) {
    }
    priv->drop_sound_before = INT64_MIN;
    priv->drop_pictures_before = INT64_MIN;
    auto *header = static_cast<AudioStreamHeader *>(audio->header);
    if (!audio->first || !header) return;
    const int64_t sound = to_int64(audio->first->pts * 1000000.0);
    header->discard_seconds = static_cast<double>(std::max<int64_t>(sound_time - sound, 0)) / 1e6;
    header->silence_seconds = static_cast<double>(std::max<int64_t>(sound - sound_time, 0)) / 1e6;
}
}  // namespace

int flv_seek(Demuxer *demuxer, float position, float, int flags) {
    FlvPrivate *priv = private_of(demuxer);
    if (!priv || !priv->context) return 0;
    AVFormatContext *context = priv->context;
    int64_t base = (flags & SEEK_ABSOLUTE) ? start_time(context) : priv->last_pts;
    double offset = position;
    if (flags & SEEK_FACTOR) {
        if (!duration_known(context)) return 0;
        offset *= static_cast<double>(context->duration);
    } else {
        offset *= 1000000.0;
    }
    const int64_t target = to_int64(static_cast<double>(base) + offset);
    const int64_t stood = avio_tell(context->pb);
    const int video = demuxer->video->track_id, audio = demuxer->audio->track_id;
    const bool pictures =
        video >= 0 && static_cast<unsigned>(video) < context->nb_streams && demuxer->video->header;
    bool moved = false, past_pictures = false;
    int64_t landing = -1;
    if (!pictures) {
        moved = avformat_seek_file(context, -1, INT64_MIN, target, INT64_MAX, 0) >= 0;
    } else {
        // The key frames around the target, as the library finds them: the first at or after
        // it, and the last before it; then the one the seek takes is sought again.
        AVPacket *packet = priv->packet;
        const int64_t shown = demuxer->shown_time >= 0 ? to_int64(demuxer->shown_time * 1000000.0) : -1;
        const int64_t after = key_between(context, packet, video, target, target, INT64_MAX);
        int64_t before = key_between(context, packet, video, INT64_MIN, target, target);
        if (before >= target) before = -1;
        // Without a key frame after the target, whether the target lies among the last key
        // frame's pictures or past the last picture, the pictures themselves tell.
        if (after < 0 && before >= 0 && !pictures_reach(context, packet, video, target)) {
            past_pictures = true;
        } else {
            const SeekKey pick = demuxer_seek_key(demuxer, static_cast<double>(target),
                                                  static_cast<double>(shown), static_cast<double>(before),
                                                  static_cast<double>(after), SEEK_CHOICE_BY_DIRECTION);
            const int64_t chosen = pick == SEEK_KEY_BEFORE ? before : pick == SEEK_KEY_AFTER ? after : -1;
            moved = chosen >= 0 && avformat_seek_file(context, -1, chosen, chosen, chosen, 0) >= 0;
            if (moved) landing = chosen;
        }
    }
    // Past the last picture the sound goes on from the target.
    if (past_pictures && demuxer->audio->header && audio >= 0 &&
        static_cast<unsigned>(audio) < context->nb_streams) {
        const int64_t at = av_rescale_q(target, AV_TIME_BASE_Q, context->streams[audio]->time_base);
        moved = avformat_seek_file(context, audio, INT64_MIN, at, at, 0) >= 0;
    }
    if (!moved) {
        // Where the library stood is where the held packets end: reading goes on from there.
        if (avio_tell(context->pb) != stood)
            avformat_seek_file(context, -1, stood, stood, stood, AVSEEK_FLAG_BYTE);
        return 0;
    }
    priv->drop_pictures_before = past_pictures ? target : INT64_MIN;
    if (landing >= 0 && demuxer->audio->header && audio >= 0 &&
        static_cast<unsigned>(audio) < context->nb_streams)
        land_sound(demuxer, priv, landing);
    priv->last_pts = target;
    return 1;
}

int flv_control(Demuxer *demuxer, int request, void *arg) {
    FlvPrivate *priv = private_of(demuxer);
    if (request != DEMUXER_CTRL_GET_TIME_LENGTH && request != DEMUXER_CTRL_GET_PERCENT_POS)
        return DEMUXER_CTRL_NOTIMPL;
    if (!priv || !priv->context || !duration_known(priv->context)) return DEMUXER_CTRL_DONTKNOW;
    const AVFormatContext *context = priv->context;
    if (request == DEMUXER_CTRL_GET_TIME_LENGTH) {
        *static_cast<double *>(arg) = static_cast<double>(context->duration) * 0.000001;
    } else {
        double percent = static_cast<double>(priv->last_pts - start_time(context)) * 100.0 /
                         static_cast<double>(context->duration);
        *static_cast<int *>(arg) = saturate_cast<int>(percent);
    }
    return DEMUXER_CTRL_OK;
}

void flv_close(Demuxer *demuxer) {
    FlvPrivate *priv = private_of(demuxer);
    if (!priv) return;
    if (priv->context) avformat_close_input(&priv->context);
    lavf_io_close(&priv->io);
    av_packet_free(&priv->packet);
    delete priv;
    demuxer->format_data = nullptr;
}

const DemuxerDesc demux_desc_lavf_preferred = {
    " parser",   "",
    "",          "",
    "",          DEMUXER_TYPE_LAVF_PREFERRED,
    1,           flv_check_preferred,
    flv_fill,    flv_open,
    flv_close,   flv_seek,
    flv_control,
};

const DemuxerDesc demux_desc_lavf = {
    " parser", "",       "",       "",        "",       DEMUXER_TYPE_LAVF, 0,
    flv_check, flv_fill, flv_open, flv_close, flv_seek, flv_control,
};

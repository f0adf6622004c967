// Probing, opening, reading and seeking FLV files through libavformat.

#include "demux/flv_lavf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include "base/checked.h"
#include "base/log.h"
#include "demux/demuxer.h"
#include "demux/demuxer_list.h"
#include "demux/flv_lavf_io.h"
#include "demux/times_break.h"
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

FlvPrivate *flv_private_of(Demuxer *demuxer) {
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

// Where the chosen tracks begin, as the library found them while it read the file's start for
// its stream information (a read bounded by its probe size).
void set_start_distance(Demuxer *demuxer, const AVFormatContext *context) {
    auto start = [context](int index) -> std::optional<double> {
        if (index < 0 || static_cast<unsigned>(index) >= context->nb_streams) return std::nullopt;
        const AVStream *stream = context->streams[index];
        if (!known(stream->start_time) || stream->time_base.den == 0) return std::nullopt;
        return static_cast<double>(stream->start_time) * av_q2d(stream->time_base);
    };
    const std::optional<double> picture = start(demuxer->video->track_id),
                                sound = start(demuxer->audio->track_id);
    demuxer_set_start_distance(demuxer, picture, sound, std::max(picture.value_or(0), sound.value_or(0)));
    // An absolute seek counts from the library's start time.
    demuxer->position_origin = static_cast<double>(start_time(context)) / 1000000.0;
}

void note_file_index(Demuxer *demuxer, FlvPrivate *priv);
}  // namespace

int flv_check(Demuxer *demuxer) {
    lavf_silence_log();
    if (!demuxer->format_data) demuxer->format_data = new FlvPrivate;
    FlvPrivate *priv = flv_private_of(demuxer);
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

const char *flv_format_name(const Demuxer *demuxer) {
    const auto *priv = static_cast<const FlvPrivate *>(demuxer->format_data);
    return priv && priv->input_format ? priv->input_format->name : "";
}

int flv_check_preferred(Demuxer *demuxer) {
    if (flv_check(demuxer) != DEMUXER_TYPE_LAVF) return 0;
    return name_listed(flv_private_of(demuxer)->input_format->name, flv_preferred_formats)
               ? DEMUXER_TYPE_LAVF_PREFERRED
               : 0;
}

Demuxer *flv_open(Demuxer *demuxer) {
    FlvPrivate *priv = flv_private_of(demuxer);
    ByteStream *stream = demuxer->stream;
    if (!priv) return nullptr;
    // The probe bytes were taken; on a forward-only stream the buffer or the cache still
    // holds them.
    stream_move_to(stream, stream->start_pos);
    priv->io = lavf_io_open(stream);
    AVFormatContext *context = avformat_alloc_context();
    if (!priv->io || !context) {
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
    set_start_distance(demuxer, context);
    note_file_index(demuxer, priv);
    if (priv->video_streams > 0) return demuxer;
    if (priv->audio_streams == 0) return nullptr;
    demuxer->video->track_id = -2;
    return demuxer;
}

namespace {
// Enough key frames for hours of pictures; a file with more is only sought among the first.
constexpr size_t key_frames_max = size_t{1} << 22;

int64_t packet_time(const AVFormatContext *context, const AVPacket *packet) {
    return av_rescale_q(packet->pts, context->streams[packet->stream_index]->time_base, AV_TIME_BASE_Q);
}

bool picture_packet(const Demuxer *demuxer, const AVFormatContext *context, const AVPacket *packet) {
    return packet->stream_index == demuxer->video->track_id && packet->stream_index >= 0 &&
           static_cast<unsigned>(packet->stream_index) < context->nb_streams && known(packet->pts);
}

// Times that step back further than this are a break: a recording joined to another whose times
// start again.
constexpr auto times_step_back_max = static_cast<int64_t>(demuxer_times_step_back_max * 1000000);
// Sound places this far apart are enough: a seek reads the sound on from the place before its target.
constexpr int64_t sound_place_spacing = 1000000;

bool times_break(const FlvKeyFrame &earlier, const FlvKeyFrame &later) {
    return later.pts < earlier.pts - times_step_back_max;
}

// The first of the places (key frames or sound places, in file order) at or after the tag at `pos`.
template <typename Places>
auto place_at_or_after(Places &places, int64_t pos) {
    return std::lower_bound(places.begin(), places.end(), pos,
                            [](const FlvKeyFrame &key, int64_t p) { return key.pos < p; });
}

bool sound_packet(const Demuxer *demuxer, const AVFormatContext *context, const AVPacket *packet) {
    return packet->stream_index == demuxer->audio->track_id && packet->stream_index >= 0 &&
           static_cast<unsigned>(packet->stream_index) < context->nb_streams && known(packet->pts);
}

// Notes the key frames and the latest picture of every packet read, so that a seek knows where
// they lie without asking the library (whose index keeps decoding times, not the ones shown), and
// the sound's places for a seek of the sound alone (the library's index mixes the times of
// recordings joined into one file).
void note_packet(Demuxer *demuxer, FlvPrivate *priv, const AVPacket *packet) {
    const bool picture = picture_packet(demuxer, priv->context, packet);
    if (!picture && !sound_packet(demuxer, priv->context, packet)) return;
    const int64_t time = packet_time(priv->context, packet);
    if (picture) priv->pictures_end = std::max(priv->pictures_end, time);
    if (packet->pos < 0 || (picture && !(packet->flags & AV_PKT_FLAG_KEY))) return;
    auto &places = picture ? priv->keys : priv->sound_places;
    auto at = place_at_or_after(places, packet->pos);
    if (at != places.end() && at->pos == packet->pos) {
        *at = FlvKeyFrame{time, packet->pos};
        return;
    }
    if (!picture && at != places.begin() && time >= std::prev(at)->pts &&
        time - std::prev(at)->pts < sound_place_spacing)
        return;
    if (places.size() < key_frames_max) places.insert(at, FlvKeyFrame{time, packet->pos});
}

constexpr int tag_header_size = 11;

// The key frames of the file's index (its metadata's times and positions, which the library
// reads at its open into its index, beside the key frames it read there), so that a seek finds
// its place without reading the file up to it. Their times are as written until read.
void note_file_index(Demuxer *demuxer, FlvPrivate *priv) {
    const int video = demuxer->video->track_id;
    if (video < 0 || static_cast<unsigned>(video) >= priv->context->nb_streams) return;
    AVStream *stream = priv->context->streams[video];
    const int count = avformat_index_get_entries_count(stream);
    // A place past the end of the file holds no tag (a recording cut short keeps the index it
    // was to have): such an entry is not used.
    const ByteStream *bytes = demuxer->stream;
    const int64_t last_tag =
        bytes->end_pos > 0 ? bytes->end_pos - bytes->start_pos - tag_header_size : INT64_MAX;
    // Without places past what the open read, the file has no index: the key frames are found
    // as the reading comes to them.
    const int64_t read = avio_tell(priv->context->pb);
    bool beyond = false;
    for (int i = 0; i < count && !beyond; i++) {
        const AVIndexEntry *entry = avformat_index_get_entry(stream, i);
        beyond = entry && entry->pos > read && entry->pos <= last_tag;
    }
    if (!beyond) return;
    auto &keys = priv->keys;
    for (int i = 0; i < count && keys.size() < key_frames_max; i++) {
        const AVIndexEntry *entry = avformat_index_get_entry(stream, i);
        if (!entry || !(entry->flags & AVINDEX_KEYFRAME) || entry->pos < 0 || !known(entry->timestamp) ||
            entry->pos > last_tag)
            continue;
        keys.push_back(
            {av_rescale_q(entry->timestamp, stream->time_base, AV_TIME_BASE_Q), entry->pos, false});
    }
    // In file order, a key frame read before the one the index gives for its place.
    std::sort(keys.begin(), keys.end(), [](const FlvKeyFrame &a, const FlvKeyFrame &b) {
        return a.pos < b.pos || (a.pos == b.pos && a.exact && !b.exact);
    });
    keys.erase(std::unique(keys.begin(), keys.end(),
                           [](const FlvKeyFrame &a, const FlvKeyFrame &b) { return a.pos == b.pos; }),
               keys.end());
}

// Tags the end check walks past the last one given (the library passes over tags it does not give).
constexpr int tail_tags_max = 16;

// At the library's end of a local file: whether the file's bytes end inside a tag (a copy cut
// short), which the library reads as an ordinary end. The reading stays where it stood.
void note_cut_tail(FlvPrivate *priv, ByteStream *stream) {
    if (priv->cut_noted || priv->library_pos < 0 || stream->type != STREAM_TYPE_FILE || stream->end_pos <= 0)
        return;
    const int64_t end = stream->end_pos, stood = stream_position(stream);
    int64_t pos = priv->library_pos, cut = -1;
    for (int i = 0; i < tail_tags_max && pos < end; ++i) {
        unsigned char header[tag_header_size];
        const int length = static_cast<int>(std::min<int64_t>(end - pos, tag_header_size));
        if (!stream_seek_to(stream, pos) || stream_get_bytes(stream, header, length) != length) break;
        // Bytes after the tags that start no sound, picture or script tag are not a tag cut short.
        const int type = header[0] & 0x1F;
        if (type != 8 && type != 9 && type != 18) break;
        if (length < tag_header_size) {
            cut = pos;
            break;
        }
        const int64_t size = int64_t{header[1]} << 16 | header[2] << 8 | header[3];
        // A tag's data past the end is cut; a missing size of the last tag after it is not.
        if (pos + tag_header_size + size > end) {
            cut = pos;
            break;
        }
        pos += tag_header_size + size + 4;
    }
    stream_seek_to(stream, stood);
    if (cut < 0) return;
    priv->cut_noted = true;
    demuxer_note_cut("FLV", cut);
}

// The next packet: one a seek read ahead, else the library's. False at the end or on an error.
bool next_packet(Demuxer *demuxer, FlvPrivate *priv, AVPacket **packet) {
    if (!priv->pending.empty()) {
        *packet = priv->pending.front();
        priv->pending.pop_front();
        return true;
    }
    AVPacket *read = av_packet_alloc();
    if (!read) return false;
    if (av_read_frame(priv->context, read) < 0) {
        av_packet_free(&read);
        priv->read_to_end = true;
        note_cut_tail(priv, demuxer->stream);
        return false;
    }
    priv->library_pos = std::max(priv->library_pos, read->pos);
    if (priv->first_pos < 0 && read->pos >= 0) priv->first_pos = read->pos;
    note_packet(demuxer, priv, read);
    *packet = read;
    return true;
}

void free_packets(std::deque<AVPacket *> *packets) {
    for (AVPacket *packet : *packets) av_packet_free(&packet);
    packets->clear();
}
}  // namespace

int flv_fill(Demuxer *demuxer, DemuxStream *) {
    FlvPrivate *priv = flv_private_of(demuxer);
    if (!priv || !priv->context) return 0;
    demuxer->filepos = stream_position(demuxer->stream);
    AVPacket *packet = nullptr;
    if (!next_packet(demuxer, priv, &packet)) return 0;
    if (packet->pos >= 0) priv->taken_pos = packet->pos;
    if (packet->pos >= 0 && packet->pos <= priv->drop_through_pos) {
        av_packet_free(&packet);
        return 1;
    }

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
    // A seek leaves out the pictures before the key frame it lands on (past the last picture:
    // before its target, as the sound's packets are read beside them), and the sound from well
    // before that.
    if (ds == demuxer->video && packet->pos < priv->drop_video_before_pos) ds = nullptr;
    if (ds == demuxer->video && priv->pictures_wait_for_key) {
        if (packet->flags & AV_PKT_FLAG_KEY)
            priv->pictures_wait_for_key = false;
        else
            ds = nullptr;
    }
    if (!ds || index < 0 || static_cast<unsigned>(index) >= priv->context->nb_streams) {
        av_packet_free(&packet);
        return 1;
    }
    const AVRational time_base = priv->context->streams[index]->time_base;
    const bool timed = known(packet->pts) && time_base.den != 0;
    const double unit = timed ? static_cast<double>(time_base.num) / time_base.den : 0.0;
    const double pts = timed ? static_cast<double>(packet->pts) * unit : 0.0;
    // Without a time a packet cannot tell whether it comes before what the seek leaves out.
    const double drop_before = ds == demuxer->video   ? demuxer->seek_state.drop_pictures_before
                               : ds == demuxer->audio ? demuxer->seek_state.drop_sound_before
                                                      : -HUGE_VAL;
    if (timed ? demuxer_seek_drops(demuxer, ds, pts) : drop_before > -HUGE_VAL) {
        av_packet_free(&packet);
        return 1;
    }

    // The library gives a tag whose bytes end early with what came of it.
    const bool cut_short = (packet->flags & AV_PKT_FLAG_CORRUPT) && !dstream_keeps_cut_short(ds);
    DemuxPacket *out = dpacket_new(cut_short ? 0 : packet->size);
    if (out->data) std::memcpy(out->data, packet->data, static_cast<size_t>(packet->size));
    if (timed) {
        out->pts = pts;
        priv->last_pts = to_int64(out->pts * 1000000.0);
        if (packet->duration != 0) out->end_pts = out->pts + static_cast<double>(packet->duration) * unit;
    }
    out->filepos = demuxer->filepos;
    out->flags = packet->flags & AV_PKT_FLAG_KEY;
    av_packet_free(&packet);
    dstream_append_packet(ds, out);
    return 1;
}

namespace {
// The seek's sound rules in this format's microseconds.
constexpr auto sound_preroll = static_cast<int64_t>(demuxer_sound_preroll * 1000000);
constexpr auto sound_reach = static_cast<int64_t>(demuxer_sound_reach * 1000000);
constexpr auto sound_lead_reach = static_cast<int64_t>(demuxer_sound_lead_reach * 1000000);
// How much sound before the latest key frame a seek that reads ahead keeps, for a landing there.
constexpr int64_t sound_kept = 1000000;

double flv_seconds(int64_t microseconds) {
    return static_cast<double>(microseconds) / 1e6;
}

// What a packet held takes: its data with the library's padding, its record and its buffer's
// (with the allocator's headers), so that small packets by the hundred thousand count too.
constexpr int64_t packet_record_bytes = sizeof(AVPacket) + AV_INPUT_BUFFER_PADDING_SIZE + 128;
int64_t held_bytes(const AVPacket *packet) {
    return packet->size + packet_record_bytes;
}

// What a seek read ahead, from where reading stood.
struct ReadAhead {
    std::deque<AVPacket *> packets;
    int64_t bytes = 0;
    bool whole = true;  // every packet since where reading stood is still held, and read from there
    bool ended = false;
    int64_t after = -1;  // the first key frame at or after the target found, microseconds
    int64_t after_pos = -1;

    ~ReadAhead() { free_packets(&packets); }

    // Keeps what a landing on the latest key frame needs once the rest would take too much, when
    // that is at most half of `limit`; otherwise nothing, so that what is held never grows with
    // the file and each trim is paid for by as many bytes read since the last.
    void trim(const Demuxer *demuxer, const AVFormatContext *context, int64_t limit) {
        size_t key = packets.size();
        for (size_t i = packets.size(); i-- > 0;)
            if (picture_packet(demuxer, context, packets[i]) && (packets[i]->flags & AV_PKT_FLAG_KEY)) {
                key = i;
                break;
            }
        const int64_t keep_sound_from =
            key < packets.size() ? packet_time(context, packets[key]) - sound_kept : INT64_MAX;
        std::deque<AVPacket *> kept;
        bytes = 0;
        for (size_t i = 0; i < packets.size(); i++) {
            AVPacket *packet = packets[i];
            const bool sound = packet->stream_index == demuxer->audio->track_id && known(packet->pts) &&
                               packet_time(context, packet) >= keep_sound_from;
            if (i >= key || (i < key && sound)) {
                kept.push_back(packet);
                bytes += held_bytes(packet);
            } else {
                av_packet_free(&packet);
            }
        }
        packets.swap(kept);
        whole = false;
        if (bytes > limit / 2) {
            free_packets(&packets);
            bytes = 0;
        }
    }
};

// Reads on from where reading stands to the first key frame at or after `target`, or to the end.
void read_ahead(Demuxer *demuxer, FlvPrivate *priv, int64_t target, ReadAhead *ahead) {
    AVPacket *packet = nullptr;
    while (next_packet(demuxer, priv, &packet)) {
        ahead->packets.push_back(packet);
        ahead->bytes += held_bytes(packet);
        priv->read_ahead_peak = std::max(priv->read_ahead_peak, ahead->bytes);
        if (picture_packet(demuxer, priv->context, packet) && (packet->flags & AV_PKT_FLAG_KEY)) {
            const int64_t time = packet_time(priv->context, packet);
            if (time >= target) {
                ahead->after = time;
                ahead->after_pos = packet->pos;
                return;
            }
        }
        if (ahead->bytes > priv->read_ahead_max) ahead->trim(demuxer, priv->context, priv->read_ahead_max);
    }
    ahead->ended = true;
}

// Reading goes on from the tag at `pos` (one of the file's tags, read before). False when the
// stream cannot go there; the library then stands where it stood.
bool flv_read_from(FlvPrivate *priv, int64_t pos) {
    if (avio_seek(priv->context->pb, pos, SEEK_SET) < 0) return false;
    if (av_seek_frame(priv->context, -1, pos, AVSEEK_FLAG_BYTE) < 0) return false;
    free_packets(&priv->pending);
    priv->read_to_end = false;
    priv->pictures_wait_for_key = false;
    return true;
}

// The seek read ahead and could not go back to the tag at `place`: it lands where the stream
// stands, the pictures from the next key frame on.
int lost_place(Demuxer *demuxer, FlvPrivate *priv, int64_t place) {
    free_packets(&priv->pending);
    priv->drop_through_pos = INT64_MIN;
    priv->drop_video_before_pos = INT64_MIN;
    priv->pictures_wait_for_key = true;
    demuxer_seek_stranded(demuxer, "FLV", place);
    return 1;
}

// Reading goes on after the tag at `stood_pos`, the last one played, once the library has
// moved from there; when it cannot, the seek has lost the place.
int go_back(Demuxer *demuxer, FlvPrivate *priv, int64_t stood_pos) {
    if (stood_pos < 0 || !flv_read_from(priv, stood_pos)) return lost_place(demuxer, priv, stood_pos);
    priv->drop_through_pos = stood_pos;
    return 0;
}

// The packets read ahead come before those still pending.
void give_to_reading(FlvPrivate *priv, ReadAhead *ahead) {
    for (AVPacket *packet : priv->pending) ahead->packets.push_back(packet);
    priv->pending.clear();
    priv->pending.swap(ahead->packets);
}

// A seek that does not move gives back what it read ahead, or goes back to where reading stood.
int flv_stay(Demuxer *demuxer, FlvPrivate *priv, ReadAhead *ahead, int64_t stood_pos) {
    if (ahead->whole) {
        give_to_reading(priv, ahead);
        return 0;
    }
    return go_back(demuxer, priv, stood_pos);
}

// The sound starts where the pictures land at the key frame at `landing` (microseconds; the
// next packets read are from there), standing against them as at the start of the file: the
// sound that holds that time lies before the key frame, the pictures before it are left out,
// and the decoded sound before its time is not played (or, when it starts after it, silence
// comes first).
void flv_land_sound(Demuxer *demuxer, FlvPrivate *priv, int64_t landing, int64_t sound_time,
                    bool pictures_come) {
    // Only the packets read here: the sound read after them goes on from these.
    demuxer->seek_state.drop_sound_before = flv_seconds(sound_time - sound_preroll - sound_lead_reach);
    DemuxStream *audio = demuxer->audio, *pictures = demuxer->video;
    const bool sound = audio->header && audio->track_id >= 0;
    priv->last_pts = INT64_MIN;
    while (((pictures_come && !pictures->first) ||
            (sound && !demuxer_sound_lead_read(audio, flv_seconds(sound_time)))) &&
           (priv->last_pts == INT64_MIN || priv->last_pts <= landing + sound_reach) &&
           flv_fill(demuxer, audio) > 0) {
    }
    demuxer->seek_state.drop_sound_before = -HUGE_VAL;
    priv->drop_video_before_pos = INT64_MIN;
    if (!sound) return;
    demuxer_trim_sound_lead(audio, flv_seconds(sound_time));
    if (audio->first) demuxer_place_sound(demuxer, flv_seconds(sound_time), audio->first->pts);
}

// The key frame before the one at `pos` in file order, where the sound its pictures need starts;
// across a break in the times, the one at `pos`, as the sound before it is of other times.
int64_t key_before_pos(const FlvPrivate *priv, int64_t pos) {
    auto at = place_at_or_after(priv->keys, pos);
    if (at == priv->keys.begin()) return pos;
    if (at != priv->keys.end() && at->pos == pos && times_break(*std::prev(at), *at)) return pos;
    return std::prev(at)->pos;
}

// From the place at `pos`, the one that reading starts at for the sound at `sound_time`: further
// back among the places whose times run on to it, as far as the sound's lead may reach.
int64_t lead_read_pos(const std::vector<FlvKeyFrame> &places, int64_t pos, int64_t sound_time) {
    auto at = place_at_or_after(places, pos);
    if (at == places.end() || at->pos != pos) return pos;
    while (at != places.begin() && at->pts > sound_time - sound_preroll - sound_lead_reach &&
           !times_break(*std::prev(at), *at))
        --at;
    return at->pos;
}

// The places [first, last) whose times run on from one another, around the one at or before
// `pos` (the first such run when there is none).
struct KeyRun {
    size_t first = 0, last = 0;
};
KeyRun run_at(const std::vector<FlvKeyFrame> &places, int64_t pos) {
    if (places.empty()) return {};
    auto after = std::upper_bound(places.begin(), places.end(), pos,
                                  [](int64_t p, const FlvKeyFrame &key) { return p < key.pos; });
    KeyRun run;
    run.first = after == places.begin() ? 0 : static_cast<size_t>(after - places.begin()) - 1;
    while (run.first > 0 && !times_break(places[run.first - 1], places[run.first])) run.first--;
    run.last = run.first + 1;
    while (run.last < places.size() && !times_break(places[run.last - 1], places[run.last])) run.last++;
    return run;
}

// Where times start again in the file, the places of the times being played (the run of the tag
// at `stood_pos`) come first: the first at or after `target` from these on in file order; the
// latest before it among these, else before them, else after them.
const FlvKeyFrame *place_after(const std::vector<FlvKeyFrame> &places, int64_t stood_pos, int64_t target) {
    for (size_t i = run_at(places, stood_pos).first; i < places.size(); i++)
        if (places[i].pts >= target) return &places[i];
    return nullptr;
}
const FlvKeyFrame *place_before(const std::vector<FlvKeyFrame> &places, int64_t stood_pos, int64_t target) {
    const KeyRun run = run_at(places, stood_pos);
    auto last_before = [&](size_t first, size_t last) -> const FlvKeyFrame * {
        const FlvKeyFrame *found = nullptr;
        for (size_t i = first; i < last; i++)
            if (places[i].pts < target && (!found || places[i].pts > found->pts)) found = &places[i];
        return found;
    };
    const FlvKeyFrame *found = last_before(run.first, run.last);
    if (!found) found = last_before(0, run.first);
    return found ? found : last_before(run.last, places.size());
}

// How many key frames of the file's index a seek reads for their times before it gives the
// index up; each read takes the library's buffer of the stream.
constexpr int index_reads_max = 16;
// The packets read from an index key frame's place for its picture.
constexpr int index_read_packets_max = 8;

// Reads the key frame the file's index puts at `pos` for the time it is shown; one whose place
// holds no key picture (or that the stream cannot reach) is left out.
void read_index_key(Demuxer *demuxer, FlvPrivate *priv, int64_t pos) {
    if (flv_read_from(priv, pos)) {
        AVPacket *packet = nullptr;
        for (int i = 0; i < index_read_packets_max && next_packet(demuxer, priv, &packet); i++) {
            const bool reached = packet->pos >= pos && picture_packet(demuxer, priv->context, packet);
            av_packet_free(&packet);
            if (reached) break;
        }
    }
    auto at = place_at_or_after(priv->keys, pos);
    if (at != priv->keys.end() && at->pos == pos && !at->exact) priv->keys.erase(at);
}

// Reads the key frames around `target` that the file's index gave, for their times. An index is
// a hint: whatever its entries held (another tag, or nothing past the end of the file), reading
// then goes on from where it stood, and what is known of the file is what it was, so that a
// wrong index leaves the seek as it is without one. False when the stream cannot go back there.
bool read_index_around(Demuxer *demuxer, FlvPrivate *priv, int64_t stood_pos, int64_t target) {
    const bool read_to_end = priv->read_to_end;
    int reads = 0;
    for (;; reads++) {
        const FlvKeyFrame *before = place_before(priv->keys, stood_pos, target),
                          *after = place_after(priv->keys, stood_pos, target);
        const FlvKeyFrame *written = before && !before->exact ? before
                                     : after && !after->exact ? after
                                                              : nullptr;
        if (!written) break;
        if (reads == index_reads_max) {
            std::erase_if(priv->keys, [](const FlvKeyFrame &key) { return !key.exact; });
            break;
        }
        read_index_key(demuxer, priv, written->pos);
    }
    if (reads == 0) return true;
    const int64_t back = stood_pos >= 0 ? stood_pos : priv->first_pos;
    if (back < 0 || !flv_read_from(priv, back)) return false;
    priv->drop_through_pos = stood_pos >= 0 ? stood_pos : INT64_MIN;
    priv->read_to_end = read_to_end;
    return true;
}

bool ahead_holds(const ReadAhead &ahead, int64_t pos) {
    for (const AVPacket *packet : ahead.packets)
        if (packet->pos == pos) return true;
    return false;
}

// The seek's target on the library's timeline, microseconds; false for a share of a length that
// is not known.
bool seek_target(const AVFormatContext *context, float position, int flags, int64_t *target) {
    double offset = position;
    if (flags & SEEK_FACTOR) {
        if (!duration_known(context)) return false;
        offset *= static_cast<double>(context->duration);
    } else {
        offset *= 1000000.0;
    }
    *target = to_int64(static_cast<double>(start_time(context)) + offset);
    return true;
}

// Where the pictures land: a key frame's time and tag, or past the last picture the target and
// the tag of the last key frame.
struct Landing {
    int64_t time = -1, pos = -1;
    bool past_pictures = false;
};

// The key frame around `target` the seek's rule takes; false when the seek does not move.
bool choose_landing(const Demuxer *demuxer, const FlvPrivate *priv, int64_t target, int64_t shown,
                    int64_t stood_pos, Landing *landing) {
    const FlvKeyFrame *after = place_after(priv->keys, stood_pos, target),
                      *before = place_before(priv->keys, stood_pos, target);
    if (!after && before && priv->read_to_end && priv->pictures_end < target) {
        *landing = {target, before->pos, true};
        return true;
    }
    const SeekKey pick =
        demuxer_seek_key(demuxer, static_cast<double>(target), static_cast<double>(shown),
                         before ? static_cast<double>(before->pts) : -1.0,
                         after ? static_cast<double>(after->pts) : -1.0, SEEK_CHOICE_BY_DIRECTION);
    const FlvKeyFrame *chosen = pick == SEEK_KEY_BEFORE ? before : pick == SEEK_KEY_AFTER ? after : nullptr;
    if (!chosen) return false;
    *landing = {chosen->pts, chosen->pos, false};
    return true;
}

// Reading goes on from the landing (what was read ahead when that holds it): the pictures from
// its key frame, the sound standing against them; past the last picture the sound from the target.
int land(Demuxer *demuxer, FlvPrivate *priv, ReadAhead *ahead, const Landing &landing, int64_t target,
         int64_t stood_pos) {
    const int64_t sound_time = to_int64(1e6 * demuxer_sound_time(demuxer, flv_seconds(landing.time)));
    if (ahead_holds(*ahead, landing.pos)) {
        give_to_reading(priv, ahead);
    } else if (!flv_read_from(
                   priv, landing.past_pictures
                             ? landing.pos
                             : lead_read_pos(priv->keys, key_before_pos(priv, landing.pos), sound_time))) {
        return flv_stay(demuxer, priv, ahead, stood_pos);
    }
    priv->drop_through_pos = INT64_MIN;
    if (landing.past_pictures) {
        demuxer->seek_state.drop_pictures_before = flv_seconds(landing.time);
        flv_land_sound(demuxer, priv, landing.time, landing.time, false);
    } else {
        priv->drop_video_before_pos = landing.pos;
        flv_land_sound(demuxer, priv, landing.time, sound_time, true);
    }
    priv->last_pts = target;
    return 1;
}

int pictures_seek(Demuxer *demuxer, FlvPrivate *priv, int64_t target, int64_t stood_pos) {
    const int64_t shown = demuxer->shown_time >= 0
                              ? to_int64((demuxer->shown_time + demuxer->position_origin) * 1000000.0)
                              : -1;
    const bool forward =
        demuxer_seek_goes_forward(demuxer, static_cast<double>(target), static_cast<double>(shown));
    if (!read_index_around(demuxer, priv, stood_pos, target)) return lost_place(demuxer, priv, stood_pos);
    // The key frame after the target lies ahead of what was read: reading on finds it, and a
    // landing there needs no way back.
    ReadAhead ahead;
    if (!place_after(priv->keys, stood_pos, target) && !priv->read_to_end &&
        (forward || !place_before(priv->keys, stood_pos, target)))
        read_ahead(demuxer, priv, target, &ahead);
    Landing landing;
    if (!choose_landing(demuxer, priv, target, shown, stood_pos, &landing))
        return flv_stay(demuxer, priv, &ahead, stood_pos);
    return land(demuxer, priv, &ahead, landing, target, stood_pos);
}

// Sound alone lands on its target whichever way the seek goes, among the times being played
// first as the pictures do: reading starts at the sound's place before the target, the packets
// before a preroll are left out and the decoded sound before the target is not played.
int flv_sound_alone_seek(Demuxer *demuxer, FlvPrivate *priv, int64_t target, int64_t stood_pos) {
    // Every way there goes back through the stream.
    if (!priv->io->seekable) return 0;
    const auto &places = priv->sound_places;
    int64_t from = -1, sound_time = target;
    if (const FlvKeyFrame *before = place_before(places, stood_pos, target + 1)) {
        from = lead_read_pos(places, before->pos, target);
    } else if (const FlvKeyFrame *after = place_after(places, stood_pos, target)) {
        from = after->pos;
        sound_time = after->pts;
    }
    if (from < 0) return 0;
    if (!flv_read_from(priv, from)) return go_back(demuxer, priv, stood_pos);
    priv->drop_through_pos = INT64_MIN;
    flv_land_sound(demuxer, priv, sound_time, sound_time, false);
    priv->last_pts = target;
    return 1;
}
}  // namespace

int flv_seek(Demuxer *demuxer, float position, float, int flags) {
    FlvPrivate *priv = flv_private_of(demuxer);
    int64_t target;
    if (!priv || !priv->context || !seek_target(priv->context, position, flags, &target)) return 0;
    const int video = demuxer->video->track_id;
    const bool pictures =
        video >= 0 && static_cast<unsigned>(video) < priv->context->nb_streams && demuxer->video->header;
    return pictures ? pictures_seek(demuxer, priv, target, priv->taken_pos)
                    : flv_sound_alone_seek(demuxer, priv, target, priv->taken_pos);
}

int flv_control(Demuxer *demuxer, int request, void *arg) {
    FlvPrivate *priv = flv_private_of(demuxer);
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
    FlvPrivate *priv = flv_private_of(demuxer);
    if (!priv) return;
    free_packets(&priv->pending);
    if (priv->context) avformat_close_input(&priv->context);
    lavf_io_close(&priv->io);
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

// Reading packets: each sample (or each chunk of a chunk-packet sound track) is fetched from
// the position its table gives, the sound's and the pictures' in file order, and subtitle samples
// ride along with the time reached.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/checked.h"
#include "base/log.h"
#include "demux/mov.h"
#include "stream/stream.h"

namespace {
constexpr int max_text_subtitle = 1024;

struct PacketPlan {
    uint64_t length = 0;
    double pts = 0.0;
    uint64_t pos = 0;
    int flags = 0;
    double shown = no_pts_value;  // the picture's presentation time, with reordered pictures
    // Sound following edits: how long the packet's sound lasts, and the part of it that its
    // edit plays, in media units from its start.
    int64_t sound_length = 0;
    int64_t keep_from = 0, keep_to = 0;
    bool plays_out = false;  // and all that follows it
};

// Media units to seconds in single precision, as the tables' times are given; an unknown
// time scale gives no time stamp.
double media_seconds(uint32_t units, int time_scale) {
    if (time_scale == 0) return 0.0;
    return static_cast<double>(static_cast<float>(units) / static_cast<float>(time_scale));
}

// A length the packet reader may be asked for: anything above the cap gives an empty packet.
int packet_length(uint64_t length) {
    return length <= max_untrusted_alloc ? static_cast<int>(length) : 0;
}

// The record (sample, or chunk) that packet n of a track following its edits reads, out of
// `records`; false past the last edit. The edit becomes the track's current one.
bool edit_record(Mp4Track *track, uint64_t n, size_t records, uint64_t *record) {
    auto &edits = track->edits;
    if (static_cast<int64_t>(n) < edits[track->current_edit].samples_before) track->current_edit = 0;
    while (static_cast<size_t>(track->current_edit) + 1 < edits.size() &&
           static_cast<int64_t>(n) >= edits[track->current_edit + 1].samples_before)
        track->current_edit++;
    const Mp4Edit &edit = edits[track->current_edit];
    if (static_cast<int64_t>(n) >= edit.samples_before + edit.sample_count) return false;
    *record = n - static_cast<uint64_t>(edit.samples_before) + static_cast<uint64_t>(edit.first_sample);
    return *record < records;
}

// The packet's time on the movie's timeline: sound read before its edit's start takes the
// edit's time.
uint32_t edit_time(const Mp4Edit &edit, int64_t media_time) {
    return static_cast<uint32_t>(
        std::clamp<int64_t>(int64_t{edit.pts_offset} + media_time, edit.movie_start, UINT32_MAX));
}

// The part of a sound packet covering media [start, start + length) that its edit plays.
void plan_kept_sound(const Mp4Edit &edit, int64_t start, int64_t length, PacketPlan *plan) {
    const int64_t edit_end = mp4_edit_media_end(edit);
    plan->sound_length = std::max<int64_t>(length, 0);
    plan->keep_from = std::clamp<int64_t>(edit.media_time - start, 0, plan->sound_length);
    plan->keep_to = std::clamp<int64_t>(edit_end - start, plan->keep_from, plan->sound_length);
}

// How long a sample lasts: to the next one's time, the last one as the last time run says.
int64_t sample_length(const Mp4Track *track, uint64_t sample) {
    const auto &samples = track->samples;
    if (sample + 1 < samples.size()) return int64_t{samples[sample + 1].pts} - samples[sample].pts;
    return track->time_runs.empty() ? 0 : int64_t{track->time_runs.back().delta};
}

// When a reordered picture is shown on the movie's timeline, `offset` after its media's time
// (before the movie's start for a picture decoded only for the ones after it); no time where
// pictures are not reordered.
double shown_seconds(const Mp4Track *track, uint64_t sample, int64_t offset) {
    if (sample >= track->shown_after.size() || track->time_scale == 0) return no_pts_value;
    const int64_t shown =
        std::clamp<int64_t>(offset + mp4_shown_time(*track, sample), -INT32_MAX, UINT32_MAX);
    return static_cast<double>(static_cast<float>(shown) / static_cast<float>(track->time_scale));
}

bool plan_sample(Mp4Track *track, uint64_t n, PacketPlan *plan) {
    uint64_t sample;
    uint32_t pts;
    if (mp4_follows_edits(*track)) {
        if (!edit_record(track, n, track->samples.size(), &sample)) return false;
        const Mp4Edit &edit = track->edits[track->current_edit];
        const uint64_t in_edit = sample - static_cast<uint64_t>(edit.first_sample);
        // Samples read before the edit's start take its time; pictures among them are not shown,
        // nor reordered ones shown outside the edit.
        if (track->kind == MP4_KIND_VIDEO &&
            (in_edit < static_cast<uint64_t>(edit.lead_in) ||
             (sample < track->shown_after.size() && !mp4_edit_shows(edit, mp4_shown_time(*track, sample)))))
            plan->flags = DEMUX_PACKET_DECODE_ONLY;
        pts = edit_time(edit, track->samples[sample].pts);
        plan->shown = shown_seconds(track, sample, edit.pts_offset);
        if (track->kind == MP4_KIND_AUDIO) {
            plan_kept_sound(edit, track->samples[sample].pts, sample_length(track, sample), plan);
            // Coded frames of the last edit are played out, as without edits: a last frame
            // decodes whole whatever the time table gives it.
            plan->plays_out = static_cast<size_t>(track->current_edit) + 1 == track->edits.size();
        }
    } else {
        if (n >= track->samples.size()) return false;
        sample = n;
        pts = track->samples[sample].pts;
        plan->shown = shown_seconds(track, sample, 0);
    }
    plan->pts = media_seconds(pts, track->time_scale);
    plan->length = track->samples[sample].size;
    plan->pos = track->samples[sample].pos;
    // A track without a table of sync samples has every sample one.
    const std::vector<uint32_t> &sync = track->sync_samples;
    if (sync.empty() || std::binary_search(sync.begin(), sync.end(), sample)) plan->flags |= DEMUX_PACKET_KEY;
    return true;
}

// The bytes of `frames` sound frames: the description's bytes per packet of so many frames
// (version 1 gives them per channel, version 2 for all channels), else the track's channels
// and sample size.
uint64_t sound_chunk_bytes(const Mp4Track &track, uint64_t frames) {
    std::span<const uint8_t> body = track.sample_description;
    const uint32_t version = mp4_be16(body, 8);
    uint64_t per_packet = 0, packet_bytes = 0;
    if (version == 1 && body.size() >= 44) {
        per_packet = mp4_be32(body, 28) < 0x80000000u ? mp4_be32(body, 28) : 0;
        packet_bytes = mp4_be32(body, 36);
    } else if (version == 2 && body.size() >= 64) {
        per_packet = mp4_be32(body, 60);
        packet_bytes = mp4_be32(body, 56);
    }
    if (per_packet == 0 || packet_bytes == 0)
        return frames * static_cast<uint64_t>(std::max(track.channels, 0)) *
               static_cast<uint64_t>(std::max(track.bytes_per_sample, 0));
    return frames / per_packet * packet_bytes;
}

bool plan_chunk(Mp4Track *track, uint64_t n, PacketPlan *plan) {
    uint64_t c = n;
    if (mp4_follows_edits(*track)) {
        if (!edit_record(track, n, track->chunks.size(), &c)) return false;
    } else if (n >= track->chunks.size()) {
        return false;
    }
    const Mp4Chunk &chunk = track->chunks[c];
    uint64_t count = chunk.sample_count;
    bool counts_samples =
        track->uniform_size == 1 || track->format == fourcc("twos") || track->format == fourcc("sowt");
    // A larger uniform size is the bytes of one sample already, as writers of MP4-style
    // tables give it for every sound format.
    uint64_t length = counts_samples ? count : count * static_cast<uint32_t>(track->uniform_size);
    if (track->kind == MP4_KIND_AUDIO && counts_samples) length = sound_chunk_bytes(*track, length);
    plan->length = length;
    const int64_t time = chunk.first_sample * static_cast<uint32_t>(track->constant_duration);
    uint32_t pts = static_cast<uint32_t>(time);
    if (mp4_follows_edits(*track)) {
        const Mp4Edit &edit = track->edits[track->current_edit];
        pts = edit_time(edit, time);
        plan_kept_sound(edit, time, int64_t{chunk.sample_count} * track->constant_duration, plan);
    }
    plan->pts = media_seconds(pts, track->time_scale);
    plan->pos = chunk.pos;
    // Chunks of uniform samples (sound) each decode alone.
    plan->flags |= DEMUX_PACKET_KEY;
    return true;
}

bool plan_packet(Mp4Track *track, uint64_t n, PacketPlan *plan) {
    return track->chunk_packets() ? plan_chunk(track, n, plan) : plan_sample(track, n, plan);
}

// The first packet carries the decoder configuration in front of the sample.
void queue_with_config(DemuxStream *ds, ByteStream *s, Mp4Track *track, const PacketPlan &plan) {
    uint64_t config = track->decoder_config.size();
    int length = packet_length(config + plan.length);
    DemuxPacket *packet = dpacket_new(length);
    if (packet->data) {
        std::memcpy(packet->data, track->decoder_config.data(), config);
        int got = stream_get_bytes(s, packet->data + config, static_cast<int>(plan.length));
        packet->length = static_cast<int>(config) + std::max(got, 0);
    }
    packet->pts = plan.pts;
    packet->filepos = static_cast<int64_t>(plan.pos);
    packet->flags = plan.flags;
    packet->shown_pts = plan.shown;
    dstream_append_packet(ds, packet);
    track->decoder_config = {};
}

// Lists the part of the packet's sound that is played, joined to the part before it when the
// two meet.
void list_played_sound(DemuxStream *ds, Mp4Track *track, const PacketPlan &plan) {
    const int64_t at = track->sound_position;
    // Held far below overflow: edits may read the same media over and over.
    track->sound_position = std::min(at + plan.sound_length, INT64_MAX / 4);
    auto *header = static_cast<AudioStreamHeader *>(ds->header);
    const int64_t from = std::max<int64_t>(at + plan.keep_from, 0), to = at + plan.keep_to;
    // Nothing of the packet lies in its edit (it only primes the decoder), or nothing is left
    // past the discard.
    if (!header || track->time_scale <= 0 || plan.keep_to <= plan.keep_from ||
        (to <= from && !plan.plays_out))
        return;
    auto &spans = header->played_spans;
    if (!spans.empty() && std::isinf(spans.back().to)) return;
    // Nothing listed yet, and the last edit plays all of the packet from its start or from the
    // discard's end: all of the sound from there on is played (one edit after the coder's
    // delay). It stays unlisted, so that the packets' own times place it, gaps in them included.
    if (spans.empty() && plan.plays_out && (plan.keep_from == 0 || from == 0)) return;
    const double scale = track->time_scale;
    const double end =
        plan.plays_out ? std::numeric_limits<double>::infinity() : static_cast<double>(to) / scale;
    if (!spans.empty() && spans.back().to == static_cast<double>(from) / scale)
        spans.back().to = end;
    else
        spans.push_back({static_cast<double>(from) / scale, end});
}

// Queues the subtitle sample that started last before `time`, once.
void follow_subtitles(Demuxer *demuxer, double time) {
    Mp4Movie *movie = mp4_movie(demuxer);
    DemuxStream *ds = demuxer->sub;
    Mp4Track *track = mp4_stream_track(demuxer, ds);
    if (!track || track->time_scale == 0) return;
    const auto &samples = track->samples;
    auto seconds = [&](size_t n) { return static_cast<double>(samples[n].pts) / track->time_scale; };
    if (samples.empty() || time <= seconds(0)) {
        if (demux_hooks.clear_subtitle) demux_hooks.clear_subtitle();
        return;
    }
    size_t next = 1;
    while (next < samples.size() && seconds(next) < time) next++;
    int last = static_cast<int>(next - 1);
    if (last == movie->last_sub_sample) return;

    const Mp4Sample &sample = samples[static_cast<size_t>(last)];
    ByteStream *s = demuxer->stream;
    stream_move_to(s, static_cast<int64_t>(sample.pos));
    auto *header = static_cast<SubStreamHeader *>(ds->header);
    int length;
    if (header && header->kind == 'v') {
        length = packet_length(sample.size);
    } else {
        stream_get_be16(s);  // the text length
        length = static_cast<int>(std::clamp<int64_t>(int64_t{sample.size} - 2, 0, max_text_subtitle));
    }
    dstream_read_packet(ds, s, length, seconds(static_cast<size_t>(last)), static_cast<int64_t>(sample.pos),
                        0);
    movie->last_sub_sample = last;
}
}  // namespace

namespace {
// Queues the track's next packet on its stream; 0 at the track's end, or where the stream cannot
// go to the packet.
int read_track_packet(Demuxer *demuxer, DemuxStream *ds, Mp4Track *track) {
    uint64_t n = track->packet_counter;
    ByteStream *s = demuxer->stream;

    PacketPlan plan;
    if (!plan_packet(track, n, &plan)) {
        // The file ends before the track does (a copy cut short): the file ends with the reason.
        if (track->cut_from >= 0) demuxer_note_cut("MP4", track->cut_from);
        return 0;
    }
    Mp4Movie *movie = mp4_movie(demuxer);
    if (movie->data_end >= 0 && plan.pos >= static_cast<uint64_t>(movie->data_end)) return 0;
    // A size beyond the end of the file reads what is there, and the file ends with the reason. A
    // picture's read comes short instead, and its packet goes empty: it cannot be completed.
    if (s->end_pos > 0 && plan.pos < static_cast<uint64_t>(s->end_pos) &&
        plan.length > static_cast<uint64_t>(s->end_pos) - plan.pos) {
        if (ds != demuxer->video) plan.length = static_cast<uint64_t>(s->end_pos) - plan.pos;
        demuxer_note_cut("MP4", static_cast<int64_t>(plan.pos));
    }
    const bool inside = s->end_pos <= 0 || plan.pos < static_cast<uint64_t>(s->end_pos);
    if (!stream_move_to(s, static_cast<int64_t>(plan.pos)) && inside) {
        // The stream cannot go back there (a network server that serves no byte ranges, once the
        // index at the end of the file has been read): reading on would take other bytes for
        // this sample's.
        char why[96];
        std::snprintf(why, sizeof why, "the stream cannot go to the media data at byte %llu",
                      static_cast<unsigned long long>(plan.pos));
        log_write(LOG_MODULE_DEMUXER, LOG_LEVEL_ERROR, "MP4: %s", why);
        demuxer_refuse(why);
        return 0;
    }

    const int config = n == 0 ? static_cast<int>(track->decoder_config.size()) : 0;
    if (config > 0)
        queue_with_config(ds, s, track, plan);
    else {
        dstream_read_packet(ds, s, packet_length(plan.length), plan.pts, static_cast<int64_t>(plan.pos),
                            plan.flags);
        ds->last->shown_pts = plan.shown;
    }
    // The bytes the tables place there cannot be read (the file shrank, or the disk failed): the
    // packet is damage at that place, and the file's data ends there (a picture's packet holds
    // none of them: the stream tells how far they went).
    const int64_t got = std::max<int64_t>(stream_position(s) - static_cast<int64_t>(plan.pos), 0);
    if (static_cast<uint64_t>(got) < plan.length && packet_length(plan.length) > 0 && movie->data_end < 0) {
        movie->data_end = static_cast<int64_t>(plan.pos) + got;
        demuxer_note_cut("MP4", movie->data_end);
    }
    track->packet_counter++;
    if (track->kind == MP4_KIND_AUDIO && mp4_follows_edits(*track)) list_played_sound(ds, track, plan);

    follow_subtitles(demuxer, plan.pts);
    return 1;
}

// The track's next packet as planned, without moving the track on; false past its end.
bool next_packet_plan(Mp4Track *track, PacketPlan *plan) {
    const int keep_edit = track->current_edit;
    const bool planned = plan_packet(track, track->packet_counter, plan);
    track->current_edit = keep_edit;
    return planned;
}

// Where the track's next packet lies; false past its end.
bool next_packet_place(Mp4Track *track, uint64_t *pos) {
    PacketPlan plan;
    const bool planned = next_packet_plan(track, &plan);
    *pos = plan.pos;
    return planned;
}

// The other played track's stream when its next packet lies before `pos` in the file and its
// queue has room for it by the rule that would otherwise end the stream asked for; none
// otherwise: tracks stored far apart, or one that is not read, are then read each where its own
// table points.
DemuxStream *other_stream_due_before(Demuxer *demuxer, DemuxStream *ds, uint64_t pos) {
    DemuxStream *other = ds == demuxer->video   ? demuxer->audio
                         : ds == demuxer->audio ? demuxer->video
                                                : nullptr;
    Mp4Track *track = other && !other->eof ? mp4_stream_track(demuxer, other) : nullptr;
    PacketPlan plan;
    if (!track || !next_packet_plan(track, &plan) || plan.pos >= pos) return nullptr;
    // The first packet carries the decoder configuration too.
    uint64_t length = plan.length;
    if (track->packet_counter == 0) length += track->decoder_config.size();
    if (!dstream_has_room(other, static_cast<int64_t>(std::min<uint64_t>(length, INT64_MAX)), plan.pts))
        return nullptr;
    return other;
}
}  // namespace

int mp4_fill(Demuxer *demuxer, DemuxStream *ds) {
    if (ds->eof) return 0;
    Mp4Track *track = mp4_stream_track(demuxer, ds);
    if (!track) return 0;
    // The sound and the pictures are read in file order, the packet that lies first next, as an
    // interleaved file is read: the reading moves forward instead of jumping between the places of
    // the two tracks, which over a network costs a new request each. The other track's packets
    // wait in its queue.
    for (;;) {
        uint64_t pos = 0;
        if (!next_packet_place(track, &pos)) break;
        DemuxStream *other = other_stream_due_before(demuxer, ds, pos);
        if (!other || !read_track_packet(demuxer, other, mp4_stream_track(demuxer, other))) break;
    }
    return read_track_packet(demuxer, ds, track);
}

int64_t mp4_counter_position(Mp4Track *track) {
    uint64_t pos = 0;
    return next_packet_place(track, &pos) ? static_cast<int64_t>(std::min<uint64_t>(pos, INT64_MAX)) : -1;
}

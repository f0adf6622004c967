// Reading packets: each sample (or each chunk of a chunk-packet sound track) is fetched from
// the position its table gives, and subtitle samples ride along with the time reached.

#include <algorithm>
#include <cstdio>
#include <cstring>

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

bool plan_sample(Mp4Track *track, uint64_t n, PacketPlan *plan) {
    uint64_t sample;
    uint32_t pts;
    if (mp4_follows_edits(*track)) {
        auto &edits = track->edits;
        if (static_cast<int64_t>(n) < edits[track->current_edit].samples_before) track->current_edit = 0;
        while (static_cast<size_t>(track->current_edit) + 1 < edits.size() &&
               static_cast<int64_t>(n) >= edits[track->current_edit + 1].samples_before)
            track->current_edit++;
        const Mp4Edit &edit = edits[track->current_edit];
        if (static_cast<int64_t>(n) >= edit.samples_before + edit.sample_count) return false;
        uint64_t in_edit = n - static_cast<uint64_t>(edit.samples_before);
        sample = in_edit + static_cast<uint64_t>(edit.first_sample);
        if (sample >= track->samples.size()) return false;
        // Samples read before the edit's start take its time; pictures among them are not shown.
        if (in_edit < static_cast<uint64_t>(edit.lead_in) && track->kind == MP4_KIND_VIDEO)
            plan->flags = DEMUX_PACKET_DECODE_ONLY;
        int64_t time = int64_t{edit.pts_offset} + track->samples[sample].pts;
        pts = static_cast<uint32_t>(std::clamp<int64_t>(time, edit.movie_start, UINT32_MAX));
    } else {
        if (n >= track->samples.size()) return false;
        sample = n;
        pts = track->samples[sample].pts;
    }
    plan->pts = media_seconds(pts, track->time_scale);
    plan->length = track->samples[sample].size;
    plan->pos = track->samples[sample].pos;
    return true;
}

bool plan_chunk(const Mp4Track *track, uint64_t n, PacketPlan *plan) {
    if (n >= track->chunks.size()) return false;
    const Mp4Chunk &chunk = track->chunks[n];
    uint64_t count = chunk.sample_count;
    bool counts_samples =
        track->uniform_size == 1 || track->format == fourcc("twos") || track->format == fourcc("sowt");
    // A larger uniform size is the bytes of one sample already, as writers of MP4-style
    // tables give it for every sound format.
    uint64_t length = counts_samples ? count : count * static_cast<uint32_t>(track->uniform_size);
    if (track->kind == MP4_KIND_AUDIO && counts_samples) {
        std::span<const uint8_t> body = track->sample_description;
        int32_t samples_per_packet = static_cast<int32_t>(mp4_be32(body, 28));
        if (body.size() < 44 || body[9] == 0 || samples_per_packet < 1)
            length *= static_cast<uint64_t>(std::max(track->channels, 0)) *
                      static_cast<uint64_t>(std::max(track->bytes_per_sample, 0));
        else
            length = length / static_cast<uint64_t>(samples_per_packet) * mp4_be32(body, 36);
    }
    plan->length = length;
    int64_t time = int64_t{chunk.first_sample * static_cast<uint32_t>(track->constant_duration)} -
                   track->chunk_edit_offset;
    plan->pts =
        media_seconds(static_cast<uint32_t>(std::clamp<int64_t>(time, 0, UINT32_MAX)), track->time_scale);
    plan->pos = chunk.pos;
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
    dstream_append_packet(ds, packet);
    track->decoder_config = {};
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

int mp4_fill(Demuxer *demuxer, DemuxStream *ds) {
    if (ds->eof) return 0;
    Mp4Track *track = mp4_stream_track(demuxer, ds);
    if (!track) return 0;
    uint64_t n = track->packet_counter;
    ByteStream *s = demuxer->stream;

    PacketPlan plan;
    if (!plan_packet(track, n, &plan)) return 0;
    // A size beyond the end of the file reads what is there.
    if (s->end_pos > 0 && plan.pos < static_cast<uint64_t>(s->end_pos))
        plan.length = std::min(plan.length, static_cast<uint64_t>(s->end_pos) - plan.pos);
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

    if (n == 0 && !track->decoder_config.empty())
        queue_with_config(ds, s, track, plan);
    else
        dstream_read_packet(ds, s, packet_length(plan.length), plan.pts, static_cast<int64_t>(plan.pos),
                            plan.flags);
    track->packet_counter++;

    follow_subtitles(demuxer, plan.pts);
    return 1;
}

double mp4_counter_time(Mp4Track *track) {
    uint64_t count = track->chunk_packets() ? track->chunks.size() : track->samples.size();
    if (count == 0) return 0.0;
    uint64_t n = std::min(track->packet_counter, count - 1);
    PacketPlan plan;
    const int keep_edit = track->current_edit;
    // Past the last packet of its edits, the track stands at the last one it read.
    while (n > 0 && !plan_packet(track, n, &plan)) n--;
    if (n == 0 && !plan_packet(track, 0, &plan)) plan.pts = 0.0;
    track->current_edit = keep_edit;
    return plan.pts;
}

int64_t mp4_counter_position(Mp4Track *track) {
    PacketPlan plan;
    const int keep_edit = track->current_edit;
    const bool planned = plan_packet(track, track->packet_counter, &plan);
    track->current_edit = keep_edit;
    return planned ? static_cast<int64_t>(std::min<uint64_t>(plan.pos, INT64_MAX)) : -1;
}

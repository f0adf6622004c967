// Seeking: every target becomes a time on the movie's timeline. The video track moves to the
// sync sample nearest it and the sound to where the video landed; past the last picture the
// video ends there and the sound goes to the target itself. Sound starts inside the sample or
// chunk that holds its time, and what it decodes before that time is discarded.

#include <algorithm>
#include <cstdint>

#include "demux/mov.h"
#include "stream/stream.h"

namespace {
// A target in media units as an unsigned count; negative counts as 0, and anything beyond the
// 32-bit range as beyond every table.
uint64_t unsigned_target(float target) {
    if (!(target > 0)) return 0;
    if (target >= 4294967296.0f) return UINT64_MAX;
    return static_cast<uint64_t>(target);
}

float seconds(uint64_t units, int time_scale) {
    if (time_scale == 0) return 0.0f;
    return static_cast<float>(units) / static_cast<float>(time_scale);
}

// The sync sample a video seek takes for the first sample `n` at or after the target, among
// the sync samples in [first, end); `end` when the seek must not move.
size_t pick_sync(const Demuxer *demuxer, const Mp4Track *track, size_t n, size_t first, size_t end,
                 float target, float shown) {
    const auto &sync = track->sync_samples;
    if (sync.empty()) return n;
    // Key frames stand where their pictures are shown, as the picture on the screen does: a key
    // frame's packet may come before pictures shown ahead of it.
    const bool reordered = !track->shown_after.empty();
    auto time_of = [&](size_t s) { return mp4_shown_time(*track, s); };
    size_t before = end, after = end;
    for (uint32_t s : sync) {
        if (s < first || s >= end) continue;
        const bool early = reordered ? time_of(s) < target : s < n;
        if (early) before = s;
        if (!early && after == end) after = s;
    }
    auto time = [&](size_t s) { return s == end ? -1.0 : static_cast<double>(time_of(s)); };
    switch (demuxer_seek_key(demuxer, std::max<double>(target, 0), shown, time(before), time(after),
                             SEEK_CHOICE_NEAREST)) {
        case SEEK_KEY_BEFORE:
            return before;
        case SEEK_KEY_AFTER:
            return after;
        default:
            return end;
    }
}

// A video track without edits: the sync sample nearest the first sample at or after the target.
// -1: past the last picture; -2: the seek must not move.
float seek_samples(const Demuxer *demuxer, Mp4Track *track, float target, float shown) {
    const auto &samples = track->samples;
    uint64_t goal = unsigned_target(target);
    uint64_t n = 0;
    if (!samples.empty() && samples[0].pts < goal)
        while (n < samples.size() && samples[n].pts < goal) n++;
    // A target inside the last sample's time is among the pictures: packets carry decode times,
    // and with reordered pictures the last one shown lies after the last packet's time.
    if (n == samples.size() && n > 0 && !track->time_runs.empty() &&
        goal < uint64_t{samples[n - 1].pts} + track->time_runs.back().delta)
        n--;
    track->packet_counter = n;
    if (n == samples.size()) return -1;

    if (!track->sync_samples.empty()) {
        n = pick_sync(demuxer, track, n, 0, samples.size(), target, shown);
        // No sync entry names a sample here: the seek stays.
        if (n >= samples.size()) return -2;
        track->packet_counter = n;
    }
    return seconds(samples[n].pts, track->time_scale);
}

// A stretch of samples read in one run and where it lies on the movie's timeline: an edit, or
// the whole table of a track without edits.
struct Span {
    int64_t counter_base = 0;  // the packet counter at its first sample
    size_t first = 0, real_first = 0, end = 0;
    int64_t movie_start = 0, movie_end = 0, media_time = 0, offset = 0;
};

// Where a record (a sample, or a chunk of a chunk-packet track) starts, in media units.
int64_t record_start(const Mp4Track *track, size_t n) {
    if (track->chunk_packets()) return int64_t{track->chunks[n].first_sample} * track->constant_duration;
    return track->samples[n].pts;
}
size_t record_count(const Mp4Track *track) {
    return track->chunk_packets() ? track->chunks.size() : track->samples.size();
}

std::vector<Span> spans_of(const Mp4Track *track) {
    std::vector<Span> spans;
    if (track->edits.empty()) {
        // The whole table, up to the end of its last sample; a table without samples has no
        // place to go to.
        if (track->samples.empty()) return spans;
        Span whole;
        whole.end = track->samples.size();
        whole.movie_end = int64_t{track->samples.back().pts};
        if (!track->time_runs.empty()) whole.movie_end += track->time_runs.back().delta;
        spans.push_back(whole);
        return spans;
    }
    for (const Mp4Edit &edit : track->edits) {
        if (edit.media_time < 0 || edit.sample_count <= 0) continue;
        Span span;
        span.counter_base = edit.samples_before;
        span.first = static_cast<size_t>(edit.first_sample);
        span.real_first = span.first + static_cast<size_t>(edit.lead_in);
        span.end = std::min(record_count(track), span.first + static_cast<size_t>(edit.sample_count));
        span.movie_start = edit.movie_start;
        span.movie_end = edit.movie_end;
        span.media_time = edit.media_time;
        span.offset = edit.pts_offset;
        if (span.real_first < span.end) spans.push_back(span);
    }
    return spans;
}

// The packets of the track's edits (its records where it has none): where a seek past them
// leaves the packet counter.
int64_t spans_total(const Mp4Track *track) {
    if (track->edits.empty()) return static_cast<int64_t>(record_count(track));
    int64_t total = 0;
    for (const Mp4Edit &edit : track->edits) total = std::max(total, edit.samples_before + edit.sample_count);
    return total;
}

// The span whose movie time reaches past `t`; null where none does.
const Span *span_reaching(const std::vector<Span> &spans, int64_t t) {
    for (const Span &span : spans)
        if (t < span.movie_end) return &span;
    return nullptr;
}

// A sound track lands in `span` at `media` (movie time `t`): on the record that holds it, read
// from its preroll. Answers the time its sound starts.
float seek_sound_in_span(Mp4Track *track, const Span &span, int64_t t, int64_t media) {
    const auto &samples = track->samples;
    size_t c = span.real_first;
    while (c + 1 < span.end && record_start(track, c + 1) <= media) c++;
    // A target in a hole, over which a recorder that dropped sound stretched the sample before
    // it, is read from before that sample too (an MP3 frame takes part of its data from the
    // frames before it): the times after the hole tell it, and the discard covers it up to there.
    size_t p =
        track->chunk_packets() ? c : mp4_sound_preroll_start(samples, c, span.first, track->time_scale);
    track->packet_counter = static_cast<uint64_t>(span.counter_base) + (p - span.first);
    mp4_start_sound(track, media - record_start(track, p));
    return seconds(static_cast<uint64_t>(t), track->time_scale);
}

// A picture track lands in `span` of `spans` at `media` (movie time `t`): on the sync sample the
// seek picks, or at the next span where the target lies past this one's pictures (-1 past the
// last, after `total` packets). Answers the landing's time.
float seek_pictures_in_span(const Demuxer *demuxer, Mp4Track *track, const std::vector<Span> &spans,
                            const Span &span, int64_t t, int64_t media, float shown, int64_t total) {
    const auto &samples = track->samples;
    size_t n = span.real_first;
    while (n < span.end && samples[n].pts < media) n++;
    // Inside the span's time the target is among its pictures (see seek_samples).
    if (n == span.end && n > span.real_first && t < span.movie_end) n--;
    if (n == span.end) {
        if (&span == &spans.back()) {
            track->packet_counter = static_cast<uint64_t>(total);
            return -1;
        }
        const Span &next = *(&span + 1);
        track->packet_counter = static_cast<uint64_t>(next.counter_base);
        return seconds(static_cast<uint64_t>(next.movie_start), track->time_scale);
    }
    // At or before the edit's first picture: the movie's start, as opening shows it.
    size_t s = t <= span.movie_start
                   ? span.first
                   : pick_sync(demuxer, track, n, span.first, span.end, static_cast<float>(media),
                               shown < 0 ? -1.0f : static_cast<float>(shown - span.offset));
    if (s >= span.end) return -2;
    track->packet_counter = static_cast<uint64_t>(span.counter_base) + (s - span.first);
    int64_t landed = std::max(span.movie_start, span.offset + int64_t{samples[s].pts});
    return seconds(static_cast<uint64_t>(landed), track->time_scale);
}

// A track whose packets follow its edits, or a sound track on a sample table.
float seek_spans(const Demuxer *demuxer, Mp4Track *track, float target, float shown) {
    const std::vector<Span> spans = spans_of(track);
    if (track->time_scale == 0) {
        // Nothing is timed: every seek goes to the start.
        track->packet_counter = spans.empty() ? 0 : static_cast<uint64_t>(spans[0].counter_base);
        return spans.empty() ? -1 : 0;
    }
    int64_t t = static_cast<int64_t>(std::min<uint64_t>(unsigned_target(target), INT64_MAX / 4));
    const Span *span = span_reaching(spans, t);
    if (!span) {
        track->packet_counter = static_cast<uint64_t>(spans_total(track));
        return -1;
    }
    t = std::max(t, span->movie_start);
    const int64_t media = span->media_time + (t - span->movie_start);
    if (track->kind != MP4_KIND_VIDEO) return seek_sound_in_span(track, *span, t, media);
    return seek_pictures_in_span(demuxer, track, spans, *span, t, media, shown, spans_total(track));
}

// A chunk-packet sound track: the chunk that holds the target.
float seek_chunks(Mp4Track *track, float target) {
    const auto &chunks = track->chunks;
    uint32_t duration = static_cast<uint32_t>(track->constant_duration);
    uint64_t goal;
    if (duration == 0)
        goal = target > 0 ? UINT64_MAX : 0;  // without a sample duration only the start is known
    else
        goal = unsigned_target(std::max(target, 0.0f) / static_cast<float>(duration));
    size_t c = 0;
    while (c + 1 < chunks.size() && chunks[c + 1].first_sample <= goal) c++;
    if (chunks.empty() || goal >= uint64_t{chunks[c].first_sample} + chunks[c].sample_count) {
        track->packet_counter = chunks.size();
        return goal == 0 && !chunks.empty() ? 0.0f : -1.0f;
    }
    track->packet_counter = c;
    mp4_start_sound(track, static_cast<int64_t>((goal - chunks[c].first_sample) * duration));
    return seconds(goal * duration, track->time_scale);
}
}  // namespace

size_t mp4_sound_preroll_start(const std::vector<Mp4Sample> &samples, size_t sample, size_t lowest,
                               int time_scale) {
    // A second, longer than the preroll of the containers that read in file order: HE-AAC carries
    // its band replication and stereo state over from frame to frame, and from a shorter run the
    // decoder gives other samples (in their last bits) after the seek.
    uint32_t reach = static_cast<uint32_t>(std::max(time_scale, 0));
    uint32_t from = samples[sample].pts > reach ? samples[sample].pts - reach : 0;
    // The run goes back over the samples before the target's; of the file's first sample only
    // one no longer than the target's (but for a rounding of their times): a longer one
    // (stretched by a writer without edits from the coder's delay to where the next one's time
    // starts) decodes to less sound than its time, and counted from it the discard would end that
    // much past the target. A longer one further on is a hole in the sound, which the times after
    // it tell.
    auto length = [&](size_t n) { return n + 1 < samples.size() ? samples[n + 1].pts - samples[n].pts : 0u; };
    const uint32_t step = length(sample), longest = step + step / 16 + 1;
    size_t start = sample;
    while (start > lowest && samples[start - 1].pts >= from &&
           (step == 0 || start - 1 > 0 || length(start - 1) <= longest))
        start--;
    return start;
}

float mp4_track_seek(Mp4Track *track, float time, const Demuxer *demuxer) {
    const double shown = demuxer ? demuxer->shown_time : -1;
    const float target = time * static_cast<float>(track->time_scale);
    const float shown_units = shown < 0 ? -1.0f : static_cast<float>(shown * track->time_scale);
    track->discard_seconds = 0;
    if (track->chunk_packets() && !mp4_follows_edits(*track)) return seek_chunks(track, target);
    if (track->kind == MP4_KIND_VIDEO && !mp4_follows_edits(*track))
        return seek_samples(demuxer, track, target, shown_units);
    return seek_spans(demuxer, track, target, shown_units);
}

double mp4_track_length(const Mp4Track &track, int movie_time_scale) {
    if (!track.edits.empty() && movie_time_scale > 0) {
        uint64_t sum = 0;
        for (const Mp4Edit &edit : track.edits) sum += edit.segment_duration;
        return static_cast<double>(sum) / movie_time_scale;
    }
    return track.time_scale != 0 ? static_cast<double>(track.duration) / track.time_scale : 0.0;
}

double mp4_start_delay(const Mp4Track &track, int movie_time_scale) {
    if (track.edits.empty() || track.edits[0].media_time >= 0 || movie_time_scale == 0) return 0.0;
    return static_cast<double>(track.edits[0].segment_duration) / movie_time_scale;
}

double mp4_movie_length(Demuxer *demuxer) {
    const Mp4Movie *movie = mp4_movie(demuxer);
    double length = 0;
    for (DemuxStream *ds : {demuxer->video, demuxer->audio})
        if (const Mp4Track *track = mp4_stream_track(demuxer, ds))
            length = std::max(length, mp4_track_length(*track, movie->time_scale));
    return length;
}

namespace {
// What a seek changes of a track, kept for a stream that cannot go where the seek lands.
struct TrackPlace {
    Mp4Track *track = nullptr;
    uint64_t packet_counter = 0;
    int current_edit = 0;
    double discard_seconds = 0, pts = 0;
    int64_t sound_position = 0;

    TrackPlace(Mp4Track *track, const DemuxStream *ds) : track(track) {
        if (!track) return;
        packet_counter = track->packet_counter;
        current_edit = track->current_edit;
        discard_seconds = track->discard_seconds;
        sound_position = track->sound_position;
        pts = ds->pts;
    }
    void restore(DemuxStream *ds) const {
        if (!track) return;
        track->packet_counter = packet_counter;
        track->current_edit = current_edit;
        track->discard_seconds = discard_seconds;
        track->sound_position = sound_position;
        ds->pts = pts;
        ds->eof = 0;
    }
};

// Whether the stream can go to the first packet the tracks now read. One that cannot (a network
// server without byte ranges, beyond what the cache holds) stays where it stood.
bool stream_reaches_tracks(Demuxer *demuxer, Mp4Track *video, Mp4Track *audio) {
    int64_t first = -1;
    for (Mp4Track *track : {video, audio}) {
        if (!track) continue;
        const int64_t at = mp4_counter_position(track);
        if (at >= 0 && (first < 0 || at < first)) first = at;
    }
    return first < 0 || stream_move_to(demuxer->stream, first);
}
}  // namespace

int mp4_seek(Demuxer *demuxer, float time, float, int flags) {
    Mp4Track *video = mp4_stream_track(demuxer, demuxer->video);
    Mp4Track *audio = mp4_stream_track(demuxer, demuxer->audio);
    const TrackPlace video_was(video, demuxer->video), audio_was(audio, demuxer->audio);
    // A share of a movie without a length has nowhere to go (one with a length comes here as
    // seconds).
    if (flags & SEEK_FACTOR) return 0;
    // One time on the movie's timeline for both tracks: seconds from the start.
    const double target = time;
    float sound_target = static_cast<float>(std::max(target, 0.0));
    if (video) {
        float landed = mp4_track_seek(video, sound_target, demuxer);
        if (landed == -2) {
            video_was.restore(demuxer->video);
            return 0;
        }
        demuxer->video->pts = landed;
        if (landed < 0)
            demuxer->video->eof = 1;
        else
            sound_target = landed;
    }
    float sound_landed = -1;
    if (audio) {
        // Each track's times leave out its empty first edit, which the start applies beside
        // pictures. Pictures that start later wait for the sound after a seek as at the start, so
        // the sound's time is the pictures'; sound that starts later is played as silence only at
        // the start, so its time is the pictures' less what it starts later. Sound alone starts at
        // once, so its time is the target's.
        const int scale = mp4_movie(demuxer)->time_scale;
        const double later =
            video ? std::max(mp4_start_delay(*audio, scale) - mp4_start_delay(*video, scale), 0.0) : 0.0;
        sound_target = static_cast<float>(sound_target - later);
        sound_landed = mp4_track_seek(audio, std::max(sound_target, 0.0f));
        demuxer->audio->pts = sound_landed;
        if (sound_landed < 0) demuxer->audio->eof = 1;
    }
    if (!stream_reaches_tracks(demuxer, video, audio)) {
        // Playback goes on where it was.
        video_was.restore(demuxer->video);
        audio_was.restore(demuxer->audio);
        return 0;
    }
    if (auto *header = static_cast<AudioStreamHeader *>(demuxer->audio->header); header && audio) {
        header->discard_seconds = sound_landed < 0 ? 0 : audio->discard_seconds;
        header->played_spans.clear();
        // A sound track that starts after where the pictures landed (an empty first edit) plays
        // silence up to it, beside the discard: what its decoder is read for before the edit's
        // start lies outside the edit and takes no time of the movie's.
        header->silence_seconds = sound_landed > sound_target ? sound_landed - sound_target : 0.0;
        // The discard and the silence above start the sound at the target, which already stands
        // against the pictures as the tracks' edits place them.
        if (sound_landed >= 0) demuxer->seek_state.sound_placed = std::max(sound_target, 0.0f);
    }
    return 1;
}

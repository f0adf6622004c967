// Seeking: the video track moves to the sync sample nearest the target, and the sound track
// follows it to the time where the video landed.

#include <algorithm>
#include <cstdint>

#include "demux/mov.h"

namespace {
// A target in media units as an unsigned count; negative counts as 0, and anything beyond the
// 32-bit range as beyond every table.
uint64_t unsigned_target(float target) {
    if (!(target > 0)) return 0;
    if (target >= 4294967296.0f) return UINT64_MAX;
    return static_cast<uint64_t>(target);
}

float seconds(uint32_t units, int time_scale) {
    if (time_scale == 0) return 0.0f;
    return static_cast<float>(units) / static_cast<float>(time_scale);
}

float seek_samples(Mp4Track *track, float target, int flags) {
    const auto &samples = track->samples;
    if (!(flags & SEEK_ABSOLUTE) && !samples.empty()) {
        // The time of the sample the track stands at; past the end, that of the last one.
        uint64_t at = std::min<uint64_t>(track->packet_counter, samples.size() - 1);
        target += static_cast<float>(samples[at].pts);
    }
    uint64_t goal = unsigned_target(target);
    uint64_t n = 0;
    if (!samples.empty() && samples[0].pts < goal)
        while (n < samples.size() && samples[n].pts < goal) n++;
    track->packet_counter = n;
    if (n == samples.size()) return -1;

    const auto &sync = track->sync_samples;
    if (!sync.empty()) {
        size_t k = 0;
        if (n > sync[0]) {
            while (k < sync.size() && sync[k] < n) k++;
            if (k == sync.size()) return -1;
            if (k > 0 && n - sync[k - 1] < sync[k] - n) k--;
        }
        n = sync[k];
        track->packet_counter = n;
        // A sync entry naming no sample is as far as the track goes.
        if (n >= samples.size()) return -1;
    }
    return seconds(samples[n].pts, track->time_scale);
}

float seek_chunks(Mp4Track *track, float target, int flags) {
    const auto &chunks = track->chunks;
    uint32_t duration = static_cast<uint32_t>(track->constant_duration);
    uint64_t goal;
    if (duration == 0)
        goal = target > 0 ? UINT64_MAX : 0;  // without a sample duration only the start is known
    else
        goal = unsigned_target(target / static_cast<float>(duration));
    if (!(flags & SEEK_ABSOLUTE) && !chunks.empty() && goal != UINT64_MAX) {
        uint64_t at = std::min<uint64_t>(track->packet_counter, chunks.size() - 1);
        goal += chunks[at].first_sample;
    }
    uint64_t n = 0;
    if (!chunks.empty() && chunks[0].first_sample < goal)
        while (n < chunks.size() && chunks[n].first_sample < goal) n++;
    track->packet_counter = n;
    if (n == chunks.size()) return -1;
    return seconds(chunks[n].first_sample * duration, track->time_scale);
}
}  // namespace

float mp4_track_seek(Mp4Track *track, float time, int flags) {
    float scale =
        (flags & SEEK_FACTOR) ? static_cast<float>(track->duration) : static_cast<float>(track->time_scale);
    float target = time * scale;
    return track->chunk_packets() ? seek_chunks(track, target, flags) : seek_samples(track, target, flags);
}

void mp4_seek(Demuxer *demuxer, float time, float, int flags) {
    if (Mp4Track *track = mp4_stream_track(demuxer, demuxer->video)) {
        float landed = mp4_track_seek(track, time, flags);
        demuxer->video->pts = landed;
        if (landed < 0) demuxer->video->eof = 1;
        flags = SEEK_ABSOLUTE;
        if (landed >= 0) time = landed;
    }
    if (Mp4Track *track = mp4_stream_track(demuxer, demuxer->audio)) {
        float landed = mp4_track_seek(track, time, flags);
        demuxer->audio->pts = landed;
        if (landed < 0) demuxer->audio->eof = 1;
    }
}

// Turning a track's chunk runs, chunk offsets, sample sizes and time runs into one record per
// sample (pts, size, position), and its edit list into sample ranges.

#include <algorithm>
#include <cstdint>

#include "demux/mov.h"

namespace {
// a × b ÷ c in 64 bits, truncating; 0 when c is 0 and saturated when the result does not fit.
int64_t scale_time(int64_t a, int64_t b, int64_t c) {
    if (c == 0) return 0;
    __int128 value = static_cast<__int128>(a) * b / c;
    if (value > INT64_MAX) return INT64_MAX;
    if (value < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(value);
}

void spread_chunk_runs(Mp4Track *track) {
    size_t limit = track->chunks.size();
    for (size_t i = track->chunk_runs.size(); i-- > 0;) {
        const Mp4ChunkRun &run = track->chunk_runs[i];
        // A run beyond the chunks raises the limit, but only existing chunks are filled.
        size_t fill_end = std::min(limit, track->chunks.size());
        for (size_t c = run.first_chunk; c < fill_end; c++) {
            track->chunks[c].sample_count = run.samples_per_chunk;
            track->chunks[c].desc_id = run.desc_id;
        }
        limit = run.first_chunk;
    }
}

// Running first-sample numbers; the total is capped, so chunks past the cap hold no samples.
uint64_t number_chunk_samples(Mp4Track *track) {
    uint64_t total = 0;
    for (Mp4Chunk &chunk : track->chunks) {
        uint64_t count = std::min<uint64_t>(chunk.sample_count, mp4_max_samples - total);
        chunk.first_sample = static_cast<uint32_t>(total);
        chunk.sample_count = static_cast<uint32_t>(count);
        total += count;
    }
    return total;
}

// Sound whose samples are single PCM frames (or QuickTime's packed forms of them) is read a
// chunk at a time; any other sound with one size for all its samples (AAC or AMR written
// with a constant frame size) has coded frames as samples, and each must be a packet.
bool reads_whole_chunks(const Mp4Track *track) {
    if (track->uniform_size == 1) return true;
    static constexpr uint32_t sample_counted[] = {
        fourcc("twos"), fourcc("sowt"),     fourcc("raw "),    fourcc("NONE"), fourcc("in24"),
        fourcc("42ni"), fourcc("in32"),     fourcc("23ni"),    fourcc("fl32"), fourcc("23lf"),
        fourcc("fl64"), fourcc("46lf"),     fourcc("lpcm"),    fourcc("ulaw"), fourcc("alaw"),
        fourcc("ima4"), fourcc("ms\0\x02"), fourcc("ms\0\x11")};
    return std::find(std::begin(sample_counted), std::end(sample_counted), track->format) !=
           std::end(sample_counted);
}

void apply_constant_duration(Mp4Track *track) {
    const auto &runs = track->time_runs;
    if (runs.size() == 1 || (runs.size() == 2 && runs[1].count == 1))
        track->constant_duration = static_cast<int>(runs[0].delta);
}

void assign_pts(Mp4Track *track) {
    uint32_t time = 0;
    size_t n = 0;
    for (const Mp4TimeRun &run : track->time_runs) {
        for (uint32_t i = 0; i < run.count && n < track->samples.size(); i++) {
            track->samples[n++].pts = time;
            time += run.delta;
        }
        if (n >= track->samples.size()) break;
    }
}

void assign_shown_after(Mp4Track *track) {
    const auto &samples = track->samples;
    track->shown_after.clear();
    if (track->offset_runs.empty()) return;
    track->shown_after.assign(samples.size(), 0);
    size_t n = 0;
    for (const Mp4TimeRun &run : track->offset_runs)
        for (uint32_t i = 0; i < run.count && n < samples.size(); i++, n++)
            track->shown_after[n] = static_cast<int32_t>(run.delta);
}

void assign_positions(Mp4Track *track) {
    auto &samples = track->samples;
    for (const Mp4Chunk &chunk : track->chunks) {
        uint64_t pos = chunk.pos;
        for (uint64_t n = chunk.first_sample, end = n + chunk.sample_count; n < end && n < samples.size();
             n++) {
            samples[n].pos = pos;
            pos += samples[n].size;
        }
    }
}

// Nothing at or past the end of the file can be read: the track ends before the first sample
// or chunk that starts there.
// The place of the first one left out, -1 when none is.
template <class Record>
int64_t cut_at(std::vector<Record> &records, int64_t file_end) {
    if (file_end <= 0) return -1;
    auto past = std::find_if(records.begin(), records.end(), [&](const Record &record) {
        return record.pos >= static_cast<uint64_t>(file_end);
    });
    const int64_t first =
        past == records.end() ? -1 : static_cast<int64_t>(std::min<uint64_t>(past->pos, INT64_MAX));
    records.erase(past, records.end());
    return first;
}

// Where reading must start for sample `first` to decode: the last sync sample at or before it
// (`sync` sorted). A track without a sync table has only sync samples, and a sample that the
// previous edit's samples lead straight into needs nothing more.
size_t decodable_start(const std::vector<uint32_t> &sync, size_t first, size_t previous_end) {
    if (sync.empty() || first == previous_end) return first;
    auto after = std::upper_bound(sync.begin(), sync.end(), first);
    return after == sync.begin() ? first : *(after - 1);
}

// The samples whose pictures the edit shows, in decode order from the first to one past the
// last (with reordered pictures, some between them are shown outside it and only decoded),
// and the earliest of their presentation times. `*first` stays the count of samples where it
// shows none.
void shown_in_edit(const Mp4Track &track, const Mp4Edit &edit, size_t *first, size_t *last,
                   int64_t *earliest) {
    for (size_t s = 0; s < track.samples.size(); s++) {
        const int64_t shown = mp4_shown_time(track, s);
        if (!mp4_edit_shows(edit, shown)) continue;
        *first = std::min(*first, s);
        *last = s + 1;
        *earliest = std::min(*earliest, shown);
    }
}

void map_edits(Mp4Track *track, int movie_time_scale) {
    const auto &samples = track->samples;
    const bool sound = track->kind == MP4_KIND_AUDIO;
    int64_t movie_time = 0;
    int64_t samples_so_far = 0;
    size_t previous_end = SIZE_MAX;  // one past the last sample the earlier edits read
    const std::vector<uint32_t> &sync = track->sync_samples;
    for (Mp4Edit &edit : track->edits) {
        edit.samples_before = samples_so_far;
        edit.movie_start = scale_time(movie_time, track->time_scale, movie_time_scale);
        edit.movie_end = scale_time(movie_time + edit.segment_duration, track->time_scale, movie_time_scale);
        if (edit.media_time < 0) {
            // Its time is the stream's start delay, which the engine applies.
            edit.sample_count = 0;
            continue;
        }
        const uint32_t media_time = static_cast<uint32_t>(edit.media_time);
        const int64_t end_time =
            edit.media_time + scale_time(edit.segment_duration, track->time_scale, movie_time_scale);
        size_t first = 0, last = 0;
        int64_t earliest = media_time;
        if (sound) {
            while (first < samples.size() && samples[first].pts < media_time) first++;
            // Sound starts inside the sample that holds the edit's start.
            if (first > 0 && first < samples.size() && samples[first].pts > media_time) first--;
            // A sound sample at the edit's end is read but plays nothing of this edit.
            last = first;
            while (last < samples.size() && samples[last].pts <= end_time) last++;
        } else {
            first = samples.size();
            earliest = INT64_MAX;
            shown_in_edit(*track, edit, &first, &last, &earliest);
        }
        if (first == samples.size()) {
            edit.first_sample = static_cast<int>(samples.size());
            edit.sample_count = 0;
        } else {
            edit.first_sample = static_cast<int>(first);
            // The edit's media time is a presentation time: its start (its earliest picture, for
            // pictures) stands at the edit's place in the movie.
            edit.pts_offset =
                static_cast<int32_t>(scale_time(movie_time, track->time_scale, movie_time_scale) - earliest);
            edit.sample_count = static_cast<int>(last - first);
            // Pictures need the key frame before them, which may lie before the edit's start.
            if (last > first) {
                size_t start;
                if (!sound) {
                    start = decodable_start(sync, first, previous_end);
                } else if (previous_end == SIZE_MAX) {
                    start = mp4_sound_preroll_start(samples, first, 0, track->time_scale);
                    mp4_start_sound(track, int64_t{media_time} - samples[start].pts);
                } else {
                    // Coded sound decodes each frame with the one before it: an edit that does
                    // not go straight on from the last one reads that one too, unplayed.
                    start = first > 0 && first != previous_end ? first - 1 : first;
                }
                edit.lead_in = static_cast<int>(first - start);
                edit.first_sample = static_cast<int>(start);
                edit.sample_count += edit.lead_in;
                previous_end = last;
            }
        }
        movie_time += edit.segment_duration;
        samples_so_far += edit.sample_count;
    }
}
// Sound read a chunk at a time follows its edits as sound on a sample table does: each edit
// reads the chunks that hold its stretch of the media, from the one where it starts.
void map_chunk_edits(Mp4Track *track, int movie_time_scale) {
    if (!mp4_follows_edits(*track)) return;
    const int64_t duration = track->constant_duration;
    const auto &chunks = track->chunks;
    auto start_of = [&](size_t c) { return int64_t{chunks[c].first_sample} * duration; };
    // How many chunks start before `time` (at or before it with `at`).
    auto chunks_before = [&](int64_t time, bool at) {
        return static_cast<size_t>(std::partition_point(chunks.begin(), chunks.end(),
                                                        [&](const Mp4Chunk &c) {
                                                            const int64_t t =
                                                                int64_t{c.first_sample} * duration;
                                                            return at ? t <= time : t < time;
                                                        }) -
                                   chunks.begin());
    };
    int64_t movie_time = 0;
    int64_t chunks_so_far = 0;
    bool first_with_media = true;
    for (Mp4Edit &edit : track->edits) {
        edit.samples_before = chunks_so_far;
        edit.movie_start = scale_time(movie_time, track->time_scale, movie_time_scale);
        edit.movie_end = scale_time(movie_time + edit.segment_duration, track->time_scale, movie_time_scale);
        if (edit.media_time < 0) {
            edit.sample_count = 0;  // the start delay, which the engine applies
            continue;
        }
        const int64_t start = edit.media_time;
        const int64_t end = mp4_edit_media_end(edit);
        const size_t first = std::max<size_t>(chunks_before(start, true), 1) - 1;
        // Where the chunk ends; counts from a damaged file may take it past 64 bits.
        int64_t chunk_end = INT64_MAX;
        if (!chunks.empty() && !checked_mul(int64_t{chunks[first].first_sample} + chunks[first].sample_count,
                                            duration, &chunk_end))
            chunk_end = INT64_MAX;
        if (chunks.empty() || start >= chunk_end) {
            edit.first_sample = static_cast<int>(chunks.size());
            edit.sample_count = 0;
        } else {
            const size_t last = std::max(chunks_before(end, false), first + 1);
            edit.first_sample = static_cast<int>(first);
            edit.sample_count = static_cast<int>(last - first);
            edit.pts_offset = static_cast<int32_t>(edit.movie_start - start);
            if (first_with_media) mp4_start_sound(track, start - start_of(first));
            first_with_media = false;
        }
        movie_time += edit.segment_duration;
        chunks_so_far += edit.sample_count;
    }
}
}  // namespace

void mp4_start_sound(Mp4Track *track, int64_t discard) {
    discard = std::max<int64_t>(discard, 0);
    track->discard_seconds = track->time_scale > 0 ? static_cast<double>(discard) / track->time_scale : 0.0;
    track->sound_position = -discard;
}

void mp4_expand_chunk_map(Mp4Track *track, int movie_time_scale, int64_t file_end) {
    spread_chunk_runs(track);
    // A sample is read from its chunk with its listed size: counts beyond the chunks or the
    // sizes table promise samples the file does not hold.
    uint64_t expected = number_chunk_samples(track);
    if (track->listed_samples >= 0)
        expected = std::min(expected, static_cast<uint64_t>(track->listed_samples));

    if (track->samples.empty()) {
        if (track->kind == MP4_KIND_AUDIO && (track->uniform_size == 0 || reads_whole_chunks(track))) {
            apply_constant_duration(track);
            const bool had_chunks = !track->chunks.empty();
            track->cut_from = cut_at(track->chunks, file_end);
            track->past_end = had_chunks && track->chunks.empty();
            if (track->chunk_packets()) map_chunk_edits(track, movie_time_scale);
            return;
        }
        // Video, coded sound and others get one record per sample of the uniform size.
        Mp4Sample uniform;
        uniform.size = static_cast<uint32_t>(track->uniform_size);
        track->samples.assign(expected, uniform);
        track->uniform_size = 0;
        if (expected == 0) {
            apply_constant_duration(track);
            return;
        }
    }
    if (track->samples.size() > expected) track->samples.resize(expected);

    assign_pts(track);
    assign_shown_after(track);
    assign_positions(track);
    const bool had_samples = !track->samples.empty();
    track->cut_from = cut_at(track->samples, file_end);
    track->past_end = had_samples && track->samples.empty();
    if (!track->edits.empty()) map_edits(track, movie_time_scale);
}

const char *mp4_track_damage(const Mp4Track &track) {
    const bool sound = track.kind == MP4_KIND_AUDIO;
    // Without a sample description nothing says what the samples are: no decoder may guess.
    if (track.format == 0 && track.sample_description.empty())
        return sound ? "the sound has no sample description" : "the pictures have no sample description";
    if (track.sizes_contradict)
        return sound ? "the sound's sample sizes cannot be read"
                     : "the pictures' sample sizes cannot be read";
    if (!(track.chunk_packets() ? track.chunks.empty() : track.samples.empty())) return nullptr;
    if (track.past_end)
        return sound ? "the sound's samples lie past the end of the file"
                     : "the pictures' samples lie past the end of the file";
    return sound ? "the sound's sample tables cannot be read" : "the pictures' sample tables cannot be read";
}

// The "ISO MP4 parser": opening a movie (its atoms, the tracks to play, an MPEG stream inside
// a movie), the length and position questions, and closing.

#include "demux/mov.h"

#include <vector>

#include "base/log.h"
#include "demux/demuxer_list.h"
#include "demux/multidemux.h"
#include "stream/stream.h"

const DemuxerDesc demux_desc_mov = {
    "ISO MP4 parser", "mp4",    "",       "",        "MP4",    DEMUXER_TYPE_MOV, 0,
    mp4_check,        mp4_fill, mp4_open, mp4_close, mp4_seek, mp4_control,
};

namespace {
// True when the movie atom extends its tracks with fragments ("mvex"): what it indexes is only
// the start, the rest of the samples lie in movie fragments after it.
bool movie_extends_into_fragments(ByteStream *s, const Mp4Movie *movie) {
    int64_t at = movie->movie_start;
    while (at + 8 <= movie->movie_end && stream_move_to(s, at)) {
        uint32_t type = 0;
        const int64_t end = mp4_read_atom_header(s, &type);
        if (end < 0) break;
        if (type == fourcc("mvex")) return true;
        at = end;
    }
    return false;
}

// While it lives, the demuxer reads the movie atom from the bytes the check kept of it, at the
// atom's own positions, instead of going back for it in the stream.
class HeldMovie {
  public:
    HeldMovie(Demuxer *demuxer, Mp4Movie *movie) : demuxer_(demuxer), source_(demuxer->stream) {
        if (movie->movie_bytes.empty()) return;
        const auto length = static_cast<int>(movie->movie_bytes.size());
        held_ = stream_from_memory(movie->movie_bytes.data(), length);
        held_->pos = movie->movie_start + length;
        held_->end_pos = source_->end_pos;
        std::vector<uint8_t>().swap(movie->movie_bytes);
        demuxer->stream = held_;
    }
    ~HeldMovie() {
        if (!held_) return;
        demuxer_->stream = source_;
        stream_destroy(held_);
    }
    HeldMovie(const HeldMovie &) = delete;
    HeldMovie &operator=(const HeldMovie &) = delete;

  private:
    Demuxer *demuxer_;
    ByteStream *source_;
    ByteStream *held_ = nullptr;
};

int64_t packet_count(const Mp4Track &track) {
    return static_cast<int64_t>(track.chunk_packets() ? track.chunks.size() : track.samples.size());
}

// The track with the most packets among those with a header of the kind; the earlier on ties.
// One whose samples cannot be read is taken only when no other can be. With `decoded`, only
// tracks the choice may take: one no decoder takes gives way to another.
int best_track(const Mp4Movie *movie, bool audio, Demuxer *demuxer, bool decoded = false) {
    int best = -1;
    int64_t best_count = -2;
    for (int i = 0; i < movie->track_count; i++) {
        bool has_header = audio ? demuxer->audio_headers[i] != nullptr : demuxer->video_headers[i] != nullptr;
        if (!has_header || !movie->tracks[i]) continue;
        if (decoded && !demuxer_choice_takes(demuxer, audio, i)) continue;
        const Mp4Track &track = *movie->tracks[i];
        int64_t count = mp4_track_damage(track) ? -1 : packet_count(track);
        if (count > best_count) {
            best = i;
            best_count = count;
        }
    }
    return best;
}

void bind_streams(Demuxer *demuxer, const Mp4Movie *movie) {
    for (DemuxStream *ds : {demuxer->audio, demuxer->video}) {
        if (ds->track_id != -1) continue;
        const bool audio = ds == demuxer->audio;
        int best = best_track(movie, audio, demuxer);
        if (best >= 0 && !demuxer_choice_takes(demuxer, audio, best))
            best = best_track(movie, audio, demuxer, true);
        if (best >= 0) ds->track_id = best;
    }
    // Subtitles are taken automatically only when asked for with -1; the engine names one or
    // none.
    if (demuxer->sub->track_id == -1) {
        for (int i = 0; i < demux_max_sub_headers; i++) {
            if (demuxer->sub_headers[i]) {
                demuxer->sub->track_id = i;
                break;
            }
        }
    }

    int id = demuxer->audio->track_id;
    if (id >= 0) {
        AudioStreamHeader *header = id < demux_max_audio_headers ? demuxer->audio_headers[id] : nullptr;
        if (header) {
            demuxer->audio->header = header;
            header->ds = demuxer->audio;
        } else {
            demuxer->audio->track_id = -2;
        }
    }
    id = demuxer->video->track_id;
    if (id >= 0) {
        VideoStreamHeader *header = id < demux_max_video_headers ? demuxer->video_headers[id] : nullptr;
        if (header) {
            demuxer->video->header = header;
            header->ds = demuxer->video;
        } else {
            demuxer->video->track_id = -2;
        }
    }
    id = demuxer->sub->track_id;
    if (id >= 0) {
        SubStreamHeader *header = id < demux_max_sub_headers ? demuxer->sub_headers[id] : nullptr;
        if (header)
            demuxer->sub->header = header;
        else
            demuxer->sub->track_id = -2;
    }
}

// A QuickTime movie that only wraps an MPEG system stream: the inner stream is demuxed by
// whichever format takes it, reading the track's packets.
Demuxer *open_inner_mpeg(Demuxer *demuxer, const Mp4Movie *movie) {
    int found = -1;
    for (int i = 0; i < movie->track_count && found < 0; i++)
        if (movie->tracks[i] && movie->tracks[i]->media_handler == fourcc("MPEG")) found = i;
    if (found < 0) return demuxer;
    demuxer->video->track_id = found;
    ByteStream *inner_stream = stream_from_demux_stream(demuxer->video);
    Demuxer *inner = demuxer_open(inner_stream, DEMUXER_TYPE_MPEG_PS, -1, -1, -1, nullptr);
    if (!inner) {
        stream_destroy(inner_stream);
        demuxer->video->track_id = -2;
        return demuxer;
    }
    // The combination frees the inner demuxer, then this one, whose close ends the stream
    // over its track.
    mp4_movie(demuxer)->inner_stream = inner_stream;
    Demuxer *combined = multidemux_new(inner, inner);
    multidemux_keep_source(combined, demuxer);
    return combined;
}
}  // namespace

Mp4Track *mp4_stream_track(Demuxer *demuxer, const DemuxStream *ds) {
    Mp4Movie *movie = mp4_movie(demuxer);
    if (!movie || ds->track_id < 0 || ds->track_id >= movie->track_count) return nullptr;
    return movie->tracks[ds->track_id].get();
}

Demuxer *mp4_open(Demuxer *demuxer) {
    ByteStream *s = demuxer->stream;
    Mp4Movie *movie = mp4_movie(demuxer);
    if (!movie) return nullptr;
    stream_reset_eof(s);
    {
        HeldMovie held(demuxer, movie);
        ByteStream *atoms = demuxer->stream;
        if (movie->fragmented || movie_extends_into_fragments(atoms, movie)) {
            // Fragments are not read: the movie atom alone would give tracks without samples, or
            // only the samples of the first fragment.
            log_write(LOG_MODULE_DEMUXER, LOG_LEVEL_ERROR, "MP4: movie fragments are not read");
            demuxer_refuse("movie fragments are not read");
            return nullptr;
        }
        stream_reset_eof(s);
        if (!stream_move_to(atoms, movie->movie_start)) return nullptr;
        mp4_read_atoms(demuxer, movie->movie_end, nullptr);
    }
    stream_reset_eof(s);

    bind_streams(demuxer, movie);
    if (demuxer->audio->track_id < 0 && demuxer->video->track_id < 0) return open_inner_mpeg(demuxer, movie);
    return demuxer;
}

int mp4_control(Demuxer *demuxer, int request, void *arg) {
    Mp4Track *track = mp4_stream_track(demuxer, demuxer->video);
    if (!track || track->duration == 0) track = mp4_stream_track(demuxer, demuxer->audio);
    if (!track || track->duration == 0) return DEMUXER_CTRL_DONTKNOW;

    if (request == DEMUXER_CTRL_GET_TIME_LENGTH) {
        // The sound may go on after the last picture; edits cut each track.
        double length = mp4_movie_length(demuxer);
        if (length <= 0) return DEMUXER_CTRL_DONTKNOW;
        *static_cast<double *>(arg) = length;
        return DEMUXER_CTRL_OK;
    }
    if (request == DEMUXER_CTRL_GET_PERCENT_POS) {
        // A chunk-packet track counts chunks here, taken as samples.
        uint64_t n = track->packet_counter;
        if (!track->time_runs.empty()) n *= track->time_runs[0].delta;
        *static_cast<int *>(arg) = static_cast<int>(static_cast<int64_t>(n) * 100 / int64_t{track->duration});
        return DEMUXER_CTRL_OK;
    }
    return DEMUXER_CTRL_NOTIMPL;
}

void mp4_close(Demuxer *demuxer) {
    if (Mp4Movie *movie = mp4_movie(demuxer)) stream_destroy(movie->inner_stream);
    delete mp4_movie(demuxer);
    demuxer->format_data = nullptr;
}

// Matroska cues and chapters, and the seek, control and close slots. A file is repositioned only
// through its cue index.

#include <algorithm>
#include <cmath>

#include "base/checked.h"
#include "demux/ebml.h"
#include "demux/mkv.h"
#include "stream/stream.h"

namespace {
constexpr uint64_t absent = ebml_uint_invalid;

bool skip_master_child(EbmlMaster &m) {
    uint64_t length = 0;
    return ebml_skip(m.s, &length) == 0 && m.take(length);
}

bool read_master_unsigned(EbmlMaster &m, uint64_t *out) {
    uint64_t length = 0;
    uint64_t value = ebml_get_unsigned(m.s, &length);
    if (value == ebml_uint_invalid || !m.take(length)) return false;
    *out = value;
    return true;
}

bool read_track_positions(EbmlMaster &m, uint64_t *track, uint64_t *position) {
    while (uint32_t id = m.next()) {
        if (id == ebml_id_invalid) return false;
        bool ok;
        if (id == MKV_ID_CUE_TRACK)
            ok = read_master_unsigned(m, track);
        else if (id == MKV_ID_CUE_CLUSTER_POSITION)
            ok = read_master_unsigned(m, position);
        else
            ok = skip_master_child(m);
        if (!ok) return false;
    }
    return true;
}

// One CuePoint; false when it cannot be read to its end.
bool read_cue_point(MkvDemuxer *mkv, EbmlMaster &m) {
    uint64_t time = absent, track = absent, position = absent;
    while (uint32_t id = m.next()) {
        if (id == ebml_id_invalid) return false;
        bool ok;
        if (id == MKV_ID_CUE_TIME) {
            ok = read_master_unsigned(m, &time);
        } else if (id == MKV_ID_CUE_TRACK_POSITIONS) {
            EbmlMaster positions;
            ok = m.open_child(&positions) && read_track_positions(positions, &track, &position);
        } else {
            ok = skip_master_child(m);
        }
        if (!ok) return false;
    }
    int64_t cluster;
    if (time != absent && track != absent && position != absent &&
        position <= static_cast<uint64_t>(INT64_MAX) &&
        checked_add(mkv->segment_start, static_cast<int64_t>(position), &cluster))
        mkv->cues.push_back({static_cast<uint32_t>(track), time, cluster});
    return true;
}

// One ChapterAtom's times and name, added to the demuxer; false when it cannot be read.
bool read_chapter_atom(Demuxer *demuxer, EbmlMaster &m) {
    uint64_t start = 0, end = 0;
    std::string name;
    bool named = false;
    while (uint32_t id = m.next()) {
        if (id == ebml_id_invalid) return false;
        bool ok = true;
        if (id == MKV_ID_CHAPTER_TIME_START || id == MKV_ID_CHAPTER_TIME_END) {
            uint64_t value = 0;
            ok = read_master_unsigned(m, &value);
            (id == MKV_ID_CHAPTER_TIME_START ? start : end) = value / 1000000;
        } else if (id == MKV_ID_CHAPTER_DISPLAY) {
            EbmlMaster display;
            if (!m.open_child(&display)) return false;
            while (uint32_t child = display.next()) {
                if (child == ebml_id_invalid) return false;
                if (child == MKV_ID_CHAP_STRING) {
                    uint64_t length = 0;
                    auto text = ebml_get_text_utf8(display.s, &length, display.child_limit());
                    if (!text || !display.take(length)) return false;
                    name = std::move(*text);
                    named = true;
                } else if (!skip_master_child(display)) {
                    return false;
                }
            }
        } else {
            ok = skip_master_child(m);
        }
        if (!ok) return false;
    }
    demuxer_add_chapter(demuxer, named ? name.c_str() : "(unnamed)", static_cast<int64_t>(start),
                        static_cast<int64_t>(end));
    return true;
}

bool read_edition(Demuxer *demuxer, EbmlMaster &m) {
    while (uint32_t id = m.next()) {
        if (id == ebml_id_invalid) return false;
        bool ok;
        if (id == MKV_ID_CHAPTER_ATOM) {
            EbmlMaster atom;
            ok = m.open_child(&atom) && read_chapter_atom(demuxer, atom);
        } else {
            ok = skip_master_child(m);
        }
        if (!ok) return false;
    }
    return true;
}

// Puts the reader at a cluster's ID; the next fill starts a new cluster there. False when the
// stream refused to move there (a server that got byte ranges wrong): the reader reads on where it
// stood, in the cluster it was in.
bool restart_reading_at(Demuxer *demuxer, int64_t position) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    demuxer->stream->eof = 0;
    if (!stream_move_to(demuxer->stream, position) && !stream_at_end(demuxer->stream)) return false;
    mkv->cluster_remaining = 0;
    mkv->block_group_remaining = 0;
    mkv->cluster_size_unknown = 0;
    mkv->block_group_size_unknown = 0;
    mkv->pending_id = 0;
    mkv->data_ended = 0;
    return true;
}

bool is_track(const MkvCueEntry &entry, int track_id) {
    return track_id >= 0 && entry.track == static_cast<uint32_t>(track_id);
}

double cue_ms(const MkvDemuxer *mkv, const MkvCueEntry &entry) {
    return static_cast<double>(entry.time * mkv->timecode_scale) * 1e-6;
}

void forget_read_ahead(Demuxer *demuxer) {
    for (MkvTrack *track : mkv_data(demuxer)->tracks) mkv_free_held_packets(track);
    dstream_flush(demuxer->video);
    dstream_flush(demuxer->audio);
    dstream_flush(demuxer->sub);
}

// Where reading stands, kept while a seek reads ahead to look, for a seek that then stays.
struct ReadingPlace {
    MkvDemuxer was;  // its reading fields only
    int64_t position = 0;
    std::vector<std::vector<DemuxPacket *>> held;
    std::vector<float> held_max_pts;

    explicit ReadingPlace(Demuxer *demuxer) {
        const MkvDemuxer *mkv = mkv_data(demuxer);
        copy_reading(*mkv, &was);
        position = stream_position(demuxer->stream);
        for (MkvTrack *track : mkv->tracks) {
            held.push_back(std::move(track->held));
            track->held.clear();
            held_max_pts.push_back(track->held_max_pts);
        }
    }
    static void copy_reading(const MkvDemuxer &from, MkvDemuxer *to) {
        to->last_pts = from.last_pts;
        to->last_filepos = from.last_filepos;
        to->cluster_time = from.cluster_time;
        to->cluster_remaining = from.cluster_remaining;
        to->block_group_remaining = from.block_group_remaining;
        to->cluster_size_unknown = from.cluster_size_unknown;
        to->block_group_size_unknown = from.block_group_size_unknown;
        to->pending_id = from.pending_id;
        to->data_ended = from.data_ended;
        to->skip_to_time = from.skip_to_time;
        to->video_waits_for_key = from.video_waits_for_key;
        to->audio_waits_for_key = from.audio_waits_for_key;
        to->sound_leads = from.sound_leads;
        to->sound_from = from.sound_from;
        to->key_taken_ms = from.key_taken_ms;
    }
    // False when the stream cannot go back there (a server that refuses byte ranges): reading
    // then stays where it got to, with the reading fields of that place.
    bool give_back(Demuxer *demuxer) {
        ByteStream *stream = demuxer->stream;
        if (!stream_move_to(stream, position) &&
            (stream_position(stream) != position || stream_at_end(stream)))
            return false;
        MkvDemuxer *mkv = mkv_data(demuxer);
        for (size_t i = 0; i < mkv->tracks.size() && i < held.size(); i++) {
            mkv_free_held_packets(mkv->tracks[i]);
            mkv->tracks[i]->held = std::move(held[i]);
            mkv->tracks[i]->held_max_pts = held_max_pts[i];
        }
        held.clear();
        copy_reading(was, mkv);
        return true;
    }
    // The seek moves: what was held for reordering belongs to the old place.
    void drop() {
        for (auto &packets : held)
            for (DemuxPacket *packet : packets) dpacket_free(packet);
        held.clear();
    }
    ~ReadingPlace() { drop(); }
};

// Whether a picture (a key frame with `key`) comes at or after `target` (milliseconds) when
// reading from the cluster at `position`; what is read is thrown away.
bool pictures_reach(Demuxer *demuxer, int64_t position, int64_t target, bool key = false) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    restart_reading_at(demuxer, position);
    mkv->video_waits_for_key = key;
    mkv->audio_waits_for_key = 0;
    mkv->sound_leads = 0;
    mkv->sound_from = -1;
    mkv->skip_to_time = target;
    // The blocks before the target are left out as read; half a millisecond takes in the
    // rounding of the packets' times.
    const bool reached = demuxer_pictures_reach(demuxer, (static_cast<double>(target) - 0.5) / 1000.0, key);
    forget_read_ahead(demuxer);
    return reached;
}

// Reads on until `done` or the end of the data; the reading place is left where it got to.
template <typename Done>
void read_until(Demuxer *demuxer, Done done) {
    const int64_t end = demuxer->stream->end_pos;
    while (!done() && (end <= 0 || stream_position(demuxer->stream) < end) &&
           mkv_fill(demuxer, demuxer->video) > 0) {
    }
}

// Reads the sound for `sound_time` (seconds) from its lead on, and places it: the blocks before
// the lead's reach are left out as read, the packets before the preroll once read. A sound track
// with nothing near the landing is not read ahead for to its end.
void read_sound_lead(Demuxer *demuxer, double sound_time) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    const double lead = demuxer_sound_preroll + demuxer_sound_lead_reach;
    mkv->sound_from = std::max<int64_t>(mkv_double_to_i64(1000.0 * (sound_time - lead)), 0);
    // Only the blocks taken from here on tell how far the reading got.
    mkv->last_pts = static_cast<float>(static_cast<double>(mkv->sound_from) / 1000.0);
    read_until(demuxer, [demuxer, mkv, sound_time] {
        return demuxer_sound_lead_read(demuxer->audio, sound_time) ||
               static_cast<double>(mkv->last_pts) > sound_time + demuxer_sound_reach;
    });
    demuxer_trim_sound_lead(demuxer->audio, sound_time);
    if (demuxer->audio->first) demuxer_place_sound(demuxer, sound_time, demuxer->audio->first->pts);
}

// The sound starts where the pictures land, standing against them as at the start of the file:
// the blocks that hold its time often lie before the cluster of the key frame, so reading starts
// a cluster earlier, where the pictures before the key frame are skipped and the sound is read
// from a little before its time; the decoded sound before that time is then not played. Reading
// stands at `cluster` with the seek's waits set; answers false when it could not move back.
bool land_sound(Demuxer *demuxer, const MkvCueEntry &cluster) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    // The key frame the pictures resume at, as the seek's waits find it.
    const int64_t skip_to = mkv->skip_to_time;
    mkv->key_taken_ms = -1;
    read_until(demuxer, [mkv] { return mkv->key_taken_ms >= 0; });
    const int64_t landing = mkv->key_taken_ms;
    forget_read_ahead(demuxer);
    if (landing < 0) {
        mkv->video_waits_for_key = 1;
        mkv->audio_waits_for_key = 1;
        mkv->skip_to_time = skip_to;
        return restart_reading_at(demuxer, cluster.cluster_position);
    }
    const int64_t sound_time =
        mkv_double_to_i64(1000.0 * demuxer_sound_time(demuxer, static_cast<double>(landing) / 1000.0));
    // The cluster before, or an earlier one as far back as the sound's lead may reach.
    const double lead_from =
        static_cast<double>(sound_time) - 1000.0 * (demuxer_sound_preroll + demuxer_sound_lead_reach);
    int64_t from = cluster.cluster_position, lead = -1;
    for (const MkvCueEntry &entry : mkv->cues) {
        if (entry.cluster_position >= cluster.cluster_position) continue;
        if (from == cluster.cluster_position || entry.cluster_position > from) from = entry.cluster_position;
        if (cue_ms(mkv, entry) - static_cast<double>(mkv->first_timecode) <= lead_from &&
            entry.cluster_position > lead)
            lead = entry.cluster_position;
    }
    if (lead >= 0) from = std::min(from, lead);
    if (!restart_reading_at(demuxer, from) && !restart_reading_at(demuxer, cluster.cluster_position))
        return false;
    mkv->video_waits_for_key = 1;
    mkv->skip_to_time = landing;
    mkv->audio_waits_for_key = 1;
    mkv->sound_leads = 0;
    read_sound_lead(demuxer, static_cast<double>(sound_time) / 1000.0);
    return true;
}

// Sound alone lands on its target whichever way the seek goes, not on a cue, which may lie
// seconds before it: reading starts at the last cue a preroll before the target, the blocks before
// the preroll are left out, and the decoded sound before the target is not played. False when
// reading could not move there.
bool land_sound_alone(Demuxer *demuxer, const MkvCueEntry &cue, int64_t target) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    if (!restart_reading_at(demuxer, cue.cluster_position)) return false;
    forget_read_ahead(demuxer);
    mkv->video_waits_for_key = 0;
    mkv->audio_waits_for_key = 1;
    mkv->skip_to_time = 0;
    mkv->sound_leads = 0;
    read_sound_lead(demuxer, static_cast<double>(target) / 1000.0);
    // Blocks after the first are all taken, also where the times step back.
    mkv->sound_from = -1;
    return true;
}

// The cue to read from for a time `ms` on the blocks' timeline: the track's last at or before
// it, else its first. A track without cues of its own takes every track's: a cue places a
// cluster, which holds the blocks of every track around its time (writers often cue the pictures
// only). Null when the file has none.
const MkvCueEntry *cue_to_read_from(const MkvDemuxer *mkv, int track, double ms) {
    const bool cued = std::any_of(mkv->cues.begin(), mkv->cues.end(),
                                  [track](const MkvCueEntry &entry) { return is_track(entry, track); });
    const MkvCueEntry *last = nullptr, *first = nullptr;
    for (const MkvCueEntry &entry : mkv->cues) {
        if (cued && !is_track(entry, track)) continue;
        if (!first || entry.time < first->time) first = &entry;
        if (cue_ms(mkv, entry) - static_cast<double>(mkv->first_timecode) <= ms &&
            (!last || entry.time > last->time))
            last = &entry;
    }
    return last ? last : first;
}

// A seek that does not move goes back to where reading stood; when the stream cannot go back
// there, the seek lands where reading got to, at the next key frame read from there.
int stay(Demuxer *demuxer, ReadingPlace &stood) {
    if (stood.give_back(demuxer)) return 0;
    MkvDemuxer *mkv = mkv_data(demuxer);
    forget_read_ahead(demuxer);
    if (demuxer->video->track_id >= 0) mkv->video_waits_for_key = 1;
    mkv->audio_waits_for_key = 1;
    mkv->skip_to_time = 0;
    mkv->sound_leads = 0;
    mkv->sound_from = -1;
    mkv_fill(demuxer, demuxer->video);
    demuxer_seek_stranded(demuxer, "Matroska", stood.position);
    return 1;
}

int sound_alone_seek(Demuxer *demuxer, int64_t target) {
    const MkvCueEntry *from = cue_to_read_from(
        mkv_data(demuxer), demuxer->audio->track_id,
        static_cast<double>(target) - 1000.0 * (demuxer_sound_preroll + demuxer_sound_lead_reach));
    ReadingPlace stood(demuxer);
    if (!from || !land_sound_alone(demuxer, *from, target)) return stay(demuxer, stood);
    return 1;
}

int time_seek(Demuxer *demuxer, float position) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    int64_t target = std::max<int64_t>(mkv_double_to_i64(static_cast<double>(position) * 1000.0), 0);
    const bool video = demuxer->video->track_id >= 0;
    if (!video) return sound_alone_seek(demuxer, target);
    int track = demuxer->video->track_id;

    // The cues around the target, on the timeline of the blocks (milliseconds from the first).
    const MkvCueEntry *before = nullptr, *after = nullptr;
    auto cue_time = [mkv](const MkvCueEntry *entry) {
        return entry ? cue_ms(mkv, *entry) - static_cast<double>(mkv->first_timecode) : -1.0;
    };
    for (const MkvCueEntry &entry : mkv->cues) {
        if (!is_track(entry, track)) continue;
        double at = cue_time(&entry);
        if (at < 0) at = 0;
        if (at < static_cast<double>(target)) {
            if (!before || at > cue_time(before)) before = &entry;
        } else if (!after || at < cue_time(after)) {
            after = &entry;
        }
    }
    const double shown = demuxer->shown_time >= 0 ? demuxer->shown_time * 1000.0 : -1.0;
    SeekKey pick = demuxer_seek_key(demuxer, static_cast<double>(target), shown, cue_time(before),
                                    cue_time(after), SEEK_CHOICE_BY_DIRECTION);
    // No cue after the target: whether the target lies among the last key frame's pictures or
    // past the last picture, the pictures themselves tell.
    bool past_pictures = false;
    // Forward without a picture on screen the pictures resume at the first key frame not before
    // the target, as the cues are read; only when none comes, from the key frame before it.
    const bool forward = demuxer_seek_goes_forward(demuxer, static_cast<double>(target), shown);
    if (video && shown < 0 && forward && before) pick = SEEK_KEY_BEFORE;
    bool key_reached = after != nullptr;
    ReadingPlace stood(demuxer);
    if (video && !after && before && position > 0) {
        past_pictures = !pictures_reach(demuxer, before->cluster_position, target);
        if (past_pictures)
            pick = SEEK_KEY_BEFORE;
        else if (shown < 0 && forward)
            key_reached = pictures_reach(demuxer, before->cluster_position, target, true);
    }
    const MkvCueEntry *chosen = pick == SEEK_KEY_BEFORE ? before : pick == SEEK_KEY_AFTER ? after : nullptr;
    if (!chosen || !restart_reading_at(demuxer, chosen->cluster_position)) return stay(demuxer, stood);
    forget_read_ahead(demuxer);
    if (video) mkv->video_waits_for_key = 1;
    // From a key frame before the target its pictures are shown from the key frame on; otherwise
    // what lies before the target is left out.
    if (pick == SEEK_KEY_BEFORE && !past_pictures && (shown >= 0 || (video && (!forward || !key_reached))))
        mkv->skip_to_time = std::max<int64_t>(mkv_double_to_i64(cue_time(chosen)), 0);
    else
        mkv->skip_to_time = position > 0 ? target : 0;
    // Past the last picture the sound lands on the target itself.
    mkv->sound_leads = past_pictures;
    mkv->audio_waits_for_key = 1;
    mkv->sound_from = -1;
    if (video && demuxer->audio->header && !past_pictures) {
        if (!land_sound(demuxer, *chosen)) return stay(demuxer, stood);
        return 1;
    }
    mkv_fill(demuxer, demuxer->video);
    return 1;
}

int fraction_seek(Demuxer *demuxer, float position, int flags) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    // Without a length in the file: a share of its bytes.
    if (!(flags & SEEK_ABSOLUTE) || demuxer->data_end <= 0) return 0;
    uint64_t target = mkv_double_to_u64(position * static_cast<float>(demuxer->data_end));
    int track = demuxer->video->track_id;
    const MkvCueEntry *last_before = nullptr, *chosen = nullptr;
    for (const MkvCueEntry &entry : mkv->cues) {
        if (!is_track(entry, track)) continue;
        if (entry.cluster_position >= 0 && static_cast<uint64_t>(entry.cluster_position) >= target) {
            if (!chosen || entry.cluster_position < chosen->cluster_position) chosen = &entry;
        } else if (!last_before || entry.cluster_position > last_before->cluster_position) {
            last_before = &entry;
        }
    }
    if (!chosen) chosen = last_before;
    if (!chosen || !restart_reading_at(demuxer, chosen->cluster_position)) return 0;
    forget_read_ahead(demuxer);
    if (demuxer->video->track_id >= 0) mkv->video_waits_for_key = 1;
    mkv->audio_waits_for_key = 1;
    mkv->sound_leads = 0;
    mkv->sound_from = -1;
    mkv->skip_to_time = static_cast<int64_t>(chosen->time);
    mkv_fill(demuxer, demuxer->video);
    return 1;
}

// The stream id of the audio header in a track's slot, or -1 when the slot is empty.
int audio_stream_id(Demuxer *demuxer, int64_t number) {
    if (number < 0 || number >= demux_max_audio_headers || !demuxer->audio_headers[number]) return -1;
    return demuxer->audio_headers[number]->stream_id;
}

int switch_audio(Demuxer *demuxer, int *arg) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    DemuxStream *audio = demuxer->audio;
    if (!audio->header) {
        *arg = -2;
        return DEMUXER_CTRL_OK;
    }
    int current = audio_stream_id(demuxer, audio->track_id);
    int requested = *arg;
    if (requested < 0)
        requested = mkv->audio_track_count > 0 ? (current + 1) % mkv->audio_track_count : current;
    if (requested != current) {
        int index = 0;
        for (const MkvTrack *track : mkv->tracks) {
            if (track->type != MKV_TRACK_AUDIO) continue;
            if (index++ != requested) continue;
            // A track without a header cannot be played; the current one stays.
            int id = audio_stream_id(demuxer, track->number);
            if (id < 0) break;
            audio->track_id = static_cast<int>(track->number);
            dstream_flush(audio);
            current = id;
            break;
        }
    }
    *arg = current;
    return DEMUXER_CTRL_OK;
}
}  // namespace

int mkv_read_cues(Demuxer *demuxer) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    ByteStream *s = demuxer->stream;
    int64_t here = stream_position(s);
    if (std::find(mkv->read_cue_lists.begin(), mkv->read_cue_lists.end(), here) !=
        mkv->read_cue_lists.end()) {
        ebml_skip(s, nullptr);
        return 0;
    }
    mkv->read_cue_lists.push_back(here);
    EbmlMaster m;
    if (!m.open(s)) return 0;
    while (uint32_t id = m.next()) {
        if (id == ebml_id_invalid) return 0;
        bool ok;
        if (id == MKV_ID_CUE_POINT) {
            EbmlMaster point;
            ok = m.open_child(&point) && read_cue_point(mkv, point);
        } else {
            ok = skip_master_child(m);
        }
        if (!ok) return 0;
    }
    return 0;
}

int mkv_read_chapters(Demuxer *demuxer) {
    ByteStream *s = demuxer->stream;
    if (!demuxer->chapters.empty()) {
        ebml_skip(s, nullptr);
        return 0;
    }
    EbmlMaster m;
    if (!m.open(s)) return 0;
    while (uint32_t id = m.next()) {
        if (id == ebml_id_invalid) return 0;
        bool ok;
        if (id == MKV_ID_EDITION_ENTRY) {
            EbmlMaster edition;
            ok = m.open_child(&edition) && read_edition(demuxer, edition);
        } else {
            ok = skip_master_child(m);
        }
        if (!ok) return 0;
    }
    return 0;
}

int mkv_seek(Demuxer *demuxer, float position, float, int flags) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    if (!mkv) return 0;
    if (flags & SEEK_FACTOR) return fraction_seek(demuxer, position, flags);
    return time_seek(demuxer, position);
}

int mkv_control(Demuxer *demuxer, int request, void *arg) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    if (!mkv) return DEMUXER_CTRL_NOTIMPL;
    switch (request) {
        case DEMUXER_CTRL_GET_TIME_LENGTH:
            if (mkv->duration == 0) return DEMUXER_CTRL_DONTKNOW;
            *static_cast<double *>(arg) = mkv->duration;
            return DEMUXER_CTRL_OK;
        case DEMUXER_CTRL_GET_PERCENT_POS:
            if (mkv->duration == 0) return DEMUXER_CTRL_DONTKNOW;
            *static_cast<int *>(arg) = static_cast<int>(std::clamp<int64_t>(
                mkv_double_to_i64(mkv->last_pts * 100.0f / mkv->duration), INT32_MIN, INT32_MAX));
            return DEMUXER_CTRL_OK;
        case DEMUXER_CTRL_SWITCH_AUDIO:
            return switch_audio(demuxer, static_cast<int *>(arg));
        default:
            return DEMUXER_CTRL_NOTIMPL;
    }
}

void mkv_close(Demuxer *demuxer) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    if (!mkv) return;
    for (MkvTrack *track : mkv->tracks) mkv_free_track(track);
    delete mkv;
    demuxer->format_data = nullptr;
}

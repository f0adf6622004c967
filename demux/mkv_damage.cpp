// Matroska reading past damaged data: an element that cannot be read sends the reader on to the
// next cluster that reads as one, and the damage is said in one line, as other players go on
// at the next cluster. Only the end of the data ends the file.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/log.h"
#include "demux/ebml.h"
#include "demux/mkv.h"
#include "demux/mkv_ids.h"
#include "stream/stream.h"

namespace {
// What may stand in front of a cluster's Timecode: CRC-32, Void, Position and PrevSize, each small.
constexpr int children_before_timecode_max = 4;
constexpr uint64_t child_before_timecode_size_max = 64;

bool may_precede_timecode(uint32_t id) {
    return id == MKV_ID_CRC32 || id == ebml_id_void || id == MKV_ID_POSITION || id == MKV_ID_PREV_SIZE;
}

// The stream stands just behind a Cluster ID found by the search: true when a cluster follows
// whose Timecode is no earlier than the one being read when the damage came, and the reader is
// then set inside it, behind its Timecode.
bool enter_found_cluster(MkvDemuxer *mkv, ByteStream *s) {
    int size_length = 0;
    const uint64_t size = ebml_get_size(s, &size_length);
    const bool unknown = size == ebml_uint_invalid && size_length > 0;
    if (size == ebml_uint_invalid && !unknown) return false;
    if (!unknown && (size > ebml_data_limit(s) || size > static_cast<uint64_t>(INT64_MAX))) return false;
    uint64_t used = 0;
    for (int child = 0; child <= children_before_timecode_max; child++) {
        int id_length = 0;
        const uint32_t id = ebml_get_id(s, &id_length);
        if (id == MKV_ID_TIMECODE) {
            uint64_t length = 0;
            const uint64_t value = ebml_get_unsigned(s, &length);
            used += static_cast<uint64_t>(id_length) + length;
            const uint64_t scale = std::max<uint64_t>(mkv->timecode_scale, 1);
            if (value == ebml_uint_invalid || (!unknown && used > size) || value < mkv->cluster_time / scale)
                return false;
            mkv->cluster_size_unknown = unknown ? 1 : 0;
            mkv->cluster_remaining = unknown ? 0 : static_cast<int64_t>(size - used);
            mkv->block_group_remaining = 0;
            mkv->block_group_size_unknown = 0;
            mkv->pending_id = 0;
            mkv_take_cluster_timecode(mkv, value);
            return true;
        }
        if (id == ebml_id_invalid || !may_precede_timecode(id)) return false;
        int child_size_length = 0;
        const uint64_t child_size = ebml_get_size(s, &child_size_length);
        if (child_size > child_before_timecode_size_max ||
            !stream_skip_bytes(s, static_cast<int64_t>(child_size)))
            return false;
        used += static_cast<uint64_t>(id_length + child_size_length) + child_size;
    }
    return false;
}

// Searches the bytes from the stream's position for the next cluster that reads as one; *at
// gets its position. False when the data ends first.
bool find_next_cluster(MkvDemuxer *mkv, ByteStream *s, int64_t *at) {
    uint32_t window = 0;
    for (;;) {
        const int byte = stream_get_byte(s);
        if (byte < 0) return false;
        window = window << 8 | static_cast<uint32_t>(byte);
        if (window != MKV_ID_CLUSTER) continue;
        const int64_t after_id = stream_position(s);
        if (enter_found_cluster(mkv, s)) {
            *at = after_id - 4;
            return true;
        }
        // The ID's bytes cannot start another one, so the search goes on behind them; a stream
        // that cannot go back goes on where the look ended.
        s->eof = 0;
        stream_move_to(s, after_id);
        window = 0;
    }
}

}  // namespace

void mkv_say_losses(Demuxer *demuxer) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    std::string line;
    if (mkv->damage_count > 0) {
        char why[160];
        char first[64];
        if (mkv->damage_to < 0)
            std::snprintf(first, sizeof first, "the end");
        else
            std::snprintf(first, sizeof first, "byte %" PRId64, mkv->damage_to);
        if (mkv->damage_count == 1 && mkv->damage_to < 0)
            std::snprintf(why, sizeof why, "the data cannot be read from byte %" PRId64 " on",
                          mkv->damage_from);
        else if (mkv->damage_count == 1)
            std::snprintf(why, sizeof why, "damaged data from byte %" PRId64 " to %s was skipped",
                          mkv->damage_from, first);
        else
            std::snprintf(why, sizeof why,
                          "damaged data was skipped in %d places, the first from byte %" PRId64 " to %s",
                          mkv->damage_count, mkv->damage_from, first);
        line = why;
    }
    for (const std::string &track : mkv->lost_tracks) line += (line.empty() ? "" : "; ") + track;
    demuxer_refuse(line.c_str(), mkv->damage_ends_reading);
}

void mkv_note_damage(Demuxer *demuxer, int64_t from, int64_t to) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    const int64_t end = to < 0 ? INT64_MAX : to;
    // A seek that read ahead over it and went back meets it again.
    if (mkv->damage_count > 0 && from < mkv->damage_said_to && end <= mkv->damage_said_to) return;
    // A block that could not be taken apart, and the bytes behind it that cannot be read either,
    // are one place.
    const bool goes_on = mkv->damage_count > 0 && from <= mkv->damage_said_to;
    mkv->damage_said_to = end;
    if (to < 0)
        log_write(LOG_MODULE_DEMUXER, LOG_LEVEL_WARN,
                  "Matroska: the data cannot be read from byte %" PRId64 " on", from);
    else
        log_write(LOG_MODULE_DEMUXER, LOG_LEVEL_WARN,
                  "Matroska: the bytes from %" PRId64 " to %" PRId64 " cannot be read and are skipped", from,
                  to);
    if (mkv->damage_count == 0) {
        mkv->damage_from = from;
        mkv->damage_count = 1;
    } else if (!goes_on) {
        mkv->damage_count++;
    }
    if (mkv->damage_count == 1) mkv->damage_to = to;
    mkv->damage_ends_reading = to < 0;
    mkv_say_losses(demuxer);
}

std::string mkv_lost_track_text(const MkvTrack *track, const char *why) {
    const char *kind = track->type == MKV_TRACK_VIDEO   ? "picture"
                       : track->type == MKV_TRACK_AUDIO ? "sound"
                                                        : "";
    char text[160];
    std::snprintf(text, sizeof text, "the %s%strack %u (%s) %s", kind, *kind ? " " : "", track->number,
                  mkv_codec_id_name(track->codec_id).c_str(), why);
    return text;
}

void mkv_note_lost_track(Demuxer *demuxer, const MkvTrack *track, const char *why) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    std::string text = mkv_lost_track_text(track, why);
    log_write(LOG_MODULE_DEMUXER, LOG_LEVEL_WARN, "Matroska: %s", text.c_str());
    mkv->lost_tracks.push_back(std::move(text));
    mkv_say_losses(demuxer);
}

bool mkv_go_past_damage(Demuxer *demuxer, int64_t at) {
    ByteStream *s = demuxer->stream;
    if (stream_at_end(s)) return false;
    int64_t cluster_at = -1;
    const bool found = find_next_cluster(mkv_data(demuxer), s, &cluster_at);
    mkv_note_damage(demuxer, at, found ? cluster_at : -1);
    return found;
}

// Matroska open: the EBML header, the elements in front of the first cluster (Info, Tracks,
// SeekHead, Chapters, Cues, Attachments), track choice and seekability. The check slot does the
// whole open, since the descriptor has no open slot.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "base/checked.h"
#include "demux/ebml.h"
#include "demux/mkv.h"
#include "stream/stream.h"

const DemuxerDesc demux_desc_matroska = {
    "Matroska", "mkv",    "Matroska", "",        "",       DEMUXER_TYPE_MATROSKA, 1,
    mkv_check,  mkv_fill, nullptr,    mkv_close, mkv_seek, mkv_control,
};

namespace {
// A chain of seek heads pointing at further seek heads is followed this deep.
constexpr int max_seek_head_depth = 8;

// Moves the stream, clearing an end-of-data mark left by reading elsewhere in the file.
int move_stream(ByteStream *s, int64_t position) {
    s->eof = 0;
    return stream_move_to(s, position);
}

// Goes to a position in the header: forward by skipping, as a stream that cannot seek also can,
// back within what the stream holds.
bool go_to(ByteStream *s, int64_t position) {
    const int64_t here = stream_position(s);
    if (position == here) return true;
    if (position > here) return stream_skip_bytes(s, position - here) != 0;
    return move_stream(s, position) != 0;
}

// An element in front of the first cluster, read child by child. A child whose size reaches past
// its parent ends at the parent. The ID of an element that stands only in the Segment ends this
// element and every one around it where it stands: their sizes reached too far. Damage inside a
// child element is passed over to that child's end and kept, for one line, in the outermost one.
struct HeaderElement : EbmlMaster {
    HeaderElement *parent = nullptr;
    int64_t end = 0;  // where its data ends
    // The outermost element's: where an element of the Segment ended it (-1: none), and the
    // damaged bytes passed over inside it (-1: none).
    int64_t segment_child_at = -1;
    int64_t damage_from = -1, damage_to = -1;
    bool overrun = false;  // a child's size reached past its parent

    // Reads the size behind an element's ID; false for an invalid or unknown size.
    bool open_top(ByteStream *stream) {
        if (!open(stream)) return false;
        end = static_cast<int64_t>(
                  std::min<uint64_t>(size, static_cast<uint64_t>(INT64_MAX - stream_position(s)))) +
              stream_position(s);
        return true;
    }
    HeaderElement &outermost() {
        HeaderElement *e = this;
        while (e->parent) e = e->parent;
        return *e;
    }
    // The next child's ID; 0 at the element's end, ebml_id_invalid when unreadable.
    uint32_t next_child() {
        const uint32_t id = next();
        if (id == 0 || id == ebml_id_invalid || !mkv_is_top_level_id(id)) return id;
        for (HeaderElement *e = this; e; e = e->parent) e->remaining = 0;
        outermost().segment_child_at = stream_position(s) - id_length;
        return 0;
    }
    // Opens the child just read, itself an element with children; false for an invalid or
    // unknown size.
    bool open_part(HeaderElement *child) {
        child->parent = this;
        if (!child->open(s)) return false;
        const uint64_t head = static_cast<uint64_t>(id_length + child->size_length);
        const uint64_t room = remaining > head ? remaining - head : 0;
        if (child->size > room) outermost().overrun = true;
        child->size = child->remaining = std::min(child->size, room);
        remaining -= std::min(remaining, head + child->size);
        child->end = std::min(stream_position(s) + static_cast<int64_t>(child->size), end);
        return true;
    }
    // Goes on behind a child opened by open_part; `whole` false when it could not be read to
    // its end.
    void finish_part(HeaderElement &child, bool whole) {
        if (outermost().segment_child_at >= 0) return;
        if (!whole) note_damage(child.end);
        go_to(s, child.end);
    }
    // The bytes from where reading stopped to `to` are passed over.
    void note_damage(int64_t to) {
        HeaderElement &top = outermost();
        const int64_t from = std::min(stream_position(s), to);
        if (top.damage_from < 0 || from < top.damage_from) top.damage_from = from;
        top.damage_to = std::max(top.damage_to, to);
    }
};

// Reads an unsigned child into *out; false when the value cannot be read.
template <typename T>
bool read_header_unsigned(HeaderElement &m, T *out) {
    uint64_t length = 0;
    uint64_t value = ebml_get_unsigned(m.s, &length);
    if (value == ebml_uint_invalid || !m.take(length)) return false;
    *out = static_cast<T>(value);
    return true;
}

bool read_float(HeaderElement &m, double *out) {
    uint64_t length = 0;
    double value = ebml_get_float(m.s, &length);
    if (value == ebml_float_invalid || !m.take(length)) return false;
    *out = value;
    return true;
}

// The data of a string or binary child; data reaching past the parent ends at the parent.
bool read_binary(HeaderElement &m, std::vector<uint8_t> *out) {
    int field = 0;
    uint64_t size = ebml_get_size(m.s, &field);
    if (size == ebml_uint_invalid) return false;
    const uint64_t head = static_cast<uint64_t>(m.id_length + field);
    if (head > m.remaining) return false;
    if (size > m.remaining - head) m.outermost().overrun = true;
    size = std::min(size, m.remaining - head);
    if (size > ebml_data_limit(m.s)) return false;
    out->assign(size, 0);
    if (stream_get_bytes(m.s, out->data(), static_cast<int>(size)) != static_cast<int>(size)) {
        out->clear();
        return false;
    }
    m.remaining -= head + size;
    return true;
}

bool read_text(HeaderElement &m, std::string *out) {
    std::vector<uint8_t> data;
    if (!read_binary(m, &data)) return false;
    // The file's string may hold NULs of its own; it ends at the first one, as a C string would.
    *out = std::string(data.begin(), std::find(data.begin(), data.end(), 0));
    return true;
}

// Passes a child; one reaching past the parent ends at the parent.
bool skip_header_child(HeaderElement &m) {
    int field = 0;
    const uint64_t size = ebml_get_size(m.s, &field);
    if (size == ebml_uint_invalid) return false;
    if (!m.take(static_cast<uint64_t>(field) + size)) {
        m.outermost().overrun = true;
        m.remaining = 0;
        go_to(m.s, m.end);
        return true;
    }
    stream_skip_bytes(m.s, static_cast<int64_t>(size));
    return true;
}

bool read_info(MkvDemuxer *mkv, HeaderElement &m) {
    uint64_t scale = 0;
    double duration = 0;
    bool has_scale = false, has_duration = false;
    while (uint32_t id = m.next_child()) {
        if (id == ebml_id_invalid) return false;
        if (id == MKV_ID_TIMECODE_SCALE) {
            if (!read_header_unsigned(m, &scale)) return false;
            has_scale = true;
        } else if (id == MKV_ID_DURATION) {
            if (!read_float(m, &duration)) return false;
            has_duration = true;
        } else if (!skip_header_child(m)) {
            return false;
        }
    }
    mkv->timecode_scale = has_scale ? scale : 1000000;
    mkv->duration =
        has_duration ? static_cast<float>(duration * 1e-9 * static_cast<double>(mkv->timecode_scale)) : 0;
    return true;
}

bool read_video(MkvTrack *track, HeaderElement &m) {
    while (uint32_t id = m.next_child()) {
        if (id == ebml_id_invalid) return false;
        bool ok;
        if (id == MKV_ID_PIXEL_WIDTH) {
            ok = read_header_unsigned(m, &track->pixel_width);
        } else if (id == MKV_ID_PIXEL_HEIGHT) {
            ok = read_header_unsigned(m, &track->pixel_height);
        } else if (id == MKV_ID_DISPLAY_WIDTH) {
            ok = read_header_unsigned(m, &track->display_width);
        } else if (id == MKV_ID_DISPLAY_HEIGHT) {
            ok = read_header_unsigned(m, &track->display_height);
        } else if (id == MKV_ID_FRAME_RATE) {
            double rate = 0;
            ok = read_float(m, &rate);
            if (ok) {
                track->frame_rate = static_cast<float>(rate);
                if (track->frame_rate > 0) track->frame_duration = 1.0f / track->frame_rate;
            }
        } else {
            ok = skip_header_child(m);
        }
        if (!ok) return false;
    }
    return true;
}

bool read_audio(MkvTrack *track, HeaderElement &m) {
    while (uint32_t id = m.next_child()) {
        if (id == ebml_id_invalid) return false;
        bool ok;
        if (id == MKV_ID_SAMPLING_FREQUENCY) {
            double rate = 0;
            ok = read_float(m, &rate);
            if (ok) track->sampling_frequency = static_cast<float>(rate);
        } else if (id == MKV_ID_CHANNELS) {
            ok = read_header_unsigned(m, &track->channels);
        } else if (id == MKV_ID_BIT_DEPTH) {
            ok = read_header_unsigned(m, &track->bit_depth);
        } else {
            ok = skip_header_child(m);
        }
        if (!ok) return false;
    }
    return true;
}

bool read_compression(MkvEncoding *encoding, HeaderElement &m) {
    while (uint32_t id = m.next_child()) {
        if (id == ebml_id_invalid) return false;
        bool ok;
        if (id == MKV_ID_COMP_ALGO)
            ok = read_header_unsigned(m, &encoding->compression_algorithm);
        else if (id == MKV_ID_COMP_SETTINGS)
            ok = read_binary(m, &encoding->compression_settings);
        else
            ok = skip_header_child(m);
        if (!ok) return false;
    }
    return true;
}

bool read_encoding(MkvTrack *track, HeaderElement &m) {
    MkvEncoding encoding;
    while (uint32_t id = m.next_child()) {
        if (id == ebml_id_invalid) return false;
        bool ok;
        if (id == MKV_ID_ENCODING_ORDER) {
            ok = read_header_unsigned(m, &encoding.order);
        } else if (id == MKV_ID_ENCODING_SCOPE) {
            ok = read_header_unsigned(m, &encoding.scope);
        } else if (id == MKV_ID_ENCODING_TYPE) {
            ok = read_header_unsigned(m, &encoding.type);
        } else if (id == MKV_ID_CONTENT_COMPRESSION) {
            HeaderElement compression;
            ok = m.open_part(&compression);
            if (ok) m.finish_part(compression, read_compression(&encoding, compression));
        } else {
            ok = skip_header_child(m);
        }
        if (!ok) return false;
    }
    auto at = std::find_if(track->encodings.begin(), track->encodings.end(),
                           [&](const MkvEncoding &e) { return e.order >= encoding.order; });
    track->encodings.insert(at, std::move(encoding));
    return true;
}

bool read_encodings(MkvTrack *track, HeaderElement &m) {
    while (uint32_t id = m.next_child()) {
        if (id == ebml_id_invalid) return false;
        bool ok;
        if (id == MKV_ID_CONTENT_ENCODING) {
            HeaderElement encoding;
            ok = m.open_part(&encoding);
            if (ok) m.finish_part(encoding, read_encoding(track, encoding));
        } else {
            ok = skip_header_child(m);
        }
        if (!ok) return false;
    }
    return true;
}

void set_codec_id(MkvTrack *track, std::string id) {
    track->codec_id = std::move(id);
    const std::string &c = track->codec_id;
    if (c == "V_MS/VFW/FOURCC" || c == "A_MS/ACM") track->compat_header = 1;
    if (c == "S_VOBSUB")
        track->subtitle_kind = MKV_SUBTITLE_VOBSUB;
    else if (c == "S_TEXT/SSA" || c == "S_TEXT/ASS" || c == "S_SSA" || c == "S_ASS")
        track->subtitle_kind = MKV_SUBTITLE_SSA;
    else if (c == "S_TEXT/ASCII" || c == "S_TEXT/UTF8")
        track->subtitle_kind = MKV_SUBTITLE_TEXT;
}

bool read_track_entry(MkvTrack *track, HeaderElement &m) {
    while (uint32_t id = m.next_child()) {
        if (id == ebml_id_invalid) return false;
        bool ok;
        switch (id) {
            case MKV_ID_TRACK_TYPE:
                ok = read_header_unsigned(m, &track->type);
                break;
            case MKV_ID_TRACK_NUMBER:
                ok = read_header_unsigned(m, &track->number);
                break;
            case MKV_ID_CODEC_ID: {
                std::string codec_id;
                ok = read_text(m, &codec_id);
                if (ok) set_codec_id(track, std::move(codec_id));
                break;
            }
            case MKV_ID_FLAG_DEFAULT:
                ok = read_header_unsigned(m, &track->default_flag);
                break;
            case MKV_ID_NAME:
                ok = read_text(m, &track->name);
                break;
            case MKV_ID_LANGUAGE:
                ok = read_text(m, &track->language);
                break;
            case MKV_ID_CODEC_PRIVATE:
                ok = read_binary(m, &track->private_data);
                break;
            case MKV_ID_DEFAULT_DURATION: {
                uint64_t value = 0;
                ok = read_header_unsigned(m, &value);
                if (ok && value != 0) {
                    track->frame_rate = static_cast<float>(1e9 / static_cast<double>(value));
                    track->frame_duration = static_cast<float>(static_cast<double>(value) * 1e-9);
                }
                break;
            }
            case MKV_ID_VIDEO: {
                HeaderElement video;
                ok = m.open_part(&video);
                if (ok) m.finish_part(video, read_video(track, video));
                break;
            }
            case MKV_ID_AUDIO: {
                track->channels = 1;
                track->sampling_frequency = 8000;
                HeaderElement audio;
                ok = m.open_part(&audio);
                if (ok) m.finish_part(audio, read_audio(track, audio));
                break;
            }
            case MKV_ID_CONTENT_ENCODINGS: {
                HeaderElement encodings;
                ok = m.open_part(&encodings);
                if (ok) m.finish_part(encodings, read_encodings(track, encodings));
                break;
            }
            default:
                ok = skip_header_child(m);
        }
        if (!ok) return false;
    }
    return true;
}

// A track entry that cannot be read to its end keeps its track when what was read still names
// one; the damage is said either way. False when the element cannot be read on.
bool read_tracks(MkvDemuxer *mkv, HeaderElement &m) {
    while (uint32_t id = m.next_child()) {
        if (id == ebml_id_invalid) return false;
        if (id != MKV_ID_TRACK_ENTRY) {
            if (!skip_header_child(m)) return false;
            continue;
        }
        HeaderElement entry;
        if (!m.open_part(&entry)) return false;
        auto *track = new MkvTrack;
        const bool whole = read_track_entry(track, entry);
        m.finish_part(entry, whole);
        if (whole || (track->number != 0 && track->type != 0 && !track->codec_id.empty()))
            mkv->tracks.push_back(track);
        else
            mkv_free_track(track);
    }
    return true;
}

bool read_attached_file(MkvAttachment *file, HeaderElement &m) {
    while (uint32_t id = m.next_child()) {
        if (id == ebml_id_invalid) return false;
        bool ok;
        if (id == MKV_ID_FILE_NAME)
            ok = read_text(m, &file->file_name);
        else if (id == MKV_ID_FILE_MIME_TYPE)
            ok = read_text(m, &file->mime_type);
        else if (id == MKV_ID_FILE_UID)
            ok = read_header_unsigned(m, &file->uid);
        else if (id == MKV_ID_FILE_DATA)
            ok = read_binary(m, &file->data);
        else
            ok = skip_header_child(m);
        if (!ok) return false;
    }
    return true;
}

// A file that cannot be read abandons the rest of the element.
bool read_attachments(MkvDemuxer *mkv, HeaderElement &m) {
    while (uint32_t id = m.next_child()) {
        if (id == ebml_id_invalid) return false;
        if (id != MKV_ID_ATTACHED_FILE) {
            if (!skip_header_child(m)) return false;
            continue;
        }
        MkvAttachment file;
        HeaderElement entry;
        if (!m.open_part(&entry) || !read_attached_file(&file, entry)) return false;
        mkv->attachments.push_back(std::move(file));
    }
    return true;
}

// Elements whose children are passed over, read so that an element of the Segment inside them
// is still met.
bool skip_children(HeaderElement &m) {
    while (uint32_t id = m.next_child()) {
        if (id == ebml_id_invalid || !skip_header_child(m)) return false;
    }
    return true;
}

// Ticks of the cluster clock in milliseconds, as the block times count them.
uint64_t timecode_to_ms(uint64_t value, uint64_t scale) {
    return mkv_double_to_u64(static_cast<double>(value * scale) * 1e-6);
}

// The first cluster's Timecode; the stream goes back to the cluster's ID for the block reader.
// False when the Timecode cannot be read, which refuses the file.
bool read_first_timecode(MkvDemuxer *mkv, ByteStream *s) {
    int64_t after_id = stream_position(s);
    int size_length = 0;
    uint64_t size = ebml_get_size(s, &size_length);
    bool unknown = size == ebml_uint_invalid && size_length > 0;
    uint64_t remaining = 0;
    uint32_t ended_by = 0;  // a top-level ID that ended a cluster of unknown size
    if (size != ebml_uint_invalid || unknown) {
        remaining = unknown ? UINT64_MAX : size;
        while (remaining > 0) {
            int id_length = 0;
            uint32_t id = ebml_get_id(s, &id_length);
            if (id == ebml_id_invalid) break;
            if (unknown && mkv_is_top_level_id(id)) {
                ended_by = id;
                break;
            }
            uint64_t length = 0;
            if (id == MKV_ID_TIMECODE) {
                uint64_t value = ebml_get_unsigned(s, &length);
                if (value == ebml_uint_invalid) return false;
                mkv->first_timecode = timecode_to_ms(value, mkv->timecode_scale);
                mkv->first_timecode_known = 1;
                mkv->cluster_time = value * mkv->timecode_scale;
                if (!ebml_take_child(&remaining, id_length, length)) remaining = 0;
                break;
            }
            if (ebml_skip(s, &length) != 0 || !ebml_take_child(&remaining, id_length, length)) break;
        }
    }
    int64_t cluster_at = after_id - 4;
    if (cluster_at >= s->pos - s->buffer_len || (s->flags & STREAM_SEEK_BACKWARD)) {
        move_stream(s, cluster_at);
        return true;
    }
    // A forward-only input whose buffer no longer holds the cluster's start: the block reader
    // goes on inside the cluster instead.
    if (ended_by) {
        mkv->pending_id = ended_by;
    } else if (unknown) {
        mkv->cluster_size_unknown = 1;
    } else {
        mkv->cluster_remaining = static_cast<int64_t>(std::min<uint64_t>(remaining, INT64_MAX));
    }
    return true;
}

// *overrun (may be null) is set when a size in the seek head reached past it.
int read_seekhead(Demuxer *demuxer, int depth, bool *overrun = nullptr);

// Follows one Seek entry to the element it names; false when that fails.
bool follow_seek(Demuxer *demuxer, uint32_t seek_id, uint64_t position, int depth) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    ByteStream *s = demuxer->stream;
    int64_t target;
    if (seek_id == 0 || seek_id == MKV_ID_CLUSTER || position == ebml_uint_invalid) return true;
    if (position > static_cast<uint64_t>(INT64_MAX) || !checked_add(mkv->segment_start, position, &target) ||
        target >= demuxer->data_end)
        return true;
    int64_t back = stream_position(s);
    // An element ahead is read only where the stream surely comes back from it: one that reads on
    // to it (a server without byte ranges) may not, and would lose the header it is reading.
    if (target > back && std::max<int64_t>(s->end_pos, target) - back > stream_back_reach(s)) return true;
    if (!move_stream(s, target)) return false;
    bool ok = ebml_get_id(s, nullptr) == seek_id;
    if (ok) {
        switch (seek_id) {
            case MKV_ID_CHAPTERS:
                mkv_read_chapters(demuxer);
                break;
            case MKV_ID_SEEK_HEAD:
                if (depth < max_seek_head_depth && read_seekhead(demuxer, depth + 1) != 0) ok = false;
                break;
            case MKV_ID_TAGS:
                ebml_skip(s, nullptr);
                break;
            case MKV_ID_CUES:
                mkv_read_cues(demuxer);
                break;
            default:
                break;
        }
    }
    return move_stream(s, back) && ok;
}

// One Seek entry: its target ID and position (ebml_uint_invalid when absent).
bool read_seek_entry(HeaderElement &m, uint32_t *seek_id, uint64_t *position) {
    while (uint32_t id = m.next_child()) {
        if (id == ebml_id_invalid) return false;
        uint64_t length = 0;
        if (id == MKV_ID_SEEK_ID || id == MKV_ID_SEEK_POSITION) {
            uint64_t value = ebml_get_unsigned(m.s, &length);
            if (id == MKV_ID_SEEK_ID)
                *seek_id = value == ebml_uint_invalid ? 0 : static_cast<uint32_t>(value);
            else
                *position = value;
            // A value that could not be read has no known length to go on from.
            if (value == ebml_uint_invalid) return false;
            if (!m.take(length)) return false;
        } else if (!skip_header_child(m)) {
            return false;
        }
    }
    return true;
}

int read_seekhead(Demuxer *demuxer, int depth, bool *overrun) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    ByteStream *s = demuxer->stream;
    int64_t here = stream_position(s);
    if (std::find(mkv->read_seek_heads.begin(), mkv->read_seek_heads.end(), here) !=
        mkv->read_seek_heads.end()) {
        ebml_skip(s, nullptr);
        return 0;
    }
    mkv->read_seek_heads.push_back(here);
    HeaderElement m;
    if (!m.open_top(s)) return 1;
    bool failed = false;
    while (!failed) {
        uint32_t id = m.next_child();
        if (id == 0) break;
        if (id == ebml_id_invalid) {
            failed = true;
        } else if (id != MKV_ID_SEEK) {
            failed = !skip_header_child(m);
        } else {
            HeaderElement entry;
            uint32_t seek_id = 0;
            uint64_t position = ebml_uint_invalid;
            failed = !m.open_part(&entry) || !read_seek_entry(entry, &seek_id, &position) ||
                     !follow_seek(demuxer, seek_id, position, depth);
        }
    }
    if (overrun) *overrun = m.overrun;
    if (m.segment_child_at >= 0) return move_stream(s, m.segment_child_at) ? 0 : 1;
    if (failed) return move_stream(s, m.end) ? 0 : 1;
    return 0;
}

// The track of `type` a demux stream asks for: by its number, else the first default one, else
// (for the automatic choice) the first of its type; null when none.
const MkvTrack *asked_track(const MkvDemuxer *mkv, const DemuxStream *ds, uint32_t type) {
    for (const MkvTrack *track : mkv->tracks) {
        if (track->type != type) continue;
        if (ds->track_id >= 0 ? track->number == static_cast<uint32_t>(ds->track_id)
                              : track->default_flag != 0)
            return track;
    }
    if (ds->track_id >= 0) return nullptr;
    for (const MkvTrack *track : mkv->tracks)
        if (track->type == type) return track;
    return nullptr;
}

// The stream header the file gave a track; null for none, or a number past the headers kept.
void *stream_header_of(Demuxer *demuxer, const MkvTrack *track, bool audio) {
    if (!track ||
        track->number >= static_cast<uint32_t>(audio ? demux_max_audio_headers : demux_max_video_headers))
        return nullptr;
    if (audio) return demuxer->audio_headers[track->number];
    return demuxer->video_headers[track->number];
}

// For a track no decoder takes, a default one of its type that a decoder takes, else any such;
// `chosen` itself when it is taken or none is.
const MkvTrack *track_a_decoder_takes(Demuxer *demuxer, const MkvTrack *chosen, uint32_t type) {
    const bool audio = type == MKV_TRACK_AUDIO;
    if (!stream_header_of(demuxer, chosen, audio) ||
        demuxer_choice_takes(demuxer, audio, static_cast<int>(chosen->number)))
        return chosen;
    const MkvDemuxer *mkv = mkv_data(demuxer);
    for (int defaults_only = 1; defaults_only >= 0; defaults_only--) {
        for (const MkvTrack *track : mkv->tracks) {
            if (track->type != type || (defaults_only && !track->default_flag) ||
                !stream_header_of(demuxer, track, audio))
                continue;
            if (demuxer_choice_takes(demuxer, audio, static_cast<int>(track->number))) return track;
        }
    }
    return chosen;
}

// The track of the wanted type for a demux stream that asks for the first suitable one.
void choose_track(Demuxer *demuxer, DemuxStream *ds, uint32_t type) {
    if (ds->track_id == -2) return;
    const MkvTrack *chosen = asked_track(mkv_data(demuxer), ds, type);
    if (ds->track_id < 0) chosen = track_a_decoder_takes(demuxer, chosen, type);
    void *header = stream_header_of(demuxer, chosen, type == MKV_TRACK_AUDIO);
    if (header) {
        ds->track_id = static_cast<int>(chosen->number);
        ds->header = header;
    } else {
        ds->track_id = -2;
    }
}

// The times of the first picture and the first sound block from where reading starts, read
// within a byte bound and without handing anything over, so that the later track's start can be
// played as the file times it; the stream goes back where it stood. Clusters and block groups are
// entered without regard to their sizes, so that unknown sizes read alike.
void find_track_starts(Demuxer *demuxer) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    ByteStream *s = demuxer->stream;
    const int video = demuxer->video->track_id, audio = demuxer->audio->track_id;
    // A forward-only input already inside the first cluster has no way back to it.
    if (video < 0 || audio < 0 || !demuxer->video->header || !demuxer->audio->header ||
        !stream_can_go_back(s) || mkv->cluster_remaining != 0 || mkv->cluster_size_unknown || mkv->pending_id)
        return;
    const int64_t from = stream_position(s);
    std::optional<double> picture, sound;
    double reached = 0;
    uint64_t cluster_time = mkv->cluster_time;
    while ((!picture || !sound) && stream_position(s) - from < demuxer_start_read_max) {
        int id_length = 0;
        uint32_t id = ebml_get_id(s, &id_length);
        if (id == ebml_id_invalid) break;
        if (id == MKV_ID_CLUSTER || id == MKV_ID_BLOCK_GROUP) {
            int size_length = 0;
            if (ebml_get_size(s, &size_length) == ebml_uint_invalid && size_length == 0) break;
            continue;
        }
        uint64_t length = 0;
        if (id == MKV_ID_TIMECODE) {
            uint64_t value = ebml_get_unsigned(s, &length);
            if (value == ebml_uint_invalid) break;
            cluster_time = value * mkv->timecode_scale;
            continue;
        }
        if (id != MKV_ID_SIMPLE_BLOCK && id != MKV_ID_BLOCK) {
            if (ebml_skip(s, &length) != 0) break;
            continue;
        }
        int size_length = 0;
        uint64_t size = ebml_get_size(s, &size_length);
        if (size == ebml_uint_invalid) break;
        uint8_t head[11] = {};  // the longest track number and the timecode
        const int got = stream_get_bytes(s, head, static_cast<int>(std::min<uint64_t>(size, sizeof head)));
        int number_length = 0;
        const uint64_t number = ebml_lace_uvint(head, head + got, &number_length);
        if (number == ebml_uint_invalid || got < number_length + 2 ||
            !stream_skip_bytes(s, static_cast<int64_t>(size) - got))
            break;
        const auto timecode = static_cast<int16_t>(head[number_length] << 8 | head[number_length + 1]);
        const uint64_t ns = static_cast<uint64_t>(int64_t{timecode}) * mkv->timecode_scale + cluster_time;
        const double seconds = (static_cast<double>(static_cast<int64_t>(ns)) * 1e-6 -
                                static_cast<double>(mkv->first_timecode)) /
                               1000.0;
        reached = std::max(reached, seconds);
        if (number == static_cast<uint64_t>(video) && !picture) picture = seconds;
        if (number == static_cast<uint64_t>(audio) && !sound) sound = seconds;
    }
    move_stream(s, from);
    demuxer_set_start_distance(demuxer, picture, sound, reached);
}

// The searched IDs, of elements that stand in the Segment, are four bytes long and do not occur
// in data by chance.
bool is_searched_id(uint32_t id) {
    return id != MKV_ID_SEGMENT && id != ebml_id_header && mkv_is_top_level_id(id);
}

// Whether the element whose ID was just read reads as one: a size that fits the data, and then
// a child's ID.
bool element_follows(ByteStream *s, uint32_t id) {
    int length = 0;
    const uint64_t size = ebml_get_size(s, &length);
    if (size == ebml_uint_invalid) {
        if (length == 0 || id != MKV_ID_CLUSTER) return false;
    } else if (s->end_pos > 0 &&
               size > static_cast<uint64_t>(std::max<int64_t>(s->end_pos - stream_position(s), 0))) {
        return false;
    } else if (size == 0) {
        return true;
    }
    return ebml_get_id(s, nullptr) != ebml_id_invalid;
}

// Searches from the stream's position for the next element of the Segment that reads as one and
// leaves the stream at its ID; false when the data ends first.
bool find_segment_child(ByteStream *s, int64_t *at) {
    uint32_t window = 0;
    for (;;) {
        const int byte = stream_get_byte(s);
        if (byte < 0) return false;
        window = window << 8 | static_cast<uint32_t>(byte);
        if (!is_searched_id(window)) continue;
        const int64_t after_id = stream_position(s);
        const bool found = element_follows(s, window);
        move_stream(s, found ? after_id - 4 : after_id);
        if (found) {
            *at = after_id - 4;
            return true;
        }
        window = 0;
    }
}

// TOP_SUSPECT: the element was damaged or a size in it reached too far, so that the next one
// may not start where it ends.
enum TopRead { TOP_READ, TOP_SUSPECT, TOP_DATA_ENDED };

// Reads one element of the Segment, its ID just read, with `read`; the stream then goes to its
// end, or to an element of the Segment met inside it. Damage inside it is said.
template <typename Read>
TopRead read_top_element(Demuxer *demuxer, Read &&read) {
    ByteStream *s = demuxer->stream;
    HeaderElement e;
    if (!e.open_top(s)) return TOP_SUSPECT;
    if (!read(e)) e.note_damage(e.end);
    if (e.damage_from >= 0) mkv_note_damage(demuxer, e.damage_from, e.damage_to);
    if (!go_to(s, e.segment_child_at >= 0 ? e.segment_child_at : e.end)) return TOP_DATA_ENDED;
    return e.damage_from >= 0 || e.overrun ? TOP_SUSPECT : TOP_READ;
}

// The elements in front of the first cluster. False refuses the file. An element that cannot be
// read is passed over to where the next one is found, and said.
bool read_header_elements(Demuxer *demuxer) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    ByteStream *s = demuxer->stream;
    // Behind damage the next element may not start where the last one was to end.
    bool suspect = false;
    for (;;) {
        const int64_t at = stream_position(s);
        const uint32_t id = ebml_get_id(s, nullptr);
        const bool known = is_searched_id(id) || id == ebml_id_void;
        if (id == ebml_id_invalid || (suspect && !known)) {
            if (stream_position(s) == at) return true;  // the data ended
            move_stream(s, at);
            int64_t found = -1;
            const bool any = find_segment_child(s, &found);
            mkv_note_damage(demuxer, at, any ? found : -1);
            if (!any) return true;
            suspect = false;
            continue;
        }
        TopRead r = TOP_READ;
        switch (id) {
            case MKV_ID_INFO:
                r = read_top_element(demuxer, [&](HeaderElement &e) { return read_info(mkv, e); });
                break;
            case MKV_ID_TRACKS:
                r = read_top_element(demuxer, [&](HeaderElement &e) { return read_tracks(mkv, e); });
                break;
            case MKV_ID_ATTACHMENTS:
                r = read_top_element(demuxer, [&](HeaderElement &e) { return read_attachments(mkv, e); });
                break;
            case MKV_ID_TAGS:
                r = read_top_element(demuxer, skip_children);
                break;
            case MKV_ID_SEEK_HEAD: {
                bool overrun = false;
                if (read_seekhead(demuxer, 0, &overrun) != 0) return true;
                if (overrun) r = TOP_SUSPECT;
                break;
            }
            case MKV_ID_CHAPTERS:
                mkv_read_chapters(demuxer);
                break;
            case MKV_ID_CUES:
                mkv_read_cues(demuxer);
                break;
            case ebml_id_void:
                if (ebml_skip(s, nullptr) != 0) r = TOP_SUSPECT;
                break;
            case MKV_ID_CLUSTER:
                return read_first_timecode(mkv, s);
            default:
                ebml_skip(s, nullptr);
                return true;
        }
        if (r == TOP_DATA_ENDED) return true;
        suspect = r == TOP_SUSPECT;
    }
}
}  // namespace

int64_t mkv_double_to_i64(double value) {
    return saturate_cast<int64_t>(value);
}

uint64_t mkv_double_to_u64(double value) {
    return saturate_cast<uint64_t>(value);
}

bool mkv_is_top_level_id(uint32_t id) {
    switch (id) {
        case MKV_ID_SEEK_HEAD:
        case MKV_ID_INFO:
        case MKV_ID_TRACKS:
        case MKV_ID_CHAPTERS:
        case MKV_ID_CUES:
        case MKV_ID_ATTACHMENTS:
        case MKV_ID_TAGS:
        case MKV_ID_CLUSTER:
        case MKV_ID_SEGMENT:
        case ebml_id_header:
            return true;
        default:
            return false;
    }
}

int mkv_read_seekhead(Demuxer *demuxer) {
    return read_seekhead(demuxer, 0);
}

std::string mkv_codec_id_name(const std::string &id) {
    constexpr size_t codec_id_name_max = 32;
    if (id.empty()) return "no codec ID";
    std::string name;
    for (char c : id.substr(0, codec_id_name_max)) name += c > ' ' && c <= '~' ? c : '?';
    if (id.size() > codec_id_name_max) name += "...";
    return name;
}

void mkv_free_track(MkvTrack *track) {
    if (!track) return;
    mkv_free_held_packets(track);
    delete track;
}

int mkv_check(Demuxer *demuxer) {
    ByteStream *s = demuxer->stream;
    move_stream(s, s->start_pos);
    int read_version = 0;
    auto doc_type = ebml_check_header(s, &read_version);
    // WebM is Matroska under another name, so that its tracks are named for what they hold.
    if (!doc_type || (*doc_type != "matroska" && *doc_type != "webm") || read_version > 2) return 0;
    if (ebml_get_id(s, nullptr) != MKV_ID_SEGMENT) return 0;
    ebml_get_size(s, nullptr);

    auto *mkv = new MkvDemuxer;
    demuxer->format_data = mkv;
    mkv->segment_start = stream_position(s);
    if (!read_header_elements(demuxer)) return 0;

    mkv_add_tracks(demuxer);
    choose_track(demuxer, demuxer->video, MKV_TRACK_VIDEO);
    choose_track(demuxer, demuxer->audio, MKV_TRACK_AUDIO);
    if (demuxer->audio->track_id >= 0) {
        for (const MkvTrack *track : mkv->tracks) {
            if (mkv->audio_track_count >= demux_max_audio_headers) break;
            if (track->type == MKV_TRACK_AUDIO && track->number < demux_max_audio_headers &&
                demuxer->audio_headers[track->number])
                mkv->audio_track_count++;
        }
    }
    // Nothing left to play for what the file lost: the open fails with the line that says so.
    if (demuxer->video->track_id < 0 && demuxer->audio->track_id < 0 &&
        (mkv->damage_count > 0 || !mkv->lost_tracks.empty()))
        return 0;
    mkv_parse_vobsub_private(demuxer);
    demuxer->sub->track_id = -2;
    find_track_starts(demuxer);
    // Wrapping arithmetic: both times come from the file.
    for (DemuxChapter &chapter : demuxer->chapters) {
        chapter.start_ms =
            static_cast<int64_t>(static_cast<uint64_t>(chapter.start_ms) - mkv->first_timecode);
        chapter.end_ms = static_cast<int64_t>(static_cast<uint64_t>(chapter.end_ms) - mkv->first_timecode);
    }
    if (s->end_pos != 0 && !mkv->cues.empty()) {
        demuxer->data_start = s->start_pos;
        demuxer->data_end = s->end_pos;
        demuxer->seekable = 1;
    } else {
        demuxer->seekable = 0;
    }
    return DEMUXER_TYPE_MATROSKA;
}

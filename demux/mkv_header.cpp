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

// Reads an unsigned child into *out; false when the value cannot be read.
template <typename T>
bool read_unsigned(EbmlMaster &m, T *out) {
    uint64_t length = 0;
    uint64_t value = ebml_get_unsigned(m.s, &length);
    if (value == ebml_uint_invalid || !m.take(length)) return false;
    *out = static_cast<T>(value);
    return true;
}

bool read_float(EbmlMaster &m, double *out) {
    uint64_t length = 0;
    double value = ebml_get_float(m.s, &length);
    if (value == ebml_float_invalid || !m.take(length)) return false;
    *out = value;
    return true;
}

bool read_text(EbmlMaster &m, std::string *out) {
    uint64_t length = 0;
    auto text = ebml_get_text(m.s, &length, m.child_limit());
    if (!text || !m.take(length)) return false;
    *out = std::move(*text);
    return true;
}

bool read_binary(EbmlMaster &m, std::vector<uint8_t> *out) {
    uint64_t length = 0;
    return ebml_get_binary(m.s, out, &length, m.child_limit()) && m.take(length);
}

bool skip_child(EbmlMaster &m) {
    uint64_t length = 0;
    return ebml_skip(m.s, &length) == 0 && m.take(length);
}

// Moves the stream, clearing an end-of-data mark left by reading elsewhere in the file.
int move_stream(ByteStream *s, int64_t position) {
    s->eof = 0;
    return stream_move_to(s, position);
}

bool read_info(MkvDemuxer *mkv, ByteStream *s) {
    EbmlMaster m;
    if (!m.open(s)) return false;
    uint64_t scale = 0;
    double duration = 0;
    bool has_scale = false, has_duration = false;
    while (uint32_t id = m.next()) {
        if (id == ebml_id_invalid) return false;
        if (id == MKV_ID_TIMECODE_SCALE) {
            if (!read_unsigned(m, &scale)) return false;
            has_scale = true;
        } else if (id == MKV_ID_DURATION) {
            if (!read_float(m, &duration)) return false;
            has_duration = true;
        } else if (!skip_child(m)) {
            return false;
        }
    }
    mkv->timecode_scale = has_scale ? scale : 1000000;
    mkv->duration =
        has_duration ? static_cast<float>(duration * 1e-9 * static_cast<double>(mkv->timecode_scale)) : 0;
    return true;
}

bool read_video(MkvTrack *track, EbmlMaster &m) {
    while (uint32_t id = m.next()) {
        if (id == ebml_id_invalid) return false;
        bool ok;
        if (id == MKV_ID_PIXEL_WIDTH) {
            ok = read_unsigned(m, &track->pixel_width);
        } else if (id == MKV_ID_PIXEL_HEIGHT) {
            ok = read_unsigned(m, &track->pixel_height);
        } else if (id == MKV_ID_DISPLAY_WIDTH) {
            ok = read_unsigned(m, &track->display_width);
        } else if (id == MKV_ID_DISPLAY_HEIGHT) {
            ok = read_unsigned(m, &track->display_height);
        } else if (id == MKV_ID_FRAME_RATE) {
            double rate = 0;
            ok = read_float(m, &rate);
            if (ok) {
                track->frame_rate = static_cast<float>(rate);
                if (track->frame_rate > 0) track->frame_duration = 1.0f / track->frame_rate;
            }
        } else {
            ok = skip_child(m);
        }
        if (!ok) return false;
    }
    return true;
}

bool read_audio(MkvTrack *track, EbmlMaster &m) {
    while (uint32_t id = m.next()) {
        if (id == ebml_id_invalid) return false;
        bool ok;
        if (id == MKV_ID_SAMPLING_FREQUENCY) {
            double rate = 0;
            ok = read_float(m, &rate);
            if (ok) track->sampling_frequency = static_cast<float>(rate);
        } else if (id == MKV_ID_CHANNELS) {
            ok = read_unsigned(m, &track->channels);
        } else if (id == MKV_ID_BIT_DEPTH) {
            ok = read_unsigned(m, &track->bit_depth);
        } else {
            ok = skip_child(m);
        }
        if (!ok) return false;
    }
    return true;
}

bool read_compression(MkvEncoding *encoding, EbmlMaster &m) {
    while (uint32_t id = m.next()) {
        if (id == ebml_id_invalid) return false;
        bool ok;
        if (id == MKV_ID_COMP_ALGO)
            ok = read_unsigned(m, &encoding->compression_algorithm);
        else if (id == MKV_ID_COMP_SETTINGS)
            ok = read_binary(m, &encoding->compression_settings);
        else
            ok = skip_child(m);
        if (!ok) return false;
    }
    return true;
}

bool read_encoding(MkvTrack *track, EbmlMaster &m) {
    MkvEncoding encoding;
    while (uint32_t id = m.next()) {
        if (id == ebml_id_invalid) return false;
        bool ok;
        if (id == MKV_ID_ENCODING_ORDER) {
            ok = read_unsigned(m, &encoding.order);
        } else if (id == MKV_ID_ENCODING_SCOPE) {
            ok = read_unsigned(m, &encoding.scope);
        } else if (id == MKV_ID_ENCODING_TYPE) {
            ok = read_unsigned(m, &encoding.type);
        } else if (id == MKV_ID_CONTENT_COMPRESSION) {
            EbmlMaster compression;
            ok = m.open_child(&compression) && read_compression(&encoding, compression);
        } else {
            ok = skip_child(m);
        }
        if (!ok) return false;
    }
    auto at = std::find_if(track->encodings.begin(), track->encodings.end(),
                           [&](const MkvEncoding &e) { return e.order >= encoding.order; });
    track->encodings.insert(at, std::move(encoding));
    return true;
}

bool read_encodings(MkvTrack *track, EbmlMaster &m) {
    while (uint32_t id = m.next()) {
        if (id == ebml_id_invalid) return false;
        bool ok;
        if (id == MKV_ID_CONTENT_ENCODING) {
            EbmlMaster encoding;
            ok = m.open_child(&encoding) && read_encoding(track, encoding);
        } else {
            ok = skip_child(m);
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

bool read_track_entry(MkvTrack *track, EbmlMaster &m) {
    while (uint32_t id = m.next()) {
        if (id == ebml_id_invalid) return false;
        bool ok;
        switch (id) {
            case MKV_ID_TRACK_TYPE:
                ok = read_unsigned(m, &track->type);
                break;
            case MKV_ID_TRACK_NUMBER:
                ok = read_unsigned(m, &track->number);
                break;
            case MKV_ID_CODEC_ID: {
                std::string codec_id;
                ok = read_text(m, &codec_id);
                if (ok) set_codec_id(track, std::move(codec_id));
                break;
            }
            case MKV_ID_FLAG_DEFAULT:
                ok = read_unsigned(m, &track->default_flag);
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
                ok = read_unsigned(m, &value);
                if (ok && value != 0) {
                    track->frame_rate = static_cast<float>(1e9 / static_cast<double>(value));
                    track->frame_duration = static_cast<float>(static_cast<double>(value) * 1e-9);
                }
                break;
            }
            case MKV_ID_VIDEO: {
                EbmlMaster video;
                ok = m.open_child(&video) && read_video(track, video);
                break;
            }
            case MKV_ID_AUDIO: {
                track->channels = 1;
                track->sampling_frequency = 8000;
                EbmlMaster audio;
                ok = m.open_child(&audio) && read_audio(track, audio);
                break;
            }
            case MKV_ID_CONTENT_ENCODINGS: {
                EbmlMaster encodings;
                ok = m.open_child(&encodings) && read_encodings(track, encodings);
                break;
            }
            default:
                ok = skip_child(m);
        }
        if (!ok) return false;
    }
    return true;
}

// False when a track could not be read, which ends the header.
bool read_tracks(MkvDemuxer *mkv, ByteStream *s) {
    EbmlMaster m;
    if (!m.open(s)) return false;
    while (uint32_t id = m.next()) {
        if (id == ebml_id_invalid) return false;
        if (id != MKV_ID_TRACK_ENTRY) {
            if (!skip_child(m)) return false;
            continue;
        }
        auto *track = new MkvTrack;
        EbmlMaster entry;
        if (!m.open_child(&entry) || !read_track_entry(track, entry)) {
            mkv_free_track(track);
            return false;
        }
        mkv->tracks.push_back(track);
    }
    return true;
}

bool read_attached_file(MkvAttachment *file, EbmlMaster &m) {
    while (uint32_t id = m.next()) {
        if (id == ebml_id_invalid) return false;
        bool ok;
        if (id == MKV_ID_FILE_NAME)
            ok = read_text(m, &file->file_name);
        else if (id == MKV_ID_FILE_MIME_TYPE)
            ok = read_text(m, &file->mime_type);
        else if (id == MKV_ID_FILE_UID)
            ok = read_unsigned(m, &file->uid);
        else if (id == MKV_ID_FILE_DATA)
            ok = read_binary(m, &file->data);
        else
            ok = skip_child(m);
        if (!ok) return false;
    }
    return true;
}

// A file that cannot be read abandons the rest of the element; the caller reads on from
// wherever that left the stream.
void read_attachments(MkvDemuxer *mkv, ByteStream *s) {
    EbmlMaster m;
    if (!m.open(s)) return;
    while (uint32_t id = m.next()) {
        if (id == ebml_id_invalid) return;
        if (id != MKV_ID_ATTACHED_FILE) {
            if (!skip_child(m)) return;
            continue;
        }
        MkvAttachment file;
        EbmlMaster entry;
        if (!m.open_child(&entry) || !read_attached_file(&file, entry)) return;
        mkv->attachments.push_back(std::move(file));
    }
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

int read_seekhead(Demuxer *demuxer, int depth);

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
bool read_seek_entry(EbmlMaster &m, uint32_t *seek_id, uint64_t *position) {
    while (uint32_t id = m.next()) {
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
        } else if (!skip_child(m)) {
            return false;
        }
    }
    return true;
}

int read_seekhead(Demuxer *demuxer, int depth) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    ByteStream *s = demuxer->stream;
    int64_t here = stream_position(s);
    if (std::find(mkv->read_seek_heads.begin(), mkv->read_seek_heads.end(), here) !=
        mkv->read_seek_heads.end()) {
        ebml_skip(s, nullptr);
        return 0;
    }
    mkv->read_seek_heads.push_back(here);
    EbmlMaster m;
    if (!m.open(s)) return 1;
    int64_t end = stream_position(s) + static_cast<int64_t>(m.size);
    bool failed = false;
    while (!failed) {
        uint32_t id = m.next();
        if (id == 0) break;
        if (id == ebml_id_invalid) {
            failed = true;
        } else if (id != MKV_ID_SEEK) {
            failed = !skip_child(m);
        } else {
            EbmlMaster entry;
            uint32_t seek_id = 0;
            uint64_t position = ebml_uint_invalid;
            failed = !m.open_child(&entry) || !read_seek_entry(entry, &seek_id, &position) ||
                     !follow_seek(demuxer, seek_id, position, depth);
        }
    }
    if (failed) return move_stream(s, end) ? 0 : 1;
    return 0;
}

// The track of the wanted type for a demux stream that asks for the first suitable one.
void choose_track(Demuxer *demuxer, DemuxStream *ds, uint32_t type) {
    if (ds->track_id == -2) return;
    MkvDemuxer *mkv = mkv_data(demuxer);
    const MkvTrack *chosen = nullptr;
    for (const MkvTrack *track : mkv->tracks) {
        if (track->type != type) continue;
        bool wanted = ds->track_id >= 0 ? track->number == static_cast<uint32_t>(ds->track_id)
                                        : track->default_flag != 0;
        if (wanted) {
            chosen = track;
            break;
        }
    }
    if (!chosen && ds->track_id < 0) {
        for (const MkvTrack *track : mkv->tracks) {
            if (track->type == type) {
                chosen = track;
                break;
            }
        }
    }
    void *header = nullptr;
    if (chosen && chosen->number < demux_max_video_headers) {
        if (type == MKV_TRACK_VIDEO)
            header = demuxer->video_headers[chosen->number];
        else
            header = demuxer->audio_headers[chosen->number];
    }
    if (header) {
        ds->track_id = static_cast<int>(chosen->number);
        ds->header = header;
    } else {
        ds->track_id = -2;
    }
}

// The elements in front of the first cluster. False refuses the file.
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

bool read_header_elements(Demuxer *demuxer) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    ByteStream *s = demuxer->stream;
    for (;;) {
        uint32_t id = ebml_get_id(s, nullptr);
        switch (id) {
            case MKV_ID_INFO:
                if (!read_info(mkv, s)) return true;
                break;
            case MKV_ID_TRACKS:
                if (!read_tracks(mkv, s)) return true;
                break;
            case MKV_ID_SEEK_HEAD:
                if (read_seekhead(demuxer, 0) != 0) return true;
                break;
            case MKV_ID_CHAPTERS:
                mkv_read_chapters(demuxer);
                break;
            case MKV_ID_CUES:
                mkv_read_cues(demuxer);
                break;
            case MKV_ID_ATTACHMENTS:
                read_attachments(mkv, s);
                break;
            case MKV_ID_TAGS:
            case ebml_id_void:
                if (ebml_skip(s, nullptr) != 0) return true;
                break;
            case MKV_ID_CLUSTER:
                return read_first_timecode(mkv, s);
            default:
                if (id != ebml_id_invalid) ebml_skip(s, nullptr);
                return true;
        }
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
    if (!doc_type || *doc_type != "matroska" || read_version > 2) return 0;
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

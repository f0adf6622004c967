// The walk of the movie atom: movie header, user data and one track per "trak" atom with its
// media header, handler, sample description and sample tables.

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/checked.h"
#include "demux/mov.h"
#include "stream/stream.h"

namespace {
// Containers nest a handful of levels in real files; a file nesting deeper is corrupt and
// must not exhaust the stack.
constexpr int max_atom_depth = 16;
constexpr uint32_t fourcc_yv12 = fourcc("yv12");
constexpr uint32_t fourcc_i420 = fourcc("I420");

// Reads up to `length` bytes, bounded by the allocation cap; the copy grows with the bytes
// actually read, so a size field far beyond the data costs nothing.
std::vector<uint8_t> read_copy(ByteStream *s, int64_t length) {
    constexpr size_t step = 64 * 1024;
    std::vector<uint8_t> out;
    size_t wanted = static_cast<size_t>(std::clamp<int64_t>(length, 0, max_untrusted_alloc));
    while (out.size() < wanted) {
        size_t at = out.size();
        size_t piece = std::min(step, wanted - at);
        out.resize(at + piece);
        int got = stream_get_bytes(s, out.data() + at, static_cast<int>(piece));
        out.resize(at + static_cast<size_t>(std::max(got, 0)));
        if (static_cast<size_t>(got) < piece) break;
    }
    return out;
}

// The entry count of a table atom with `room` bytes left for its entries; -1 when it cannot be
// read. A count beyond the atom's bytes ends at them (one too many would otherwise lose the
// table, and its whole track with it), and tables larger than the sample cap are cut to it.
int64_t table_count(ByteStream *s, int64_t room, int entry_size) {
    uint32_t count = stream_get_be32(s);
    if (stream_at_end(s) || room < 0) return -1;
    return std::min<int64_t>({count, room / entry_size, int64_t{mp4_max_samples}});
}

// "stsd": the last entry describes the track.
void read_sample_descriptions(ByteStream *s, int64_t atom_end, Mp4Track *track) {
    stream_get_be32(s);  // version and flags
    uint32_t count = stream_get_be32(s);
    for (uint32_t i = 0; i < count && !stream_at_end(s); i++) {
        int64_t entry_start = stream_position(s);
        if (atom_end - entry_start < 8) break;
        uint32_t entry_size = stream_get_be32(s);
        uint32_t format = stream_get_le32(s);
        if (entry_size <= 7) break;
        track->format = format == fourcc_yv12 ? fourcc_i420 : format;
        int64_t body = std::min<int64_t>(entry_size - 8, atom_end - entry_start - 8);
        track->sample_description = read_copy(s, body);
        if (!stream_move_to(s, entry_start + entry_size)) break;
    }
}

void read_time_runs(ByteStream *s, int64_t room, std::vector<Mp4TimeRun> *runs) {
    int64_t count = table_count(s, room, 8);
    if (count < 0) return;
    runs->clear();
    for (int64_t i = 0; i < count; i++) {
        Mp4TimeRun run;
        run.count = stream_get_be32(s);
        run.delta = stream_get_be32(s);
        if (stream_at_end(s)) break;
        runs->push_back(run);
    }
}

void read_chunk_runs(ByteStream *s, int64_t room, Mp4Track *track) {
    int64_t count = table_count(s, room, 12);
    if (count < 0) return;
    track->chunk_runs.clear();
    for (int64_t i = 0; i < count; i++) {
        uint32_t first_chunk = stream_get_be32(s);
        Mp4ChunkRun run;
        run.samples_per_chunk = stream_get_be32(s);
        run.desc_id = stream_get_be32(s);
        if (stream_at_end(s)) break;
        // Chunk numbers start at 1; a run naming chunk 0 names no chunk.
        if (first_chunk == 0) continue;
        run.first_chunk = first_chunk - 1;
        track->chunk_runs.push_back(run);
    }
}

void read_sample_sizes(ByteStream *s, int64_t room, Mp4Track *track) {
    int uniform = static_cast<int>(stream_get_be32(s));
    if (uniform != 0) {
        track->uniform_size = uniform;
        uint32_t count = stream_get_be32(s);
        if (stream_at_end(s)) return;
        track->listed_samples = count;
        track->sizes_contradict = count > 0 && room - 4 == int64_t{count} * 4;
        return;
    }
    int64_t count = table_count(s, room - 4, 4);
    if (count < 0 || count >= (int64_t{1} << 28)) return;
    track->listed_samples = count;
    track->samples.clear();
    track->samples.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; i++) {
        Mp4Sample sample;
        sample.size = stream_get_be32(s);
        if (stream_at_end(s)) break;
        track->samples.push_back(sample);
    }
}

void read_chunk_offsets(ByteStream *s, int64_t room, Mp4Track *track, bool wide) {
    int64_t count = table_count(s, room, wide ? 8 : 4);
    if (count < 0) return;
    if (static_cast<size_t>(count) > track->chunks.size()) track->chunks.resize(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; i++) {
        const uint64_t offset = wide ? stream_get_be64(s) : stream_get_be32(s);
        if (stream_at_end(s)) break;
        track->chunks[static_cast<size_t>(i)].pos = offset;
    }
}

void read_sync_samples(ByteStream *s, int64_t room, Mp4Track *track) {
    int64_t count = table_count(s, room, 4);
    if (count < 0) return;
    track->sync_samples.clear();
    for (int64_t i = 0; i < count; i++) {
        uint32_t number = stream_get_be32(s);
        if (stream_at_end(s)) break;
        track->sync_samples.push_back(number - 1);
    }
    // Looked up by halving: a writer that lists them out of order is read in order.
    std::sort(track->sync_samples.begin(), track->sync_samples.end());
}

// Version 1 (phones' recorders write it) gives the duration and the media time in 64 bits;
// values beyond the 32-bit fields are held at their ends, where no sample lies.
void read_edits(ByteStream *s, int64_t room, Mp4Track *track, bool wide) {
    int64_t count = table_count(s, room, wide ? 20 : 12);
    if (count < 0) return;
    track->edits.clear();
    for (int64_t i = 0; i < count; i++) {
        Mp4Edit edit;
        if (wide) {
            const uint64_t duration = stream_get_be64(s);
            const int64_t media_time = static_cast<int64_t>(stream_get_be64(s));
            edit.segment_duration = static_cast<uint32_t>(std::min<uint64_t>(duration, UINT32_MAX));
            edit.media_time = static_cast<int32_t>(std::clamp<int64_t>(media_time, -1, INT32_MAX));
        } else {
            edit.segment_duration = stream_get_be32(s);
            edit.media_time = static_cast<int32_t>(stream_get_be32(s));
        }
        stream_get_be32(s);  // media rate
        if (stream_at_end(s)) break;
        track->edits.push_back(edit);
    }
}

void read_media_header(ByteStream *s, Mp4Track *track) {
    int version = stream_get_byte(s);
    stream_skip_bytes(s, version == 1 ? 19 : 11);
    track->time_scale = static_cast<int>(stream_get_be32(s));
    if (version == 1) stream_get_be32(s);
    track->duration = stream_get_be32(s);
}

void read_handler(ByteStream *s, Mp4Track *track) {
    stream_get_be32(s);  // version and flags
    uint32_t component_type = stream_get_le32(s);
    uint32_t component_subtype = stream_get_le32(s);
    stream_skip_bytes(s, 12);
    int name_length = stream_get_byte(s);
    if (name_length > 0) stream_skip_bytes(s, name_length);
    if (component_type == fourcc("mhlr")) track->media_handler = component_subtype;
}

void read_movie_header(ByteStream *s, Mp4Movie *movie) {
    int version = stream_get_byte(s);
    stream_skip_bytes(s, version == 1 ? 19 : 11);
    movie->time_scale = static_cast<int>(stream_get_be32(s));
    // The duration is not used.
}

const char *user_data_name(uint32_t type) {
    if (type == mp4_fourcc_c("nam") || type == fourcc("name")) return "name";
    if (type == mp4_fourcc_c("cpy")) return "copyright";
    if (type == mp4_fourcc_c("aut")) return "author";
    if (type == mp4_fourcc_c("swr")) return "encoder";
    if (type == mp4_fourcc_c("cmt")) return "comments";
    return nullptr;
}

bool user_data_text(uint32_t type) {
    static const uint32_t dropped[] = {mp4_fourcc_c("fmt"), mp4_fourcc_c("prd"), mp4_fourcc_c("inf"),
                                       mp4_fourcc_c("prf"), mp4_fourcc_c("src"), mp4_fourcc_c("req"),
                                       mp4_fourcc_c("ART"), mp4_fourcc_c("day"), mp4_fourcc_c("dir")};
    return user_data_name(type) ||
           std::find(std::begin(dropped), std::end(dropped), type) != std::end(dropped);
}

// QuickTime user data: text records become demuxer info.
void read_user_data(Demuxer *demuxer, int64_t payload) {
    ByteStream *s = demuxer->stream;
    int64_t remaining = payload;
    while (remaining > 8 && !stream_at_end(s)) {
        uint32_t size = stream_get_be32(s);
        uint32_t type = stream_get_le32(s);
        if (stream_at_end(s)) break;
        if (user_data_text(type)) {
            int length = stream_get_be16(s);
            stream_get_be16(s);     // language
            if (length < 0) break;  // the data ended inside the record's header
            // The text is bounded by the user data it sits in.
            int64_t room = std::max<int64_t>(0, remaining - 12);
            std::string text(static_cast<size_t>(std::min<int64_t>(length, room)), '\0');
            int got = text.empty() ? 0 : stream_get_bytes(s, text.data(), static_cast<int>(text.size()));
            text.resize(static_cast<size_t>(std::max(got, 0)));
            if (const char *name = user_data_name(type)) demuxer_info_add(demuxer, name, text.c_str());
            remaining -= 12 + length;
        } else {
            // A child shorter than its header would never move the walk on.
            if (size < 8) break;
            int64_t taken = std::min<int64_t>(size, remaining);
            stream_skip_bytes(s, taken - 8);
            remaining -= taken;
        }
    }
}
}  // namespace

int64_t mp4_read_atom_header(ByteStream *s, uint32_t *type) {
    const int64_t start = stream_position(s);
    uint64_t size = stream_get_be32(s);
    *type = stream_get_le32(s);
    if (size == 1) size = uint64_t{stream_get_be32(s)} << 32 | stream_get_be32(s);
    if (stream_at_end(s)) return -1;
    if (size == 0) {
        // Recorders that cannot go back to fill the size in leave the last atom so.
        return s->end_pos > stream_position(s) ? s->end_pos : INT64_MAX;
    }
    const int64_t header = stream_position(s) - start;
    if (size < static_cast<uint64_t>(header) || size > static_cast<uint64_t>(INT64_MAX - start)) return -1;
    return start + static_cast<int64_t>(size);
}

int mp4_read_track_atoms(Demuxer *demuxer, uint32_t type, int64_t payload_start, int64_t payload_size,
                         Mp4Track *track, int depth) {
    ByteStream *s = demuxer->stream;
    int64_t end = payload_start + payload_size;
    // Table atoms open with version, flags and an entry count.
    int64_t room = payload_size - 8;
    switch (type) {
        case fourcc("edts"):
        case fourcc("mdia"):
        case fourcc("minf"):
        case fourcc("stbl"):
            mp4_read_atoms(demuxer, end, track, depth + 1);
            break;
        case fourcc("tkhd"):
            track->track_header = read_copy(s, payload_size);
            break;
        case fourcc("mdhd"):
            read_media_header(s, track);
            break;
        case fourcc("hdlr"):
            read_handler(s, track);
            break;
        case fourcc("vmhd"):
            track->kind = MP4_KIND_VIDEO;
            break;
        case fourcc("smhd"):
            track->kind = MP4_KIND_AUDIO;
            break;
        case fourcc("gmhd"):
        case fourcc("nmhd"):
            track->kind = MP4_KIND_OTHER;
            break;
        case fourcc("stsd"):
            read_sample_descriptions(s, end, track);
            break;
        case fourcc("stts"):
            stream_get_be32(s);
            read_time_runs(s, room, &track->time_runs);
            break;
        case fourcc("ctts"):
            stream_get_be32(s);
            read_time_runs(s, room, &track->offset_runs);
            break;
        case fourcc("stsc"):
            stream_get_be32(s);
            read_chunk_runs(s, room, track);
            break;
        case fourcc("stsz"):
            stream_get_be32(s);
            read_sample_sizes(s, room, track);
            break;
        case fourcc("stco"):
        case fourcc("co64"):
            stream_get_be32(s);
            read_chunk_offsets(s, room, track, type == fourcc("co64"));
            break;
        case fourcc("stss"):
            stream_get_be32(s);
            read_sync_samples(s, room, track);
            break;
        case fourcc("elst"):
            read_edits(s, room, track, stream_get_be32(s) >> 24 == 1);
            break;
        case fourcc("mdat"):
            return -1;
        default:
            break;
    }
    return 0;
}

void mp4_read_atoms(Demuxer *demuxer, int64_t end, Mp4Track *track, int depth) {
    ByteStream *s = demuxer->stream;
    Mp4Movie *movie = mp4_movie(demuxer);
    if (depth > max_atom_depth) return;
    for (;;) {
        int64_t start = stream_position(s);
        if (start >= end) break;
        uint32_t type = 0;
        int64_t atom_end = mp4_read_atom_header(s, &type);
        if (atom_end < 0) break;
        const int64_t payload_start = stream_position(s);
        const int64_t size = atom_end - payload_start;

        if (track) {
            if (mp4_read_track_atoms(demuxer, type, payload_start, size, track, depth) < 0) break;
        } else if (type == fourcc("mvhd")) {
            read_movie_header(s, movie);
        } else if (type == fourcc("cmov")) {
            break;  // compressed movie atoms are not supported
        } else if (type == fourcc("trak")) {
            if (movie->track_count >= mp4_max_tracks) break;
            int index = movie->track_count;
            movie->tracks[index] = std::make_unique<Mp4Track>();
            Mp4Track *created = movie->tracks[index].get();
            created->index = index;
            mp4_read_atoms(demuxer, atom_end, created, depth + 1);
            mp4_expand_chunk_map(created, movie->time_scale, s->end_pos);
            mp4_init_stream_header(demuxer, created, movie->time_scale);
            movie->track_count++;
        } else if (type == fourcc("udta")) {
            read_user_data(demuxer, size);
        }

        if (atom_end >= end || !stream_move_to(s, atom_end)) break;
    }
}

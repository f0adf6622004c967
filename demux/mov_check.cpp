// Recognising a QuickTime/MP4 file by its top-level atoms, and reading the data references of a
// reference movie, which the engine then plays as a playlist.

#include <algorithm>
#include <memory>

#include "base/byte_order.h"
#include "base/log.h"
#include "demux/mov.h"
#include "stream/stream.h"

namespace {

// The most of a movie atom kept in memory for a stream that may not come back to it.
constexpr int64_t movie_bytes_max = 16 << 20;

// Reads the rest of the movie atom, whose first child header (`size`, `type`) was just read,
// into the movie's bytes when the stream is not sure to come back to it from the media data.
void keep_movie_bytes(ByteStream *s, Mp4Movie *movie, uint32_t size, uint32_t type) {
    const int64_t length = movie->movie_end - movie->movie_start;
    if (stream_back_reach(s) == INT64_MAX || length < 8 || length > movie_bytes_max ||
        stream_position(s) != movie->movie_start + 8)
        return;
    std::vector<uint8_t> &bytes = movie->movie_bytes;
    bytes.resize(static_cast<size_t>(length));
    write_be32(bytes.data(), size);
    write_le32(bytes.data() + 4, type);
    const int got = stream_get_bytes(s, bytes.data() + 8, static_cast<int>(length - 8));
    bytes.resize(8 + static_cast<size_t>(std::max(got, 0)));
}

bool recognised_first_atom(uint32_t type) {
    static const uint32_t types[] = {fourcc("ftyp"), fourcc("moov"), fourcc("mdat"),
                                     fourcc("wide"), fourcc("free"), fourcc("junk"),
                                     fourcc("pnot"), fourcc("skip"), fourcc("PICT")};
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// Skips to `end` by reading or seeking; an atom shorter than what was read is not skipped.
void skip_to(ByteStream *s, int64_t end) {
    int64_t remainder = end - stream_position(s);
    if (remainder > 0) stream_skip_bytes(s, remainder);
}

// The children of "rmra" up to `end`. "rmda" is entered in place: its children follow its
// header, so the walk reads on instead of recursing. Answers whether a reference was queued.
bool read_reference_movie(Demuxer *demuxer, int64_t end) {
    ByteStream *s = demuxer->stream;
    bool referenced = false;
    while (!stream_at_end(s) && end - stream_position(s) >= 8) {
        int64_t start = stream_position(s);
        uint32_t size = stream_get_be32(s);
        uint32_t type = stream_get_le32(s);
        if (size < 8 || stream_at_end(s)) break;
        int64_t child_end = std::min<int64_t>(start + size, end);
        if (type == fourcc("rmda")) continue;
        if (type == fourcc("rdrf")) {
            stream_skip_bytes(s, 8);  // flags and data-reference type
            uint32_t length = stream_get_be32(s);
            // The reference is bounded by its atom.
            int64_t room = std::max<int64_t>(0, child_end - stream_position(s));
            int64_t bytes = std::min<int64_t>(length, room);
            dstream_read_packet(demuxer->video, s, static_cast<int>(std::min<int64_t>(bytes, INT32_MAX)), 0.0,
                                stream_position(s), 0);
            referenced = true;
        } else if (type == fourcc("rmdr")) {
            stream_skip_bytes(s, 8);
        } else if (type == fourcc("rmqu")) {
            stream_skip_bytes(s, 4);
        }
        skip_to(s, child_end);
    }
    return referenced;
}
}  // namespace

int mp4_check(Demuxer *demuxer) {
    ByteStream *s = demuxer->stream;
    auto movie = std::make_unique<Mp4Movie>();
    bool movie_seen = false, media_seen = false, referenced = false;
    bool first = true;

    for (;;) {
        uint32_t type = 0;
        int64_t end = mp4_read_atom_header(s, &type);
        if (end < 0) break;
        if (first && !recognised_first_atom(type)) return 0;
        first = false;

        if (type == fourcc("ftyp")) {
            stream_get_be32(s);  // major brand
            int minor = static_cast<int>(stream_get_be32(s));
            log_write(LOG_MODULE_DEMUXER, LOG_LEVEL_VERBOSE, "Mp4 Minor Version: %d\n", minor);
        } else if (type == fourcc("moov")) {
            movie->movie_start = stream_position(s);
            movie->movie_end = end;
            int64_t child_start = stream_position(s);
            uint32_t child_size = stream_get_be32(s);
            uint32_t child_type = stream_get_le32(s);
            if (child_type == fourcc("rmra")) {
                demuxer->type = DEMUXER_TYPE_PLAYLIST;
                int64_t rmra_end = std::min<int64_t>(child_start + int64_t{child_size}, end);
                if (read_reference_movie(demuxer, rmra_end)) referenced = true;
            } else {
                keep_movie_bytes(s, movie.get(), child_size, child_type);
            }
            movie_seen = true;
        } else if (type == fourcc("moof") && !media_seen) {
            movie->fragmented = true;
        } else if (type == fourcc("mdat") || (type == fourcc("wide") && !media_seen)) {
            media_seen = true;
            if (movie_seen && !referenced) {
                demuxer->format_data = movie.release();
                return DEMUXER_TYPE_MOV;
            }
        }
        skip_to(s, end);
    }

    if (movie_seen && media_seen && !referenced) {
        demuxer->format_data = movie.release();
        return DEMUXER_TYPE_MOV;
    }
    if (movie_seen && referenced) return DEMUXER_TYPE_PLAYLIST;
    return 0;
}

// Tags of audio files: the ID3v1 tag at the end of an MP3 file and the Vorbis comments of a
// FLAC file, as demuxer info entries; where the tags appended behind the sound begin.

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/checked.h"
#include "demux/audio_file.h"
#include "demux/demuxer.h"
#include "stream/stream.h"

namespace {
// A fixed-size tag field up to its first NUL byte.
std::string field_text(const uint8_t *field, size_t size) {
    const void *nul = std::memchr(field, 0, size);
    size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - field) : size;
    return std::string(reinterpret_cast<const char *>(field), length);
}

void add_track_number(Demuxer *demuxer, long number) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(std::clamp<long>(number, INT_MIN, INT_MAX)));
    demuxer_info_add(demuxer, "Track", text);
}

struct CommentName {
    const char *prefix;
    const char *info_name;
};
constexpr CommentName comment_names[] = {
    {"TITLE=", "Title"}, {"ARTIST=", "Artist"},   {"ALBUM=", "Album"},       {"DATE=", "Year"},
    {"GENRE=", "Genre"}, {"Comment=", "Comment"}, {"TRACKNUMBER=", "Track"},
};

void add_comment(Demuxer *demuxer, const char *text, size_t length) {
    for (const CommentName &name : comment_names) {
        size_t prefix_length = std::strlen(name.prefix);
        if (length <= prefix_length || strncasecmp(text, name.prefix, prefix_length) != 0) continue;
        std::string value(text + prefix_length, length - prefix_length);
        if (std::strcmp(name.info_name, "Track") == 0)
            add_track_number(demuxer, std::strtol(value.c_str(), nullptr, 10));
        else
            demuxer_info_add(demuxer, name.info_name, value.c_str());
        return;
    }
}

enum : int {
    flac_block_streaminfo = 0,
    flac_block_seektable = 3,
    flac_block_vorbis_comment = 4,
};

// Where an APE tag whose footer ends at `end` begins; `end` when there is none. A size that reaches
// back before the data start leaves out the footer alone.
int64_t ape_tag_start(ByteStream *stream, int64_t data_start, int64_t end) {
    constexpr int64_t footer_size = 32;
    constexpr uint32_t flag_has_header = 1u << 31;
    uint8_t footer[footer_size] = {};
    if (end - data_start < footer_size || !stream_move_to(stream, end - footer_size) ||
        stream_get_bytes(stream, footer, footer_size) != footer_size ||
        std::memcmp(footer, "APETAGEX", 8) != 0)
        return end;
    // The size counts the items and the footer; a header, when there is one, comes on top.
    int64_t size = read_le32(footer + 12);
    if (read_le32(footer + 20) & flag_has_header) size += footer_size;
    int64_t start = end - size;
    return size >= footer_size && start >= data_start ? start : end - footer_size;
}

// Where an ID3v2 tag appended with its footer ("3DI", a copy of the header) ending at `end`
// begins; `end` when there is none, or when the header the footer points to is not there.
int64_t id3v2_appended_start(ByteStream *stream, int64_t data_start, int64_t end) {
    constexpr int64_t frame_size = 10;  // the header and the footer alike
    uint8_t footer[frame_size] = {}, header[frame_size] = {};
    if (end - data_start < 2 * frame_size || !stream_move_to(stream, end - frame_size) ||
        stream_get_bytes(stream, footer, frame_size) != frame_size || std::memcmp(footer, "3DI", 3) != 0)
        return end;
    // The footer is read as the header it copies, which must stand where the size it gives points.
    uint8_t as_header[frame_size];
    std::memcpy(as_header, "ID3", 3);
    std::memcpy(as_header + 3, footer + 3, frame_size - 3);
    const int64_t length = id3v2_tag_length(as_header);
    if (length <= 0) return end;
    const int64_t start = end - length;
    if (start < data_start || !stream_move_to(stream, start) ||
        stream_get_bytes(stream, header, frame_size) != frame_size ||
        std::memcmp(header, as_header, frame_size) != 0)
        return end;
    return start;
}
}  // namespace

bool id3v2_has_footer(const uint8_t *header) {
    constexpr uint8_t flag_footer = 0x10;
    // Only version 4 has a footer.
    return header[3] == 4 && (header[5] & flag_footer);
}

int64_t id3v2_tag_length(const uint8_t *header) {
    if (std::memcmp(header, "ID3", 3) != 0 || header[3] < 2 || header[3] > 4 || header[4] == 0xFF) return 0;
    int64_t size = 0;
    for (int i = 6; i < 10; i++) {
        if (header[i] & 0x80) return 0;
        size = size << 7 | header[i];
    }
    return 10 + size + (id3v2_has_footer(header) ? 10 : 0);
}

bool id3v2_frames_walkable(const uint8_t *header) {
    constexpr uint8_t flag_unsynchronised = 0x80, flag_extended = 0x40;
    // Before version 4 an unsynchronised tag's frame sizes count its bytes before the escapes
    // went in; an extended header (or, in version 2, compression) stands between the header and
    // the frames.
    return !(header[5] & flag_extended) && (header[3] == 4 || !(header[5] & flag_unsynchronised));
}

int64_t id3v2_frame_length(const uint8_t *frame, int version) {
    const int id_bytes = version == 2 ? 3 : 4;
    for (int i = 0; i < id_bytes; i++)
        if (!((frame[i] >= 'A' && frame[i] <= 'Z') || (frame[i] >= '0' && frame[i] <= '9'))) return 0;
    if (version == 2) return 6 + (int64_t{frame[3]} << 16 | int64_t{frame[4]} << 8 | frame[5]);
    int64_t size = 0;
    for (int i = 4; i < 8; i++) {
        // Version 4 counts in 7-bit bytes.
        if (version == 4 && (frame[i] & 0x80)) return 0;
        size = version == 4 ? size << 7 | frame[i] : size << 8 | frame[i];
    }
    return 10 + size;
}

int64_t audio_appended_tags_start(ByteStream *stream, int64_t data_start, int64_t end) {
    // Taggers stack them in either order; a file of nothing but tags still ends the walk soon.
    constexpr int most_tags = 8;
    for (int i = 0; i < most_tags; i++) {
        const int64_t start =
            id3v2_appended_start(stream, data_start, ape_tag_start(stream, data_start, end));
        if (start == end) break;
        end = start;
    }
    return end;
}

void audio_add_id3v1_tag(Demuxer *demuxer, const uint8_t *tag) {
    demuxer_info_add(demuxer, "Title", field_text(tag + 3, 30).c_str());
    demuxer_info_add(demuxer, "Artist", field_text(tag + 33, 30).c_str());
    demuxer_info_add(demuxer, "Album", field_text(tag + 63, 30).c_str());
    demuxer_info_add(demuxer, "Year", field_text(tag + 93, 4).c_str());
    const uint8_t *comment = tag + 97;
    demuxer_info_add(demuxer, "Comment", field_text(comment, 30).c_str());
    // ID3v1.1 keeps the track number in the comment's last byte behind a NUL.
    if (comment[28] == 0 && comment[29] != 0) add_track_number(demuxer, comment[29]);
}

void audio_add_vorbis_comments(Demuxer *demuxer, const uint8_t *block, uint32_t length) {
    uint64_t at = 0;
    if (!range_fits(length, at, 4)) return;
    uint32_t vendor_length = read_le32(block);
    at += 4;
    if (!range_fits(length, at, vendor_length)) return;
    at += vendor_length;
    if (!range_fits(length, at, 4)) return;
    uint32_t count = read_le32(block + at);
    at += 4;
    for (uint32_t i = 0; i < count; i++) {
        if (!range_fits(length, at, 4)) return;
        uint32_t comment_length = read_le32(block + at);
        at += 4;
        if (!range_fits(length, at, comment_length)) return;
        add_comment(demuxer, reinterpret_cast<const char *>(block + at), comment_length);
        at += comment_length;
    }
}

void audio_read_flac_comments(Demuxer *demuxer) {
    ByteStream *stream = demuxer->stream;
    if (!stream_move_to(stream, demuxer->data_start + 4)) return;
    for (;;) {
        uint8_t head[4];
        if (stream_get_bytes(stream, head, 4) < 4) return;
        int type = head[0] & 0x7F;
        uint32_t length =
            static_cast<uint32_t>(head[1]) << 16 | static_cast<uint32_t>(head[2]) << 8 | head[3];
        bool skipped = true;
        if (type == flac_block_streaminfo) {
            if (length != 34) return;
            skipped = stream_skip_bytes(stream, length);
        } else if (type == flac_block_seektable) {
            skipped = stream_skip_bytes(stream, length / 18 * 18);
        } else if (type == flac_block_vorbis_comment) {
            // The length field has 24 bits, so the block is at most 16 MiB.
            std::vector<uint8_t> block(length);
            uint32_t got =
                length
                    ? static_cast<uint32_t>(stream_get_bytes(stream, block.data(), static_cast<int>(length)))
                    : 0;
            audio_add_vorbis_comments(demuxer, block.data(), got);
            skipped = got == length;
        } else {
            skipped = stream_skip_bytes(stream, length);
        }
        if (!skipped || (head[0] & 0x80)) return;
    }
}

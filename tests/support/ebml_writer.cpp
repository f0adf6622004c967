#include "tests/support/ebml_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "demux/ebml.h"
#include "demux/mkv_ids.h"

namespace {
std::string big_endian(uint64_t value, int bytes) {
    std::string out(static_cast<size_t>(bytes), '\0');
    for (int i = bytes - 1; i >= 0; i--, value >>= 8)
        out[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    return out;
}

int shortest_size_length(uint64_t size) {
    int n = 1;
    // All value bits set is the unknown size, so the value must stay below it.
    while (n < 8 && size >= (uint64_t{1} << (7 * n)) - 1) n++;
    return n;
}

std::string lace_number(uint64_t value) {
    return ebml_size(value);
}
}  // namespace

std::string ebml_size(uint64_t size, int length) {
    int n = length > 0 ? length : shortest_size_length(size);
    std::string out = big_endian(size, n);
    out[0] = static_cast<char>(static_cast<uint8_t>(out[0]) | (0x100 >> n));
    return out;
}

std::string ebml_unknown_size(int length) {
    std::string out(static_cast<size_t>(length), '\xFF');
    out[0] = static_cast<char>((0x100 >> length) * 2 - 1);
    return out;
}

std::string ebml_id(uint32_t id) {
    int n = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    return big_endian(id, n);
}

std::string ebml_element(uint32_t id, const std::string &payload, int size_length) {
    return ebml_id(id) + ebml_size(payload.size(), size_length) + payload;
}

std::string ebml_unknown_element(uint32_t id, const std::string &payload) {
    return ebml_id(id) + ebml_unknown_size() + payload;
}

std::string ebml_uint(uint32_t id, uint64_t value, int bytes) {
    int n = bytes;
    if (n == 0) {
        n = 1;
        while (n < 8 && (value >> (8 * n)) != 0) n++;
    }
    return ebml_element(id, big_endian(value, n));
}

std::string ebml_sint(uint32_t id, int64_t value) {
    int n = 1;
    while (n < 8 && (value < -(int64_t{1} << (8 * n - 1)) || value >= (int64_t{1} << (8 * n - 1)))) n++;
    return ebml_element(id, big_endian(static_cast<uint64_t>(value), n));
}

std::string ebml_float(uint32_t id, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return ebml_element(id, big_endian(bits, 8));
}

std::string ebml_float4(uint32_t id, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return ebml_element(id, big_endian(bits, 4));
}

std::string ebml_string(uint32_t id, const std::string &text) {
    return ebml_element(id, text);
}

std::string ebml_header(const std::string &doc_type, uint64_t read_version) {
    return ebml_element(ebml_id_header, ebml_uint(0x4286, 1) + ebml_uint(0x42F7, 1) + ebml_uint(0x42F2, 4) +
                                            ebml_uint(0x42F3, 8) + ebml_string(0x4282, doc_type) +
                                            ebml_uint(0x4287, 4) + ebml_uint(0x4285, read_version));
}

std::string mkv_file(const std::string &segment_payload, const std::string &doc_type) {
    return ebml_header(doc_type) + ebml_unknown_element(MKV_ID_SEGMENT, segment_payload);
}

std::string mkv_block_payload(uint64_t track, int16_t timecode, uint8_t flags, MkvLacing lacing,
                              const std::vector<std::string> &frames) {
    std::string out = ebml_size(track) + big_endian(static_cast<uint16_t>(timecode), 2);
    out += static_cast<char>(flags | lacing << 1);
    if (lacing != MKV_LACE_NONE) {
        out += static_cast<char>(frames.size() - 1);
        if (lacing == MKV_LACE_XIPH) {
            for (size_t i = 0; i + 1 < frames.size(); i++) {
                size_t size = frames[i].size();
                for (; size >= 255; size -= 255) out += '\xFF';
                out += static_cast<char>(size);
            }
        } else if (lacing == MKV_LACE_EBML && frames.size() > 1) {
            out += lace_number(frames[0].size());
            for (size_t i = 1; i + 1 < frames.size(); i++) {
                int64_t difference =
                    static_cast<int64_t>(frames[i].size()) - static_cast<int64_t>(frames[i - 1].size());
                int n = 1;
                while (n < 8 && (difference <= -(int64_t{1} << (7 * n - 1)) + 1 ||
                                 difference >= (int64_t{1} << (7 * n - 1)) - 1))
                    n++;
                out += ebml_size(static_cast<uint64_t>(difference + (int64_t{1} << (7 * n - 1)) - 1), n);
            }
        }
    }
    for (const std::string &frame : frames) out += frame;
    return out;
}

std::string mkv_simple_block(uint64_t track, int16_t timecode, bool key,
                             const std::vector<std::string> &frames, MkvLacing lacing) {
    return ebml_element(MKV_ID_SIMPLE_BLOCK,
                        mkv_block_payload(track, timecode, key ? 0x80 : 0, lacing, frames));
}

std::string mkv_block_group(uint64_t track, int16_t timecode, const std::vector<std::string> &frames,
                            int64_t backward_ref, int64_t forward_ref, uint64_t duration, MkvLacing lacing) {
    std::string children = ebml_element(MKV_ID_BLOCK, mkv_block_payload(track, timecode, 0, lacing, frames));
    if (duration) children += ebml_uint(MKV_ID_BLOCK_DURATION, duration);
    if (backward_ref) children += ebml_sint(MKV_ID_REFERENCE_BLOCK, backward_ref);
    if (forward_ref) children += ebml_sint(MKV_ID_REFERENCE_BLOCK, forward_ref);
    return ebml_element(MKV_ID_BLOCK_GROUP, children);
}

std::string mkv_cluster(uint64_t timecode, const std::string &children) {
    return ebml_element(MKV_ID_CLUSTER, ebml_uint(MKV_ID_TIMECODE, timecode) + children);
}

std::string mkv_info(uint64_t timecode_scale, double duration) {
    std::string children = ebml_uint(MKV_ID_TIMECODE_SCALE, timecode_scale);
    if (duration >= 0) children += ebml_float(MKV_ID_DURATION, duration);
    return ebml_element(MKV_ID_INFO, children);
}

std::string mkv_track_entry(const MkvTestTrack &track) {
    std::string children =
        ebml_uint(MKV_ID_TRACK_NUMBER, track.number) + ebml_uint(MKV_ID_TRACK_TYPE, track.type);
    if (!track.codec_id.empty()) children += ebml_string(MKV_ID_CODEC_ID, track.codec_id);
    if (track.default_flag >= 0)
        children += ebml_uint(MKV_ID_FLAG_DEFAULT, static_cast<uint64_t>(track.default_flag));
    if (!track.private_data.empty()) children += ebml_element(MKV_ID_CODEC_PRIVATE, track.private_data);
    children += track.extra;
    return ebml_element(MKV_ID_TRACK_ENTRY, children);
}

std::string mkv_tracks(const std::vector<MkvTestTrack> &tracks) {
    std::string children;
    for (const MkvTestTrack &track : tracks) children += mkv_track_entry(track);
    return ebml_element(MKV_ID_TRACKS, children);
}

std::string mkv_video(uint64_t width, uint64_t height) {
    return ebml_element(MKV_ID_VIDEO,
                        ebml_uint(MKV_ID_PIXEL_WIDTH, width) + ebml_uint(MKV_ID_PIXEL_HEIGHT, height));
}

std::string mkv_audio(double rate, uint64_t channels, uint64_t bit_depth) {
    std::string children = ebml_float(MKV_ID_SAMPLING_FREQUENCY, rate) + ebml_uint(MKV_ID_CHANNELS, channels);
    if (bit_depth) children += ebml_uint(MKV_ID_BIT_DEPTH, bit_depth);
    return ebml_element(MKV_ID_AUDIO, children);
}

std::string mkv_cues(const std::vector<MkvTestCue> &cues) {
    std::string children;
    for (const MkvTestCue &cue : cues)
        children +=
            ebml_element(MKV_ID_CUE_POINT,
                         ebml_uint(MKV_ID_CUE_TIME, cue.time) +
                             ebml_element(MKV_ID_CUE_TRACK_POSITIONS,
                                          ebml_uint(MKV_ID_CUE_TRACK, cue.track) +
                                              ebml_uint(MKV_ID_CUE_CLUSTER_POSITION, cue.cluster_position)));
    return ebml_element(MKV_ID_CUES, children);
}

std::string mkv_chapters(const std::vector<MkvTestChapter> &chapters) {
    std::string atoms;
    for (const MkvTestChapter &chapter : chapters) {
        std::string children = ebml_uint(MKV_ID_CHAPTER_TIME_START, chapter.start_ns) +
                               ebml_uint(MKV_ID_CHAPTER_TIME_END, chapter.end_ns);
        if (!chapter.name.empty())
            children += ebml_element(MKV_ID_CHAPTER_DISPLAY, ebml_string(MKV_ID_CHAP_STRING, chapter.name));
        atoms += ebml_element(MKV_ID_CHAPTER_ATOM, children);
    }
    return ebml_element(MKV_ID_CHAPTERS, ebml_element(MKV_ID_EDITION_ENTRY, atoms));
}

namespace {
struct Element {
    uint32_t id = 0;
    size_t start = 0, payload = 0, end = 0;  // the ID's first byte, the payload's, and behind it
};

// The element at `at` within [at, limit); an unknown size runs to the limit.
bool read_element(const std::string &b, size_t at, size_t limit, Element *e) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
    if (at >= limit) return false;
    int id_length = 1;
    while (id_length <= 4 && !(byte(at) & (0x80 >> (id_length - 1)))) id_length++;
    if (id_length > 4 || at + static_cast<size_t>(id_length) >= limit) return false;
    e->start = at;
    e->id = 0;
    for (int i = 0; i < id_length; i++) e->id = e->id << 8 | byte(at + static_cast<size_t>(i));
    size_t p = at + static_cast<size_t>(id_length);
    int size_length = 1;
    while (size_length <= 8 && !(byte(p) & (0x80 >> (size_length - 1)))) size_length++;
    if (size_length > 8 || p + static_cast<size_t>(size_length) > limit) return false;
    uint64_t size = byte(p) & (0xFF >> size_length);
    bool unknown = size == (0xFFu >> size_length);
    for (int i = 1; i < size_length; i++) {
        size = size << 8 | byte(p + static_cast<size_t>(i));
        unknown = unknown && byte(p + static_cast<size_t>(i)) == 0xFF;
    }
    e->payload = p + static_cast<size_t>(size_length);
    e->end = unknown ? limit : std::min<size_t>(limit, e->payload + size);
    return true;
}

bool is_master(uint32_t id) {
    return id == MKV_ID_SEGMENT || id == MKV_ID_CLUSTER || id == MKV_ID_BLOCK_GROUP || id == MKV_ID_TRACKS;
}

// Calls `visit` for every element at every level of the masters above, in file order.
template <typename Visit>
void walk(const std::string &b, size_t from, size_t to, Visit &&visit) {
    Element e;
    for (size_t at = from; read_element(b, at, to, &e); at = e.end) {
        visit(e);
        if (is_master(e.id)) walk(b, e.payload, e.end, visit);
    }
}

// A block's head: its track number and where its frame starts; false when it is laced.
bool block_head(const std::string &b, const Element &e, uint64_t *track, size_t *frame) {
    const uint8_t first = static_cast<uint8_t>(b[e.payload]);
    int n = 1;
    while (n <= 8 && !(first & (0x80 >> (n - 1)))) n++;
    *track = first & (0xFF >> n);
    for (int i = 1; i < n; i++)
        *track = *track << 8 | static_cast<uint8_t>(b[e.payload + static_cast<size_t>(i)]);
    *frame = e.payload + static_cast<size_t>(n) + 3;
    return ((static_cast<uint8_t>(b[*frame - 1]) >> 1) & 3) == 0;
}

bool is_block(uint32_t id) {
    return id == MKV_ID_SIMPLE_BLOCK || id == MKV_ID_BLOCK;
}

uint64_t entry_track_number(const std::string &b, const Element &entry) {
    Element e;
    for (size_t at = entry.payload; read_element(b, at, entry.end, &e); at = e.end) {
        if (e.id != MKV_ID_TRACK_NUMBER) continue;
        uint64_t number = 0;
        for (size_t i = e.payload; i < e.end; i++) number = number << 8 | static_cast<uint8_t>(b[i]);
        return number;
    }
    return 0;
}

std::string compressed_frame(const std::string &frame, MkvTestCompression how, size_t stripped) {
    if (how == MKV_COMPRESS_HEADER_REMOVAL) return frame.substr(stripped);
    if (how != MKV_COMPRESS_ZLIB) return frame;
    uLongf size = compressBound(frame.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                        reinterpret_cast<const Bytef *>(frame.data()), frame.size(), 9),
              Z_OK);
    out.resize(size);
    return out;
}

struct Rewrite {
    const std::string &b;
    uint64_t track;
    MkvTestCompression how;
    std::string stripped;  // the header every frame starts with

    std::string children(size_t from, size_t to) const {
        std::string out;
        Element e;
        for (size_t at = from; read_element(b, at, to, &e); at = e.end) out += element(e);
        return out;
    }
    std::string element(const Element &e) const {
        if (e.id == MKV_ID_SEEK_HEAD || e.id == MKV_ID_CUES || e.id == MKV_ID_CRC32) return "";
        if (is_master(e.id)) return ebml_element(e.id, children(e.payload, e.end));
        if (e.id == MKV_ID_TRACK_ENTRY && entry_track_number(b, e) == track) {
            const uint64_t algorithm = how == MKV_COMPRESS_HEADER_REMOVAL ? 3
                                       : how == MKV_COMPRESS_ZLIB         ? 0
                                                                          : 1;
            std::string compression = ebml_uint(MKV_ID_COMP_ALGO, algorithm);
            if (how == MKV_COMPRESS_HEADER_REMOVAL)
                compression += ebml_element(MKV_ID_COMP_SETTINGS, stripped);
            const std::string encoding = ebml_element(
                MKV_ID_CONTENT_ENCODINGS,
                ebml_element(MKV_ID_CONTENT_ENCODING,
                             ebml_uint(MKV_ID_ENCODING_ORDER, 0) + ebml_uint(MKV_ID_ENCODING_SCOPE, 1) +
                                 ebml_uint(MKV_ID_ENCODING_TYPE, 0) +
                                 ebml_element(MKV_ID_CONTENT_COMPRESSION, compression)));
            return ebml_element(e.id, b.substr(e.payload, e.end - e.payload) + encoding);
        }
        uint64_t number = 0;
        size_t frame = 0;
        if (is_block(e.id) && block_head(b, e, &number, &frame) && number == track)
            return ebml_element(e.id,
                                b.substr(e.payload, frame - e.payload) +
                                    compressed_frame(b.substr(frame, e.end - frame), how, stripped.size()));
        return b.substr(e.start, e.end - e.start);
    }
};
}  // namespace

std::string mkv_without_key_flags(const std::string &file, uint64_t track) {
    std::string out = file;
    int cleared = 0;
    walk(file, 0, file.size(), [&](const Element &e) {
        uint64_t number = 0;
        size_t frame = 0;
        if (e.id != MKV_ID_SIMPLE_BLOCK || !block_head(file, e, &number, &frame) || number != track) return;
        out[frame - 1] = static_cast<char>(static_cast<uint8_t>(out[frame - 1]) & 0x7F);
        cleared++;
    });
    EXPECT_GT(cleared, 0) << "no SimpleBlock of track " << track;
    return out;
}

std::string mkv_with_compressed_track(const std::string &file, uint64_t track, MkvTestCompression how) {
    Rewrite rewrite{file, track, how, ""};
    if (how == MKV_COMPRESS_HEADER_REMOVAL) {
        bool first = true;
        walk(file, 0, file.size(), [&](const Element &e) {
            uint64_t number = 0;
            size_t frame = 0;
            if (!is_block(e.id)) return;
            EXPECT_TRUE(block_head(file, e, &number, &frame)) << "a laced block";
            if (number != track) return;
            const std::string data = file.substr(frame, e.end - frame);
            if (first) rewrite.stripped = data;
            first = false;
            size_t common = 0;
            while (common < rewrite.stripped.size() && common < data.size() &&
                   rewrite.stripped[common] == data[common])
                common++;
            rewrite.stripped.resize(common);
        });
        EXPECT_FALSE(rewrite.stripped.empty()) << "the frames of track " << track << " share no header";
    }
    return rewrite.children(0, file.size());
}

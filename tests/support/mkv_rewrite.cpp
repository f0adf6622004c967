/*
 * Rewrites Matroska bytes held in a string. read_element() parses one EBML element into offsets,
 * and two traversals build on it: walk() visits elements, while Rewrite copies the tree,
 * children() and element() calling each other so that each master is wrapped anew around its
 * changed content. mkv_without_key_flags() needs only a walk, since it changes no length.
 * mkv_with_compressed_track() first walks to find the common frame header, where header removal
 * asks for it, and only then rewrites, as both the track entry and the blocks depend on that
 * header.
 */
#include "tests/support/mkv_rewrite.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "demux/mkv_ids.h"
#include "tests/support/ebml_writer.h"

namespace {
struct Element {
    uint32_t id = 0;
    size_t start = 0, payload = 0, end = 0;  // the ID's first byte, the payload's, and behind it
};

// The element at `at` within [at, limit); an unknown size runs to the limit.
bool read_element(const std::string &b, size_t at, size_t limit, Element *e) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
    if (at >= limit) return false;
    // The leading zero bits of the first byte give the ID's length: 0x1A is 0001 1010, so four
    // bytes.
    int id_length = 1;
    while (id_length <= 4 && !(byte(at) & (0x80 >> (id_length - 1)))) id_length++;
    if (id_length > 4 || at + static_cast<size_t>(id_length) >= limit) return false;
    e->start = at;
    e->id = 0;
    // The length marker stays in the ID, unlike in the size below, where it is masked off.
    for (int i = 0; i < id_length; i++) e->id = e->id << 8 | byte(at + static_cast<size_t>(i));
    size_t p = at + static_cast<size_t>(id_length);
    int size_length = 1;
    while (size_length <= 8 && !(byte(p) & (0x80 >> (size_length - 1)))) size_length++;
    if (size_length > 8 || p + static_cast<size_t>(size_length) > limit) return false;
    uint64_t size = byte(p) & (0xFF >> size_length);
    // All value bits set means an unknown size: the single byte FF gives 0x7F, which equals 0xFF
    // >> 1, while 81 is a plain size of 1. Longer sizes need every further byte to be FF too.
    bool unknown = size == (0xFFu >> size_length);
    for (int i = 1; i < size_length; i++) {
        size = size << 8 | byte(p + static_cast<size_t>(i));
        unknown = unknown && byte(p + static_cast<size_t>(i)) == 0xFF;
    }
    e->payload = p + static_cast<size_t>(size_length);
    // Cut to the limit, so a child never reaches past its parent. The end also lies behind the
    // start in every case, which lets the loops over siblings advance.
    e->end = unknown ? limit : std::min<size_t>(limit, e->payload + size);
    return true;
}

// Only these are descended into. A track entry is left out, so Rewrite::element() meets it as a
// whole and can add to it.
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
    // The track number is written like an element size, with a length marker: 81 is track 1 in one
    // byte. Two bytes of time and one of flags follow, so the frame then starts 4 bytes into the
    // payload.
    const uint8_t first = static_cast<uint8_t>(b[e.payload]);
    int n = 1;
    while (n <= 8 && !(first & (0x80 >> (n - 1)))) n++;
    *track = first & (0xFF >> n);
    for (int i = 1; i < n; i++)
        *track = *track << 8 | static_cast<uint8_t>(b[e.payload + static_cast<size_t>(i)]);
    *frame = e.payload + static_cast<size_t>(n) + 3;
    // Bits 1 and 2 of the flags tell the lacing. Both outputs are set by now, also for a laced
    // block, and mkv_with_compressed_track() goes on to use them after its EXPECT_TRUE.
    return ((static_cast<uint8_t>(b[*frame - 1]) >> 1) & 3) == 0;
}

bool is_block(uint32_t id) {
    return id == MKV_ID_SIMPLE_BLOCK || id == MKV_ID_BLOCK;
}

// Reads the number big-endian from the entry's direct children; 0 when there is none.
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

// The bytes that replace one frame. `stripped` counts only for header removal and must not exceed
// the frame's length, which holds because it is the length of a prefix common to the track's
// frames.
std::string compressed_frame(const std::string &frame, MkvTestCompression how, size_t stripped) {
    if (how == MKV_COMPRESS_HEADER_REMOVAL) return frame.substr(stripped);
    if (how == MKV_COMPRESS_ZLIB_BOMB) {
        // Packed once and kept, since compressing 32 MB for each block would be slow.
        static const std::string bomb = mkv_test_zlib(std::string(mkv_test_bomb_size, '\0'));
        return bomb;
    }
    if (how != MKV_COMPRESS_ZLIB) return frame;
    return mkv_test_zlib(frame);
}

struct Rewrite {
    // Refers to the caller's string, which must outlive the Rewrite.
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
    // The element's new bytes, or "" to drop it. What matches no case is copied with its original
    // head.
    std::string element(const Element &e) const {
        if (e.id == MKV_ID_SEEK_HEAD || e.id == MKV_ID_CUES || e.id == MKV_ID_CRC32) return "";
        if (is_master(e.id)) return ebml_element(e.id, children(e.payload, e.end));
        if (e.id == MKV_ID_TRACK_ENTRY && entry_track_number(b, e) == track) {
            // Matroska numbers the methods: 3 is header stripping, 0 zlib and 1 bzlib, the last
            // reached only by MKV_COMPRESS_BZLIB_MARKED.
            const uint64_t algorithm = how == MKV_COMPRESS_HEADER_REMOVAL                          ? 3
                                       : how == MKV_COMPRESS_ZLIB || how == MKV_COMPRESS_ZLIB_BOMB ? 0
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
            // The entry's own children stay byte for byte; the encodings go behind them.
            return ebml_element(e.id, b.substr(e.payload, e.end - e.payload) + encoding);
        }
        uint64_t number = 0;
        size_t frame = 0;
        // is_block() comes first because block_head() reads the payload as a block's. A laced
        // block falls through to the plain copy.
        if (is_block(e.id) && block_head(b, e, &number, &frame) && number == track)
            return ebml_element(e.id,
                                b.substr(e.payload, frame - e.payload) +
                                    compressed_frame(b.substr(frame, e.end - frame), how, stripped.size()));
        return b.substr(e.start, e.end - e.start);
    }
};
}  // namespace

std::string mkv_test_zlib(const std::string &data, int level) {
    // compressBound() gives the largest possible result; compress2() then sets `size` to the real
    // length, to which the string is cut.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                        reinterpret_cast<const Bytef *>(data.data()), data.size(), level),
              Z_OK);
    out.resize(size);
    return out;
}

std::string mkv_without_key_flags(const std::string &file, uint64_t track) {
    std::string out = file;
    int cleared = 0;
    walk(file, 0, file.size(), [&](const Element &e) {
        uint64_t number = 0;
        size_t frame = 0;
        if (e.id != MKV_ID_SIMPLE_BLOCK || !block_head(file, e, &number, &frame) || number != track) return;
        // frame - 1 is the flags byte, whose top bit is the key flag: 0x80 becomes 0x00. `out` has
        // the same length as `file`, so offsets found in one fit the other.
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
            // The first frame is the whole candidate and each later one shortens it to what they
            // share: FF FB 90 and then FF FB 50 leave FF FB. A track with a single frame gives up
            // all of it.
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

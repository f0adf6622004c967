/*
 * Encodes EBML and Matroska elements as byte strings, built from the inside out: a caller makes
 * the children, joins them and passes them as the payload of the parent. Elements of known size go
 * through ebml_element, which measures the finished payload, so children can't be added to an
 * element afterwards. The typed writers only choose the payload bytes, and the Matroska writers
 * combine them. Nothing is checked for being valid, so tests can build odd files as well. Apart
 * from the two constant tracks there is no state.
 */
#include "tests/support/ebml_writer.h"

#include <cstring>

#include "demux/ebml.h"
#include "demux/mkv_ids.h"

namespace {
// Keeps the low `bytes` bytes of the value and drops higher ones without notice, so callers choose
// a length that fits: 0x4286 in 2 bytes gives 42 86.
std::string big_endian(uint64_t value, int bytes) {
    std::string out(static_cast<size_t>(bytes), '\0');
    for (int i = bytes - 1; i >= 0; i--, value >>= 8)
        out[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    return out;
}

// A field of n bytes has 7 x n value bits. 126 fits one byte, but 127 would set all seven bits, so
// it takes two.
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

// The length marker is one bit in the first byte, further right the longer the field: 5 becomes 85
// in one byte and 40 05 in two. A length asked for must leave the marker bit and those above it
// free, as the marker is simply ORed in.
std::string ebml_size(uint64_t size, int length) {
    int n = length > 0 ? length : shortest_size_length(size);
    std::string out = big_endian(size, n);
    out[0] = static_cast<char>(static_cast<uint8_t>(out[0]) | (0x100 >> n));
    return out;
}

std::string ebml_unknown_size(int length) {
    std::string out(static_cast<size_t>(length), '\xFF');
    // Sets the marker and all bits below it: FF for one byte, and 01 followed by seven FF for
    // eight.
    out[0] = static_cast<char>((0x100 >> length) * 2 - 1);
    return out;
}

// The ID already contains its marker, so its byte count follows from its magnitude alone and no
// bit is added.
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

// With bytes at 0 the shortest form is used, at least one byte even for the value 0; 256 takes
// two. Stopping at 8 keeps the shift below the 64 bits of the value.
std::string ebml_uint(uint32_t id, uint64_t value, int bytes) {
    int n = bytes;
    if (n == 0) {
        n = 1;
        while (n < 8 && (value >> (8 * n)) != 0) n++;
    }
    return ebml_element(id, big_endian(value, n));
}

// Picks the shortest two's complement form that keeps the sign: 127 is 7F, but 128 needs 00 80,
// since 80 alone reads as -128.
std::string ebml_sint(uint32_t id, int64_t value) {
    int n = 1;
    while (n < 8 && (value < -(int64_t{1} << (8 * n - 1)) || value >= (int64_t{1} << (8 * n - 1)))) n++;
    return ebml_element(id, big_endian(static_cast<uint64_t>(value), n));
}

std::string ebml_float(uint32_t id, double value) {
    uint64_t bits;
    // Copies the bit pattern rather than converting the number; big_endian then works by shifts,
    // so the result doesn't depend on the host's byte order.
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

// With an unknown size, the segment carries no length for a reader to stop at; its elements run on
// to the end of the data.
std::string mkv_file(const std::string &segment_payload, const std::string &doc_type) {
    return ebml_header(doc_type) + ebml_unknown_element(MKV_ID_SEGMENT, segment_payload);
}

std::string mkv_block_payload(uint64_t track, int16_t timecode, uint8_t flags, MkvLacing lacing,
                              const std::vector<std::string> &frames) {
    // The track number is coded like a size field (track 1 is 81), and the timecode as two bytes
    // of two's complement (-1 is FF FF).
    std::string out = ebml_size(track) + big_endian(static_cast<uint16_t>(timecode), 2);
    // The lacing kind occupies bits 1 and 2, so the caller's flags must leave those clear.
    out += static_cast<char>(flags | lacing << 1);
    if (lacing != MKV_LACE_NONE) {
        // Stored as one less than the count, so a laced block needs 1 to 256 frames. Fixed lacing
        // writes nothing more, which means its frames must be of equal size for a reader to split
        // them.
        out += static_cast<char>(frames.size() - 1);
        if (lacing == MKV_LACE_XIPH) {
            // The last frame's size is left out, because it is whatever remains of the block.
            for (size_t i = 0; i + 1 < frames.size(); i++) {
                size_t size = frames[i].size();
                // A byte below 255 ends each size, so 600 is FF FF 5A and exactly 255 is FF 00.
                for (; size >= 255; size -= 255) out += '\xFF';
                out += static_cast<char>(size);
            }
        } else if (lacing == MKV_LACE_EBML && frames.size() > 1) {
            out += lace_number(frames[0].size());
            for (size_t i = 1; i + 1 < frames.size(); i++) {
                int64_t difference =
                    static_cast<int64_t>(frames[i].size()) - static_cast<int64_t>(frames[i - 1].size());
                // Finds the shortest field for the signed difference; one byte covers -62 to 62.
                int n = 1;
                while (n < 8 && (difference <= -(int64_t{1} << (7 * n - 1)) + 1 ||
                                 difference >= (int64_t{1} << (7 * n - 1)) - 1))
                    n++;
                // Adding a bias makes the difference unsigned: 63 for one byte, 8191 for two.
                // Sizes 100 then 97 differ by -3, stored as 60 with the marker, BC.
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
    // The flags stay 0 here: in a BlockGroup, a missing ReferenceBlock is what marks a key frame.
    std::string children = ebml_element(MKV_ID_BLOCK, mkv_block_payload(track, timecode, 0, lacing, frames));
    if (duration) children += ebml_uint(MKV_ID_BLOCK_DURATION, duration);
    // Written with the sign given, relative to this block, so a reference to an earlier frame must
    // be passed as a negative number.
    if (backward_ref) children += ebml_sint(MKV_ID_REFERENCE_BLOCK, backward_ref);
    if (forward_ref) children += ebml_sint(MKV_ID_REFERENCE_BLOCK, forward_ref);
    return ebml_element(MKV_ID_BLOCK_GROUP, children);
}

std::string mkv_cluster(uint64_t timecode, const std::string &children) {
    // The timecode goes first because the blocks' timecodes are relative to it: a block at -5 in a
    // cluster at 1000 is at 995.
    return ebml_element(MKV_ID_CLUSTER, ebml_uint(MKV_ID_TIMECODE, timecode) + children);
}

std::string mkv_info(uint64_t timecode_scale, double duration) {
    std::string children = ebml_uint(MKV_ID_TIMECODE_SCALE, timecode_scale);
    // A duration of 0 is still written. The unit is the timecode scale, so 10000 at a scale of
    // 1000000 ns is 10 seconds.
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

const MkvTestTrack mkv_mp3_track = {2, 2, "A_MPEG/L3", "", mkv_audio(44100, 2)};
// The private data is 40 bytes, 0x28 followed by 39 zeros. The zeros are a counted string because
// a literal would end at its first NUL.
const MkvTestTrack mkv_vfw_track = {1, 1, "V_MS/VFW/FOURCC", std::string("\x28") + std::string(39, '\0'),
                                    mkv_video(64, 64)};

// Writes one CuePoint per cue in the order given, without sorting or merging equal times.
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
    // The atoms are siblings in a single edition; none are nested.
    return ebml_element(MKV_ID_CHAPTERS, ebml_element(MKV_ID_EDITION_ENTRY, atoms));
}

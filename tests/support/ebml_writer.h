#pragma once
// Builds EBML and Matroska bytes for tests: elements with chosen size-field lengths (or the
// unknown size), typed values, blocks with each kind of lacing, and a whole file around a
// segment's elements.
//
//   std::string tracks = ebml_element(0x1654AE6B, mkv_track_entry({1, 1, "V_MPEG4/ISO/AVC"}));
//   std::string file = mkv_file(mkv_info(1000000, 10000) + tracks + mkv_cluster(0, blocks));

#include <cstdint>
#include <string>
#include <vector>

// A size field of `length` bytes (0: the shortest that holds the value).
std::string ebml_size(uint64_t size, int length = 0);
std::string ebml_unknown_size(int length = 1);
// The ID as stored, with its length marker (0x1A45DFA3 gives four bytes).
std::string ebml_id(uint32_t id);

std::string ebml_element(uint32_t id, const std::string &payload, int size_length = 0);
std::string ebml_unknown_element(uint32_t id, const std::string &payload);
std::string ebml_uint(uint32_t id, uint64_t value, int bytes = 0);
std::string ebml_sint(uint32_t id, int64_t value);
std::string ebml_float(uint32_t id, double value);  // 8 bytes
std::string ebml_float4(uint32_t id, float value);
std::string ebml_string(uint32_t id, const std::string &text);

// The EBML header with a document type and its read version.
std::string ebml_header(const std::string &doc_type = "matroska", uint64_t read_version = 2);
// EBML header + a Segment of unknown size holding the elements.
std::string mkv_file(const std::string &segment_payload, const std::string &doc_type = "matroska");

enum MkvLacing { MKV_LACE_NONE = 0, MKV_LACE_XIPH = 1, MKV_LACE_FIXED = 2, MKV_LACE_EBML = 3 };

// The payload of a Block or SimpleBlock holding the frames with the lacing asked for.
std::string mkv_block_payload(uint64_t track, int16_t timecode, uint8_t flags, MkvLacing lacing,
                              const std::vector<std::string> &frames);
std::string mkv_simple_block(uint64_t track, int16_t timecode, bool key,
                             const std::vector<std::string> &frames, MkvLacing lacing = MKV_LACE_NONE);
// A BlockGroup of a Block with ReferenceBlock children (0 means none) and a BlockDuration
// (0 means none).
std::string mkv_block_group(uint64_t track, int16_t timecode, const std::vector<std::string> &frames,
                            int64_t backward_ref = 0, int64_t forward_ref = 0, uint64_t duration = 0,
                            MkvLacing lacing = MKV_LACE_NONE);
std::string mkv_cluster(uint64_t timecode, const std::string &children);
std::string mkv_info(uint64_t timecode_scale, double duration = -1);  // duration < 0: none

struct MkvTestTrack {
    uint64_t number = 1;
    uint64_t type = 1;  // 1 video, 2 audio, 17 subtitles
    std::string codec_id;
    std::string private_data;
    std::string extra;      // further children, as bytes
    int default_flag = -1;  // -1: no FlagDefault element
};
std::string mkv_track_entry(const MkvTestTrack &track);
std::string mkv_tracks(const std::vector<MkvTestTrack> &tracks);
std::string mkv_video(uint64_t width, uint64_t height);
std::string mkv_audio(double rate, uint64_t channels, uint64_t bit_depth = 0);
// Track 2: MPEG layer 3 sound, 44100 Hz stereo.
extern const MkvTestTrack mkv_mp3_track;
// Track 1: 64 x 64 video behind the compatibility header, handed over frame by frame without
// reordering.
extern const MkvTestTrack mkv_vfw_track;

struct MkvTestCue {
    uint64_t time;
    uint64_t track;
    uint64_t cluster_position;  // from the segment's start
};
std::string mkv_cues(const std::vector<MkvTestCue> &cues);
// Chapters of one edition: start and end in nanoseconds, and a name (empty: no ChapterDisplay).
struct MkvTestChapter {
    uint64_t start_ns, end_ns;
    std::string name;
};
std::string mkv_chapters(const std::vector<MkvTestChapter> &chapters);

#pragma once
// The Matroska demuxer's own records and the functions its files share: the header and track
// reader (mkv_header.cpp), the stream headers made from tracks (mkv_stream_headers.cpp), the
// block reader (mkv_blocks.cpp) and the seek, cue, chapter and control slots (mkv_seek.cpp).

#include <cstdint>
#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "demux/mkv_ids.h"

// What a content encoding applies to (its scope bits).
enum : uint32_t {
    MKV_SCOPE_FRAMES = 1,
    MKV_SCOPE_PRIVATE = 2,
};

struct MkvEncoding {
    uint32_t order = 0;
    uint32_t type = 0;
    uint32_t scope = 1;
    uint32_t compression_algorithm = 0;
    std::vector<uint8_t> compression_settings;
};

struct MkvCueEntry {
    uint32_t track = 0;
    uint64_t time = 0;             // timecode ticks as stored
    int64_t cluster_position = 0;  // segment start + CueClusterPosition
};

struct MkvAttachment {
    std::string file_name;
    std::string mime_type;
    uint64_t uid = 0;
    std::vector<uint8_t> data;
};

enum : int {
    MKV_SUBTITLE_UNKNOWN = 0,
    MKV_SUBTITLE_TEXT = 1,
    MKV_SUBTITLE_SSA = 2,
    MKV_SUBTITLE_VOBSUB = 3,
};

enum : uint32_t {
    MKV_TRACK_VIDEO = 1,
    MKV_TRACK_AUDIO = 2,
    MKV_TRACK_SUBTITLE = 17,
};

struct MkvTrack {
    uint32_t number = 0;
    std::string name;
    std::string codec_id;
    int compat_header = 0;  // private data is a BITMAPINFOHEADER or WAVEFORMATEX
    std::string language = "eng";
    uint32_t type = 0;
    uint32_t pixel_width = 0, pixel_height = 0;
    uint32_t display_width = 0, display_height = 0;
    float frame_rate = 0;
    uint32_t format_tag = 0;
    uint32_t channels = 0;
    uint32_t bit_depth = 0;
    float sampling_frequency = 0;
    float frame_duration = 0;  // seconds between the frames of one block
    int default_flag = 1;
    std::vector<uint8_t> private_data;
    int realmedia = 0;
    int32_t rv_base = 0, rv_previous = 0;  // milliseconds
    float rv_pts = 0;
    float ra_previous_pts = 0;
    int sub_packet_size = 0, sub_packet_rows = 0, coded_frame_size = 0, frame_size = 0;
    std::vector<uint8_t> ra_buffer;  // rows × frame size: one interleaving group
    std::vector<float> ra_row_times;
    int ra_rows_filled = 0;
    int64_t ra_group_position = 0;
    int byte_rate_pending = 0;
    float byte_rate_start_pts = 0;
    int subtitle_kind = MKV_SUBTITLE_UNKNOWN;
    int reorder = 0;
    std::vector<DemuxPacket *> held;  // the reorder queue
    float held_max_pts = 0;
    std::vector<MkvEncoding> encodings;  // sorted by order
    // Bytes inflated for frames (and private data) that could not be restored: past a bound the
    // track's frames are refused, its blocks passed from then on unpacked no more, so that the
    // work a damaged track costs is bounded whatever it restored before.
    uint64_t unpacked_in_vain = 0;
    // Whether any frame was restored. Frames past the cap before one is are said as damage once
    // one is; `unsaid_from` and `unsaid_to` hold the bytes of those not said yet (from -1: none).
    bool frame_restored = false;
    bool frames_refused = false;
    int64_t unsaid_from = -1, unsaid_to = -1;
    SubStreamHeader *sub_header = nullptr;
};

struct MkvDemuxer {
    int64_t segment_start = 0;
    float duration = 0;  // seconds, 0 unknown
    float last_pts = 0;
    int64_t last_filepos = 0;
    std::vector<MkvTrack *> tracks;
    uint64_t timecode_scale = 1000000;
    uint64_t cluster_time = 0;    // nanoseconds
    uint64_t first_timecode = 0;  // milliseconds
    int first_timecode_known = 0;
    int64_t cluster_remaining = 0;
    int64_t block_group_remaining = 0;
    // Live files written to a pipe leave sizes unknown: such a cluster lasts until the next
    // top-level element, such a group until an element that cannot be in a group. The ID that
    // ended one is kept for the level above.
    int cluster_size_unknown = 0;
    int block_group_size_unknown = 0;
    uint32_t pending_id = 0;
    int data_ended = 0;  // reading stopped; only a seek starts it again
    // Damaged data skipped while reading (mkv_damage.cpp): how often, the first place (to -1:
    // the end of the data), and how far it has been said.
    int damage_count = 0;
    int64_t damage_from = -1, damage_to = -1;
    int64_t damage_said_to = -1;
    bool damage_ends_reading = false;  // the last damage met left no data to read on
    // Tracks left out for what their entries lack, each said as "the sound track 2 (A_VORBIS)
    // lacks ...", in the same line as the damage.
    std::vector<std::string> lost_tracks;
    std::vector<MkvCueEntry> cues;
    std::vector<int64_t> read_cue_lists;
    std::vector<int64_t> read_seek_heads;
    int64_t skip_to_time = 0;  // milliseconds
    int video_waits_for_key = 0;
    int audio_waits_for_key = 0;
    // No picture's cue lies at or after the seek's target: the sound plays from the target on
    // without waiting for a picture that may never come.
    int sound_leads = 0;
    // After a seek with pictures: the sound is read from this time on (milliseconds; -1 none),
    // without waiting for the pictures' key frame, so that it can start where they land.
    int64_t sound_from = -1;
    int64_t key_taken_ms = -1;    // the time of the key frame the pictures resumed at
    int audio_track_count = 0;
    std::vector<MkvAttachment> attachments;
};

extern const DemuxerDesc demux_desc_matroska;

inline MkvDemuxer *mkv_data(Demuxer *demuxer) {
    return static_cast<MkvDemuxer *>(demuxer->format_data);
}

// Header (mkv_header.cpp).
int mkv_check(Demuxer *demuxer);
int mkv_read_seekhead(Demuxer *demuxer);
void mkv_free_track(MkvTrack *track);
// A codec id from the file as a line may show it: printable characters, not too many of them.
std::string mkv_codec_id_name(const std::string &id);
// True for the IDs of the elements that sit directly in a Segment.
bool mkv_is_top_level_id(uint32_t id);

// Stream headers (mkv_stream_headers.cpp).
void mkv_add_tracks(Demuxer *demuxer);
void mkv_parse_vobsub_private(Demuxer *demuxer);

// Blocks (mkv_blocks.cpp).
int mkv_fill(Demuxer *demuxer, DemuxStream *ds);
int mkv_handle_block(Demuxer *demuxer, const uint8_t *block, uint64_t length, uint64_t duration,
                     int64_t backward_ref, int64_t forward_ref, int simple_block);
// Drops the packets a track holds for reordering.
void mkv_free_held_packets(MkvTrack *track);
// A cluster's Timecode: the cluster time, and the first timecode when it is not yet known.
void mkv_take_cluster_timecode(MkvDemuxer *mkv, uint64_t value);

// Damaged data (mkv_damage.cpp). Reading that stopped at byte `at` on something it cannot read
// goes on at the next cluster that reads as one; false when the data ends first (or had ended).
bool mkv_go_past_damage(Demuxer *demuxer, int64_t at);
// Says once, in the log and as the line given when the file ends, that the bytes from `from` to
// `to` (-1: the end of the data) were skipped.
void mkv_note_damage(Demuxer *demuxer, int64_t from, int64_t to);
// Everything lost so far in one line, said once when the file has ended (or as the reason when
// nothing is left to play).
void mkv_say_losses(Demuxer *demuxer);
// Says, in the same line, that a track is left out and why ("lacks the codec private data it
// needs").
void mkv_note_lost_track(Demuxer *demuxer, const MkvTrack *track, const char *why);
// "the sound track 2 (MPEG Audio layer 1-2-3) " and why.
std::string mkv_lost_track_text(const MkvTrack *track, const char *why);

// Content encodings (mkv_encoding.cpp). Why a track's frames or private data cannot be restored
// ("is encrypted"), or "" when every encoding on them is undone.
std::string mkv_encoding_not_undone(const MkvTrack *track);
// The most one frame may unpack to.
constexpr uint64_t mkv_unpack_cap = 16u << 20;
// Undoes the encodings of `scope` on the data: *data and *size then point into `buffer` (or stay,
// when there were none). What is inflated on the way for data that is not restored counts to the
// track's bytes unpacked in vain.
enum MkvRestore {
    MKV_RESTORED,
    MKV_RESTORE_DAMAGED,   // the data are damaged or cut short
    MKV_RESTORE_PAST_CAP,  // they unpack to more than any frame may (a zlib bomb)
};
MkvRestore mkv_decode_content(MkvTrack *track, uint32_t scope, const uint8_t **data, size_t *size,
                              std::vector<uint8_t> *buffer);
// The most one frame may unpack to, as said in a line ("16 MB").
std::string mkv_unpack_cap_text();
// The track's codec private data restored in place; false when it cannot be.
bool mkv_decode_private(MkvTrack *track);

// Seeking, cues, chapters, control and close (mkv_seek.cpp).
int mkv_read_cues(Demuxer *demuxer);
int mkv_read_chapters(Demuxer *demuxer);
int mkv_seek(Demuxer *demuxer, float position, float audio_delay, int flags);
int mkv_control(Demuxer *demuxer, int request, void *arg);
void mkv_close(Demuxer *demuxer);

// Time arithmetic from file values: a double that does not fit saturates instead of being
// undefined, and NaN gives 0.
int64_t mkv_double_to_i64(double value);
uint64_t mkv_double_to_u64(double value);

#pragma once
// The MOV/MP4/3GP demuxer's own records: the movie and its tracks with their sample, chunk,
// time and edit tables, built once at open so that reading and seeking never parse atoms.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/checked.h"
#include "base/fourcc.h"
#include "demux/demuxer.h"

struct ByteStream;

// QuickTime text types begin with the byte 0xA9 (the copyright sign).
constexpr uint32_t mp4_fourcc_c(const char (&rest)[4]) {
    return 0xA9u | static_cast<uint32_t>(static_cast<uint8_t>(rest[0])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(rest[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(rest[2])) << 24;
}

// Big-endian fields of a copied atom body; bytes beyond the body read as 0.
inline uint32_t mp4_be16(std::span<const uint8_t> body, size_t offset) {
    if (offset > body.size() || body.size() - offset < 2) return 0;
    return static_cast<uint32_t>(body[offset]) << 8 | body[offset + 1];
}
inline uint32_t mp4_be32(std::span<const uint8_t> body, size_t offset) {
    return mp4_be16(body, offset) << 16 | mp4_be16(body, offset + 2);
}
inline uint32_t mp4_fourcc_at(std::span<const uint8_t> body, size_t offset) {
    if (offset > body.size() || body.size() - offset < 4) return 0;
    return static_cast<uint32_t>(body[offset]) | static_cast<uint32_t>(body[offset + 1]) << 8 |
           static_cast<uint32_t>(body[offset + 2]) << 16 | static_cast<uint32_t>(body[offset + 3]) << 24;
}

constexpr int mp4_max_tracks = 256;
// Samples per track, and entries per table, that a file may make us hold: days of video or
// sound, 64 MiB of sample records.
constexpr uint32_t mp4_max_samples = 1u << 22;

enum : int {
    MP4_KIND_VIDEO = 1,
    MP4_KIND_AUDIO = 2,
    MP4_KIND_OTHER = 4,
};

struct Mp4Sample {
    uint32_t pts = 0;  // media units, from the time runs (decode times)
    uint32_t size = 0;
    uint64_t pos = 0;
};

struct Mp4Chunk {
    uint32_t first_sample = 0;
    uint32_t sample_count = 0;
    uint32_t desc_id = 0;
    uint64_t pos = 0;
};

struct Mp4ChunkRun {
    uint32_t first_chunk = 0;  // 0-based
    uint32_t samples_per_chunk = 0;
    uint32_t desc_id = 0;
};

struct Mp4TimeRun {
    uint32_t count = 0;
    uint32_t delta = 0;
};

// On a chunk-packet track the sample fields count chunks.
struct Mp4Edit {
    uint32_t segment_duration = 0;  // movie units
    int32_t media_time = 0;         // media units; negative for an empty edit
    int sample_count = 0;
    int first_sample = 0;
    int64_t samples_before = 0;  // samples of the earlier edits
    int32_t pts_offset = 0;      // media units
    // Samples from first_sample on that come before the edit's start and are read only so that
    // its first picture (or sound) can be decoded; pictures among them are not shown.
    int lead_in = 0;
    // Where the edit lies on the movie's timeline, in the track's units.
    int64_t movie_start = 0;
    int64_t movie_end = 0;
};

// Where the edit's stretch of the media ends, in media units.
inline int64_t mp4_edit_media_end(const Mp4Edit &edit) {
    int64_t end;
    return checked_add(int64_t{edit.media_time}, edit.movie_end - edit.movie_start, &end) ? end : INT64_MAX;
}

// Whether a picture of media time `shown` (its presentation time) is shown in the edit: one of
// no length in the track's units (unknown time scales) shows the picture at its start.
inline bool mp4_edit_shows(const Mp4Edit &edit, int64_t shown) {
    const int64_t end = mp4_edit_media_end(edit);
    return shown >= edit.media_time && (shown < end || (shown == end && end == edit.media_time));
}

struct Mp4Track {
    int index = 0;
    int kind = 0;                 // MP4_KIND_*, 0 without a media header
    uint64_t packet_counter = 0;  // next sample, or next chunk on a chunk-packet track
    int64_t cut_from = -1;        // where the first sample past the end of a file cut short lies
    uint32_t media_handler = 0;   // component subtype of an "mhlr" handler
    int time_scale = 0;
    uint32_t duration = 0;
    int uniform_size = 0;         // non-zero on a chunk-packet track once the tables are built
    int64_t listed_samples = -1;  // the "stsz" sample count; -1 without one
    int constant_duration = 0;
    uint32_t format = 0;
    int channels = 0;
    int bytes_per_sample = 0;
    std::vector<uint8_t> track_header;        // "tkhd" payload
    std::vector<uint8_t> sample_description;  // last "stsd" entry less its size and format
    std::vector<uint8_t> decoder_config;      // goes before the first packet, then is dropped
    std::vector<Mp4Sample> samples;
    std::vector<Mp4Chunk> chunks;
    std::vector<Mp4ChunkRun> chunk_runs;
    std::vector<Mp4TimeRun> time_runs;
    // "ctts": how much after its decode time each sample is shown (a signed 32-bit delta).
    std::vector<Mp4TimeRun> offset_runs;
    // With reordered pictures, how long after its decode time each sample is shown; empty
    // without reordering.
    std::vector<int32_t> shown_after;
    std::vector<uint32_t> sync_samples;  // 0-based, in order
    std::vector<Mp4Edit> edits;
    int current_edit = 0;
    // Seconds of decoded sound before where reading starts that are not played: at open, the
    // sound before the first edit's start; after a seek, the sound before its target.
    double discard_seconds = 0;
    // Sound following edits: where the next packet's sound starts in what is decoded, media
    // units from the end of the discard (negative inside it).
    int64_t sound_position = 0;
    // The sizes table gives one size for all samples and yet holds a size for each: one of the
    // two is damaged, and the samples cannot be read.
    bool sizes_contradict = false;
    // Every sample or chunk the tables list lies at or past the end of the file.
    bool past_end = false;

    bool chunk_packets() const { return uniform_size != 0; }
};

// When a sample's picture is shown, in media units: its decode time, and with reordered
// pictures how long after it.
inline int64_t mp4_shown_time(const Mp4Track &track, size_t sample) {
    const int64_t decoded = track.samples[sample].pts;
    return sample < track.shown_after.size() ? decoded + track.shown_after[sample] : decoded;
}

struct Mp4Movie {
    int64_t movie_start = 0;
    int64_t movie_end = 0;
    int track_count = 0;
    std::unique_ptr<Mp4Track> tracks[mp4_max_tracks];
    int time_scale = 0;
    int last_sub_sample = -1;
    // Where reading found the file's data to end, short of the length its stream gave: nothing
    // from there on is read, so that the place said stays where the data ends. -1 while unknown.
    int64_t data_end = -1;
    // A movie fragment ("moof") came before the media data: the samples are in fragments.
    bool fragmented = false;
    // The stream over a track that an inner demuxer reads (an MPEG stream inside the movie).
    ByteStream *inner_stream = nullptr;
    // The movie atom's bytes from `movie_start` on, kept by the check from a stream that may have
    // no way back to them once it has read on to the media data; empty when the stream has.
    std::vector<uint8_t> movie_bytes;
};

inline Mp4Movie *mp4_movie(Demuxer *demuxer) {
    return static_cast<Mp4Movie *>(demuxer->format_data);
}
// The track a demux stream asks for, or null when its id names none.
Mp4Track *mp4_stream_track(Demuxer *demuxer, const DemuxStream *ds);

// Descriptor slots.
int mp4_check(Demuxer *demuxer);
Demuxer *mp4_open(Demuxer *demuxer);
int mp4_fill(Demuxer *demuxer, DemuxStream *ds);
int mp4_seek(Demuxer *demuxer, float time, float audio_delay, int flags);
int mp4_control(Demuxer *demuxer, int request, void *arg);
void mp4_close(Demuxer *demuxer);

// Reads an atom's header where the stream stands: its type, and where the atom ends. A size of
// 1 is a 64-bit size behind the type; 0 runs the atom to the end of the file (of the data when
// its length is unknown: INT64_MAX). -1 when no header can be read or the size is below it.
int64_t mp4_read_atom_header(ByteStream *s, uint32_t *type);
// The movie atom's walk, and its per-track part; 0 or -1 ("mdat": stop this level).
void mp4_read_atoms(Demuxer *demuxer, int64_t end, Mp4Track *track, int depth = 0);
int mp4_read_track_atoms(Demuxer *demuxer, uint32_t type, int64_t payload_start, int64_t payload_size,
                         Mp4Track *track, int depth);
// Samples from chunks and time runs: sizes, pts, positions, edit ranges. Samples the sizes
// table does not list, and those from the first that starts at or past `file_end` (when it is
// not 0), are not in the file and are left out.
void mp4_expand_chunk_map(Mp4Track *track, int movie_time_scale, int64_t file_end = 0);
// Moves the track to `time`, seconds on the movie's timeline; where it now stands, in seconds,
// or -1 beyond its end, -2 when the seek finds no picture to go to on its side of the picture on
// the `demuxer`'s screen (none: no picture counts as shown).
float mp4_track_seek(Mp4Track *track, float time, const Demuxer *demuxer = nullptr);
// Where in the file the packet the track reads next lies; -1 at its end.
int64_t mp4_counter_position(Mp4Track *track);
// How long the track plays on the movie's timeline: its edits' duration, or its media's.
double mp4_track_length(const Mp4Track &track, int movie_time_scale);
// An empty first edit's length in seconds: how much later than the movie the track starts.
double mp4_start_delay(const Mp4Track &track, int movie_time_scale);
// The whole movie's length: the longest of the played tracks'.
double mp4_movie_length(Demuxer *demuxer);
// Where reading starts so that the sound of `sample` decodes right: up to a second of samples
// earlier, not before `lowest`.
size_t mp4_sound_preroll_start(const std::vector<Mp4Sample> &samples, size_t sample, size_t lowest,
                               int time_scale);
// Whether the track's packets follow its edit list; sound read a chunk at a time can only
// when its chunks' times are known.
inline bool mp4_follows_edits(const Mp4Track &track) {
    return !track.edits.empty() && (track.kind == MP4_KIND_VIDEO || track.kind == MP4_KIND_AUDIO) &&
           (!track.chunk_packets() || (track.constant_duration > 0 && track.time_scale > 0));
}
// Reading sound starts `discard` media units before where it is played.
void mp4_start_sound(Mp4Track *track, int64_t discard);

// Why the track cannot be read from the file, in the words of a refusal line ("the sound's
// sample tables cannot be read"); null when it can.
const char *mp4_track_damage(const Mp4Track &track);

// Stream headers from the track's sample description.
int mp4_init_audio_header(AudioStreamHeader *header, Mp4Track *track, int movie_time_scale);
void mp4_init_video_header(Demuxer *demuxer, Mp4Track *track, int movie_time_scale);
void mp4_init_sub_header(Demuxer *demuxer, Mp4Track *track);
// The stream header a track gets by its kind, once its tables are built.
void mp4_init_stream_header(Demuxer *demuxer, Mp4Track *track, int movie_time_scale);

// The built-in QuickTime colour tables as red, green, blue.
struct Mp4Rgb {
    uint8_t r, g, b;
};
extern const Mp4Rgb mp4_colours_4[4];
extern const Mp4Rgb mp4_colours_16[16];
// The 256-entry table is generated from its rule.
Mp4Rgb mp4_colour_256(int index);

#pragma once
// The AVI demuxer's own records and the operations its files share: the header and index
// reader (avi_header.cpp, avi_index.cpp), the open, check, control and chunk reading (avi.cpp),
// the three fill slots (avi_fill.cpp) and the seek (avi_seek.cpp).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/checked.h"
#include "base/fourcc.h"
#include "demux/demuxer.h"

struct ByteStream;

// How demuxers use a file's index: -1 reads it (and the OpenDML indexes), -2 stops at the movie
// data and uses only an index that comes before it. Nothing in the system changes it.
extern int demux_index_mode;

constexpr int AVI_INDEX_MODE_FULL = -1;
constexpr int AVI_INDEX_MODE_NO_SEEK = -2;

constexpr uint32_t AVI_IF_LIST = 0x1;
constexpr uint32_t AVI_IF_KEYFRAME = 0x10;

// One chunk of the index, in the layout of an "idx1" entry. The high half of the flags holds
// bits 32 to 47 of the position, so that OpenDML files beyond 4 GiB fit the same record.
struct AviIndexEntry {
    uint32_t chunk_id;
    uint32_t flags;
    uint32_t position;
    uint32_t length;
};

inline uint64_t avi_entry_position(const AviIndexEntry &entry) {
    return static_cast<uint64_t>(entry.flags >> 16) << 32 | entry.position;
}

struct AviSuperIndexEntry {
    uint64_t position;  // of a standard index chunk
    uint32_t size;
    uint32_t duration;
};

struct AviStdIndexEntry {
    uint32_t offset;  // of the chunk's data, from the base offset
    uint32_t size;    // bit 31 set: not a key frame
};

// One OpenDML standard index chunk: its 32-byte head and its entries.
struct AviStdIndex {
    uint32_t id = 0;
    uint32_t size = 0;
    uint16_t longs_per_entry = 0;
    uint8_t subtype = 0;
    uint8_t type = 0;
    uint32_t entries_in_use = 0;
    uint32_t chunk_id = 0;
    uint64_t base_offset = 0;
    uint32_t reserved = 0;
    std::vector<AviStdIndexEntry> entries;
};

// One "indx" chunk, kept only while the header is read.
struct AviSuperIndex {
    uint32_t tag = 0;
    uint32_t size = 0;
    uint16_t longs_per_entry = 0;
    uint8_t subtype = 0;
    uint8_t type = 0;
    uint32_t entries_in_use = 0;
    uint32_t chunk_id = 0;
    uint32_t reserved[3] = {};
    std::vector<AviSuperIndexEntry> entries;
    std::vector<AviStdIndex> std_indexes;  // one per entry
};

// The demuxer's format data.
struct AviPrivate {
    std::vector<AviIndexEntry> index;
    int index_count = 0;
    int64_t index_read_pos = 0;   // next entry of the interleaved fill
    int64_t audio_index_pos = 0;  // next audio entry, or a file position without index
    int64_t video_index_pos = 0;
    int64_t index_offset = 0;  // added to every entry's position
    int video_frame_counter = 0;
    int audio_block_size = 0;
    int64_t audio_block_counter = 0;
    int audio_stream_count = 0;  // audio format chunks seen
    float video_pts = 0;
    uint32_t video_frame_total = 0;
    // The sound's playing time from the index or its stream header; 0 when unknown.
    double audio_seconds = 0;
    std::vector<AviSuperIndex> super_indexes;
    int super_index_count = 0;
    int odml = 0;  // 1: the index comes from the OpenDML indexes
};

extern const DemuxerDesc demux_desc_avi_ni;
extern const DemuxerDesc demux_desc_avi_nini;

// Header and index reader. Expects the stream at the start of the file.
void avi_read_header(Demuxer *demuxer, int index_mode);
// Reads the entries of an "indx" chunk whose size field has been read; t is its padded size.
// Answers the bytes of the chunk not consumed.
int64_t avi_read_super_index(ByteStream *s, AviPrivate *priv, uint32_t size, int64_t t);
// Reads an "idx1" chunk's entries; answers the bytes not consumed.
int64_t avi_read_idx1(ByteStream *s, AviPrivate *priv, uint32_t size, int64_t t);
// After the chunk walk: the OpenDML indexes, when they are to be used, replace the index.
void avi_assemble_index(Demuxer *demuxer, AviPrivate *priv, int index_mode);
// -1, 0 or 1 as a's position is below, equal to or above b's.
int avi_index_compare_offset(const AviIndexEntry *a, const AviIndexEntry *b);

// Chunks.
// Stream number of a data chunk id ("01wb" is 1), or 100 when its first two bytes are not digits.
int avi_stream_number(uint32_t chunk_id);
// True when all four bytes belong to the chunk-id alphabet.
bool avi_chunk_id_valid(uint32_t chunk_id);
// Absolute file position of an entry's chunk head.
int64_t avi_chunk_position(const AviPrivate *priv, const AviIndexEntry &entry);
// Number of blocks an audio chunk of `length` bytes counts for.
int64_t avi_audio_blocks(const AviPrivate *priv, uint32_t length);
DemuxStream *avi_stream_for_chunk(Demuxer *demuxer, uint32_t chunk_id);
// The ids of the chunks that hold further chunks.
constexpr uint32_t avi_id_riff = fourcc("RIFF");
constexpr uint32_t avi_id_list = fourcc("LIST");
// The bytes of a chunk: its id and its length.
constexpr int64_t avi_chunk_header_size = 8;
// The movie data stops at byte `at`, before its end (a file cut short): reading ends there, and
// the player says so.
void avi_note_cut(int64_t at);
// The time the next chunk of `ds` is stamped with.
double avi_next_chunk_pts(Demuxer *demuxer, const DemuxStream *ds);
int avi_read_chunk(Demuxer *demuxer, DemuxStream *ds, uint32_t chunk_id, uint32_t length, int64_t filepos,
                   int key_frame);

// Slots.
int avi_check(Demuxer *demuxer);
Demuxer *avi_open(Demuxer *demuxer);
void avi_close(Demuxer *demuxer);
int avi_fill(Demuxer *demuxer, DemuxStream *ds);
int avi_fill_ni(Demuxer *demuxer, DemuxStream *ds);
int avi_fill_nini(Demuxer *demuxer, DemuxStream *ds);
int avi_seek(Demuxer *demuxer, float position, float audio_delay, int flags);
int avi_control(Demuxer *demuxer, int request, void *arg);

// A computed count or size as an integer: truncated, NaN as 0, out-of-range values held at the
// bounds rather than left undefined.
// The bound leaves room for the sums the index arithmetic makes with the result.
inline int64_t avi_truncate(double value) {
    return saturate_cast<int64_t>(std::clamp(value, -9.0e18, 9.0e18));
}

inline AviPrivate *avi_private(Demuxer *demuxer) {
    return static_cast<AviPrivate *>(demuxer->format_data);
}

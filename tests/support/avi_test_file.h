#pragma once
// AVI files for tests: the headers and movie chunks of a real file (or of chunks made by the
// test), written again in any layout: with or without "idx1" (relative or absolute offsets), in
// any chunk order, or as an OpenDML file split over several RIFF parts with "indx" super indexes
// and "ix##" standard indexes.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/scripted_stream.h"

struct Demuxer;
struct DemuxStream;

struct AviTestChunk {
    std::string id;  // "00dc", "01wb", ...
    std::string data;
    bool key = true;
};

struct AviTestStream {
    std::string strh;   // 56 bytes
    std::string strf;   // format chunk data
    std::string extra;  // further chunks of the stream list, framed (e.g. "vprp")
};

struct AviTestFile {
    std::string avih = std::string(56, '\0');
    std::vector<AviTestStream> streams;
    std::vector<AviTestChunk> chunks;  // in the order they are written
};

struct AviTestIndexEntry {
    uint32_t id;
    uint32_t flags;
    uint32_t offset;
    uint32_t length;
};

enum class AviTestIdx1 { none, relative, absolute };

struct AviTestLayout {
    AviTestIdx1 idx1 = AviTestIdx1::relative;
    // Above 0: an OpenDML file of this many RIFF parts; "idx1" then covers the first part only.
    int odml_parts = 0;
    // Changes the "idx1" entries before they are written.
    std::function<void(std::vector<AviTestIndexEntry> &)> edit_idx1;
};

inline AviTestLayout avi_test_layout(AviTestIdx1 idx1, int odml_parts = 0) {
    AviTestLayout layout;
    layout.idx1 = idx1;
    layout.odml_parts = odml_parts;
    return layout;
}

struct AviTestWritten {
    std::string bytes;
    int64_t data_start = 0;                // first chunk of the first "movi" list
    std::vector<int64_t> chunk_positions;  // head of each chunk, in the order of AviTestFile::chunks
    std::vector<int64_t> std_index_positions;
    int64_t idx1_position = -1;  // head of the "idx1" chunk
};

// Headers, movie chunks and key flags ("idx1") of an AVI file as ffmpeg writes it.
AviTestFile avi_test_parse(const std::string &bytes);
AviTestWritten avi_test_write(const AviTestFile &file, const AviTestLayout &layout = {});

std::string le16_bytes(uint16_t value);
std::string le32_bytes(uint32_t value);
// id, size, data and the pad byte.
std::string riff_chunk(const std::string &id, const std::string &data);
std::string riff_list(const std::string &type, const std::string &contents, const std::string &id = "LIST");
std::string avi_test_strh(const char *type, uint32_t scale, uint32_t rate, uint32_t length,
                          uint32_t sample_size = 0, uint32_t start = 0, const char *handler = "\0\0\0\0");
std::string avi_test_bitmap_header(const char *compression, int width, int height, int header_size = 40);
std::string avi_test_wave_format(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t bytes_per_second,
                                 uint16_t block_align, uint16_t bits, uint16_t extra_size = 0);
// A video stream (id "00dc") at `fps` frames per second and an audio stream ("01wb") of
// 16-bit mono PCM at 8000 Hz, without chunks.
AviTestFile avi_test_two_streams(uint32_t fps = 25);
// Writes a little-endian 32-bit value into bytes at offset.
void poke_le32(std::string *bytes, int64_t offset, uint32_t value);
uint32_t peek_le32(const std::string &bytes, int64_t offset);

// ffmpeg's AVI of pictures and sound with its sound's header rewritten to count bytes (sample
// size 1) at `scale` and `rate` (0: the sound's average bytes a second by its header's length),
// its length in bytes where they are counted at a rate a second or its average, and with
// `block_align`; empty where the file does not read.
std::string avi_test_sound_in_bytes(const std::string &bytes, uint32_t scale, uint32_t rate,
                                    uint16_t block_align);

// An AVI demuxer opened on bytes by the probing, as the engine opens a file, with the AVI
// descriptor as the only format. `demuxer` is null when the open failed.
struct AviTestDemuxer {
    explicit AviTestDemuxer(const std::string &bytes, const ScriptedStreamSetup &setup = {},
                            int audio_id = -1, int video_id = -1);
    ~AviTestDemuxer();
    AviTestDemuxer(const AviTestDemuxer &) = delete;
    AviTestDemuxer &operator=(const AviTestDemuxer &) = delete;

    ByteStream *stream = nullptr;
    Demuxer *demuxer = nullptr;
};

struct AviTestPacket {
    double pts;
    int length;
    int64_t filepos;
    int flags;
    std::string data;
};

// The next packet of a stream (the framework's dstream_next_packet), or false at its end.
bool avi_test_next(DemuxStream *ds, AviTestPacket *packet);
// The current packet first (the open takes one of each stream), then every packet to the end.
std::vector<AviTestPacket> avi_test_drain(DemuxStream *ds);

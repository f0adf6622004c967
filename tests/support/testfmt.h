#pragma once
// "testfmt": a container format whose every answer is scripted by the test. Its check answer,
// open failure, tracks, packets (pts, size, key flags), seekability and length answer are set
// per instance, and counters record what the demuxer framework asked of it. Packet payloads
// are generated: every byte of the n-th packet of the script is n & 0xFF.
//
//   TestFmt avi("avi", DEMUXER_TYPE_AVI, true);
//   avi.tracks = {{'v', 0}, {'a', 1}};
//   avi.packets = {{'v', 0, 0.04, 100, 1}, {'a', 1, 0.0, 50}};
//   TestFmtList list({&avi});                  // probed instead of the product's list
//   Demuxer *d = demuxer_open(stream, 0, -1, -1, -2, "x.avi");

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "demux/demuxer.h"

struct ByteStream;

struct TestFmtTrack {
    char kind;  // 'v', 'a' or 's'
    int id;     // header index and stream id
    uint32_t format = 0;
    float frame_rate = 0;  // video; the frame duration follows from it
    int input_bps = 0;
    std::vector<uint8_t> bitmap_header = {};  // video
};

struct TestFmtPacket {
    char kind;  // 'v', 'a' or 's'
    int track;
    double pts;  // 0.0: none
    int size;
    int flags = 0;
};

struct TestFmt {
    TestFmt(const char *name, int type, bool safe);
    ~TestFmt();
    TestFmt(const TestFmt &) = delete;
    TestFmt &operator=(const TestFmt &) = delete;

    DemuxerDesc desc;
    int check_answer;  // the own type unless set; the playlist answer also marks the demuxer
    bool open_fails = false;
    bool seekable = true;
    std::vector<TestFmtTrack> tracks;
    std::vector<TestFmtPacket> packets;
    int packets_per_fill = 1;
    bool audio_found_late = false;  // the audio track's header comes with the first fill, not the open
    bool seek_refused = false;      // the seek slot answers that it did not move
    int length_answer = DEMUXER_CTRL_NOTIMPL;  // answer to the length request
    double length = 0;

    int checks = 0, opens = 0, closes = 0, fills = 0, seeks = 0;
    float last_seek_position = 0;
    int last_seek_flags = 0;
};

// Puts a list of scripted formats in place of the product's for its lifetime.
class TestFmtList {
  public:
    TestFmtList(std::initializer_list<TestFmt *> formats);
    ~TestFmtList();

  private:
    std::vector<const DemuxerDesc *> list_;
};

// The types whose checks ran, in order, since the last clear.
std::vector<int> &testfmt_check_log();

// A small memory stream for demuxers that do not read their input. Destroy with stream_destroy.
ByteStream *testfmt_stream(int size = 64);

// The index in the script of the packet that produced a payload.
inline int testfmt_payload_id(const uint8_t *data) {
    return data ? data[0] : -1;
}

// Opens a demuxer of the format's type on the stream, as the engine's opener would when asked
// for that type; the format must be in the probe list.
Demuxer *testfmt_open(TestFmt &format, ByteStream *stream, int audio_id = -1, int video_id = -1,
                      int sub_id = -2);

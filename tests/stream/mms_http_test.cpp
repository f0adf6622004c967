// MMS over HTTP without a server: reply classification, chunk headers, the ASF header facts,
// the stream choice and the chunk reader over a socket pair.

#include "stream/mms_http.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/asf_objects.h"
#include "stream/http_header.h"
#include "stream/net_control.h"
#include "tests/support/loopback_server.h"
#include "tests/support/mms_asf_builder.h"
#include "tests/support/scripted_stream.h"

namespace {
// Builds replies, ASF headers and framed chunks as in-memory strings, passes them to the mmsh
// functions and compares the answers with fixed expectations. Most tests run a table of rows, each
// named through SCOPED_TRACE so that a failure tells which row broke. The parsing and choice tests
// work on an MmshState directly, while the chunk reading tests go through a real socket pair. The
// track ids are globals that stream selection both reads and writes, so the fixture resets them
// before and after each test.
class MmsHttp : public ::testing::Test {
  protected:
    void SetUp() override { mms_track_ids_reset(); }
    // One test aims the track id pointers at its own locals, which no longer exist when this runs,
    // so the ids have to be reset before later code follows them.
    void TearDown() override { mms_track_ids_reset(); }
};

// The body is appended along with the header fields, so the classifier can look at its bytes as
// well as at Content-Type. A parse error is recorded with EXPECT, which lets the function go on to
// destroy the header and return a value.
int classify(const std::string &reply_text) {
    HttpHeader *reply = http_header_create();
    http_header_append_raw(reply, reply_text.data(), static_cast<int>(reply_text.size()));
    EXPECT_EQ(http_header_parse_reply(reply), 0);
    int kind = mmsh_classify(reply);
    http_header_destroy(reply);
    return kind;
}

// Each entry in fields must end in its own CRLF, because the one added here forms the blank line
// that separates header and body.
std::string reply(const std::string &fields, const std::string &body) {
    return "HTTP/1.0 200 OK\r\n" + fields + "\r\n" + body;
}

std::string asf_body() {
    return asf_test_header(AsfTestHeader{});
}

int parse_mmsh_header(MmshState *state, const std::string &header) {
    return mmsh_parse_header(state, reinterpret_cast<const unsigned char *>(header.data()),
                             static_cast<int>(header.size()));
}

// A chunk reader over a socket pair whose far end has sent `wire` and closed.
struct ChunkReader {
    int pair[2];
    MmshState state;
    NetStreamControl control;
    // The whole wire is sent before anything reads it, in one thread, so it must fit in the socket
    // buffer or the send would block. Closing the far end makes the reader see end of stream after
    // the last byte.
    ChunkReader(const std::string &wire, int packet_size) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        send_all(pair[1], wire);
        close(pair[1]);
        state.packet_size = packet_size;
        // This points into the same object, so a ChunkReader must stay where it was built; a copy
        // would refer to the original's state and close the same descriptor twice.
        control.data = &state;
    }
    ~ChunkReader() {
        close(pair[0]);
        net_keep_prebuffer(&control, nullptr, 0);
    }
    // Changes out only when bytes arrive; on 0 or -1 it keeps its previous content.
    int read(std::string *out, int length) {
        // The non-zero fill makes padding visible: zeros found in the result were written by
        // mmsh_read and not left over from the buffer.
        std::string buffer(static_cast<size_t>(length), '\x55');
        int got = mmsh_read(pair[0], reinterpret_cast<unsigned char *>(buffer.data()), length, &control);
        if (got > 0) *out = buffer.substr(0, static_cast<size_t>(got));
        return got;
    }
};
}  // namespace

TEST_F(MmsHttp, RepliesAreClassifiedByTypeFeaturesAndBody) {
    struct Case {
        const char *what;
        std::string text;
        int kind;
    };
    // Forty plain letters are a long body beside the 11 bytes of "[Reference]", and carry no ASF
    // data, so the rows using them depend on length and type alone.
    const std::string long_text(40, 't');
    const Case cases[] = {
        {"ASF type with broadcast",
         reply("Content-Type: video/x-ms-asf\r\nPragma: no-cache, features=\"broadcast\"\r\n", ""),
         MMSH_LIVE},
        {"broadcast in a later Pragma field",
         reply("Content-Type: application/x-mms-framed\r\nPragma: no-cache\r\nPragma: client-id=1, "
               "features=\"broadcast,seekable\"\r\n",
               ""),
         MMSH_LIVE},
        {"broadcast after a comma: another item",
         reply("Content-Type: video/x-ms-asf\r\nPragma: features=\"seekable,broadcast\"\r\n", ""),
         MMSH_PRERECORDED},
        {"ASF type without broadcast",
         reply(
             "Content-Type: application/vnd.ms.wms-hdr.asfv1\r\nPragma: features=\"seekable,stridable\"\r\n",
             ""),
         MMSH_PRERECORDED},
        {"broadcast outside features",
         reply("Content-Type: application/octet-stream\r\nPragma: broadcast\r\n", ""), MMSH_PRERECORDED},
        {"wax redirector", reply("Content-Type: audio/x-ms-wax\r\n", "<asx>"), MMSH_REDIRECTOR},
        {"wmv redirector", reply("Content-Type: video/x-ms-wmv\r\n", ""), MMSH_REDIRECTOR},
        {"short plain text", reply("Content-Type: text/plain\r\n", "[Reference]"), MMSH_PLAIN},
        {"short other", reply("Content-Type: image/png\r\n", "x"), MMSH_UNKNOWN},
        {"ASF file from a web server", reply("Content-Type: application/x-unknown\r\n", asf_body()),
         MMSH_PLAIN},
        {"long html", reply("Content-Type: text/html\r\n", long_text), MMSH_UNKNOWN},
        {"long playlist", reply("Content-Type: text/xml\r\n", long_text), MMSH_REDIRECTOR},
        {"no type", reply("Pragma: features=\"broadcast\"\r\n", long_text), MMSH_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(classify(c.text), c.kind);
    }
}

TEST_F(MmsHttp, ChunkHeadersNeedAgreeingLengthsAndRoomForTheirFixedPart) {
    struct Case {
        const char *what;
        int type;
        int length;
        int copy;
        int answer;
        int payload;
    };
    // The length counts the bytes after the type and length fields. Header and data chunks spend 8
    // of them on fixed fields, so 100 leaves 92; control and end chunks spend 12, so 20 leaves 8.
    // A length below the fixed part is refused.
    const Case cases[] = {
        {"header chunk", 0x4824, 100, 100, 0, 92},
        {"data chunk", 0x4424, 8, 8, 0, 0},
        {"control chunk", 0x4324, 12, 12, 0, 0},
        {"end chunk", 0x4524, 20, 20, 0, 8},
        {"control chunk of 11", 0x4324, 11, 11, -1, 0},
        {"end chunk of 8", 0x4524, 8, 8, -1, 0},
        {"length 7", 0x4824, 7, 7, -1, 0},
        {"copies differ", 0x4424, 100, 101, -1, 0},
        {"unknown type", 0x4124, 100, 100, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string head;
        put_le16(head, static_cast<uint32_t>(c.type));
        put_le16(head, static_cast<uint32_t>(c.length));
        put_le32(head, 0);
        put_le16(head, 0);
        put_le16(head, static_cast<uint32_t>(c.copy));
        int type = 0;
        // Starting at -1 proves that an expected payload of 0 was really stored.
        int payload = -1;
        EXPECT_EQ(mmsh_chunk_info(reinterpret_cast<const unsigned char *>(head.data()), &type, &payload),
                  c.answer);
        if (c.answer == 0) {
            EXPECT_EQ(payload, c.payload);
        }
    }
}

TEST_F(MmsHttp, TheHeaderGivesPacketSizePrebufferStreamsAndBitrates) {
    AsfTestHeader layout;
    layout.packet_size = 3200;
    layout.preroll_ms = 3100;
    layout.max_bitrate = 232000;
    layout.streams = {{1, false, 200000}, {2, true, 32000}, {3, true}};
    MmshState state;
    ASSERT_EQ(parse_mmsh_header(&state, asf_test_header(layout)), 0);
    EXPECT_EQ(state.packet_size, 3200);
    // Milliseconds times bits per second, divided by 8000, gives bytes: 3100 * 232000 / 8000 =
    // 89900. The product, 719200000, still fits in an int.
    EXPECT_EQ(state.prebuffer, 3100 * 232000 / 8000);
    ASSERT_EQ(state.video.size(), 1u);
    EXPECT_EQ(state.video[0].number, 1);
    EXPECT_EQ(state.video[0].bitrate, 200000);
    ASSERT_EQ(state.audio.size(), 2u);
    EXPECT_EQ(state.audio[0].number, 2);
    EXPECT_EQ(state.audio[0].bitrate, 32000);
    EXPECT_EQ(state.audio[1].number, 3);
    // Stream 3 was laid out without a bitrate, and such a stream is kept with bitrate 0.
    EXPECT_EQ(state.audio[1].bitrate, 0);
}

TEST_F(MmsHttp, BitrateRecordsBeyondTheirObjectAreNotRead) {
    AsfTestHeader layout;
    layout.streams = {{1, true, 32000}, {2, false}};
    std::string header = asf_test_header(layout);
    int c = asf_find_object(reinterpret_cast<const unsigned char *>(header.data()),
                            asf_guid_stream_bitrate.data(), 30, static_cast<int>(header.size()));
    // The offsets below are counted back from c, so a failed search must stop the test here.
    ASSERT_GT(c, 0);
    // The count claims more records than the object holds, and what follows the object looks
    // like a record for stream 2.
    header[static_cast<size_t>(c)] = '\x40';
    // c is where the object's content starts, 24 bytes after the object itself, and its size is
    // stored at c - 8; start plus size is the first byte past the object. The inserted record
    // reads as stream 2 with 0xC350 = 50000, so an overrun would show as 50000 instead of 0.
    header.insert(static_cast<size_t>(c) - 24 + get_le32(header, static_cast<size_t>(c) - 8),
                  std::string("\x02\x00\x50\xC3\x00\x00", 6));
    MmshState state;
    ASSERT_EQ(parse_mmsh_header(&state, header), 0);
    EXPECT_EQ(state.audio[0].bitrate, 32000);
    EXPECT_EQ(state.video[0].bitrate, 0);
}

TEST_F(MmsHttp, HeadersWithoutAUsableFileObjectAreRefused) {
    struct Case {
        const char *what;
        std::string header;
    };
    AsfTestHeader missing;
    missing.file_properties = false;
    AsfTestHeader zero;
    zero.packet_size = 0;
    AsfTestHeader huge;
    huge.packet_size = 102401;
    const std::string whole = asf_test_header(AsfTestHeader{});
    // The File Properties content starts at 54; its fields must reach 80 bytes into it.
    const Case cases[] = {{"no file properties", asf_test_header(missing)},
                          {"packet size 0", asf_test_header(zero)},
                          {"packet size 102401", asf_test_header(huge)},
                          {"file properties cut short", whole.substr(0, 54 + 79)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MmshState state;
        EXPECT_EQ(parse_mmsh_header(&state, c.header), -1);
    }
    MmshState state;
    // One byte more than the refused 133 is enough: the header is accepted even though it ends
    // before any stream is described.
    EXPECT_EQ(parse_mmsh_header(&state, whole.substr(0, 54 + 80)), 0);
}

TEST_F(MmsHttp, StreamsAreChosenWithinTheBandwidth) {
    struct Case {
        const char *what;
        std::vector<MmshStream> audio;
        std::vector<MmshStream> video;
        int bandwidth;
        int answer;
        int audio_choice;
        int video_choice;
        int audio_track_after;
        int video_track_after;
    };
    const std::vector<MmshStream> audio = {{1, 32000}, {2, 64000}};
    const std::vector<MmshStream> video = {{3, 100000}, {4, 300000}};
    // With 200000, the smallest audio leaves 168000, so video 3 fits; its 100000 then leaves room
    // for audio 2. With 100000, only 68000 would remain beside audio, so video 3 is taken alone,
    // an exact fit being allowed. A track id of -2 marks a kind that was offered but dropped for
    // bandwidth; a kind with no streams stays at -1.
    const Case cases[] = {
        {"no limit: the largest of each", audio, video, 0, 0, 2, 4, -1, -1},
        {"video fits beside the smallest audio", audio, video, 200000, 0, 2, 3, -1, -1},
        {"audio alone fits", audio, video, 50000, 0, 1, -1, -1, -2},
        {"nothing fits", audio, video, 1000, -1, -1, -1, -1, -1},
        {"video only", {}, video, 150000, 0, -1, 3, -1, -1},
        {"ties keep the first", {{5, 1000}, {6, 1000}}, {{7, 0}, {8, 0}}, 0, 0, 5, 7, -1, -1},
        {"video needs all the bandwidth", audio, video, 100000, 0, -1, 3, -2, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Some rows leave -2 in a track id, which would carry over into the next row's choice.
        mms_track_ids_reset();
        MmshState state;
        state.audio = c.audio;
        state.video = c.video;
        ASSERT_EQ(mmsh_choose_streams(&state, c.bandwidth), c.answer);
        if (c.answer < 0) continue;
        EXPECT_EQ(state.audio_choice, c.audio_choice);
        EXPECT_EQ(state.video_choice, c.video_choice);
        EXPECT_EQ(*mms_audio_track_id, c.audio_track_after);
        EXPECT_EQ(*mms_video_track_id, c.video_track_after);
    }
}

TEST_F(MmsHttp, APositiveTrackIdOverridesTheChoice) {
    int audio_track_id = 1;
    int video_track_id = -1;
    mms_audio_track_id = &audio_track_id;
    mms_video_track_id = &video_track_id;
    MmshState state;
    state.audio = {{1, 32000}, {2, 64000}};
    state.video = {{3, 100000}};
    // Audio 1 wins over the larger stream 2 because its id was set, while the -1 for video leaves
    // that choice automatic.
    ASSERT_EQ(mmsh_choose_streams(&state, 0), 0);
    EXPECT_EQ(state.audio_choice, 1);
    EXPECT_EQ(state.video_choice, 3);
    EXPECT_EQ(audio_track_id, 1);
}

TEST_F(MmsHttp, DataChunksAreFilledWithZerosToThePacketSize) {
    const std::string payload = patterned_bytes(1000);
    ChunkReader reader(mmsh_chunk(0x4824, "head") + mmsh_chunk(0x4324, "ctrl") + mmsh_chunk(0x4424, payload),
                       1600);
    std::string got;
    // The header chunk comes back at its own 4 bytes; only data packets are padded to 1600.
    ASSERT_EQ(reader.read(&got, 2048), 4);
    EXPECT_EQ(got, "head");
    // The control chunk between is dropped; a small buffer takes the packet in pieces.
    std::string packet;
    while (packet.size() < 1600) {
        // Stopping on 0 or -1 also keeps the loop from spinning when no more bytes come. At 700
        // bytes a call, the packet takes at least three reads.
        ASSERT_GT(reader.read(&got, 700), 0);
        packet += got;
    }
    EXPECT_EQ(packet, payload + std::string(600, '\0'));
    // No end chunk was sent; the closed far end alone gives 0.
    EXPECT_EQ(reader.read(&got, 2048), 0);
}

TEST_F(MmsHttp, BadChunksWhileStreamingAnswerMinusOne) {
    struct Case {
        const char *what;
        std::string wire;
    };
    std::string differing = mmsh_chunk(0x4424, "abc");
    // Offset 10 is the low byte of the second length copy, which turns 11 (3 payload bytes plus 8)
    // into 1.
    differing[10] = '\x01';
    // The data chunk is one byte over the packet size of 100 and is refused, not cut. In the end
    // chunk both copies agree on 8, so only the 12 bytes its type needs make it fail; the explicit
    // size keeps the embedded zeros in the string.
    const Case cases[] = {
        {"data chunk longer than a packet", mmsh_chunk(0x4424, std::string(101, 'd'))},
        {"length copies differ", differing},
        {"end chunk shorter than its fixed part", std::string("$E\x08\0\0\0\0\0\0\0\x08\0", 12)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ChunkReader reader(c.wire, 100);
        std::string got;
        EXPECT_EQ(reader.read(&got, 2048), -1);
    }
}

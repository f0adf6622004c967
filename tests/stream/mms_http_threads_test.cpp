// MMS over HTTP against a scripted server on 127.0.0.1 that drops the MMS-over-TCP attempt
// on the same port, so that every open here goes through the fallback.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine_init.h"
#include "engine/play_file.h"
#include "stream/cache.h"
#include "stream/mms_http.h"
#include "stream/mms_tcp.h"
#include "stream/net_connect.h"
#include "stream/stream.h"
#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/mms_asf_builder.h"
#include "tests/support/mms_server.h"
#include "tests/support/net_fixture.h"
#include "tests/support/packet_listing.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/stream_reading.h"

namespace {
// The MMS state and track ids live outside any one stream, so both are reset before and after each
// test. The teardown reset also covers a test that an ASSERT leaves early, before its own cleanup
// has run.
class MmsHttpStream : public NetFixture {
  protected:
    void SetUp() override {
        NetFixture::SetUp();
        mmst_state_reset();
        mms_track_ids_reset();
    }
    void TearDown() override {
        mmst_state_reset();
        mms_track_ids_reset();
        NetFixture::TearDown();
    }
};

// Goes straight to the MMS driver, so no other driver can pick up a URL it refuses and the caller
// sees the driver's own result code. The format starts at 0, so a value found there after the call
// was set by the open.
StreamPtr open_mms(const std::string &url, int *file_format, int *result) {
    *file_format = 0;
    return StreamPtr(
        stream_open_with_driver(&stream_driver_mms, url.c_str(), STREAM_READ, nullptr, file_format, result));
}

// A chunked stream of a made-up header and packets.
std::string made_up_stream(const AsfTestHeader &layout, int packets) {
    // The header travels in a 0x4824 chunk and the media packets in 0x4424 chunks. Each packet is
    // 100 equal letters ('a', then 'b', 'c'), far below the packet size, so a reader has to pad
    // it: three of them come out as 3 * 1600 bytes.
    std::string out = mmsh_chunk(0x4824, asf_test_header(layout));
    for (int i = 0; i < packets; ++i) out += mmsh_chunk(0x4424, std::string(100, static_cast<char>('a' + i)));
    return out;
}
}  // namespace

TEST_F(MmsHttpStream, AsfStreamArrivesAsItsHeaderAndPaddedPacketsAfterTheTcpAttemptIsDropped) {
    const std::vector<MmshChunk> chunks =
        mmsh_split_chunks(read_file(test_media_path("netproto_wmv2_stream.asf")));
    // Guards against a sample so short that the comparisons below would pass with hardly any media
    // streamed.
    ASSERT_GT(chunks.size(), 10u);
    // Worked out once from the untouched chunks. All three forms on the wire must read back as
    // these same bytes.
    const std::string expected = mmsh_stream_payload(chunks);
    struct Case {
        const char *what;
        bool trim_padding;
        bool control_chunks;
    };
    const Case cases[] = {{"as written", false, false},
                          {"padding left out", true, false},
                          {"control chunks between packets", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The open sets the cache size, and the check for a size above 0 would otherwise be met by
        // what the previous case left behind.
        cache_settings_reset();
        MmshScript script;
        for (const MmshChunk &chunk : chunks) {
            std::string payload = chunk.payload;
            // "ab\0\0" has its last non-zero byte at 1, so erase(2) leaves "ab". For a payload of
            // zeros alone the search gives npos, npos + 1 wraps to 0 and the whole payload goes.
            // Zeros that were real data are cut as well, which does no harm because padding puts
            // back the same bytes.
            if (chunk.type == 0x4424 && c.trim_padding) payload.erase(payload.find_last_not_of('\0') + 1);
            // One control chunk goes ahead of every media chunk. Since the expected bytes hold no
            // "ctrl", the reader must drop these chunks without ending the stream or padding them
            // into packets.
            if (chunk.type == 0x4424 && c.control_chunks) script.stream += mmsh_chunk(0x4324, "ctrl");
            script.stream += mmsh_chunk(chunk.type, payload);
        }
        MmshServer server(script);
        int file_format = 0;
        // The path goes as written: escaped letters of another script are not sent raw.
        StreamPtr s(stream_open_url(server.url("/Koras%C3%B3n clip.asf").c_str(), nullptr, &file_format));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(file_format, 6);
        // The server counts the dropped TCP attempt apart from the HTTP requests, which shows that
        // the fallback was taken and that TCP was tried just once.
        EXPECT_EQ(server.mms_attempts(), 1);
        EXPECT_GT(cache_size_kb.load(), 0);
        ASSERT_EQ(start_engine_cache(s.get()), 1);
        // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary streams.
        EXPECT_TRUE(read_all(s.get()) == expected);

        std::vector<std::string> requests = server.requests();
        // The exchange takes two GETs: the first fetches the header that describes the streams,
        // the second names the chosen ones and asks for play. Hence xPlayStrm must be missing from
        // the first and present in the second.
        ASSERT_EQ(requests.size(), 2u);
        // The raw space becomes %20, while the escapes already in the URL stay as they are;
        // escaping them again would turn %C3 into %25C3.
        EXPECT_EQ(request_line(requests[0]), "GET /Koras%C3%B3n%20clip.asf HTTP/1.0");
        EXPECT_EQ(request_line(requests[1]), "GET /Koras%C3%B3n%20clip.asf HTTP/1.0");
        EXPECT_EQ(request_field(requests[0], "Host"), "127.0.0.1:" + std::to_string(server.port()));
        EXPECT_EQ(request_field(requests[0], "User-Agent"), "tovimar/mtv ver1.1");
        EXPECT_EQ(requests[0].find("xPlayStrm"), std::string::npos);
        EXPECT_NE(requests[1].find("\r\nPragma: xPlayStrm=1\r\n"), std::string::npos);
        // ffmpeg numbers the video stream 1 and the audio stream 2; audio comes first.
        EXPECT_NE(requests[1].find("\r\nPragma: stream-switch-entry=ffff:2:0 ffff:1:0 \r\n"),
                  std::string::npos);
        EXPECT_NE(requests[1].find("\r\nPragma: stream-switch-count=2\r\n"), std::string::npos);
        EXPECT_TRUE(requests[1].ends_with("Connection: Close\r\n\r\n"));
    }
}

TEST_F(MmsHttpStream, ToolDumpOfTheStreamMatchesThatOfTheFile) {
    // The same encoding written as a file and in the chunks of MMS over HTTP.
    const std::string path = test_media_path("netproto_wmv2.wmv");
    MmshScript script;
    script.stream = read_file(test_media_path("netproto_wmv2_stream.asf"));
    MmshServer server(script);
    // The opening quote stays open here and is closed after the path or URL is appended, so the
    // shell passes either one on as a single argument.
    const std::string tool = std::string(TOVIMAR_TOOL_PATH) + " dump '";
    int status = -1;
    const std::string expected = run_command(tool + path + "'", &status);
    ASSERT_EQ(status, 0);
    // Without a floor on the size, two runs that both printed next to nothing would compare equal.
    ASSERT_GT(expected.size(), 1000u);
    EXPECT_EQ(run_command(tool + server.url("/clip.asf") + "'", &status), expected);
    EXPECT_EQ(status, 0);
}

TEST_F(MmsHttpStream, TheSecondRequestNamesTheStreamsThatFitTheBandwidth) {
    AsfTestHeader layout;
    // Each stream is given as number, audio or not, and bit rate. At 200000 the best pair is audio
    // 2 with video 3 (64000 + 100000 = 164000), as video 4 alone needs 300000. Bandwidth 0 sets no
    // limit, so video 4 is taken. Asking for audio 1 gives 32000 + 100000, and asking for audio 9,
    // which the header lacks, leaves only the video.
    layout.streams = {{1, true, 32000}, {2, true, 64000}, {3, false, 100000}, {4, false, 300000}};
    struct Case {
        int bandwidth;
        int audio_track_id;
        const char *entries;
        int count;
    };
    const Case cases[] = {{200000, -1, "ffff:2:0 ffff:3:0 ", 2},
                          {0, -1, "ffff:2:0 ffff:4:0 ", 2},
                          {200000, 1, "ffff:1:0 ffff:3:0 ", 2},
                          {200000, 9, "ffff:3:0 ", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bandwidth);
        net_bandwidth = c.bandwidth;
        int audio_track_id = c.audio_track_id;
        // The driver is given a pointer to a local of this loop body. It must not outlive the
        // iteration, which is why the ids are reset at the end of the loop.
        mms_audio_track_id = &audio_track_id;
        MmshScript script;
        script.stream = made_up_stream(layout, 3);
        MmshServer server(script);
        int file_format = 0;
        int result = 0;
        StreamPtr s = open_mms(server.url("/made-up"), &file_format, &result);
        ASSERT_NE(s, nullptr);
        // The header comes through unpadded, and each 100-byte packet is filled up to 1600 bytes.
        EXPECT_EQ(read_all(s.get()).size(), asf_test_header(layout).size() + 3 * 1600);
        std::vector<std::string> requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(request_field(requests[1], "Pragma").empty(), false);
        EXPECT_NE(requests[1].find(std::string("stream-switch-entry=") + c.entries + "\r\n"),
                  std::string::npos);
        EXPECT_NE(requests[1].find("stream-switch-count=" + std::to_string(c.count) + "\r\n"),
                  std::string::npos);
        mms_track_ids_reset();
    }
}

TEST_F(MmsHttpStream, TheEnginesTrackChoicesReachTheStreamChoiceAndComeBack) {
    struct Case {
        const char *what;
        std::vector<AsfTestStream> streams;
        int bandwidth;
        int audio_track_id;  // the engine's before the open
        const char *entries;
        int audio_after;  // the engine's after it
    };
    // In the second case the only audio stream needs 300000 of a bandwidth of 120000, so just the
    // video is requested and the engine's audio track goes from -1 (no choice made) to -2. The
    // first case keeps the chosen track 1.
    const Case cases[] = {
        {"chosen audio track",
         {{1, true, 32000}, {2, true, 64000}, {3, false, 100000}, {4, false, 300000}},
         200000,
         1,
         "ffff:1:0 ffff:3:0 ",
         1},
        {"no audio fits", {{1, true, 300000}, {3, false, 100000}}, 120000, -1, "ffff:3:0 ", -2},
    };
    // Must come after SetUp, which resets the track ids. From here the choice travels through the
    // engine's own variables; unlike the test above, this one sets no pointer itself.
    engine_init();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        net_bandwidth = c.bandwidth;
        audio_track_id = c.audio_track_id;
        video_track_id = -1;
        AsfTestHeader spec;
        spec.streams = c.streams;
        MmshScript script;
        script.stream = made_up_stream(spec, 3);
        MmshServer server(script);
        int file_format = 0;
        StreamPtr s(stream_open_url(server.url("/made-up").c_str(), nullptr, &file_format));
        ASSERT_NE(s, nullptr);
        std::vector<std::string> requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_NE(requests[1].find(std::string("stream-switch-entry=") + c.entries + "\r\n"),
                  std::string::npos);
        EXPECT_EQ(audio_track_id, c.audio_after);
        EXPECT_EQ(video_track_id, -1);
    }
    // These are the engine's variables and outlive the test, so the choice of the last case is
    // cleared for whatever runs next.
    audio_track_id = video_track_id = -1;
}

TEST_F(MmsHttpStream, RedirectorsAndWholeFilesPassThroughAsBytes) {
    const std::string wmv = read_file(test_media_path("netproto_wmv2.wmv"));
    ASSERT_FALSE(wmv.empty());
    struct Case {
        const char *what;
        std::string type;
        std::string body;
        int format;
    };
    const Case cases[] = {{"wax redirector", "audio/x-ms-wax", "<ASX/>", 0x20000},
                          {"ASF file from a web server", "application/x-download", wmv, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MmshScript script;
        // The scripted first reply is a plain HTTP body without MMS chunks. Its content type tells
        // the driver to hand the bytes on unchanged.
        script.first_reply = http_reply("200 OK", {"Content-Type: " + c.type}, c.body);
        MmshServer server(script);
        int file_format = 0;
        int result = 0;
        StreamPtr s = open_mms(server.url("/list"), &file_format, &result);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(file_format, c.format);
        EXPECT_TRUE(read_all(s.get()) == c.body);
        // One request is enough here: the body of the first reply is already the content, so no
        // second GET with a stream choice follows.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST_F(MmsHttpStream, UnusableFirstRepliesFailTheDriver) {
    AsfTestHeader layout;
    // A header announced one byte over 1 MiB, and sent whole: only the cap refuses it.
    std::string size_field;
    // An ASF object starts with a 16-byte GUID followed by its 64-bit little-endian size, so bytes
    // 16 to 23 are replaced with 1048577, one more than 1 MiB.
    put_le64(size_field, (1u << 20) + 1);
    std::string first = asf_test_header(layout);
    first.replace(16, 8, size_field);
    std::string oversized = mmsh_chunk(0x4824, first);
    // Keeps adding 60000 bytes until more than 1048576 have been sent, so the announced size is
    // fully covered and the refusal cannot come from a header cut short.
    for (size_t sent = first.size(); sent <= (1u << 20); sent += 60000)
        oversized += mmsh_chunk(0x4824, std::string(60000, 'h'));
    AsfTestHeader silent;
    silent.streams = {{1, true, 64000}};
    struct Case {
        const char *what;
        std::string reply;
    };
    // Gives the body the content type under which it is read as MMS chunks, so the faults below
    // lie in the chunks and not in the HTTP reply.
    const auto framed = [](const std::string &body) {
        return http_reply("200 OK", {"Content-Type: application/vnd.ms.wms-hdr.asfv1"}, body);
    };
    const Case cases[] = {
        {"unauthorised", http_reply("401 Unauthorized", {"Content-Type: video/x-ms-asf"}, "")},
        {"html page", http_reply("200 OK", {"Content-Type: text/html"}, std::string(100, 'h'))},
        {"header over 1 MiB", framed(oversized)},
        {"header in a data chunk", framed(mmsh_chunk(0x4424, asf_test_header(layout)))},
        {"first chunk under 30 bytes", framed(mmsh_chunk(0x4824, std::string(29, 'x')))},
        {"no stream fits", framed(mmsh_chunk(0x4824, asf_test_header(silent)))},
    };
    // Far below the 64000 of the single stream in the last case, so nothing is left to select
    // there.
    net_bandwidth = 1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MmshScript script;
        script.first_reply = c.reply;
        MmshServer server(script);
        int file_format = 0;
        int result = 0;
        StreamPtr s = open_mms(server.url("/x"), &file_format, &result);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(result, STREAM_UNSUPPORTED);
        // The driver has to give up on the first reply alone; a second request would mean that it
        // had accepted the header.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST_F(MmsHttpStream, AnHttpUrlIsNotThisDriversBusiness) {
    LoopbackServer server([](int, const std::string &, int) {});
    int file_format = 0;
    int result = 0;
    StreamPtr s = open_mms(server.url("/clip.asf"), &file_format, &result);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(result, STREAM_UNSUPPORTED);
    // The refusal rests on the URL, before any connection is dialled, so the server's empty
    // handler is never needed.
    EXPECT_TRUE(connect_notices().empty());
}

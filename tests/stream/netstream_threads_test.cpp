// The netstream driver against a server on 127.0.0.1 that offers the test media, read directly
// and through the read-ahead cache while the player thread sends its own requests.

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "demux/demuxer.h"
#include "stream/cache.h"
#include "stream/netstream.h"
#include "stream/stream.h"
#include "tests/support/media.h"
#include "tests/support/net_root_fixture.h"
#include "tests/support/netstream_server.h"
#include "tests/support/packet_listing.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/stream_reading.h"

namespace {
class Netstream : public NetRootFixture {};

const char *const avi_name = "netproto_mpeg4_mp3.avi";

// The format set here is what the server reports when a file is opened, and it comes back to the
// tests as file_format 3.
NetstreamServerSetup media_setup() {
    NetstreamServerSetup setup;
    setup.folder = TOVIMAR_MEDIA_DIR;
    setup.format = 3;
    return setup;
}

// The result is cut to what the stream delivered, so it is shorter than n near the end and empty
// at the end. The reading loops below rely on that to stop.
std::string read_some(ByteStream *s, int n) {
    std::string out(static_cast<size_t>(n), '\0');
    out.resize(static_cast<size_t>(stream_get_bytes(s, out.data(), n)));
    return out;
}

// The next `count` packets of each stream, one line each with a checksum of the bytes.
std::string packet_lines(Demuxer *d, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        for (DemuxStream *ds : {d->video, d->audio}) {
            // A stream without a header is absent from the file and adds no lines at all, whereas
            // one that has run out adds "end" for each missing packet.
            if (!ds->header) continue;
            if (!dstream_next_packet(ds)) {
                out += "end\n";
                continue;
            }
            const DemuxPacket *p = ds->current;
            uint32_t sum = 2166136261u;
            // This is the 32-bit FNV-1a hash. It makes a wrong byte anywhere in a packet show up
            // in the compared text without printing the packet.
            for (int b = 0; b < p->length; ++b) sum = (sum ^ p->data[b]) * 16777619u;
            char line[100];
            std::snprintf(line, sizeof line, "%c %.6f %d %d %08x\n", ds == d->video ? 'v' : 'a', p->pts,
                          p->length, p->flags, sum);
            out += line;
        }
    }
    return out;
}

// Packets from the start, then after seeks back and forth.
std::string demux_and_seek(ByteStream *s, int file_format, const char *name) {
    Demuxer *d = demuxer_open(s, file_format, -1, -1, -1, name);
    if (!d) return "no demuxer";
    std::string out = packet_lines(d, 40);
    // The targets go forward from the start, back, forward again and back, so the source is made
    // to seek in both directions.
    for (float target : {2.0f, 0.5f, 3.2f, 1.0f}) {
        out += "seek " + std::to_string(target) + "\n";
        demuxer_seek(d, target, 0.0f, SEEK_ABSOLUTE);
        out += packet_lines(d, 15);
    }
    // Asks for up to 200 further packets of each stream, so the listing also records where the
    // streams end if they run out.
    out += packet_lines(d, 200);
    demuxer_free(d);
    return out;
}

int start_cache(ByteStream *s, int kb) {
    // Widened to 64 bits before the multiplication, so a large kb cannot overflow an int. For 64
    // the cache is 65536 bytes, and the two thresholds are percentages of that.
    int64_t size = int64_t{kb} * 1024;
    return stream_start_cache(s, size, static_cast<int64_t>(size * cache_prefill_percent * 0.01),
                              static_cast<int64_t>(size * cache_seek_percent * 0.01));
}
}  // namespace

TEST_F(Netstream, BytesAtSeekPositionsMatchTheFileWithTheCacheRunning) {
    const std::string file = read_file(test_media_path(avi_name));
    // The positions below reach past 200000, so a shorter test file would make the comparisons
    // meaningless.
    ASSERT_GT(file.size(), 200000u);
    NetstreamServer server(media_setup());
    int file_format = 0;
    StreamPtr s = open_url(server.url(avi_name), &file_format);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(file_format, 3);
    EXPECT_EQ(s->type, STREAM_TYPE_UNSET);
    EXPECT_EQ(s->end_pos, static_cast<int64_t>(file.size()));
    EXPECT_EQ(s->flags & STREAM_SEEK, STREAM_SEEK);
    // The cache is far smaller than the distances sought, so some targets cannot be served from
    // memory and must go to the server.
    ASSERT_EQ(start_cache(s.get(), 64), 1);

    EXPECT_TRUE(read_some(s.get(), 100000) == file.substr(0, 100000));
    // Forward past the cache, back into its history, back beyond it, and near the end.
    const int64_t positions[] = {200001, 190000, 4097, 12, static_cast<int64_t>(file.size()) - 300, 150000};
    for (int64_t position : positions) {
        SCOPED_TRACE(position);
        // As a demuxer does after reaching the end.
        stream_reset_eof(s.get());
        ASSERT_EQ(stream_seek_to(s.get(), position), 1);
        EXPECT_EQ(stream_position(s.get()), position);
        // 300 bytes before the end, both sides come out 300 bytes long, because substr also stops
        // at the end of the file.
        EXPECT_TRUE(read_some(s.get(), 5000) == file.substr(static_cast<size_t>(position), 5000));
    }
    // The last seek went to 150000 and 5000 bytes were read from there, so the rest starts at
    // 155000.
    EXPECT_TRUE(read_all(s.get()) == file.substr(155000));
}

TEST_F(Netstream, AnAviOverMpstDemuxesAndSeeksLikeTheLocalFileWithTheCacheRunning) {
    const std::string path = test_media_path(avi_name);
    int file_format = 0;
    StreamPtr local = open_url(path, &file_format);
    ASSERT_NE(local, nullptr);
    const std::string expected = demux_and_seek(local.get(), file_format, path.c_str());
    // Guards against a hollow match: if opening the demuxer failed for both sources, the two texts
    // would be equal too.
    ASSERT_NE(expected.find("seek 3.2"), std::string::npos);
    // The letter v occurs only at the start of video lines, so counting it counts video packets.
    ASSERT_GT(std::count(expected.begin(), expected.end(), 'v'), 100);

    NetstreamServer server(media_setup());
    StreamPtr remote = open_url(server.url(avi_name), &file_format);
    ASSERT_NE(remote, nullptr);
    ASSERT_EQ(start_cache(remote.get(), 64), 1);
    // The format passed here is the one the server reported, and the whole listing has to agree:
    // time stamps, lengths, flags and checksums, before and after each seek.
    EXPECT_EQ(demux_and_seek(remote.get(), file_format, avi_name), expected);
}

TEST_F(Netstream, ToolDumpOverMpstMatchesTheDumpOfTheFile) {
    NetstreamServer server(media_setup());
    // The opening quote is part of the shared prefix, and each use below adds the closing one, so
    // paths and URLs reach the shell as one word.
    const std::string tool = std::string(TOVIMAR_TOOL_PATH) + " dump '";
    int status = -1;
    const std::string expected = run_command(tool + test_media_path(avi_name) + "'", &status);
    ASSERT_EQ(status, 0);
    ASSERT_GT(expected.size(), 1000u);
    EXPECT_EQ(run_command(tool + server.url(avi_name) + "'", &status), expected);
    EXPECT_EQ(status, 0);
}

// Resets from two threads run while the cache filler makes its own requests over the same
// connection. If a reply went to the wrong requester, either a reset would fail or the bytes would
// differ from the file.
TEST_F(Netstream, ResetsFromThePlayerThreadKeepToTheirOwnReplies) {
    const std::string file = read_file(test_media_path(avi_name));
    NetstreamServer server(media_setup());
    int file_format = 0;
    StreamPtr s = open_url(server.url(avi_name), &file_format);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(start_cache(s.get(), 64), 1);

    // Another thread of the player side asks for resets while the filler fills.
    std::atomic<bool> done{false};
    std::atomic<int> failed_resets{0};
    std::thread resetter([&] {
        while (!done.load())
            if (stream_send_control(s.get(), STREAM_CTRL_RESET, nullptr) != 1) failed_resets.fetch_add(1);
    });
    std::string got;
    std::string chunk;
    // 777 does not divide the usual block sizes, so the reads drift across block edges. The empty
    // chunk at the end of the stream stops the loop.
    while (!(chunk = read_some(s.get(), 777)).empty()) {
        got += chunk;
        if (stream_send_control(s.get(), STREAM_CTRL_RESET, nullptr) != 1) failed_resets.fetch_add(1);
    }
    // The flag must be set before the join, since the resetter loops until it sees it.
    done.store(true);
    resetter.join();
    EXPECT_TRUE(got == file);
    EXPECT_EQ(failed_resets.load(), 0);
}

TEST_F(Netstream, OpenRepliesMustBeExactly31BytesLong) {
    struct Case {
        int length;
        bool opens;
    };
    const Case cases[] = {{30, false}, {31, true}, {32, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        NetstreamServerSetup setup = media_setup();
        setup.open_reply_length = c.length;
        NetstreamServer server(setup);
        int file_format = 0;
        StreamPtr s = open_url(server.url(avi_name), &file_format);
        EXPECT_EQ(s != nullptr, c.opens);
    }
}

TEST_F(Netstream, BadFillRepliesEndTheStream) {
    struct Case {
        int fill_length;
        const char *message;
    };
    // Both lengths let the open succeed, as the broken reply comes only with the first fill. The
    // stream then has to end instead of delivering bytes, and 4097 is refused as too big.
    const Case cases[] = {{3, ""}, {4097, "Got invalid packet (too big: 4097)\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fill_length);
        NetstreamServerSetup setup = media_setup();
        setup.fill_reply_length = c.fill_length;
        NetstreamServer server(setup);
        int file_format = 0;
        StreamPtr s = open_url(server.url(avi_name), &file_format);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(stream_get_byte(s.get()), STREAM_EOF_BYTE);
        EXPECT_TRUE(stream_at_end(s.get()));
        EXPECT_NE(log_text().find(c.message), std::string::npos);
    }
}

TEST_F(Netstream, TheSectorSizeAndSeekBitsComeFromTheServer) {
    struct Case {
        uint32_t flags;
        int32_t sector;
        int sector_after;
        int64_t seek_to;
        int seek_answer;
        // The offsets the server is asked for, which are aligned and so differ from seek_to.
        std::vector<int64_t> server_seeks;
    };
    // Position 10000 rounds down to 8192 with either alignment: 2 * 4096 or 4 * 2048. The client
    // then skips the remaining 1808 bytes itself. The negative sector size in the second case is
    // stored as 0.
    const Case cases[] = {
        {6, 4096, 4096, 10000, 1, {8192}},
        {4, -5, 0, 10000, 1, {8192}},  // a size of 0 aligns to 2048
        {1, 0, 0, 10000, 0, {}},       // not seekable: no seek hook
    };
    const std::string file = read_file(test_media_path(avi_name));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        NetstreamServerSetup setup = media_setup();
        setup.flags = c.flags;
        setup.sector_size = c.sector;
        NetstreamServer server(setup);
        int file_format = 0;
        StreamPtr s = open_url(server.url(avi_name), &file_format);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->sector_size, c.sector_after);
        // Whether seeking is possible shows in the hook itself: it is null when the server's flags
        // do not allow it.
        EXPECT_EQ(s->seek != nullptr, c.seek_answer == 1);
        EXPECT_EQ(stream_seek_to(s.get(), c.seek_to), c.seek_answer);
        if (c.seek_answer == 1) {
            // Reading after the seek proves that the skip from the aligned offset to 10000 was
            // made as well.
            EXPECT_TRUE(read_some(s.get(), 100) == file.substr(10000, 100));
        }
        EXPECT_EQ(server.seeks(), c.server_seeks);
    }
}

TEST_F(Netstream, ResetAndCloseAreSentAsTheirRequests) {
    NetstreamServer server(media_setup());
    int file_format = 0;
    StreamPtr s = open_url(server.url(avi_name), &file_format);
    ASSERT_NE(s, nullptr);
    // An AVI file starts with "RIFF". Reading this one byte causes the single fill request in the
    // list below.
    EXPECT_EQ(stream_get_byte(s.get()), 'R');
    stream_reset_eof(s.get());
    // Destroying the stream sends the close, so it has to happen before the server's list is
    // checked.
    s.reset();
    // In the order of the steps above: 0 for the open, 1 for the fill, 5 for the reset and 4 for
    // the close.
    EXPECT_EQ(server.commands(), (std::vector<int>{0, 1, 5, 4}));
}

TEST_F(Netstream, UrlsWithoutAFileOrWithAWriteModeDoNotConnect) {
    NetstreamServer server(media_setup());
    int file_format = 0;
    StreamPtr s = open_url(server.url(""), &file_format);
    EXPECT_EQ(s, nullptr);
    int result = 0;
    // The driver is called directly so that a write mode can be passed and its result code seen.
    StreamPtr written(stream_open_with_driver(&stream_driver_netstream, server.url(avi_name).c_str(),
                                              STREAM_WRITE, nullptr, &file_format, &result));
    EXPECT_EQ(written, nullptr);
    EXPECT_EQ(result, STREAM_UNSUPPORTED);
    // No notice at all means that both URLs were turned down before any connection was tried.
    EXPECT_TRUE(connect_notices().empty());
}

TEST_F(Netstream, AUrlWithoutAPortDials10000) {
    int file_format = 0;
    StreamPtr s = open_url("mpst://127.0.0.1/clip.avi", &file_format);
    EXPECT_EQ(s, nullptr);
    // The notice is recorded even though the open fails, so the default port can be checked
    // without a server on it.
    ASSERT_EQ(connect_notices().size(), 1u);
    EXPECT_EQ(connect_notices()[0].port, 10000);
}

// HTTP streams end to end: files from Python's static server and an Icy radio stream, read
// through the stream layer with the read-ahead cache the engine would start.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/command.h"
#include "stream/cache.h"
#include "stream/http.h"
#include "stream/net_connect.h"
#include "stream/net_control.h"
#include "stream/stream.h"
#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/net_fixture.h"
#include "tests/support/python_http_server.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/stream_reading.h"

namespace {
class HttpStream : public NetFixture {};

// What "tovimar-tool cat" writes for the URL.
std::string tool_cat(const std::string &url) {
    std::string command = std::string(TOVIMAR_TOOL_PATH) + " cat '" + url + "'";
    return run_shell_command(command).out;
}
}  // namespace

TEST_F(HttpStream, FilesFromAStaticServerReadByteIdentical) {
    PythonHttpServer server(TOVIMAR_MEDIA_DIR);
    ASSERT_NE(server.port(), 0) << "python3 -m http.server did not start";
    for (const char *name : {"tone.mp3", "flv1_mp3.flv"}) {
        SCOPED_TRACE(name);
        std::string original = read_file(test_media_path(name));
        ASSERT_FALSE(original.empty());
        EXPECT_TRUE(tool_cat(server.url(std::string("/") + name)) == original);

        cache_settings_reset();
        StreamPtr s = open_url(server.url(std::string("/") + name));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(cache_size_kb.load(), 320);
        ASSERT_EQ(start_engine_cache(s.get()), 1);
        EXPECT_TRUE(read_all(s.get()) == original);
    }
}

TEST_F(HttpStream, IcyRadioAudioIsByteIdenticalThroughTheCache) {
    std::string audio = read_file(test_media_path("tone.mp3"));
    ASSERT_FALSE(audio.empty());
    const int interval = 16000;
    std::string body;
    for (size_t at = 0, block = 0; at < audio.size(); at += interval, ++block) {
        body += audio.substr(at, interval);
        if (at + interval > audio.size()) break;
        std::string title = block % 2 ? "" : "StreamTitle='Tone " + std::to_string(block) + "';";
        title.resize((title.size() + 15) / 16 * 16, '\0');
        body += static_cast<char>(title.size() / 16) + title;
    }
    LoopbackServer server([&](int fd, const std::string &, int) {
        send_all(fd, "ICY 200 OK\r\nicy-metaint: 16000\r\nicy-name: Test radio\r\n\r\n");
        // Radio pace: the body arrives in pieces.
        for (size_t at = 0; at < body.size(); at += 7000) {
            if (!send_all(fd, body.substr(at, 7000))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    StreamPtr s = open_url(server.url("/radio"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(cache_size_kb.load(), 320);
    ASSERT_EQ(start_engine_cache(s.get()), 1);
    EXPECT_TRUE(read_all(s.get()) == audio);
}

TEST_F(HttpStream, QuitDuringThePrefillOfAStalledStreamThenDestroyReturnsPromptly) {
    LoopbackServer server([&server](int fd, const std::string &, int) {
        send_all(fd, "HTTP/1.0 200 OK\r\n\r\n" + std::string(1000, 'a'));
        server.hold(fd);
    });
    StreamPtr s = open_url(server.url("/stall"));
    ASSERT_NE(s, nullptr);
    std::thread quitter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cmdq_push(cmd_parse("quit"));
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(start_engine_cache(s.get()), 0);
    quitter.join();
    s.reset();
    EXPECT_LT(seconds_since(start), 6.0);
}

TEST_F(HttpStream, JumpsBeyondTheCacheReachTheServerOnlyWhenItServesRanges) {
    // The reads of a demuxer over a file whose index is at its end: the start, a skip to the index,
    // then back to the data, which the first connection, set aside with its bytes, still holds.
    const std::string data = patterned_bytes(1000000);
    const int64_t index_at = 990000, data_at = 40 + 3000;
    struct Case {
        const char *name;
        bool announced, honoured;
    } cases[] = {
        {"ranges served", true, true},
        {"no ranges", false, false},
        {"ranges announced, whole bodies sent", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cache_settings_reset();
        LoopbackServer server([&](int fd, const std::string &request,
                                  int) { serve_http_file(fd, request, data, c.announced, c.honoured); },
                              true, LoopbackServer::side_by_side);
        StreamPtr s = open_url(server.url("/movie.mp4"));
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(start_engine_cache(s.get()), 1);
        std::string head(100, '\0');
        ASSERT_EQ(stream_get_bytes(s.get(), head.data(), 100), 100);
        ASSERT_TRUE(head == data.substr(0, 100));

        // Forward: a seek with ranges, else read through (after the one range request that a
        // server sending the start again fails); either way the index's own bytes.
        std::string index(5000, '\0');
        ASSERT_EQ(stream_skip_bytes(s.get(), index_at - 100), 1);
        ASSERT_EQ(stream_get_bytes(s.get(), index.data(), 5000), 5000);
        EXPECT_TRUE(index == data.substr(index_at, 5000));

        std::string back(5000, '\0');
        if (c.honoured) {
            EXPECT_EQ(stream_seek_to(s.get(), data_at), 1);
            ASSERT_EQ(stream_get_bytes(s.get(), back.data(), 5000), 5000);
            EXPECT_TRUE(back == data.substr(data_at, 5000));
            // Read on past what the first connection had read when it was set aside: its own bytes.
            EXPECT_TRUE(read_all(s.get()) == data.substr(data_at + 5000)) << "bytes from elsewhere";
            std::vector<std::string> requests = server.requests();
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(request_field(requests.back(), "Range"), "bytes=989184-");
        } else {
            // Refused: reading goes on from where it stood, to the end of the file.
            EXPECT_EQ(stream_seek_to(s.get(), data_at), 0);
            EXPECT_TRUE(read_all(s.get()) == data.substr(index_at + 5000)) << "bytes from elsewhere";
            EXPECT_EQ(server.requests().size(), c.announced ? 2u : 1u);
        }
        s.reset();
    }
}

TEST_F(HttpStream, ARangeRequestThatFailsLeavesTheStreamReadingOnFromWhereItStood) {
    // A server that announces byte ranges and then gets them wrong: the stream reads on from
    // where it stood, over the connection it had, and asks for no range again (a refused one, 416,
    // is asked again once first). Its way back is then the history the cache keeps, as from a
    // server without ranges.
    const std::string data = patterned_bytes(1000000);
    net_timing.io_timeout_ms = 1000;  // the "silent" and "trickle" servers' reply time-out
    for (const char *mode : {"416", "200", "elsewhere", "unparsable", "closed", "silent", "trickle",
                             "oversized", "coded", "gzipped"}) {
        SCOPED_TRACE(mode);
        cache_settings_reset();
        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_hostile_http(server, fd, request, data); },
            true, LoopbackServer::side_by_side);
        StreamPtr s = open_url(server.url(std::string("/") + mode + "/movie.avi"));
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(start_engine_cache(s.get()), 1);
        std::string head(100, '\0');
        ASSERT_EQ(stream_get_bytes(s.get(), head.data(), 100), 100);
        ASSERT_TRUE(head == data.substr(0, 100));
        EXPECT_EQ(stream_back_reach(s.get()), INT64_MAX);

        // Beyond what the cache reads on to: a range request, which fails.
        EXPECT_EQ(stream_seek_to(s.get(), 900000), 0);
        EXPECT_EQ(stream_back_reach(s.get()), s->cache->back_size);
        EXPECT_EQ(stream_position(s.get()), 100);
        EXPECT_EQ(stream_at_end(s.get()), 0);
        std::string next(5000, '\0');
        ASSERT_EQ(stream_get_bytes(s.get(), next.data(), 5000), 5000);
        EXPECT_TRUE(next == data.substr(100, 5000)) << "bytes from elsewhere";
        const size_t requests = std::string(mode) == "416" ? 3 : 2;
        EXPECT_EQ(server.requests().size(), requests);
        // Not asked again; a skip forward reads through instead.
        EXPECT_EQ(stream_seek_to(s.get(), 800000), 0);
        EXPECT_EQ(stream_skip_bytes(s.get(), 600000 - 5100), 1);
        ASSERT_EQ(stream_get_bytes(s.get(), next.data(), 5000), 5000);
        EXPECT_TRUE(next == data.substr(600000, 5000)) << "bytes from elsewhere";
        EXPECT_TRUE(read_all(s.get()) == data.substr(605000));
        EXPECT_EQ(server.requests().size(), requests);
        s.reset();
    }
}

TEST_F(HttpStream, ARangeAnsweredByARedirectIsFollowed) {
    // A server that serves the first request itself and sends every range request elsewhere
    // with a 307, as a load balancer or a CDN does: the range is asked of the place named, and its
    // reply must still hold the bytes asked for. A reply that does not, or a redirect loop, is a
    // refused range: the stream reads on from where it stood. A file of another length there is
    // another version: the stream ends with what it holds of the first.
    const std::string data = patterned_bytes(1000000);
    const std::string other = patterned_bytes(1100000, 7);
    enum Outcome { served, refused, changed };
    const struct Case {
        const char *what;
        std::function<void(int fd, const std::string &request)> elsewhere;
        Outcome outcome;
    } cases[] = {
        {"the range served",
         [&](int fd, const std::string &request) { serve_http_file(fd, request, data, true); }, served},
        {"the whole file instead",
         [&](int fd, const std::string &request) { serve_http_file(fd, request, data, false); }, refused},
        {"a file of another length",
         [&](int fd, const std::string &request) { serve_http_file(fd, request, other, true); }, changed},
        {"a redirect loop",
         [&](int fd, const std::string &) {
             send_all(fd, http_reply("307 Temporary Redirect", {"Location: /cdn/again.bin"}));
         },
         refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cache_settings_reset();
        LoopbackServer cdn([&c](int fd, const std::string &request, int) { c.elsewhere(fd, request); });
        LoopbackServer origin(
            [&](int fd, const std::string &request, int) {
                if (request_field(request, "Range").empty())
                    serve_http_file(fd, request, data, true);
                else
                    send_all(fd,
                             http_reply("307 Temporary Redirect", {"Location: " + cdn.url("/cdn/a.bin")}));
            },
            true, LoopbackServer::side_by_side);
        StreamPtr s = open_url(origin.url("/a.bin"));
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(start_engine_cache(s.get()), 1);
        std::string head(100, '\0');
        ASSERT_EQ(stream_get_bytes(s.get(), head.data(), 100), 100);
        EXPECT_EQ(stream_seek_to(s.get(), 900000), c.outcome == served ? 1 : 0);
        const int64_t from = c.outcome == served ? 900000 : 100;
        EXPECT_EQ(stream_position(s.get()), from);
        const std::string rest = read_all(s.get());
        if (c.outcome == changed) {
            EXPECT_TRUE(data.compare(100, rest.size(), rest) == 0) << "bytes from elsewhere";
            EXPECT_EQ(
                net_body_cut_short_reason(s->net_control).rfind("the file changed on the server at byte ", 0),
                0u);
        } else {
            EXPECT_TRUE(rest == data.substr(from)) << "bytes from elsewhere";
        }
        EXPECT_EQ(origin.requests().size(), 2u);
        const std::vector<std::string> asked = cdn.requests();
        ASSERT_EQ(asked.size(),
                  std::string(c.what) != "a redirect loop" ? 1u : static_cast<size_t>(http_max_redirects));
        EXPECT_EQ(request_line(asked[0]), "GET /cdn/a.bin HTTP/1.1");
        EXPECT_NE(request_field(asked[0], "Range"), "");
        s.reset();
    }
}

TEST_F(HttpStream, OnlyRangesThatGiveNoByteStopTheRangeRequests) {
    // A reader that goes back and forth between two far places and reads a little at each, as a
    // player reads a file whose pictures and sound lie apart: each connection gives a few bytes
    // before the next request, as a slow link does. A server that serves the ranges is asked for
    // every move; one that answers them and never sends their bytes is asked no more after a run.
    const std::string data = patterned_bytes(1000000);
    const int moves = 2 * http_max_barren_ranges + 10;
    for (const char *mode : {"ranges", "empty"}) {
        SCOPED_TRACE(mode);
        const bool serves = std::string(mode) == "ranges";
        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_hostile_http(server, fd, request, data); },
            true, LoopbackServer::side_by_side);
        StreamPtr s = open_url(server.url(std::string("/") + mode + "/movie.mp4"));
        ASSERT_NE(s, nullptr);
        for (int move = 0; move < moves; move++) {
            SCOPED_TRACE(move);
            const int64_t at = (move % 2 ? 700000 : 100000) + move * 1000;
            if (!serves) {
                EXPECT_EQ(stream_seek_to(s.get(), at), 0);
                continue;
            }
            ASSERT_EQ(stream_seek_to(s.get(), at), 1);
            std::string got(100, '\0');
            ASSERT_EQ(stream_get_bytes(s.get(), got.data(), 100), 100);
            ASSERT_TRUE(got == data.substr(static_cast<size_t>(at), 100));
        }
        int ranges = 0;
        for (const std::string &request : server.requests())
            if (!request_field(request, "Range").empty()) ranges++;
        EXPECT_EQ(ranges, serves ? moves : http_max_barren_ranges);
        s.reset();
    }
}

TEST_F(HttpStream, TheFirstReplyGivesTheEndOfTheStream) {
    // A server that sends junk after the file's end on every reply: nothing beyond the length of
    // the first reply is read, and seeks to or past it make no request.
    const std::string data = patterned_bytes(500000);
    for (const char *mode : {"junk", "ranges"}) {
        SCOPED_TRACE(mode);
        cache_settings_reset();
        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_hostile_http(server, fd, request, data); },
            true, LoopbackServer::side_by_side);
        StreamPtr s = open_url(server.url(std::string("/") + mode + "/movie.mp4"));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->end_pos, 500000);
        ASSERT_EQ(start_engine_cache(s.get()), 1);
        EXPECT_TRUE(read_all(s.get()) == data);
        EXPECT_NE(stream_at_end(s.get()), 0);
        EXPECT_EQ(server.requests().size(), 1u);

        struct Case {
            int64_t target;
            bool reads;
        } cases[] = {{int64_t{1} << 46, false}, {500000, false}, {499990, true}, {100000000, false}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.target);
            stream_reset_eof(s.get());
            size_t asked = server.requests().size();
            EXPECT_EQ(stream_seek_to(s.get(), c.target), c.reads ? 1 : 0);
            if (c.reads) {
                EXPECT_TRUE(read_all(s.get()) == data.substr(static_cast<size_t>(c.target)));
            }
            EXPECT_NE(stream_at_end(s.get()), 0);
            EXPECT_LE(server.requests().size(), asked + (c.reads ? 1 : 0));
        }
        // A seek back into the file is served again.
        stream_reset_eof(s.get());
        ASSERT_EQ(stream_seek_to(s.get(), 100000), 1);
        EXPECT_TRUE(read_all(s.get()) == data.substr(100000));
        s.reset();
    }
}

TEST_F(HttpStream, ABodyCutShortGoesOnWhereItStoppedOrSaysWhereItEnded) {
    // Servers whose replies stop short of the length they announce. One that serves byte ranges
    // is asked for the rest from where each reply stopped, and the stream gives the whole file;
    // without ranges the stream ends where the bytes did and says where, against the length
    // announced.
    const std::string data = patterned_bytes(1000000);
    const struct Case {
        const char *mode;
        int64_t seek;       // where the reader goes after its first bytes (0: it reads from the start)
        int64_t ends;       // where the stream's bytes end
        const char *why;    // the reason, or its start for a reset (where it catches the bytes varies)
        const char *total;  // the length the reason names
    } cases[] = {
        {"third", 0, 333333, "the body ended at byte 333333", " of 1000000"},
        {"reset", 0, 0, "", " of 1000000"},
        {"huge", 0, 5000, "the body ended at byte 5000", " of 999999999999999"},
        // A length beyond 64 bits is no length the stream can end at, and is said as such.
        {"unreal", 0, 5000, "the body ended at byte 5000", " of a length too large to be real"},
        // Ranges announced and refused: the rest is asked for twice, the refusal named.
        {"short", 0, 950000, "the body ended at byte 950000",
         " of 1000000 (the server answered 416 Range Not Satisfiable)"},
        {"cut", 0, 1000000, "", ""},
        {"cut", 200000, 1000000, "", ""},
        // Each range gives 8 KB: far more resumes than the run of barren ranges that ends them.
        {"8k", 300000, 1000000, "", ""},
        {"ranges", 300000, 1000000, "", ""},
    };
    for (const Case &c : cases) {
        for (bool cached : {false, true}) {
            SCOPED_TRACE(std::string(c.mode) + (cached ? ", cached" : "") + " from " +
                         std::to_string(c.seek));
            cache_settings_reset();
            LoopbackServer server([&](int fd, const std::string &request,
                                      int) { serve_hostile_http(server, fd, request, data); },
                                  true, LoopbackServer::side_by_side);
            StreamPtr s = open_url(server.url(std::string("/") + c.mode + "/movie.mkv"));
            ASSERT_NE(s, nullptr);
            if (cached) {
                ASSERT_EQ(start_engine_cache(s.get()), 1);
            }
            int64_t from = 0;
            if (c.seek > 0) {
                std::string head(100, '\0');
                ASSERT_EQ(stream_get_bytes(s.get(), head.data(), 100), 100);
                ASSERT_EQ(stream_seek_to(s.get(), c.seek), 1);
                from = c.seek;
            }
            const std::string got = read_all(s.get());
            EXPECT_TRUE(got == data.substr(static_cast<size_t>(from), got.size())) << "bytes from elsewhere";
            const std::string why = net_body_cut_short_reason(s->net_control);
            if (std::string(c.mode) == "reset") {
                // The reset may catch bytes still in flight: any length short of the whole.
                EXPECT_LT(from + static_cast<int64_t>(got.size()), static_cast<int64_t>(data.size()));
                EXPECT_TRUE(why.rfind("the connection failed at byte ", 0) == 0 ||
                            why.rfind("the body ended at byte ", 0) == 0)
                    << why;
            } else {
                EXPECT_EQ(from + static_cast<int64_t>(got.size()), c.ends);
                EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
            }
            const size_t of = why.find(" of ");
            EXPECT_EQ(of == std::string::npos ? "" : why.substr(of), c.total) << why;
            if (std::string(c.mode) == "short") {
                // A reader that comes back to the bytes before the cut and reads on meets the
                // refusal again without asking the server.
                stream_reset_eof(s.get());
                if (stream_seek_to(s.get(), c.ends - 1000) == 1) read_all(s.get());
                int asked = 0;
                for (const std::string &request : server.requests())
                    if (request_field(request, "Range") == "bytes=" + std::to_string(c.ends) + "-") asked++;
                EXPECT_EQ(asked, 2) << "requests for the refused byte";
            }
            s.reset();
        }
    }
}

TEST_F(HttpStream, ARangeRequestNotAnsweredSaysWhyWhereTheBodyEnded) {
    // A server that serves ranges cuts its first reply short, and answers the range request for
    // the rest with interim replies without end or a redirect to itself: the line that says
    // where the body ended says why the rest did not come.
    const std::string data = patterned_bytes(300000);
    std::string interim;
    for (int i = 0; i <= http_max_interim_replies; i++) interim += "HTTP/1.1 102 Processing\r\n\r\n";
    const struct Case {
        const char *what;
        std::string range_reply;
        const char *why;
    } cases[] = {
        {"interim replies", interim + http_reply("206 Partial Content", {}, data.substr(100000)),
         "the server sent more than 8 interim replies"},
        {"a redirect loop", http_reply("307 Temporary Redirect", {"Location: /a.bin", "Content-Length: 0"}),
         "the server answered 307 Temporary Redirect after 10 redirects"},
    };
    for (const Case &c : cases) {
        for (bool cached : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (cached ? ", cached" : ""));
            cache_settings_reset();
            LoopbackServer server(
                [&](int fd, const std::string &request, int) {
                    if (!request_field(request, "Range").empty()) {
                        send_all(fd, c.range_reply);
                        return;
                    }
                    send_all(fd, http_reply("200 OK", {"Content-Length: 300000", "Accept-Ranges: bytes"},
                                            data.substr(0, 100000)));
                },
                true, LoopbackServer::side_by_side);
            StreamPtr s = open_url(server.url("/a.bin"));
            ASSERT_NE(s, nullptr);
            if (cached) {
                ASSERT_EQ(start_engine_cache(s.get()), 1);
            }
            EXPECT_TRUE(read_all(s.get()) == data.substr(0, 100000));
            EXPECT_EQ(net_body_cut_short_reason(s->net_control),
                      std::string("the body ended at byte 100000 of 300000 (") + c.why + ")");
            s.reset();
        }
    }
}

TEST_F(HttpStream, AReplyWithTwoDifferentLengthsIsRefused) {
    // There is no telling where such a body ends; the same length given twice is one length.
    const std::string data = patterned_bytes(100000);
    for (const bool differ : {true, false}) {
        SCOPED_TRACE(differ ? "two lengths" : "one length twice");
        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_hostile_http(server, fd, request, data); },
            true, LoopbackServer::side_by_side);
        StreamPtr s = open_url(server.url(differ ? "/twolengths/movie.mkv" : "/samelength/movie.mkv"));
        if (differ) {
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(stream_open_refusal(), "the server's reply gives two different lengths");
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(stream_open_refusal(), "");
        EXPECT_EQ(s->end_pos, 100000);
        EXPECT_TRUE(read_all(s.get()) == data);
        EXPECT_EQ(net_body_cut_short_reason(s->net_control), "");
    }
}

TEST_F(HttpStream, AChunkedReplyIsReadAsItsBodyAndOtherCodingsAreRefused) {
    // Chunked replies, ranges too, with and without the cache; a length beside the chunks says
    // nothing of where the body ends. A coding that is not undone fails the open with a line.
    const std::string data = patterned_bytes(1000000);
    for (bool cached : {false, true}) {
        for (int64_t seek : {int64_t{0}, int64_t{600000}}) {
            SCOPED_TRACE(std::string(cached ? "cached" : "direct") + " from " + std::to_string(seek));
            cache_settings_reset();
            LoopbackServer server([&](int fd, const std::string &request,
                                      int) { serve_hostile_http(server, fd, request, data); },
                                  true, LoopbackServer::side_by_side);
            StreamPtr s = open_url(server.url("/chunked/movie.mkv"));
            ASSERT_NE(s, nullptr);
            if (cached) {
                ASSERT_EQ(start_engine_cache(s.get()), 1);
            }
            if (seek > 0) {
                std::string head(100, '\0');
                ASSERT_EQ(stream_get_bytes(s.get(), head.data(), 100), 100);
                ASSERT_EQ(stream_seek_to(s.get(), seek), 1);
            }
            EXPECT_TRUE(read_all(s.get()) == data.substr(static_cast<size_t>(seek)));
            EXPECT_EQ(net_body_cut_short_reason(s->net_control), "");
            s.reset();
        }
    }
    const std::string chunks = chunked_body("hello world");
    const struct Case {
        const char *coding;
        const char *body;  // null: refused
    } cases[] = {
        {"chunked\r\nContent-Length: 5", "hello world"},
        {"identity, Chunked", "hello world"},
        {"gzip, chunked", nullptr},
        {"chunked, chunked", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.coding);
        LoopbackServer server([&](int fd, const std::string &, int) {
            send_all(fd,
                     std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: ") + c.coding + "\r\n\r\n" + chunks);
        });
        StreamPtr s = open_url(server.url("/movie.mkv"));
        if (!c.body) {
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(stream_open_refusal(),
                      std::string("the server's reply is in a transfer coding that is not undone (") +
                          c.coding + ")");
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(read_all(s.get()), c.body);
        EXPECT_EQ(net_body_cut_short_reason(s->net_control), "");
    }
}

TEST_F(HttpStream, ACompressedBodyIsInflatedAndReadFrontToBack) {
    // A server that compresses although asked for the bytes as stored: the body is inflated, the
    // chunks of a chunked reply undone below it. Its length and its ranges count compressed
    // bytes, so the stream has no length and asks for no range. A body cut short or damaged ends
    // where it breaks, with a line; a coding that is not undone fails the open with a line.
    const std::string data = patterned_bytes(1000000);
    const std::string gzipped = content_coded(data, true);
    const std::string cut = gzipped.substr(0, gzipped.size() / 2);
    std::string damaged = gzipped;
    damaged[gzipped.size() / 2] ^= 0x55;
    const std::string length = "Content-Length: " + std::to_string(gzipped.size()) + "\r\n";
    const struct Case {
        const char *what;
        std::string fields, body;
        const char *refusal;  // null: opens
        std::string reason;   // where the body broke; "" for the whole of it
    } cases[] = {
        {"gzip with a length and ranges", "Content-Encoding: gzip\r\nAccept-Ranges: bytes\r\n" + length,
         gzipped, nullptr, ""},
        {"x-gzip, chunked", "Content-Encoding: x-gzip\r\nTransfer-Encoding: chunked\r\n",
         chunked_body(gzipped), nullptr, ""},
        {"deflate without a length", "Content-Encoding: Deflate\r\n", content_coded(data, false), nullptr,
         ""},
        {"two gzip members", "Content-Encoding: identity, gzip\r\n",
         content_coded(data.substr(0, 400000), true) + content_coded(data.substr(400000), true), nullptr, ""},
        {"cut short", "Content-Encoding: gzip\r\n", cut, nullptr,
         "the compressed body was cut short at byte " + std::to_string(cut.size())},
        {"cut short under a length it matches",
         "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(cut.size()) + "\r\n", cut, nullptr,
         "the compressed body was cut short at byte " + std::to_string(cut.size())},
        {"cut short of its length", "Content-Encoding: gzip\r\n" + length, cut, nullptr,
         "the body ended at byte " + std::to_string(cut.size()) + " of " + std::to_string(gzipped.size())},
        {"junk like a member's start after the last member",
         "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzipped.size() + 5000) + "\r\n",
         gzipped + "\x1f" + std::string(4999, 'j'), nullptr, ""},
        {"junk with a member's magic after the last member", "Content-Encoding: gzip\r\n",
         gzipped + "\x1f\x8b" + std::string(4998, '\0'), nullptr, ""},
        {"damaged", "Content-Encoding: gzip\r\n", damaged, nullptr,
         "the compressed body is damaged before byte "},
        {"br", "Content-Encoding: br\r\n", gzipped, "br", ""},
        {"gzip twice", "Content-Encoding: gzip\r\nContent-Encoding: gzip\r\n", gzipped, "gzip, gzip", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cache_settings_reset();
        LoopbackServer server([&c](int fd, const std::string &, int) {
            send_all(fd, "HTTP/1.1 200 OK\r\n" + c.fields + "\r\n" + c.body);
        });
        StreamPtr s = open_url(server.url("/movie.mkv"));
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(request_field(server.requests()[0], "Accept-Encoding"), "identity");
        if (c.refusal) {
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(stream_open_refusal(),
                      std::string("the server's reply is in a content coding that is not undone (") +
                          c.refusal + ")");
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->seek, nullptr);
        EXPECT_LE(s->end_pos, 0);
        ASSERT_EQ(start_engine_cache(s.get()), 1);
        std::string head(100, '\0');
        ASSERT_EQ(stream_get_bytes(s.get(), head.data(), 100), 100);
        // Far beyond what the cache holds: refused without a request, and reading goes on.
        EXPECT_EQ(stream_seek_to(s.get(), 900000), 0);
        const std::string got = head + read_all(s.get());
        EXPECT_EQ(server.requests().size(), 1u);
        const std::string reason = net_body_cut_short_reason(s->net_control);
        if (c.reason.empty()) {
            EXPECT_TRUE(got == data) << got.size() << " bytes";
            EXPECT_EQ(reason, "");
            continue;
        }
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
        // What came before the break is the file's. A damaged body's last check may be the one
        // that fails, after all of it was read.
        if (std::string(c.what) != "damaged") {
            EXPECT_GT(got.size(), 100000u);
            EXPECT_LT(got.size(), data.size());
            EXPECT_TRUE(data.compare(0, got.size(), got) == 0) << "bytes from elsewhere";
        }
        s.reset();
    }
}

TEST_F(HttpStream, ADrippingServerStallsAndWhatCameIsRead) {
    // A server that sends the start of the body and then a byte now and then: once its reader has
    // waited the window for fewer than net_stall_bytes, the body ends there, what came is read,
    // and the server, which announced ranges, is not asked again from there (it would drip again).
    // A slow server whose bytes keep coming is no stalled one.
    net_timing.stall_window_ms = 1500;
    const std::string data = patterned_bytes(100000);
    // The body's bytes count, not the wire's: one-byte chunks whose size lines carry an extension
    // put some 200 bytes on the wire for each, and a chunked body whose bytes keep coming does not
    // stall.
    const std::string extension = ";pad=" + std::string(200, 'p');
    const struct Case {
        const char *what;
        size_t piece;
        int every_ms;
        bool chunked, stalls;
    } cases[] = {
        {"a byte every 100 ms", 1, 100, false, true},
        {"4 KB every 100 ms", 4096, 100, false, false},
        {"a one-byte chunk every 50 ms", 1, 50, true, true},
        {"a 4 KB chunk every 100 ms", 4096, 100, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cache_settings_reset();
        LoopbackServer server([&](int fd, const std::string &, int) {
            const std::string head =
                c.chunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7530\r\n" +
                                data.substr(0, 30000) + "\r\n"
                          : http_reply("200 OK", {"Content-Length: 100000", "Accept-Ranges: bytes"},
                                       data.substr(0, 30000));
            if (!send_all(fd, head)) return;
            // A hundred pieces at most: a reader that waits without end gets a short body.
            const size_t end = std::min(data.size(), 30000 + 100 * c.piece);
            size_t at = 30000;
            for (; at < end && server.hold_for(fd, c.every_ms / 1000.0); at += c.piece) {
                const std::string piece = data.substr(at, c.piece);
                char size[16];
                std::snprintf(size, sizeof size, "%zx", piece.size());
                if (!send_all(fd, c.chunked ? size + extension + "\r\n" + piece + "\r\n" : piece)) return;
            }
            if (c.chunked && at >= data.size()) send_all(fd, "0\r\n\r\n");
        });
        StreamPtr s = open_url(server.url("/movie.mp3"));
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(start_engine_cache(s.get()), 1);
        const std::string got = read_all(s.get());
        const std::string reason = net_body_cut_short_reason(s->net_control);
        EXPECT_EQ(server.requests().size(), 1u);
        if (!c.stalls) {
            EXPECT_TRUE(got == data) << got.size() << " bytes";
            EXPECT_EQ(reason, "");
            continue;
        }
        EXPECT_GE(got.size(), 30000u);
        EXPECT_LT(got.size(), 30000u + net_stall_bytes);
        EXPECT_TRUE(data.compare(0, got.size(), got) == 0) << "bytes from elsewhere";
        EXPECT_EQ(reason, "the server stalled at byte " + std::to_string(got.size()) +
                              (c.chunked ? "" : " of 100000"));
        s.reset();
    }
}

TEST_F(HttpStream, AServerThatStallsOnEveryConnectionIsSaidStalledAcrossThem) {
    // 30,000 bytes, then 200 bytes and nothing more on every connection: each receive time-out asks
    // again from where the body stopped, and the waits of all the connections count toward the one
    // window. What came is read.
    net_timing.io_timeout_ms = 500;
    net_timing.stall_window_ms = 1500;
    const std::string data = patterned_bytes(100000);
    LoopbackServer server(
        [&](int fd, const std::string &request, int) { serve_hostile_http(server, fd, request, data); }, true,
        LoopbackServer::side_by_side);
    StreamPtr s = open_url(server.url("/stalling/tone.mp3"));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(start_engine_cache(s.get()), 1);
    const std::string got = read_all(s.get());
    const size_t requests = server.requests().size();
    EXPECT_GE(requests, 2u);
    EXPECT_LE(requests, 4u);
    EXPECT_EQ(got.size(), 30000 + 200 * (requests - 1));
    EXPECT_TRUE(data.compare(0, got.size(), got) == 0) << "bytes from elsewhere";
    EXPECT_EQ(net_body_cut_short_reason(s->net_control),
              "the server stalled at byte " + std::to_string(got.size()) + " of 100000");
}

TEST_F(HttpStream, TheConnectionSetAsideIsClosedOnceTheReadingHasPassedIt) {
    // An opening that jumps over a large tag sets the first connection aside and never comes back
    // to it: once the file has opened, the server holds one connection, the one read, whether the
    // reading reads on from where the opening left it or jumps away from there.
    const std::string data = patterned_bytes(3000000);
    const int64_t frames_at = 2400000, jump_to = 1000000;
    for (const bool jumps : {false, true}) {
        SCOPED_TRACE(jumps ? "jumps away" : "reads on");
        std::atomic<int> open{0};
        LoopbackServer server(
            [&](int fd, const std::string &request, int) {
                open++;
                serve_http_file(fd, request, data, true);
                server.hold(fd);
                open--;
            },
            true, LoopbackServer::side_by_side);
        StreamPtr s = open_url(server.url("/cover.mp3"));
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(start_engine_cache(s.get()), 1);
        std::string head(100, '\0');
        ASSERT_EQ(stream_get_bytes(s.get(), head.data(), 100), 100);
        ASSERT_EQ(stream_skip_bytes(s.get(), frames_at - 100), 1);
        std::string frames(5000, '\0');
        ASSERT_EQ(stream_get_bytes(s.get(), frames.data(), 5000), 5000);
        EXPECT_TRUE(frames == data.substr(frames_at, 5000));
        EXPECT_EQ(open.load(), 2) << "the first connection was not set aside";
        stream_opened(s.get());
        const int64_t read_from = jumps ? jump_to : frames_at + 5000;
        if (jumps) {
            ASSERT_EQ(stream_seek_to(s.get(), jump_to), 1);
        }
        frames.assign(100000, '\0');
        ASSERT_EQ(stream_get_bytes(s.get(), frames.data(), 100000), 100000);
        EXPECT_TRUE(frames == data.substr(static_cast<size_t>(read_from), 100000));
        const auto start = std::chrono::steady_clock::now();
        while (open.load() > 1 && seconds_since(start) < 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(open.load(), 1);
        EXPECT_TRUE(read_all(s.get()) == data.substr(static_cast<size_t>(read_from) + 100000))
            << "bytes from elsewhere";
        EXPECT_EQ(server.requests().size(), jumps ? 3u : 2u);
    }
}

TEST_F(HttpStream, AnOpeningThatComesBackJustAfterItEndsFindsTheConnectionSetAside) {
    // An MP4 whose index stands at its end: the opening reads the tail, ends, and only then does
    // the first packet's read come back to the start. However long the filler runs between the
    // two (here a few of its passes, as on a loaded machine), the way back costs no request.
    const std::string data = patterned_bytes(3000000);
    const int64_t tail_at = 2900000;
    LoopbackServer server(
        [&](int fd, const std::string &request, int) { serve_http_file(fd, request, data, true); }, true,
        LoopbackServer::side_by_side);
    StreamPtr s = open_url(server.url("/moov_at_end.mp4"));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(start_engine_cache(s.get()), 1);
    std::string head(100, '\0');
    ASSERT_EQ(stream_get_bytes(s.get(), head.data(), 100), 100);
    ASSERT_EQ(stream_seek_to(s.get(), tail_at), 1);
    std::string tail(5000, '\0');
    ASSERT_EQ(stream_get_bytes(s.get(), tail.data(), 5000), 5000);
    stream_opened(s.get());
    ASSERT_EQ(stream_get_bytes(s.get(), tail.data(), 5000), 5000);
    EXPECT_TRUE(tail == data.substr(tail_at + 5000, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(stream_seek_to(s.get(), 48), 1);
    std::string frames(200000, '\0');
    ASSERT_EQ(stream_get_bytes(s.get(), frames.data(), 200000), 200000);
    EXPECT_TRUE(frames == data.substr(48, 200000)) << "bytes from elsewhere";
    EXPECT_EQ(server.requests().size(), 2u) << "the way back was a new request";
}

TEST_F(HttpStream, AFileReplacedOnTheServerIsNotReadAsAMixOfTwoVersions) {
    // The file is replaced after the first reply. Every range request names the version that
    // opened the file (its ETag, else its date), and a reply shown to be of another file (the
    // whole new file, whose bytes differ, or a reply of another length) ends the stream with what
    // it holds of the first, and one line.
    const std::string first = patterned_bytes(1000000, 1), second = patterned_bytes(1000000, 2);
    const std::string date1 = "Last-Modified: Wed, 16 Dec 2026 10:00:00 GMT",
                      date2 = "Last-Modified: Thu, 17 Dec 2026 09:00:00 GMT";
    const struct Case {
        const char *what;
        std::vector<std::string> fields, later_fields;
        size_t later_size;
        bool honours_if_range;
        const char *if_range;
        bool changes;
    } cases[] = {
        {"same length, other ETag", {"ETag: \"v1\""}, {"ETag: \"v2\""}, 1000000, true, "\"v1\"", true},
        {"another length, other ETag, If-Range ignored",
         {"ETag: \"v1\""},
         {"ETag: \"v2\""},
         999000,
         false,
         "\"v1\"",
         true},
        {"Last-Modified only", {date1}, {date2}, 1000000, true, date1.c_str() + 15, true},
        {"a weak ETag: the date",
         {"ETag: W/\"v1\"", date1},
         {"ETag: W/\"v2\"", date2},
         1000000,
         true,
         date1.c_str() + 15,
         true},
        {"neither, another length", {}, {}, 999000, false, "", true},
        {"unchanged", {"ETag: \"v1\"", date1}, {"ETag: \"v1\"", date1}, 1000000, true, "\"v1\"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cache_settings_reset();
        LoopbackServer server(
            [&](int fd, const std::string &request, int index) {
                const std::string &body = index == 0 || !c.changes ? first : second.substr(0, c.later_size);
                std::vector<std::string> fields = index == 0 ? c.fields : c.later_fields;
                fields.push_back("Accept-Ranges: bytes");
                const std::string range = request_field(request, "Range");
                const std::string if_range = request_field(request, "If-Range");
                // A server that honours If-Range sends the whole file when it names another version.
                const bool whole =
                    range.empty() || (c.honours_if_range && !if_range.empty() &&
                                      std::find_if(fields.begin(), fields.end(), [&](const std::string &f) {
                                          return f.find(if_range) != std::string::npos;
                                      }) == fields.end());
                send_all(fd, file_range_reply(body, whole ? 0 : std::stoull(range.substr(6)), fields));
            },
            true, LoopbackServer::side_by_side);
        StreamPtr s = open_url(server.url("/movie.mp4"));
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(start_engine_cache(s.get()), 1);
        std::string head(100, '\0');
        ASSERT_EQ(stream_get_bytes(s.get(), head.data(), 100), 100);
        EXPECT_EQ(stream_seek_to(s.get(), 600000), c.changes ? 0 : 1);
        const std::vector<std::string> requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(request_field(requests[1], "If-Range"), c.if_range);
        const std::string rest = read_all(s.get());
        const std::string reason = net_body_cut_short_reason(s->net_control);
        if (!c.changes) {
            EXPECT_TRUE(rest == first.substr(600000)) << "bytes from elsewhere";
            EXPECT_EQ(reason, "");
            continue;
        }
        // What the cache held of the first version is read; nothing of the second.
        const std::string got = head + rest;
        EXPECT_GT(got.size(), 100u);
        EXPECT_TRUE(first.compare(0, got.size(), got) == 0) << "bytes from elsewhere";
        EXPECT_EQ(reason, "the file changed on the server at byte " + std::to_string(600000 / 2048 * 2048));
        // Nor is the server asked again.
        EXPECT_EQ(stream_seek_to(s.get(), 300000), 0);
        EXPECT_EQ(net_body_cut_short_reason(s->net_control), reason);
        EXPECT_EQ(server.requests().size(), 2u);
        s.reset();
    }
}

TEST_F(HttpStream, AFarmNodesWholeFileIsNotTakenAsTheSameWhenNoneOfTheFilesBytesAreKept) {
    // An open without the cache whose first read is far into the file: none of its first bytes
    // were read to tell another node's whole file by, so a node with another file of the same
    // length under its own ETag is not taken for the same file, and none of its bytes are read.
    const std::string file = patterned_bytes(6000000, 1), other = patterned_bytes(6000000, 2);
    const std::string date = "Wed, 16 Dec 2026 10:00:00 GMT";
    LoopbackServer server(
        [&](int fd, const std::string &request, int index) {
            send_all(fd, index == 0 ? farm_node_reply(file, request, "\"v-a\"", date)
                                    : farm_node_reply(other, request, "\"v-new\"", date));
        },
        true, LoopbackServer::side_by_side);
    StreamPtr s = open_url(server.url("/movie.mp4"));
    ASSERT_NE(s, nullptr);
    stream_seek_to(s.get(), 5000000);
    const int64_t at = stream_position(s.get());
    std::string got(100, '\0');
    const int read = stream_get_bytes(s.get(), got.data(), 100);
    got.resize(static_cast<size_t>(std::max(read, 0)));
    EXPECT_TRUE(got == file.substr(static_cast<size_t>(at), got.size()))
        << "bytes of the other file at " << at;
}

TEST_F(HttpStream, AServerFarmsNodesServeEverySeekInFewRequestsAndAnotherFileIsSaid) {
    // Nodes behind one name that give the file versions of their own, each answering a range whose
    // If-Range names another version with the whole file. Each connection goes to the node the
    // case's script names (its last entry from then on). A node's whole file whose first bytes
    // are the file's shows the nodes to name the file by versions of their own: ranges are then
    // asked for without a version, and taken under any of the file's length. Another file of the
    // same length is said when a whole body shows it; nodes that never show what they hold make a
    // seek fail after a bounded run of requests, with the stream reading on where it stood.
    const std::string file = patterned_bytes(6000000, 1), other = patterned_bytes(6000000, 2);
    const std::string date = "Wed, 16 Dec 2026 10:00:00 GMT";
    struct Node {
        const std::string *bytes;
        const char *etag;
        bool cut;                     // the reply ends 1000 bytes into its body
        bool ignores_ranges = false;  // the whole file to every request
    };
    const Node a{&file, "\"v-a\"", false}, b{&file, "\"v-b\"", false}, c{&file, "\"v-c\"", false},
        replaced{&other, "\"v-new\"", false, true}, cut{&file, "\"v-b\"", true},
        a_ignoring{&file, "\"v-a\"", false, true};
    enum Outcome { lands, changed, stays };
    const struct Case {
        const char *what;
        std::vector<Node> script;  // repeated when `repeats`, else its last entry goes on
        bool repeats;
        std::vector<Outcome> seeks;
        size_t most_requests;  // the opening's included
    } cases[] = {
        // The first seek verifies the second node: two requests; one a seek after.
        {"two nodes", {a, b}, true, {lands, lands, lands, lands}, 1 + 2 + 3},
        // The third node is met under a range without a version, and taken.
        {"three nodes", {a, b, c}, true, {lands, lands, lands, lands}, 1 + 2 + 3},
        // Nodes that share the ETag, one of which ignores ranges: once ranges were served, its
        // whole file is its own refusal, and the next node is asked.
        {"one ETag, a node that ignores ranges", {a, a, a_ignoring}, true, {lands, lands, lands, lands}, 7},
        {"a node with another file", {a, replaced}, true, {changed}, 2},
        {"a file replaced once the nodes were known", {a, b, a, replaced}, false, {lands, changed}, 5},
        {"nodes whose whole file ends early",
         {a, cut},
         false,
         {stays, stays},
         // Four requests a seek at most.
         1 + 2 * 4},
    };
    // Each past what a read from the start would reach, and beyond what the cache holds: the first
    // ahead, the others back.
    const int64_t places[] = {5900000, 5500000, 5000000, 4500000};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cache_settings_reset();
        LoopbackServer server(
            [&](int fd, const std::string &request, int index) {
                const size_t at = static_cast<size_t>(index);
                const Node &node =
                    c.repeats ? c.script[at % c.script.size()] : c.script[std::min(at, c.script.size() - 1)];
                std::string reply = farm_node_reply(
                    *node.bytes, node.ignores_ranges ? "GET /\r\n\r\n" : request, node.etag, date);
                if (node.cut) reply.resize(reply.find("\r\n\r\n") + 4 + 1000);
                send_all(fd, reply);
            },
            true, LoopbackServer::side_by_side);
        StreamPtr s = open_url(server.url("/movie.mp4"));
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(start_engine_cache(s.get()), 1);
        std::string got(100, '\0');
        ASSERT_EQ(stream_get_bytes(s.get(), got.data(), 100), 100);
        int64_t stood = 100;
        for (size_t seek = 0; seek < c.seeks.size(); seek++) {
            SCOPED_TRACE(places[seek]);
            const int64_t place = places[seek];
            EXPECT_EQ(stream_seek_to(s.get(), place), c.seeks[seek] == lands ? 1 : 0);
            if (c.seeks[seek] == changed) {
                EXPECT_EQ(net_body_cut_short_reason(s->net_control),
                          "the file changed on the server at byte " + std::to_string(place / 2048 * 2048));
                const std::string rest = read_all(s.get());
                EXPECT_TRUE(rest.empty() || file.find(rest) != std::string::npos)
                    << "bytes of the other file";
                break;
            }
            if (c.seeks[seek] == lands) stood = place;
            EXPECT_EQ(stream_position(s.get()), stood);
            ASSERT_EQ(stream_get_bytes(s.get(), got.data(), 100), 100);
            EXPECT_TRUE(got == file.substr(static_cast<size_t>(stood), 100)) << "bytes from elsewhere";
            stood += 100;
        }
        const std::vector<std::string> requests = server.requests();
        EXPECT_LE(requests.size(), c.most_requests);
        if (std::string(c.what) == "two nodes") {
            // Once the second node was known, no range names a version.
            for (size_t at = 3; at < requests.size(); at++)
                EXPECT_EQ(request_field(requests[at], "If-Range"), "");
        }
        s.reset();
    }
}

TEST_F(HttpStream, OnlyTheFilesOwnFirstBytesAreKeptToTellAFarmsNodesBy) {
    // Read without the cache: 2 KB from the start, then 2 KB of a range far on. A farm's node asked
    // next answers with the whole file under its own ETag, whose first bytes are the file's: the
    // same file, though the range's bytes followed the start's in the reading.
    const std::string file = patterned_bytes(1000000);
    LoopbackServer server(
        [&](int fd, const std::string &request, int index) {
            send_all(fd, farm_node_reply(file, request, index == 2 ? "\"v-b\"" : "\"v-a\"",
                                         "Wed, 16 Dec 2026 10:00:00 GMT"));
        },
        true, LoopbackServer::side_by_side);
    StreamPtr s = open_url(server.url("/movie.mp4"));
    ASSERT_NE(s, nullptr);
    std::string got(100, '\0');
    ASSERT_EQ(stream_get_bytes(s.get(), got.data(), 100), 100);
    for (int64_t place : {600000, 300000}) {
        SCOPED_TRACE(place);
        ASSERT_EQ(stream_seek_to(s.get(), place), 1);
        ASSERT_EQ(stream_get_bytes(s.get(), got.data(), 100), 100);
        EXPECT_TRUE(got == file.substr(static_cast<size_t>(place), 100)) << "bytes from elsewhere";
    }
    EXPECT_EQ(net_body_cut_short_reason(s->net_control), "");
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(HttpStream, AComeBackToTheLastByteTheSetAsideConnectionReadTakesItUpAgain) {
    // An opening fills the ring from the start, jumps to the file's tail and comes back to the very
    // byte where the first connection stood when it was set aside, the end of what the ring held:
    // it goes on over that connection, without a request. A ring of 32 KB, all of which is at hand
    // on the socket when the cache starts, is filled by one read that ends on a sector's bound, as
    // a full ring does.
    const std::string data = patterned_bytes(1000000);
    LoopbackServer server(
        [&](int fd, const std::string &request, int) { serve_http_file(fd, request, data, true); }, true,
        LoopbackServer::side_by_side);
    StreamPtr s = open_url(server.url("/movie.mp4"));
    ASSERT_NE(s, nullptr);
    cache_size_kb.store(32);
    const auto start = std::chrono::steady_clock::now();
    int at_hand = 0;
    while ((ioctl(s->fd, FIONREAD, &at_hand) != 0 || at_hand < 32 * 1024) && seconds_since(start) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(at_hand, 32 * 1024);
    ASSERT_EQ(start_engine_cache(s.get()), 1);
    std::string piece(5000, '\0');
    ASSERT_EQ(stream_get_bytes(s.get(), piece.data(), 100), 100);
    const int64_t stood = s->cache->max_pos.load();
    ASSERT_EQ(stood, 32 * 1024);
    ASSERT_EQ(stream_seek_to(s.get(), 990000), 1);
    ASSERT_EQ(stream_get_bytes(s.get(), piece.data(), 5000), 5000);
    EXPECT_TRUE(piece == data.substr(990000, 5000));
    ASSERT_EQ(stream_seek_to(s.get(), stood), 1);
    EXPECT_TRUE(read_all(s.get()) == data.substr(static_cast<size_t>(stood))) << "bytes from elsewhere";
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpStream, AFileReplacedOnAServerThatThenRefusesRangesIsFoundWhenReadAgain) {
    // The reader goes ahead by a range, then back: the server refuses that range twice, and the file,
    // read again from its start, has been replaced, by one of another length or of the same
    // length with other bytes (each with its own ETag). The stream ends with the line, and nothing of
    // the new file is read.
    const std::string first = patterned_bytes(1000000, 1);
    const struct Case {
        const char *what;
        std::string later;
    } cases[] = {{"another length", first.substr(0, 990000)}, {"other bytes", patterned_bytes(1000000, 2)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server(
            [&](int fd, const std::string &request, int index) {
                const std::string range = request_field(request, "Range");
                if (index >= 2 && !range.empty()) {
                    send_all(fd, http_reply("416 Range Not Satisfiable", {"Content-Length: 0"}));
                    return;
                }
                const std::string &file = index == 0 || !range.empty() ? first : c.later;
                send_all(fd, file_range_reply(file, range.empty() ? 0 : std::stoull(range.substr(6)),
                                              {"Accept-Ranges: bytes",
                                               &file == &first ? "ETag: \"v1\"" : "ETag: \"v2\""}));
            },
            true, LoopbackServer::side_by_side);
        StreamPtr s = open_url(server.url("/movie.mp4"));
        ASSERT_NE(s, nullptr);
        std::string got(100, '\0');
        ASSERT_EQ(stream_get_bytes(s.get(), got.data(), 100), 100);
        ASSERT_EQ(stream_seek_to(s.get(), 600000), 1);
        std::string ahead(100, '\0');
        ASSERT_EQ(stream_get_bytes(s.get(), ahead.data(), 100), 100);
        EXPECT_TRUE(ahead == first.substr(600000, 100));
        EXPECT_EQ(stream_seek_to(s.get(), 50000), 0);
        EXPECT_EQ(net_body_cut_short_reason(s->net_control),
                  "the file changed on the server at byte " + std::to_string(50000 / 2048 * 2048));
        const std::string rest = read_all(s.get());
        EXPECT_TRUE(rest.empty() || first.find(rest) != std::string::npos)
            << rest.size() << " bytes of the new file";
        EXPECT_EQ(server.requests().size(), 5u);
    }
}

TEST_F(HttpStream, QuitDuringARangeRequestWithoutReplyEndsItsWait) {
    // The filler waits for the reply to a range request that never comes, or before asking again
    // a range refused for a moment, as long as Retry-After asks (the longest honoured); the
    // player's quit ends the wait (as it ends the player's own requests) instead of the reply
    // time-out or the server's wait, and a stop is no failed seek.
    const std::string data = patterned_bytes(1000000);
    const std::string busy = http_reply("503 Service Unavailable", {"Retry-After: 120", "Content-Length: 0"});
    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "no reply" : "Retry-After");
        LoopbackServer server(
            [&](int fd, const std::string &request, int index) {
                if (silent || index == 0)
                    serve_hostile_http(server, fd, request, data);
                else
                    send_all(fd, busy);
            },
            true, LoopbackServer::side_by_side);
        // The player's flag, in place before the filler starts and put back once it has stopped
        // (the stream, declared after it, goes first).
        std::atomic<int> quit{0};
        struct FlagInPlace {
            const std::atomic<int> *player_flag = stream_quit_flag;
            explicit FlagInPlace(const std::atomic<int> *flag) { stream_quit_flag = flag; }
            ~FlagInPlace() { stream_quit_flag = player_flag; }
        } in_place(&quit);
        StreamPtr s = open_url(server.url("/silent/movie.avi"));
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(start_engine_cache(s.get()), 1);
        stream_opened(s.get());
        std::thread quitter([&] {
            for (int i = 0; i < 1000 && server.requests().size() < 2; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            quit.store(1);
        });
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(stream_seek_to(s.get(), 900000), 0);
        const double waited = seconds_since(start);
        quitter.join();
        EXPECT_EQ(server.requests().size(), 2u);
        EXPECT_EQ(net_seek_failure(s->net_control), "");
        s.reset();
        // The time-out is 10 s, the wait 5 s; the quit ends either within a slice of being set.
        EXPECT_LT(waited, 4.0);
    }
}

TEST_F(HttpStream, APlayerSeekBeyondTheSeekLimitIsANewRequestAndTheReadingsOwnJumpIsReadThrough) {
    // Once a server's byte ranges have worked, a jump forward of the reading (over what the
    // demuxer does not take) is read through on the connection there is, for up to a few
    // megabytes; the player's own seek goes by a new request once it lies beyond the cache's seek
    // limit, and, as every jump, is read through within it.
    const std::string data = patterned_bytes(8 << 20);
    struct Case {
        const char *name;
        int64_t jump;
        bool player, new_request;
    } cases[] = {
        {"the reading's jump of a megabyte", 1 << 20, false, false},
        {"the player's seek of a megabyte", 1 << 20, true, true},
        {"the player's seek within the seek limit", 100000, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cache_settings_reset();
        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_http_file(fd, request, data, true); }, true,
            LoopbackServer::side_by_side);
        StreamPtr s = open_url(server.url("/movie.avi"));
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(start_engine_cache(s.get()), 1);
        std::string piece(5000, '\0');
        ASSERT_EQ(stream_get_bytes(s.get(), piece.data(), 100), 100);
        // A first jump far ahead: a range request, which the server serves.
        const int64_t first = 5 << 20;
        ASSERT_EQ(stream_seek_to(s.get(), first), 1);
        ASSERT_EQ(stream_get_bytes(s.get(), piece.data(), 5000), 5000);
        ASSERT_TRUE(piece == data.substr(first, 5000));
        ASSERT_EQ(server.requests().size(), 2u);

        const int64_t target = first + 5000 + c.jump;
        if (c.player) cache_note_player_seek(s.get());
        ASSERT_EQ(stream_seek_to(s.get(), target), 1);
        ASSERT_EQ(stream_get_bytes(s.get(), piece.data(), 5000), 5000);
        EXPECT_TRUE(piece == data.substr(target, 5000)) << "bytes from elsewhere";
        const std::vector<std::string> requests = server.requests();
        ASSERT_EQ(requests.size(), c.new_request ? 3u : 2u);
        if (c.new_request) {
            EXPECT_EQ(request_field(requests.back(), "Range"),
                      "bytes=" + std::to_string(target / 2048 * 2048) + "-");
        }
        s.reset();
    }
}

namespace {
// "/movie.mp4" from `server` as the player has it once the file has opened: through the cache,
// its first 100 bytes read. Null when it does not open.
StreamPtr open_played(const LoopbackServer &server) {
    StreamPtr s = open_url(server.url("/movie.mp4"));
    std::string got(100, '\0');
    if (!s || start_engine_cache(s.get()) != 1 || stream_get_bytes(s.get(), got.data(), 100) != 100)
        return nullptr;
    stream_opened(s.get());
    return s;
}

// Where the farm tests seek: 10, 50 and 90 % of a 6 MB file and back.
constexpr int64_t farm_places[] = {600000, 3000000, 5400000, 1200000};

// Opens `file` from the farm `server` serves, through the cache, and makes the player's seeks to
// farm_places, each of which lands on the file's bytes with nothing said.
void expect_farm_seeks_land(const LoopbackServer &server, const std::string &file) {
    StreamPtr s = open_played(server);
    ASSERT_NE(s, nullptr);
    std::string got(100, '\0');
    for (int64_t place : farm_places) {
        SCOPED_TRACE(place);
        cache_note_player_seek(s.get());
        ASSERT_EQ(stream_seek_to(s.get(), place), 1);
        ASSERT_EQ(stream_get_bytes(s.get(), got.data(), 100), 100);
        EXPECT_TRUE(got == file.substr(static_cast<size_t>(place), 100)) << "bytes from elsewhere";
    }
    EXPECT_EQ(net_body_cut_short_reason(s->net_control), "");
    EXPECT_EQ(net_seek_failure(s->net_control), "");
}
}  // namespace

TEST_F(HttpStream, AFarmWithANodeThatIgnoresRangesSeeksAnywhereInFewRequests) {
    // Three, five and eight nodes behind one name, each connection to the next, each with its own
    // ETag; one, in each place of the turn, answers every request with the whole file (a node
    // behind a cache, nginx's max_ranges 0). The player's seeks to 10, 50 and 90 % and back land on
    // the file's bytes: a node's whole file is a fact about that node, not about the farm. Each
    // seek takes one request and one more each time the node that ignores ranges is met; the
    // first, one more to learn that the nodes name the file by ETags of their own. Each is served
    // by a range from its place, not by a whole file read through to there.
    const std::string file = patterned_bytes(6000000, 1);
    const std::string date = "Wed, 16 Dec 2026 10:00:00 GMT";
    for (int nodes : {3, 5, 8}) {
        for (int ignoring = 0; ignoring < nodes; ignoring++) {
            SCOPED_TRACE(std::to_string(nodes) + " nodes, node " + std::to_string(ignoring) +
                         " ignores ranges");
            cache_settings_reset();
            std::mutex lock;
            std::vector<std::string> ranges_served;
            LoopbackServer server(
                [&](int fd, const std::string &request, int index) {
                    const std::string reply = farm_turn_reply(file, request, index, nodes, ignoring, date);
                    if (request_line(reply).find(" 206 ") != std::string::npos) {
                        std::lock_guard<std::mutex> guard(lock);
                        ranges_served.push_back(request_field(request, "Range"));
                    }
                    send_all(fd, reply);
                },
                true, LoopbackServer::side_by_side);
            expect_farm_seeks_land(server, file);
            const size_t requests = server.requests().size();
            EXPECT_LE(requests, 1 + std::size(farm_places) + 1 + farm_turn_met(requests, nodes, ignoring));
            std::lock_guard<std::mutex> guard(lock);
            for (int64_t place : farm_places) {
                const std::string range = "bytes=" + std::to_string(place / 2048 * 2048) + "-";
                EXPECT_NE(std::find(ranges_served.begin(), ranges_served.end(), range), ranges_served.end())
                    << "no range served from " << place;
            }
        }
    }
}

TEST_F(HttpStream, APassingRefusalOfARangeIsAskedAgainAndLaterSeeksLand) {
    // A server that refuses a range request for a moment (nginx's limit_conn answers 503, a rate
    // limit 429, a gateway 502 while a node restarts, a connection reset): the range is asked
    // again after a while, Retry-After honoured, and the seek lands. One that refuses every try of
    // a seek fails that seek, which is said; the stream stays where it stood and the next seek,
    // once the server serves again, lands.
    net_timing.passing_wait_ms = 20;
    const std::string data = patterned_bytes(4000000);
    const std::string refused_503 = http_reply("503 Service Unavailable", {"Content-Length: 0"});
    const struct Case {
        const char *what;
        std::string refusal;  // "" for a reset
        int refused;          // range requests refused, from the first
        bool lands;
    } cases[] = {
        {"503 once, with Retry-After",
         http_reply("503 Service Unavailable", {"Retry-After: 1", "Content-Length: 0"}), 1, true},
        {"429 twice", http_reply("429 Too Many Requests", {"Content-Length: 0"}), 2, true},
        {"502 three times", http_reply("502 Bad Gateway", {"Content-Length: 0"}), 3, true},
        {"a reset", "", 1, true},
        {"503 to every try", refused_503, 1 + http_max_passing_retries, false},
    };
    // The second back from the first, or ahead of the start: a new request either way.
    const int64_t first = 2000000, second = 1000000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cache_settings_reset();
        LoopbackServer server(
            [&](int fd, const std::string &request, int index) {
                if (index == 0 || index > c.refused) {
                    serve_http_file(fd, request, data, true);
                } else if (c.refusal.empty()) {
                    // Closed with nothing unsent and a zero linger: the peer is reset.
                    const linger reset{1, 0};
                    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                } else {
                    send_all(fd, c.refusal);
                }
            },
            true, LoopbackServer::side_by_side);
        // The player's seeks: the opening's own looks say what they miss themselves.
        StreamPtr s = open_played(server);
        ASSERT_NE(s, nullptr);
        std::string got(100, '\0');
        ASSERT_EQ(stream_seek_to(s.get(), first), c.lands ? 1 : 0);
        const int64_t stood = c.lands ? first : 100;
        EXPECT_EQ(stream_position(s.get()), stood);
        ASSERT_EQ(stream_get_bytes(s.get(), got.data(), 100), 100);
        EXPECT_TRUE(got == data.substr(static_cast<size_t>(stood), 100)) << "bytes from elsewhere";
        EXPECT_EQ(net_seek_failure(s->net_control),
                  c.lands ? ""
                          : "a seek to byte " + std::to_string(first / 2048 * 2048) +
                                " was not served (the server answered 503 Service Unavailable)");
        ASSERT_EQ(stream_seek_to(s.get(), second), 1);
        ASSERT_EQ(stream_get_bytes(s.get(), got.data(), 100), 100);
        EXPECT_TRUE(got == data.substr(static_cast<size_t>(second), 100)) << "bytes from elsewhere";
        EXPECT_EQ(server.requests().size(), static_cast<size_t>(1 + c.refused + (c.lands ? 2 : 1)));
        s.reset();
    }
}

TEST_F(HttpStream, ARangeOneNodeRefusesIsAskedAgainAndEverySeekLands) {
    // Three, five and eight nodes behind one name, each connection to the next, one of which, in
    // each place of the turn, answers every range with 416: a node's refusal is no refusal of the
    // file. The player's seeks to 10, 50 and 90 % and back land on the file's bytes with nothing
    // said, each a request and one more each time it meets that node; the first, one more to learn
    // that the nodes name the file by ETags of their own.
    const std::string file = patterned_bytes(6000000, 1);
    const std::string date = "Wed, 16 Dec 2026 10:00:00 GMT";
    for (int nodes : {3, 5, 8}) {
        for (int refusing = 0; refusing < nodes; refusing++) {
            SCOPED_TRACE(std::to_string(nodes) + " nodes, node " + std::to_string(refusing) +
                         " refuses ranges");
            cache_settings_reset();
            LoopbackServer server(
                [&](int fd, const std::string &request, int index) {
                    send_all(fd, farm_turn_refusing_reply(file, request, index, nodes, refusing, date));
                },
                true, LoopbackServer::side_by_side);
            expect_farm_seeks_land(server, file);
            const size_t requests = server.requests().size();
            EXPECT_LE(requests, 1 + std::size(farm_places) + 1 + farm_turn_met(requests, nodes, refusing));
        }
    }
}

TEST_F(HttpStream, ARangeRefusedOnceIsAskedAgainAndOneRefusedTwiceIsTheServersRefusal) {
    // A server that has served a range refuses the next with 416 once, as a node whose copy is
    // short for a moment: the range is asked again at once and the seek lands, and so do the
    // next. Refused at both tries, it is the server's refusal: the seek is not made, the stream
    // stands where it stood, and the server is read as one without ranges from then on.
    const std::string data = patterned_bytes(4000000);
    const std::string refusal =
        http_reply("416 Range Not Satisfiable", {"Content-Range: bytes */" + std::to_string(data.size())});
    for (int refused : {1, 2}) {
        SCOPED_TRACE(std::to_string(refused) + " refusals");
        cache_settings_reset();
        LoopbackServer server(
            [&](int fd, const std::string &request, int index) {
                if (index >= 2 && index < 2 + refused)
                    send_all(fd, refusal);
                else
                    serve_http_file(fd, request, data, true);
            },
            true, LoopbackServer::side_by_side);
        StreamPtr s = open_played(server);
        ASSERT_NE(s, nullptr);
        std::string got(100, '\0');
        const bool lands = refused == 1;
        const int64_t served = 1000000;
        for (int64_t place : {served, int64_t{3000000}, int64_t{2000000}}) {
            SCOPED_TRACE(place);
            const int64_t stood = stream_position(s.get());
            cache_note_player_seek(s.get());
            const bool made = place == served || lands;
            ASSERT_EQ(stream_seek_to(s.get(), place), made ? 1 : 0);
            const int64_t at = made ? place : stood;
            EXPECT_EQ(stream_position(s.get()), at);
            ASSERT_EQ(stream_get_bytes(s.get(), got.data(), 100), 100);
            EXPECT_TRUE(got == data.substr(static_cast<size_t>(at), 100)) << "bytes from elsewhere";
        }
        // The opening, a request a seek and the refused one asked again.
        EXPECT_EQ(server.requests().size(), lands ? 5u : 4u);
        s.reset();
    }
}

TEST_F(HttpStream, APassingRefusalIsAskedAgainAfterTheWaitItAsksForUpToItsBoundOrTheDoubledWait) {
    // A server that refuses a range for a moment, and notes when each request arrives: one that
    // asks for a second (Retry-After: 1) is asked again no sooner; one that asks for two minutes,
    // after the 5 s bound and well before the two minutes; one that says nothing, after the wait
    // doubled at each try. Each seek lands.
    net_timing.passing_wait_ms = 200;
    const std::string data = patterned_bytes(2000000);
    using Clock = std::chrono::steady_clock;
    const struct Case {
        const char *what;
        std::string refusal;
        int refused;
        std::vector<int> least_gaps_ms;  // between a request and the next, from the first range's
    } cases[] = {
        {"Retry-After: 1",
         http_reply("503 Service Unavailable", {"Retry-After: 1", "Content-Length: 0"}),
         1,
         {1000}},
        {"Retry-After: 120",
         http_reply("503 Service Unavailable", {"Retry-After: 120", "Content-Length: 0"}),
         1,
         {http_max_retry_after_s * 1000}},
        {"no Retry-After", http_reply("429 Too Many Requests", {"Content-Length: 0"}), 3, {200, 400, 800}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex lock;
        std::vector<Clock::time_point> arrivals;
        LoopbackServer server(
            [&](int fd, const std::string &request, int index) {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    arrivals.push_back(Clock::now());
                }
                if (index == 0 || index > c.refused)
                    serve_http_file(fd, request, data, true);
                else
                    send_all(fd, c.refusal);
            },
            true, LoopbackServer::side_by_side);
        StreamPtr s = open_url(server.url("/movie.mp4"));
        ASSERT_NE(s, nullptr);
        stream_opened(s.get());
        const auto start = Clock::now();
        ASSERT_EQ(stream_seek_to(s.get(), 1000000), 1);
        const double took_s = std::chrono::duration<double>(Clock::now() - start).count();
        std::string got(100, '\0');
        ASSERT_EQ(stream_get_bytes(s.get(), got.data(), 100), 100);
        EXPECT_TRUE(got == data.substr(1000000, 100)) << "bytes from elsewhere";
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(arrivals.size(), 2 + c.least_gaps_ms.size());
        for (size_t at = 0; at < c.least_gaps_ms.size(); at++) {
            const auto gap =
                std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[at + 2] - arrivals[at + 1]);
            EXPECT_GE(gap.count(), c.least_gaps_ms[at]) << "the wait before request " << at + 2;
        }
        // Bounded, however long the server asks for: far short of two minutes on a loaded machine.
        EXPECT_LT(took_s, 30.0);
        s.reset();
    }
}

TEST_F(HttpStream, ARefusedConnectionIsAPassingRefusalOfTheRange) {
    // A node being restarted refuses the connection of the first range request (nothing listens
    // on the address the name gives then): the range is asked again after a while and lands.
    net_timing.passing_wait_ms = 20;
    const std::string data = patterned_bytes(2000000);
    LoopbackServer server(
        [&](int fd, const std::string &request, int) { serve_http_file(fd, request, data, true); });
    // The name's address: the server's, then for the second connect one where nothing listens.
    static std::atomic<int> lookups;
    lookups = 0;
    net_hooks.resolve = [](const char *, in_addr *address) {
        address->s_addr = htonl(lookups++ == 1 ? 0x7f000002 : INADDR_LOOPBACK);
        return 0;
    };
    StreamPtr s = open_url("http://localhost:" + std::to_string(server.port()) + "/movie.mp4");
    ASSERT_NE(s, nullptr);
    stream_opened(s.get());
    ASSERT_EQ(stream_seek_to(s.get(), 1000000), 1);
    std::string got(100, '\0');
    ASSERT_EQ(stream_get_bytes(s.get(), got.data(), 100), 100);
    EXPECT_TRUE(got == data.substr(1000000, 100)) << "bytes from elsewhere";
    EXPECT_EQ(lookups.load(), 3);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(net_seek_failure(s->net_control), "");
}

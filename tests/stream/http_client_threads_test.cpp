// The HTTP client against scripted servers on 127.0.0.1, each serving on its own thread.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "stream/cache.h"
#include "stream/http.h"
#include "stream/http_header.h"
#include "stream/net_connect.h"
#include "stream/net_control.h"
#include "stream/stream.h"
#include "stream/url.h"
#include "tests/support/loopback_server.h"
#include "tests/support/net_fixture.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/stream_reading.h"

namespace {
class HttpClient : public NetFixture {};

// Answers the connections in order with the given replies; the last one repeats.
LoopbackServer::Handler replies(std::vector<std::string> texts) {
    return [texts = std::move(texts)](int fd, const std::string &, int index) {
        send_all(fd, texts[std::min(static_cast<size_t>(index), texts.size() - 1)]);
    };
}

std::string basic(const std::string &credentials) {
    return "Basic " + http_base64(credentials.data(), credentials.size());
}

// An Icy body: after every `interval` audio bytes a metadata block, whose length byte
// alternates between 0 and 2 (32 bytes of title text).
std::string icy_body(const std::string &audio, int interval) {
    std::string body;
    int blocks = 0;
    for (size_t at = 0; at < audio.size(); at += static_cast<size_t>(interval)) {
        body += audio.substr(at, static_cast<size_t>(interval));
        if (at + static_cast<size_t>(interval) > audio.size()) break;
        if (blocks++ % 2 == 0) {
            body += '\0';
        } else {
            std::string title = "StreamTitle='Song " + std::to_string(blocks) + "';";
            title.resize(32, '\0');
            body += '\x02' + title;
        }
    }
    return body;
}

std::string ultravox_message(int message_class, const std::string &payload) {
    std::string header = {'Z',
                          '\0',
                          '\0',
                          static_cast<char>(message_class),
                          static_cast<char>(payload.size() >> 8),
                          static_cast<char>(payload.size() & 0xFF)};
    return header + payload + '\0';
}
}  // namespace

TEST_F(HttpClient, PlainRequestCarriesItsFieldsInOrderAndServesTheBody) {
    LoopbackServer server(replies({http_reply("200 OK", {"Content-Type: audio/mpeg"}, "hello body")}));
    StreamPtr s = open_url(server.url("/a/b.mp3?x=1"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_all(s.get()), "hello body");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              "GET /a/b.mp3?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nUser-Agent: power\r\nIcy-MetaData: 1\r\nAccept-Encoding: identity\r\n"
                  "Connection: close\r\n\r\n");
    EXPECT_EQ(s->type, STREAM_TYPE_STREAM);
    EXPECT_EQ(s->flags & STREAM_SEEK, 0);
    EXPECT_EQ(s->net_control->status, 1);
    EXPECT_EQ(s->net_control->prebuffer_size, http_prebuffer_size);
    EXPECT_EQ(cache_size_kb.load(), 320);
    EXPECT_EQ(connect_notices().size(), 1u);
}

TEST_F(HttpClient, RangeCredentialsAgentAndCookiesGoIntoTheRequest) {
    std::filesystem::path jar =
        std::filesystem::temp_directory_path() / ("tovimar-jar-" + std::to_string(getpid()));
    std::ofstream(jar) << "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc\n";
    LoopbackServer server(replies({http_reply("200 OK", {})}));
    net_user_agent = "agent/2";
    net_cookies_enabled = 1;
    std::string jar_path = jar.string();
    net_cookies_file = jar_path.c_str();
    UrlRecord *url = url_parse(("http://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/x").c_str());
    int fd = http_issue_request(url, 1000);
    ASSERT_GE(fd, 0);
    HttpHeader *reply = http_read_reply(fd);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->status_code, 200);
    http_header_destroy(reply);
    close(fd);
    url_destroy(url);
    std::filesystem::remove(jar);
    EXPECT_EQ(server.requests().at(0),
              "GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nUser-Agent: agent/2\r\nIcy-MetaData: 1\r\nAccept-Encoding: identity\r\n"
                  "Range: bytes=1000-\r\n"
                  "Cookie: session=abc;\r\nConnection: close\r\n"
                  "Authorization: Basic dXNlcjpwdw==\r\n\r\n");
}

TEST_F(HttpClient, PortZeroDialsEightyAndIsWrittenBack) {
    net_timing.connect_waits = 1;
    UrlRecord *url = url_parse("http://127.0.0.1/x");
    int fd = http_issue_request(url, 0);
    if (fd >= 0) close(fd);
    ASSERT_EQ(connect_notices().size(), 1u);
    EXPECT_EQ(connect_notices()[0].port, 80);
    EXPECT_EQ(url->port, 80);
    url_destroy(url);
}

TEST_F(HttpClient, ProxyGetsTheWholeUrlAndEachSideOnlyItsOwnCredentials) {
    struct Case {
        const char *proxy_user;  // "user:password@" or ""
        const char *origin;
        const char *host_field;
        const char *authorization;  // credentials, "" for none
        const char *proxy_authorization;
    };
    const Case cases[] = {
        {"", "http://origin.example:8000/live?x", "origin.example:8000", "", ""},
        {"", "http://origin.example/a.mp3", "origin.example", "", ""},
        {"", "http://origin.example:80/a.mp3", "origin.example", "", ""},
        {"pu:pp@", "http://ou:op@origin.example/a", "origin.example", "ou:op", "pu:pp"},
        {"pu@", "http://origin.example/a", "origin.example", "", "pu:"},
        // Escapes stand for what they spell, on both sides.
        {"b%40b:p%3Aw%40rd@", "http://o%40u:o%3Ap%2F@origin.example/a", "origin.example", "o@u:o:p/",
         "b@b:p:w@rd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.origin);
        LoopbackServer proxy(replies({http_reply("200 OK", {}, "via proxy")}));
        std::string setting =
            std::string("http://") + c.proxy_user + "127.0.0.1:" + std::to_string(proxy.port());
        setenv("http_proxy", setting.c_str(), 1);
        StreamPtr s = open_url(c.origin);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(read_all(s.get()), "via proxy");
        std::string request = proxy.requests().at(0);
        EXPECT_EQ(request_line(request), std::string("GET ") + c.origin + " HTTP/1.1");
        EXPECT_EQ(request_field(request, "Host"), c.host_field);
        EXPECT_EQ(request_field(request, "Authorization"), *c.authorization ? basic(c.authorization) : "");
        EXPECT_EQ(request_field(request, "Proxy-Authorization"),
                  *c.proxy_authorization ? basic(c.proxy_authorization) : "");
    }
}

TEST_F(HttpClient, EscapedCredentialsAreSentDecoded) {
    LoopbackServer server(replies({http_reply("200 OK", {}, "body")}));
    StreamPtr s = open_url("http://b%40b:p%3Aw%40rd@127.0.0.1:" + std::to_string(server.port()) + "/a.mp3");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(request_field(server.requests().at(0), "Authorization"), basic("b@b:p:w@rd"));
    // A raw "@" in a password is the password's: the host is what follows the last.
    LoopbackServer raw(replies({http_reply("200 OK", {}, "body")}));
    s = open_url("http://u:a@b@127.0.0.1:" + std::to_string(raw.port()) + "/a.mp3");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(request_field(raw.requests().at(0), "Authorization"), basic("u:a@b"));
}

// A source not reached says why; a port no connection can use, a host not found, an IPv6 address
// and a scheme no driver reads make no connection at all.
TEST_F(HttpClient, AnOpenThatReachesNothingSaysWhy) {
    struct Case {
        std::string url, refusal;
        bool dialled;
    };
    const std::string closed = std::to_string(unused_loopback_port());
    const Case cases[] = {
        {"http://127.0.0.1:" + closed + "/a.mp3", "cannot open (connection refused)", true},
        {"mms://127.0.0.1:" + closed + "/a.asf", "cannot open (connection refused)", true},
        {"http://127.0.0.1:83745/a.mp3", "cannot open (the port 83745 is not one of 1-65535)", false},
        {"http://127.0.0.1:-47327/a.mp3", "cannot open (the port -47327 is not one of 1-65535)", false},
        {"http://127.0.0.1:0/a.mp3", "cannot open (the port 0 is not one of 1-65535)", false},
        {"http://127.0.0.1:abc/a.mp3", "cannot open (the port abc is not one of 1-65535)", false},
        {"http://127.0.0.1:" + closed + "x/a.mp3",
         "cannot open (the port " + closed + "x is not one of 1-65535)", false},
        {"mpst://127.0.0.1:" + closed + "x/a", "cannot open (the port " + closed + "x is not one of 1-65535)",
         false},
        {"mms://127.0.0.1:abc/a.asf", "cannot open (the port abc is not one of 1-65535)", false},
        {"pnm://127.0.0.1:65536/a.rm", "cannot open (the port 65536 is not one of 1-65535)", false},
        {"mpst://127.0.0.1:70000/a", "cannot open (the port 70000 is not one of 1-65535)", false},
        {"http://nothing.invalid/a.mp3", "cannot open (host not found)", false},
        {"http://[::1]:" + closed + "/a.mp3", "cannot open (IPv6 addresses are not reached)", false},
        {"http://u:p@[::1]:" + closed + "/a.mp3", "cannot open (IPv6 addresses are not reached)", false},
        // A URL whose host cannot be read names what is wrong with it.
        {"http://[::1/a.mp3", "cannot open (the IPv6 address has no closing ])", false},
        {"http://u:p@[::1:" + closed + "/a.mp3", "cannot open (the IPv6 address has no closing ])", false},
        {"http://[::1]x/a.mp3", "cannot open (the host is malformed)", false},
        {"http:///a.mp3", "cannot open (the URL has no host)", false},
        {"http://u:p@:" + closed + "/a.mp3", "cannot open (the URL has no host)", false},
        {"mms:///a.asf", "cannot open (the URL has no host)", false},
        {"https://127.0.0.1/a.mp3", "cannot open (the scheme https is not supported)", false},
        {"ftp://127.0.0.1/a.mp3", "cannot open (the scheme ftp is not supported)", false},
        {"gopher\x1b[2J://127.0.0.1/a", "cannot open (the scheme gopher?[2J is not supported)", false},
        {"/nonexistent/a.mp3", "cannot open (no such file or directory)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        connect_notices().clear();
        EXPECT_EQ(open_url(c.url), nullptr);
        EXPECT_EQ(stream_open_refusal(), c.refusal);
        EXPECT_EQ(!connect_notices().empty(), c.dialled);
    }
    // A reason is this open's only.
    LoopbackServer server(replies({"\x01 no reply\r\n\r\n"}));
    EXPECT_EQ(open_url(server.url("/a.mp3")), nullptr);
    EXPECT_EQ(stream_open_refusal(), "");
}

TEST_F(HttpClient, APathIsSentAsWrittenWithNoRawByteOutsideARequestTarget) {
    // Escaped letters of another script, the same letters raw, a redirect to them, and line ends
    // that would otherwise start a header of their own: the server gets the path as written, and
    // one request line, straight or through a proxy (which gets the whole URL).
    struct Case {
        const char *what, *path;
        std::vector<std::string> replies;
        std::vector<std::string> targets;
    };
    const std::string served = http_reply("200 OK", {}, "body");
    const Case cases[] = {
        {"escaped", "/Koras%C3%B3n.mp3", {served}, {"/Koras%C3%B3n.mp3"}},
        {"raw", "/Koras\xc3\xb3n.mp3", {served}, {"/Koras%C3%B3n.mp3"}},
        {"redirect",
         "/a",
         {http_reply("302 Found", {"Location: /Koras\xc3\xb3n a.mp3"}), served},
         {"/a", "/Koras%C3%B3n%20a.mp3"}},
        {"line ends", "/x%0D%0AX-Injected:%201%0D%0A", {served}, {"/x%0D%0AX-Injected:%201%0D%0A"}},
        // An escaped percent sign stays one escape; an escaped letter or digit is the letter.
        {"escaped percent signs", "/a%2540b.mp3?x=%2541&y=%41%32", {served}, {"/a%2540b.mp3?x=%2541&y=A2"}},
        {"a redirect to escaped percent signs",
         "/a",
         {http_reply("302 Found", {"Location: /b%2541.mp3?x=%25"}), served},
         {"/a", "/b%2541.mp3?x=%25"}},
    };
    for (const bool proxied : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (proxied ? " through a proxy" : ""));
            LoopbackServer server(replies(c.replies));
            const std::string origin = proxied ? "http://origin.example" : server.url("");
            if (proxied) setenv("http_proxy", server.url("").c_str(), 1);
            StreamPtr s = open_url(origin + c.path);
            unsetenv("http_proxy");
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(read_all(s.get()), "body");
            std::vector<std::string> lines, expected;
            for (const std::string &request : server.requests()) {
                lines.push_back(request_line(request));
                EXPECT_EQ(request_field(request, "X-Injected"), "");
            }
            for (const std::string &target : c.targets)
                expected.push_back("GET " + (proxied ? origin : "") + target + " HTTP/1.1");
            EXPECT_EQ(lines, expected);
        }
    }
}

TEST_F(HttpClient, ProxyWithoutPortIsDialledOn8080) {
    setenv("http_proxy", "http://127.0.0.1", 1);
    net_timing.connect_waits = 1;
    StreamPtr s = open_url("http://origin.example/a.mp3");
    ASSERT_EQ(connect_notices().size(), 1u);
    EXPECT_EQ(connect_notices()[0].address, "127.0.0.1");
    EXPECT_EQ(connect_notices()[0].port, 8080);
}

TEST_F(HttpClient, MmsUrlsGoDirectlyEvenWithAProxySet) {
    LoopbackServer server(replies({http_reply("200 OK", {}, "mms body")}));
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(unused_loopback_port())).c_str(), 1);
    // The "http" driver for "mms" URLs on its own: in the walk "mms streaming" comes first.
    const std::string url = "mms://127.0.0.1:" + std::to_string(server.port()) + "/clip.asf";
    int file_format = 0;
    int result = 0;
    StreamPtr s(stream_open_with_driver(&stream_driver_http_mms, url.c_str(), STREAM_READ, nullptr,
                                        &file_format, &result));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_all(s.get()), "mms body");
    EXPECT_EQ(request_line(server.requests().at(0)), "GET /clip.asf HTTP/1.1");
}

namespace {
// A start's replies and what it makes of them: redirects of every kind followed, locations
// resolved as URLs are, and replies not followed named.
struct RedirectCase {
    const char *what;
    std::vector<std::string> replies;
    const char *path;
    std::vector<std::string> request_lines;
    const char *body;     // null: the open fails
    const char *refusal;  // the line of a failed open
};

// The rows; `other` is a second server, answering "from other".
std::vector<RedirectCase> redirect_cases(const LoopbackServer &other) {
    return {
        {"301 host-relative",
         {http_reply("301 Moved", {"Location: /moved"}), http_reply("200 OK", {}, "moved")},
         "/a/b.mp3",
         {"GET /a/b.mp3 HTTP/1.1", "GET /moved HTTP/1.1"},
         "moved",
         ""},
        {"303 relative",
         {http_reply("303 See Other", {"Location: c.mp3"}), http_reply("200 OK", {}, "sibling")},
         "/a/b.mp3",
         {"GET /a/b.mp3 HTTP/1.1", "GET /a/c.mp3 HTTP/1.1"},
         "sibling",
         ""},
        {"302 absolute",
         {http_reply("302 Found", {"Location: " + other.url("/there")})},
         "/a",
         {"GET /a HTTP/1.1"},
         "from other",
         ""},
        {"307 then 308",
         {http_reply("307 Temporary Redirect", {"Location: /b"}),
          http_reply("308 Permanent Redirect", {"Location: /c"}), http_reply("200 OK", {}, "c body")},
         "/a",
         {"GET /a HTTP/1.1", "GET /b HTTP/1.1", "GET /c HTTP/1.1"},
         "c body",
         ""},
        {"308 to another host",
         {http_reply("308 Permanent Redirect", {"Location: " + other.url("/there")})},
         "/a",
         {"GET /a HTTP/1.1"},
         "from other",
         ""},
        {"a download script's relative location, resolved against the path only",
         {http_reply("302 Found", {"Location: files/a.mp3"}), http_reply("200 OK", {}, "script")},
         "/dl/get?file=music/a.mp3",
         {"GET /dl/get?file=music/a.mp3 HTTP/1.1", "GET /dl/files/a.mp3 HTTP/1.1"},
         "script",
         ""},
        {"fragments, never sent",
         {http_reply("302 Found", {"Location: /b.mp3#frag"}), http_reply("200 OK", {}, "b")},
         "/a.mp3#t=5",
         {"GET /a.mp3 HTTP/1.1", "GET /b.mp3 HTTP/1.1"},
         "b",
         ""},
        {"a network-path location names another host",
         {http_reply("302 Found", {"Location: " + other.url("/there").substr(5)})},
         "/a",
         {"GET /a HTTP/1.1"},
         "from other",
         ""},
        {"dot segments removed",
         {http_reply("302 Found", {"Location: ../../plain/a.mp3"}), http_reply("200 OK", {}, "plain")},
         "/rdup/sub/x.mp3",
         {"GET /rdup/sub/x.mp3 HTTP/1.1", "GET /plain/a.mp3 HTTP/1.1"},
         "plain",
         ""},
        {"a host-relative location with a URL in its query",
         {http_reply("302 Found", {"Location: /media/tone.mp3?from=http://example.invalid/x"}),
          http_reply("303 See Other", {"Location: next.mp3?ref=https://example.invalid/y"}),
          http_reply("200 OK", {}, "next")},
         "/a",
         {"GET /a HTTP/1.1", "GET /media/tone.mp3?from=http://example.invalid/x HTTP/1.1",
          "GET /media/next.mp3?ref=https://example.invalid/y HTTP/1.1"},
         "next",
         ""},
        {"302 without Location",
         {http_reply("302 Found", {})},
         "/a",
         {"GET /a HTTP/1.1"},
         nullptr,
         "the server answered 302 Found without saying where"},
        {"300",
         {http_reply("300 Multiple Choices", {"Location: /b"})},
         "/a",
         {"GET /a HTTP/1.1"},
         nullptr,
         "the server answered 300 Multiple Choices"},
        {"404",
         {http_reply("404 Not Found", {})},
         "/a",
         {"GET /a HTTP/1.1"},
         nullptr,
         "the server answered 404 Not Found"},
        {"500 with a reason of control bytes",
         {http_reply("500 Oops\x1b[2J", {})},
         "/a",
         {"GET /a HTTP/1.1"},
         nullptr,
         "the server answered 500 Oops?[2J"},
        {"403 without a reason",
         {"HTTP/1.1 403\r\n\r\n"},
         "/a",
         {"GET /a HTTP/1.1"},
         nullptr,
         "the server answered 403"},
    };
}
}  // namespace

TEST_F(HttpClient, RedirectsAreFollowedAndAReplyNotFollowedIsNamed) {
    LoopbackServer other(replies({http_reply("200 OK", {}, "from other")}));
    for (const RedirectCase &c : redirect_cases(other)) {
        SCOPED_TRACE(c.what);
        LoopbackServer server(replies(c.replies));
        StreamPtr s = open_url(server.url(c.path));
        ASSERT_EQ(s != nullptr, c.body != nullptr);
        if (s) {
            EXPECT_EQ(read_all(s.get()), c.body);
        }
        EXPECT_EQ(stream_open_refusal(), c.refusal);
        std::vector<std::string> lines;
        for (const std::string &request : server.requests()) lines.push_back(request_line(request));
        EXPECT_EQ(lines, c.request_lines);
    }
}

// A redirect to a scheme this client does not speak is refused by its scheme, in the line a
// typed URL of it gets (or, for one the player opens typed, as a redirect not followed), and the
// place it names hears nothing; one to "http" is followed.
TEST_F(HttpClient, ARedirectToAnotherSchemeIsRefusedAndNothingIsSentThere) {
    std::atomic<int> reached{0};
    LoopbackServer target([&reached](int, const std::string &, int) { ++reached; }, false);
    const std::string at = "127.0.0.1:" + std::to_string(target.port());
    const struct Case {
        std::string location, refusal;
    } cases[] = {
        {"https://" + at + "/a.mp3", "cannot open (the scheme https is not supported)"},
        {"ftp://" + at + "/a.mp3", "cannot open (the scheme ftp is not supported)"},
        {"gopher://" + at + "/1a.mp3", "cannot open (the scheme gopher is not supported)"},
        {"file://" + at + "/a.mp3", "cannot open (a redirect to file is not followed)"},
        {"file:///etc/hostname", "cannot open (a redirect to file is not followed)"},
        {"http_proxy://" + at + "/http://" + at + "/a.mp3",
         "cannot open (the scheme http_proxy is not supported)"},
        {"pnm://" + at + "/a.rm", "cannot open (a redirect to pnm is not followed)"},
        {"mms://" + at + "/a.asf", "cannot open (a redirect to mms is not followed)"},
    };
    for (const char *status : {"301 Moved Permanently", "307 Temporary Redirect"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(status) + " to " + c.location);
            LoopbackServer server(replies(
                {http_reply(status, {"Location: " + c.location}), http_reply("200 OK", {}, "not this")}));
            EXPECT_EQ(open_url(server.url("/a.mp3")), nullptr);
            EXPECT_EQ(stream_open_refusal(), c.refusal);
            EXPECT_EQ(server.requests().size(), 1u);
        }
    }
    EXPECT_EQ(reached.load(), 0);
    LoopbackServer server(
        replies({http_reply("301 Moved Permanently", {"Location: http://" + at + "/a.mp3"})}));
    open_url(server.url("/a.mp3"));
    EXPECT_EQ(reached.load(), 1);
    // A scheme is the same in capitals, typed or in a redirect.
    LoopbackServer upper(
        replies({http_reply("301 Moved Permanently", {"Location: HTTP://" + at + "/a.mp3"})}));
    open_url(upper.url("/a.mp3"));
    EXPECT_EQ(reached.load(), 2);
    open_url("HTTP://" + at + "/a.mp3");
    EXPECT_EQ(reached.load(), 3);
}

TEST_F(HttpClient, ARedirectLoopEndsAfterTenRedirects) {
    for (const char *status : {"302 Found", "307 Temporary Redirect", "308 Permanent Redirect"}) {
        SCOPED_TRACE(status);
        LoopbackServer server(replies({http_reply(status, {"Location: /again"})}));
        EXPECT_EQ(open_url(server.url("/start")), nullptr);
        EXPECT_EQ(server.requests().size(), 1u + http_max_redirects);
        EXPECT_EQ(stream_open_refusal(),
                  std::string("the server answered ") + status + " after 10 redirects");
    }
}

TEST_F(HttpClient, InterimRepliesAreReadOverUpToABound) {
    // 1xx replies before the reply proper, in one send with it or apart; a 101 switches to a
    // protocol never asked for and is no interim reply. Without end they fail the open.
    net_timing.io_timeout_ms = 1000;
    const std::string ok = http_reply("200 OK", {"Content-Length: 4"}, "body");
    std::string many;
    for (int i = 0; i <= http_max_interim_replies; i++) many += "HTTP/1.1 102 Processing\r\n\r\n";
    std::string large;
    while (large.size() < static_cast<size_t>(http_max_reply_header))
        large += "HTTP/1.1 103 Early Hints\r\nLink: <" + std::string(14000, 'l') + ">\r\n\r\n";
    const struct Case {
        const char *what;
        std::vector<std::string> sends;  // apart, 50 ms between them
        const char *body;                // null: the open fails
        const char *refusal;
    } cases[] = {
        {"100", {"HTTP/1.1 100 Continue\r\n\r\n" + ok}, "body", ""},
        {"103 and 102 apart",
         {"HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\nHTTP/1.1 10",
          "2 Processing\r\n\r\n", ok},
         "body",
         ""},
        {"100 before a redirect",
         {"HTTP/1.1 100 Continue\r\n\r\n" + http_reply("307 Temporary Redirect", {"Location: /b"})},
         nullptr,  // the second connection gets the same answer: a loop
         "the server answered 307 Temporary Redirect after 10 redirects"},
        {"as many as allowed", {many.substr(many.find("\r\n\r\n") + 4) + ok}, "body", ""},
        {"one too many", {many + ok}, nullptr, "the server sent more than 8 interim replies"},
        {"more bytes than a header", {large + ok}, nullptr, "the server sent interim replies past 64 KB"},
        {"one header past the cap",
         {"HTTP/1.1 200 OK\r\nX-Padding: " + std::string(70000, 'p') + "\r\n\r\n" + ok},
         nullptr,
         "the server sent a reply header past 64 KB"},
        {"101",
         {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n" + ok},
         nullptr,
         "the server answered 101 Switching Protocols"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server([&c](int fd, const std::string &, int) {
            for (const std::string &send : c.sends) {
                if (!send_all(fd, send)) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        StreamPtr s = open_url(server.url("/a"));
        ASSERT_EQ(s != nullptr, c.body != nullptr);
        if (s) {
            EXPECT_EQ(read_all(s.get()), c.body);
            EXPECT_EQ(s->end_pos, 4);
        }
        EXPECT_EQ(stream_open_refusal(), c.refusal);
    }
}

TEST_F(HttpClient, ServerTextReachesTheLineCutAndClean) {
    // Codings and a reason of 10 KB holding escape sequences and a bell: the line that names
    // them shows 80 printable characters of each.
    const std::string raw = "\x1b[2J\x1b[31m" + std::string(10000, 'x') + "\a";
    const std::string shown = "?[2j?[31m" + std::string(80 - 9, 'x');
    const struct Case {
        const char *what;
        std::string reply, refusal;
    } cases[] = {
        {"a transfer coding", http_reply("200 OK", {"Transfer-Encoding: " + raw}, "body"),
         "the server's reply is in a transfer coding that is not undone (" + shown + ")"},
        {"a content coding", http_reply("200 OK", {"Content-Encoding: " + raw}, "body"),
         "the server's reply is in a content coding that is not undone (" + shown + ")"},
        {"a reason", http_reply("500 " + raw, {}),
         "the server answered 500 ?[2J?[31m" + std::string(80 - 13, 'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server(replies({c.reply}));
        EXPECT_EQ(open_url(server.url("/a")), nullptr);
        EXPECT_EQ(stream_open_refusal(), c.refusal);
    }
}

TEST_F(HttpClient, RedirectsThroughTheProxyResolveAgainstTheOrigin) {
    LoopbackServer proxy(
        replies({http_reply("302 Found", {"Location: /b"}), http_reply("200 OK", {}, "b body")}));
    setenv("http_proxy", proxy.url("").c_str(), 1);
    StreamPtr s = open_url("http://origin.example:8000/a");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_all(s.get()), "b body");
    ASSERT_EQ(proxy.requests().size(), 2u);
    EXPECT_EQ(request_line(proxy.requests()[1]), "GET http://origin.example:8000/b HTTP/1.1");
    EXPECT_EQ(request_field(proxy.requests()[1], "Host"), "origin.example:8000");
}

TEST_F(HttpClient, UnauthorisedRetriesOnceWithTheConfiguredCredentials) {
    struct Case {
        const char *what;
        const char *user;
        bool proxied;
        std::vector<std::string> replies;
        size_t requests;
        bool opens;
    };
    const std::string unauthorised = http_reply("401 Unauthorized", {"WWW-Authenticate: Basic realm=\"r\""});
    const std::string ok = http_reply("200 OK", {}, "secret body");
    const Case cases[] = {
        {"retry succeeds", "user", false, {unauthorised, ok}, 2, true},
        {"retry through the proxy", "user", true, {unauthorised, ok}, 2, true},
        {"no user name set", nullptr, false, {unauthorised, ok}, 1, false},
        {"second 401", "user", false, {unauthorised}, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        net_username = c.user;
        net_password = "secret";
        LoopbackServer server(replies(c.replies));
        if (c.proxied) setenv("http_proxy", server.url("").c_str(), 1);
        StreamPtr s = open_url(c.proxied ? "http://origin.example/a" : server.url("/a"));
        unsetenv("http_proxy");
        EXPECT_EQ(s != nullptr, c.opens);
        std::vector<std::string> requests = server.requests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(request_field(requests[0], "Authorization"), "");
        if (c.requests > 1) {
            EXPECT_EQ(request_field(requests[1], "Authorization"), "Basic dXNlcjpzZWNyZXQ=");
            EXPECT_EQ(request_field(requests[1], "Proxy-Authorization"), "");
        }
    }
}

TEST_F(HttpClient, IcyRepliesAndBodyBytesThatCameWithTheHeaderAreServed) {
    std::string body = patterned_bytes(20000, 3);
    // The header and the start of the body leave in one send; the rest follows later.
    LoopbackServer server([&body](int fd, const std::string &, int) {
        send_all(fd, "ICY 200 OK\r\nicy-name: test\r\n\r\n" + body.substr(0, 1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        send_all(fd, body.substr(1000));
    });
    StreamPtr s = open_url(server.url("/"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_all(s.get(), 700), body);
}

TEST_F(HttpClient, BrokenRepliesFailTheOpen) {
    net_timing.io_timeout_ms = 300;
    struct Case {
        const char *what;
        std::string reply;
        bool read_request;
        bool reset;  // close with a reset instead of an orderly close
        bool hold;   // keep the connection open until the client gives up
    };
    std::string long_header = "HTTP/1.0 200 OK\r\n";
    while (long_header.size() < 100 * 1024) long_header += "X-Padding: " + std::string(100, 'p') + "\r\n";
    const Case cases[] = {
        {"header never ends", "HTTP/1.0 200 OK\r\nA: b\r\n", true, false, true},
        {"header over the cap", long_header, true, false, true},
        {"malformed status line", "HTTP/9 200 OK\r\n\r\nbody", true, false, true},
        {"closes before replying", "", true, false, false},
        {"resets at once", "", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server(
            [&](int fd, const std::string &, int) {
                if (c.reset) {
                    linger reset{1, 0};
                    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                }
                send_all(fd, c.reply);
                if (c.hold) server.hold(fd);
            },
            c.read_request);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(open_url(server.url("/")), nullptr);
        EXPECT_LT(seconds_since(start), 5.0);
    }
}

TEST_F(HttpClient, ARequestJustUnderTheHeaderCapIsAccepted) {
    std::string header = "HTTP/1.0 200 OK\r\n";
    while (header.size() < 60 * 1024) header += "X-Padding: " + std::string(100, 'p') + "\r\n";
    LoopbackServer server(replies({header + "\r\nafter"}));
    StreamPtr s = open_url(server.url("/"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_all(s.get()), "after");
}

TEST_F(HttpClient, IcyMetadataIsTakenOutOfTheAudio) {
    struct Case {
        const char *metaint;
        int interval;  // 0: the body is served as it is
        int piece;
    };
    const Case cases[] = {{"16000", 16000, 32768}, {"16000", 16000, 2048}, {"7", 7, 1000}, {"0", 0, 4096}};
    std::string audio = patterned_bytes(100000, 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.metaint);
        std::string body = c.interval ? icy_body(audio, c.interval) : audio;
        LoopbackServer server([&](int fd, const std::string &, int) {
            // Part of the body, a metadata block included when the interval is short, arrives
            // with the header.
            send_all(
                fd, "ICY 200 OK\r\nicy-metaint: " + std::string(c.metaint) + "\r\n\r\n" + body.substr(0, 20));
            send_all(fd, body.substr(20));
        });
        StreamPtr s = open_url(server.url("/"));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->net_control->read != net_read_prebuffered, c.interval != 0);
        EXPECT_EQ(read_all(s.get(), c.piece), audio);
        EXPECT_EQ(cache_size_kb.load(), 320);
    }
}

TEST_F(HttpClient, UltravoxFramesAreUnwrappedAndAMalformedHeaderEndsTheStream) {
    std::string audio = patterned_bytes(30000, 6);
    std::string body = ultravox_message(1, "control message") + ultravox_message(7, audio.substr(0, 10000)) +
                       ultravox_message(6, std::string(300, 'm')) +
                       ultravox_message(9, audio.substr(10000, 20000)) + ultravox_message(7, "") +
                       "YZ\x01\x07\x00\x04" + "junk after the bad header";
    LoopbackServer server([&](int fd, const std::string &request, int) {
        if (request_line(request) == "GET /start HTTP/1.1") {
            send_all(fd,
                     http_reply("302 Found",
                                {"Location: unsv://127.0.0.1:" + std::to_string(server.port()) + "/uvox"}));
        } else {
            send_all(fd, http_reply("200 OK", {"Content-Type: misc/ultravox"}, body));
        }
    });
    StreamPtr s = open_url(server.url("/start"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_all(s.get(), 2048), audio);
}

/*
 * Checks HttpHeader in both directions, on strings in memory without a socket. Raw reply bytes are
 * appended and then parsed into status, fields and body; a request goes the other way, from
 * method, target, fields and body into header.raw. Field lookup and Base64 encoding are checked on
 * their own.
 */
#include "stream/http_header.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Keeps the parser's answer beside the header, so a case can also check what a refused reply left
// in it.
struct Parsed {
    int answer;
    HttpHeader header;
};

// Appends the whole reply in one piece and parses it once; replies that arrive in parts are not
// covered here.
Parsed parse_reply(const std::string &raw) {
    Parsed out;
    http_header_append_raw(&out.header, raw.data(), static_cast<int>(raw.size()));
    out.answer = http_header_parse_reply(&out.header);
    return out;
}
}  // namespace

TEST(HttpHeader, StatusLinesParse) {
    // With answer -1 only the protocol is compared, so the other expected values of such a case
    // have no effect.
    struct Case {
        const char *raw;
        int answer;
        const char *protocol;
        int minor;
        int status;
        const char *reason;
        const char *body;
    };
    // The protocol is stored before the later checks: "HTTP/2 200 OK" is refused but leaves
    // "HTTP/2", while a status line without a blank leaves it empty. Bare \n line ends are
    // accepted as well as \r\n, and ICY replies count as minor version 0.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\nbody", 0, "HTTP/1.1", 1, 200, "OK", "body"},
        {"HTTP/1.0 302 Moved Temporarily\nLocation: /a\n\nrest", 0, "HTTP/1.0", 0, 302, "Moved Temporarily",
         "rest"},
        {"ICY 200 OK\r\nicy-metaint: 16000\r\n\r\n\x01\x02", 0, "ICY", 0, 200, "OK", "\x01\x02"},
        {"HTTP/1.0 200\r\n\r\n", 0, "HTTP/1.0", 0, 200, "", ""},
        {"ICY 200\r\n\r\n", 0, "ICY", 0, 200, "", ""},
        {"HTTP/1.0 404 Not Found\r\n\r\n", 0, "HTTP/1.0", 0, 404, "Not Found", ""},
        {"HTTP/1.0\r\nServer: a b\r\n\r\n", -1, "", 0, 0, "", nullptr},  // no blank on the status line
        {"HTTP/2 200 OK\r\n\r\n", -1, "HTTP/2", 0, 0, "", nullptr},      // no "1." version
        {"HTTP 200 OK\r\n\r\n", -1, "HTTP", 0, 0, "", nullptr},          // version word too short
        {"HTTP/1.0 OK\r\n\r\n", -1, "HTTP/1.0", 0, 0, "", nullptr},      // no status number
        {"HTTP/1.0 200 OK\r\nServer: x\r\n", -1, "HTTP/1.0", 0, 200, "OK", nullptr},  // no blank line
    };
    for (const Case &c : cases) {
        Parsed p = parse_reply(c.raw);
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(p.answer, c.answer);
        EXPECT_EQ(p.header.protocol, c.protocol);
        // Must come before the body check, because refused cases carry a null body that cannot be
        // compared with a string.
        if (c.answer != 0) continue;
        EXPECT_EQ(p.header.minor_version, c.minor);
        EXPECT_EQ(p.header.status_code, c.status);
        EXPECT_EQ(p.header.reason, c.reason);
        // The body is delimited by body_size, so the comparison does not rely on a terminating
        // zero.
        EXPECT_EQ(std::string(p.header.body, static_cast<size_t>(p.header.body_size)), c.body);
        EXPECT_EQ(p.header.parsed, 1);
    }
}

TEST(HttpHeader, FieldsAreTheNonEmptyLinesBeforeTheBlankLine) {
    // "C: 3" stands after the blank line and so belongs to the body, which leaves two fields.
    Parsed p = parse_reply("HTTP/1.0 200 OK\r\nA: 1\r\nB:2\r\n\r\nC: 3\r\n");
    ASSERT_EQ(p.answer, 0);
    ASSERT_EQ(p.header.fields.size(), 2u);
    EXPECT_EQ(p.header.fields[0], "A: 1");
    EXPECT_EQ(p.header.fields[1], "B:2");
    // A second parse changes nothing.
    EXPECT_EQ(http_header_parse_reply(&p.header), 0);
    EXPECT_EQ(p.header.fields.size(), 2u);
}

TEST(HttpHeader, CompleteOnlyWithABlankLine) {
    const struct {
        const char *raw;
        int complete;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n", 0}, {"HTTP/1.0 200 OK\r\n\r\n", 1}, {"HTTP/1.0 200 OK\n\n", 1}, {"", 0}};
    for (const auto &c : cases) {
        HttpHeader header;
        http_header_append_raw(&header, c.raw, static_cast<int>(std::string(c.raw).size()));
        EXPECT_EQ(http_header_complete(&header), c.complete) << c.raw;
    }
}

TEST(HttpHeader, FindMatchesNamesIgnoringCaseAndSkipsLeadingBlanks) {
    HttpHeader header;
    http_header_add_field(&header, "Content-Type: audio/mpeg");
    http_header_add_field(&header, "icy-metaint:   16000");
    http_header_add_field(&header, "Set-Cookie: a=1");
    // The return value is the number of fields including the new one, here the fourth.
    EXPECT_EQ(http_header_add_field(&header, "set-cookie: b=2"), 4);
    EXPECT_STREQ(http_header_find(&header, "Icy-MetaInt"), "16000");
    EXPECT_STREQ(http_header_find(&header, "content-type"), "audio/mpeg");
    EXPECT_EQ(http_header_find(&header, "Location"), nullptr);
    // http_header_next_match takes no name: it goes on from the last find, so a=1 is followed by
    // b=2 and then null. Each find starts again at the first field, as content-type found after
    // icy-metaint shows.
    EXPECT_STREQ(http_header_find(&header, "Set-Cookie"), "a=1");
    EXPECT_STREQ(http_header_next_match(&header), "b=2");
    EXPECT_EQ(http_header_next_match(&header), nullptr);
}

TEST(HttpHeader, AFieldWithoutColonEndsTheSearch) {
    HttpHeader header;
    http_header_add_field(&header, "A: 1");
    http_header_add_field(&header, "garbage");
    // Out of reach behind "garbage", whereas A stands before it and is still found.
    http_header_add_field(&header, "Location: /x");
    EXPECT_EQ(http_header_find(&header, "Location"), nullptr);
    EXPECT_STREQ(http_header_find(&header, "A"), "1");
}

TEST(HttpHeader, RequestSerialisesMethodTargetFieldsAndBody) {
    HttpHeader header;
    http_header_set_uri(&header, "/a.mp3");
    http_header_add_field(&header, "Host: example.com");
    // A null password counts as an empty one: "user:" is encoded, giving dXNlcjo=.
    http_add_basic_auth(&header, "user", nullptr);
    int size = http_header_build_request(&header);
    EXPECT_EQ(size, static_cast<int>(header.raw.size()));
    EXPECT_EQ(header.raw,
              "GET /a.mp3 HTTP/1.0\r\nHost: example.com\r\nAuthorization: Basic dXNlcjo=\r\n\r\n");

    // The request body follows the blank line as it is, and no Content-Length field is added for
    // it.
    HttpHeader post;
    post.method = "POST";
    post.minor_version = 1;
    post.request_body = "x=1";
    http_header_set_uri(&post, "/");
    http_header_build_request(&post);
    EXPECT_EQ(post.raw, "POST / HTTP/1.1\r\n\r\nx=1");
}

TEST(HttpHeader, Base64PadsTheLastGroup) {
    // One byte left over gives two padding signs, two bytes give one, and a full group of three
    // none. The last case needs bytes taken as unsigned: ff fe splits into 63, 63 and 56, which is
    // "//4" and one sign.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"user:secret", "dXNlcjpzZWNyZXQ="},
                 {"\xff\xfe", "//4="}};
    for (const auto &c : cases) EXPECT_EQ(http_base64(c.in, std::string(c.in).size()), c.out) << c.in;
}

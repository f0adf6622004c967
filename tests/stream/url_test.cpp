#include "stream/url.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {
std::string text_or_none(const char *text) {
    return text ? std::string(text) : std::string("(none)");
}

std::string escape(const char *source) {
    std::string out(3 * std::string(source).size() + 1, '\0');
    url_escape(out.data(), source);
    out.resize(std::string(out.c_str()).size());
    return out;
}

std::string unescape(const char *source) {
    std::string out(std::string(source).size() + 1, '\0');
    url_unescape(out.data(), source);
    out.resize(std::string(out.c_str()).size());
    return out;
}
}  // namespace

TEST(Url, ParsesEveryPart) {
    struct Case {
        const char *text;
        const char *url, *protocol, *host, *file;
        int port;
        const char *username, *password;
    } cases[] = {
        {"http://user:pass@example.com:8080/dir/clip.asf?id=3&q=a",
         "http://user:pass@example.com:8080/dir/clip.asf?id=3&q=a", "http", "example.com",
         "/dir/clip.asf?id=3&q=a", 8080, "user", "pass"},
        {"http://example.com", "http://example.com", "http", "example.com", "/", 0, nullptr, nullptr},
        {"http://example.com/", "http://example.com/", "http", "example.com", "/", 0, nullptr, nullptr},
        {"http://example.com:", "http://example.com:", "http", "example.com", "/", 0, nullptr, nullptr},
        {"http://example.com:/a", "http://example.com:/a", "http", "example.com", "/a", 0, nullptr, nullptr},
        {"mms://[2001:db8::1]:1755/live", "mms://[2001:db8::1]:1755/live", "mms", "2001:db8::1", "/live",
         1755, nullptr, nullptr},
        {"http://[::1]/a b", "http://[::1]/a%20b", "http", "::1", "/a%20b", 0, nullptr, nullptr},
        {"http://host/dir@x/y", "http://host/dir@x/y", "http", "host", "/dir@x/y", 0, nullptr, nullptr},
        {"http://guest@host/", "http://guest@host/", "http", "host", "/", 0, "guest", nullptr},
        {"http://:@host", "http://:@host", "http", "host", "/", 0, "", ""},
        {"http://host/x:80", "http://host/x:80", "http", "host", "/x:80", 0, nullptr, nullptr},
        {"http://host/a b.mp3", "http://host/a%20b.mp3", "http", "host", "/a%20b.mp3", 0, nullptr, nullptr},
        {"http://host/%41.mp3", "http://host/A.mp3", "http", "host", "/A.mp3", 0, nullptr, nullptr},
        {"http://host/%G1", "http://host/%25G1", "http", "host", "/%25G1", 0, nullptr, nullptr},
        {"sip:alice@host:5060", "sip:alice@host:5060", "sip", "host", "/", 5060, "alice", nullptr},
        {"http://host/a.mp3#t=5", "http://host/a.mp3", "http", "host", "/a.mp3", 0, nullptr, nullptr},
        {"http://host:81?a=/b#c", "http://host:81?a=/b", "http", "host", "/?a=/b", 81, nullptr, nullptr},
        {"http://host?u=x@y", "http://host?u=x@y", "http", "host", "/?u=x@y", 0, nullptr, nullptr},
        // The host follows the last "@": one before it is the password's, as every line shows it.
        {"http://u:a@b@127.0.0.1:22000/x", "http://u:a@b@127.0.0.1:22000/x", "http", "127.0.0.1", "/x", 22000,
         "u", "a@b"},
        {"http://u:p@[::1]:22000/x", "http://u:p@[::1]:22000/x", "http", "::1", "/x", 22000, "u", "p"},
        {"http://u%20v:p@[::1]/x", "http://u%20v:p@[::1]/x", "http", "::1", "/x", 0, "u v", "p"},
    };
    for (const Case &c : cases) {
        UrlRecord *url = url_parse(c.text);
        ASSERT_NE(url, nullptr) << c.text;
        EXPECT_STREQ(url->url, c.url) << c.text;
        EXPECT_STREQ(url->protocol, c.protocol) << c.text;
        EXPECT_STREQ(url->host, c.host) << c.text;
        EXPECT_STREQ(url->file, c.file) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(text_or_none(url->username), text_or_none(c.username)) << c.text;
        EXPECT_EQ(text_or_none(url->password), text_or_none(c.password)) << c.text;
        url_destroy(url);
    }
}

// A port no connection can use is refused, named as written: taken modulo 65536 it would reach
// another server, and 0 would be read as no port at all. An empty port is the default.
TEST(Url, PortsOutside1To65535AreRefusedAndNamed) {
    struct Case {
        const char *text;
        int port;              // the record's; -1: no record
        const char *unusable;  // url_unusable_port's answer
    } cases[] = {
        {"http://host:65535/a.mp3", 65535, ""},
        {"http://host:1/a.mp3", 1, ""},
        {"http://host:/a.mp3", 0, ""},
        {"http://host:0/a.mp3", -1, "0"},
        {"http://host:65536/a.mp3", -1, "65536"},
        {"http://host:83745/a.mp3", -1, "83745"},
        {"http://host:-1/a.mp3", -1, "-1"},
        {"http://host:-47327/a.mp3", -1, "-47327"},
        // Only digits make a port: a number read from the front would reach another server.
        {"http://host:abc/a.mp3", -1, "abc"},
        {"http://host:80abc/a.mp3", -1, "80abc"},
        {"http://host:+80/a.mp3", -1, "+80"},
        {"http://host: 80/a.mp3", -1, "%2080"},
        {"http://host:0080/a.mp3", 80, ""},
        {"pnm://host:99999999999/x", -1, "99999999999"},
        {"http://u:p@host:70000?q=1", -1, "70000"},
        {"mms://[2001:db8::1]:65536/live", -1, "65536"},
        {"mms://[2001:db8::1]:1755/live", 1755, ""},
        // A colon in the path is no port.
        {"http://host/a:99999", 0, ""},
    };
    for (const Case &c : cases) {
        UrlRecord *url = url_parse(c.text);
        if (c.port < 0) {
            EXPECT_EQ(url, nullptr) << c.text;
        } else {
            EXPECT_NE(url, nullptr) << c.text;
            if (url) {
                EXPECT_EQ(url->port, c.port) << c.text;
            }
        }
        url_destroy(url);
        EXPECT_EQ(url_unusable_port(c.text), c.unusable) << c.text;
    }
}

// Escapes in the user part are decoded, as only they can carry "@", ":" or "/" in a password;
// a NUL, which would end the text, leaves it as written. Written back, the credentials parse to
// the same.
TEST(Url, UserNameAndPasswordAreDecoded) {
    struct Case {
        const char *text, *username, *password;
    } cases[] = {
        {"http://b%40b:p%3Aw%40rd@host/a.mp3", "b@b", "p:w@rd"},
        {"http://us%20er:a%2Fb%25@host/", "us er", "a/b%"},
        // Decoded once: an escaped percent sign before hex digits is a percent sign.
        {"http://u%2541:p%2540ss@host/", "u%41", "p%40ss"},
        {"http://%E2%82%AC@host/", "\xE2\x82\xAC", nullptr},
        {"http://a%0D%0Ab:c@host/", "a\r\nb", "c"},
        {"http://a%00b:c%00@host/", "a%00b", "c%00"},
    };
    for (const Case &c : cases) {
        UrlRecord *url = url_parse(c.text);
        ASSERT_NE(url, nullptr) << c.text;
        EXPECT_EQ(text_or_none(url->username), text_or_none(c.username)) << c.text;
        EXPECT_EQ(text_or_none(url->password), text_or_none(c.password)) << c.text;
        std::string written = "http://" + url_credential_text(url->username);
        if (url->password) written += ":" + url_credential_text(url->password);
        written += "@host/";
        UrlRecord *again = url_parse(written.c_str());
        ASSERT_NE(again, nullptr) << written;
        EXPECT_STREQ(again->host, "host") << written;
        EXPECT_EQ(text_or_none(again->username), text_or_none(url->username)) << written;
        EXPECT_EQ(text_or_none(again->password), text_or_none(url->password)) << written;
        url_destroy(again);
        url_destroy(url);
    }
}

// A host that cannot be read is refused and named, rather than read as a port or a name to look up.
TEST(Url, MalformedHostsAreRefusedAndNamed) {
    struct Case {
        const char *text, *why;  // url_malformation's answer; "" for a URL that parses
    } cases[] = {
        {"http:///x", "the URL has no host"},
        {"http://u:p@/x", "the URL has no host"},
        {"http://:80/x", "the URL has no host"},
        {"http://[]/x", "the URL has no host"},
        {"http://[::1/x", "the IPv6 address has no closing ]"},
        {"http://u:p@[::1:22000/x", "the IPv6 address has no closing ]"},
        {"http://[::1]x/y", "the host is malformed"},
        {"http://ho]st/y", "the host is malformed"},
        {"http://h%5Bx/y", "the host is malformed"},
        {"http://[::1]:22000/x", ""},
        {"http://u:p@[::1]:22000/x", ""},
        {"http://host/[x]", ""},
        {"http://host/a:[1", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(url_malformation(c.text), c.why) << c.text;
        EXPECT_EQ(url_unusable_port(c.text), "") << c.text;
        UrlRecord *url = url_parse(c.text);
        EXPECT_EQ(url != nullptr, std::string(c.why).empty()) << c.text;
        url_destroy(url);
    }
}

TEST(Url, RefusesTextsWithoutProtocol) {
    const char *cases[] = {"",      "example.com/a",         "/tmp/a.avi",    "http:/host", "SIP:host",
                           "file:", "a.mp3?from=http://h/x", "dir/a.mp3://x", "#http://h/"};
    for (const char *text : cases) EXPECT_EQ(url_parse(text), nullptr) << text;
    EXPECT_EQ(url_parse(nullptr), nullptr);
    url_destroy(nullptr);
}

TEST(Url, EscapeKeepsPunctuationAndValidEscapes) {
    struct Case {
        const char *source, *escaped;
    } cases[] = {
        {"http://h/a b", "http://h/a%20b"},
        {"http://h/%41%42", "http://h/AB"},
        {"http://h/%2f%2F", "http://h/%2F%2F"},
        {"http://h/%7e", "http://h/%7E"},
        {"http://h/100%", "http://h/100%25"},
        {"http://h/%G1%4", "http://h/%25G1%254"},
        {"http://h/%00x", "http://h/%00x"},
        {"http://h/%2541", "http://h/%2541"},
        {"http://h/a%2540b.mp3?x=%2541&y=%41", "http://h/a%2540b.mp3?x=%2541&y=A"},
        {"http://h/%25%2525", "http://h/%25%2525"},
        {"http://h/\xc3\xa9\x7f", "http://h/\xc3\xa9\x7f"},
        {"_-!.*~'();?/@:=&$+,", "_-!.*~'();?/@:=&$+,"},
        {"a\"<>#{}|\\^`b", "a%22%3C%3E%23%7B%7D%7C%5C%5E%60b"},
        {"http://[fe80::1 x]:80/[a]", "http://[fe80::1 x]:80/%5Ba%5D"},
        {"http://[::1]x/", "http://%5B::1%5Dx/"},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(escape(c.source), c.escaped) << c.source;
        // Escaping an escaped URL changes nothing: a record's URL is parsed again on the way.
        EXPECT_EQ(escape(c.escaped), c.escaped) << c.source;
    }
}

TEST(Url, ARequestTargetCarriesTheUrlAsWrittenAndNoRawByteOutsideItsSet) {
    // What a URL gives its record, and what a request then sends of the record's file: the
    // bytes the record keeps raw (above "~") are sent escaped, the escapes as they are, and a
    // line end never raw.
    struct Case {
        const char *url, *file, *sent;
    } cases[] = {
        {"http://h/Koras%C3%B3n.mp3", "/Koras\xc3\xb3n.mp3", "/Koras%C3%B3n.mp3"},
        {"http://h/Koras\xc3\xb3n.mp3", "/Koras\xc3\xb3n.mp3", "/Koras%C3%B3n.mp3"},
        {"http://h/a%c3%b3 b\x7f", "/a\xc3\xb3%20b\x7f", "/a%C3%B3%20b%7F"},
        {"http://h/x%0D%0AHost:%20evil", "/x%0D%0AHost:%20evil", "/x%0D%0AHost:%20evil"},
        {"http://h/x\r\nHost: evil", "/x%0D%0AHost:%20evil", "/x%0D%0AHost:%20evil"},
        {"http://h/%252F%41?q=%E2%82%AC&r=1", "/%252FA?q=\xe2\x82\xac&r=1", "/%252FA?q=%E2%82%AC&r=1"},
        {"http://h/a%2", "/a%252", "/a%252"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        UrlRecord *url = url_parse(c.url);
        ASSERT_NE(url, nullptr);
        EXPECT_STREQ(url->file, c.file);
        EXPECT_EQ(url_request_target(url->file), c.sent);
        url_destroy(url);
    }
    // Bytes no record holds raw are escaped as well; the brackets of an IPv6 host in a whole URL
    // (a proxy's request) stay.
    EXPECT_EQ(url_request_target("http://[::1]:80/a\"<>#{}|\\^`\tb%"),
              "http://[::1]:80/a%22%3C%3E%23%7B%7D%7C%5C%5E%60%09b%25");
    EXPECT_EQ(url_request_target(std::string_view("/a\0b", 4)), "/a%00b");
}

TEST(Url, UnescapeDecodesOnlyCompleteEscapes) {
    struct Case {
        const char *source, *decoded;
    } cases[] = {
        {"%41%62", "Ab"}, {"%4a%4A", "JJ"}, {"a%2fb", "a/b"}, {"%%41", "%A"}, {"%4", "%4"},
        {"%", "%"},       {"%g1", "%g1"},   {"%1g", "%1g"},   {"a%20", "a "}, {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(unescape(c.source), c.decoded) << c.source;
}

TEST(Url, ResolvesReferencesAsRfc3986Says) {
    // RFC 3986's own examples (5.4.1 and 5.4.2) against its base, then a base whose query holds
    // a "/", references that carry a URL in their query, and fragments, which are never kept.
    const char *rfc = "http://a/b/c/d;p?q";
    struct Case {
        const char *base, *reference, *resolved;
    } cases[] = {
        {rfc, "g:h", "g:h"},
        {rfc, "g", "http://a/b/c/g"},
        {rfc, "./g", "http://a/b/c/g"},
        {rfc, "g/", "http://a/b/c/g/"},
        {rfc, "/g", "http://a/g"},
        {rfc, "//g", "http://g"},
        {rfc, "?y", "http://a/b/c/d;p?y"},
        {rfc, "g?y", "http://a/b/c/g?y"},
        {rfc, "#s", "http://a/b/c/d;p?q"},
        {rfc, "g#s", "http://a/b/c/g"},
        {rfc, "g?y#s", "http://a/b/c/g?y"},
        {rfc, ";x", "http://a/b/c/;x"},
        {rfc, "g;x", "http://a/b/c/g;x"},
        {rfc, "g;x?y#s", "http://a/b/c/g;x?y"},
        {rfc, "", "http://a/b/c/d;p?q"},
        {rfc, ".", "http://a/b/c/"},
        {rfc, "./", "http://a/b/c/"},
        {rfc, "..", "http://a/b/"},
        {rfc, "../", "http://a/b/"},
        {rfc, "../g", "http://a/b/g"},
        {rfc, "../..", "http://a/"},
        {rfc, "../../", "http://a/"},
        {rfc, "../../g", "http://a/g"},
        {rfc, "../../../g", "http://a/g"},
        {rfc, "../../../../g", "http://a/g"},
        {rfc, "/./g", "http://a/g"},
        {rfc, "/../g", "http://a/g"},
        {rfc, "g.", "http://a/b/c/g."},
        {rfc, ".g", "http://a/b/c/.g"},
        {rfc, "g..", "http://a/b/c/g.."},
        {rfc, "..g", "http://a/b/c/..g"},
        {rfc, "./../g", "http://a/b/g"},
        {rfc, "./g/.", "http://a/b/c/g/"},
        {rfc, "g/./h", "http://a/b/c/g/h"},
        {rfc, "g/../h", "http://a/b/c/h"},
        {rfc, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {rfc, "g;x=1/../y", "http://a/b/c/y"},
        {rfc, "g?y/./x", "http://a/b/c/g?y/./x"},
        {rfc, "g?y/../x", "http://a/b/c/g?y/../x"},
        {rfc, "g#s/./x", "http://a/b/c/g"},
        {rfc, "g#s/../x", "http://a/b/c/g"},
        {rfc, "http:g", "http:g"},
        {"http://h/dl/get?file=music/a.mp3", "files/a.mp3", "http://h/dl/files/a.mp3"},
        {"http://h/dl/get?file=music/a.mp3", "?file=b.mp3", "http://h/dl/get?file=b.mp3"},
        {"http://h/dl/get?file=music/a.mp3#t=5", "", "http://h/dl/get?file=music/a.mp3"},
        {"http://h/a/b.mp3", "/media/tone.mp3?from=http://example.invalid/x",
         "http://h/media/tone.mp3?from=http://example.invalid/x"},
        {"http://h/a/b.mp3", "next.mp3?ref=https://example.invalid/y#z",
         "http://h/a/next.mp3?ref=https://example.invalid/y"},
        {"http://h/a/b.mp3", "//other:8080/a.mp3", "http://other:8080/a.mp3"},
        {"http://h/rdup/sub/x.mp3", "../../plain/a.mp3", "http://h/plain/a.mp3"},
        {"http://h/a/b.mp3", "HTTP://Other/x/../y?q#f", "HTTP://Other/y?q"},
        {"http://h?q", "c.mp3", "http://h/c.mp3"},
        {"sip:alice@h", "/x", "sip:alice@h/x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(url_resolve(c.base, c.reference), c.resolved) << c.base << " + " << c.reference;
}

TEST(Url, ResolvesRedirectLocations) {
    struct Case {
        const char *current, *location, *url;  // url null: no record
    } cases[] = {
        {"http://h:8080/a/b.asf", "/live", "http://h:8080/live"},
        {"http://h/a/b.asf", "c.asf", "http://h/a/c.asf"},
        {"http://h/a/b.asf", "http://other/x y", "http://other/x%20y"},
        {"http://h/a/b.asf", "dir/name", "http://h/a/dir/name"},
        {"http://h", "media/a.mp3", "http://h/media/a.mp3"},
        {"http://h/a/b.asf", "rtsp://h2:554/x", "rtsp://h2:554/x"},
        {"http://h/a/b.asf", "/", "http://h/"},
        {"http://h", "/live", "http://h/live"},
        {"http://h", "c.asf", "http://h/c.asf"},
        {"http://u:p@h:81", "c.asf", "http://u:p@h:81/c.asf"},
        {"sip:h", "/x", "sip:h/x"},
        {"http://h/a/b.asf#t=5", "c.asf#t=6", "http://h/a/c.asf"},
        {"http://h/a/b.asf", "mailto:x@h", nullptr},
    };
    for (const Case &c : cases) {
        UrlRecord *slot = url_parse(c.current);
        ASSERT_NE(slot, nullptr) << c.current;
        UrlRecord *resolved = url_resolve_redirect(&slot, c.location);
        EXPECT_EQ(resolved, slot);
        if (!c.url) {
            EXPECT_EQ(resolved, nullptr) << c.location;
        } else {
            ASSERT_NE(resolved, nullptr) << c.location;
            EXPECT_STREQ(resolved->url, c.url) << c.location;
        }
        url_destroy(slot);
    }
}

TEST(Url, ResolvedHostRelativeLocationKeepsHostAndPort) {
    UrlRecord *slot = url_parse("mms://user@h:8080/a/b.asf");
    ASSERT_NE(url_resolve_redirect(&slot, "/live"), nullptr);
    EXPECT_STREQ(slot->host, "h");
    EXPECT_EQ(slot->port, 8080);
    EXPECT_STREQ(slot->file, "/live");
    EXPECT_STREQ(slot->username, "user");
    url_destroy(slot);
}

TEST(Url, RedirectWithoutCurrentRecordOnlyTakesCompleteUrls) {
    UrlRecord *slot = nullptr;
    EXPECT_EQ(url_resolve_redirect(&slot, "/live"), nullptr);
    ASSERT_NE(url_resolve_redirect(&slot, "http://h/x"), nullptr);
    EXPECT_STREQ(slot->file, "/x");
    EXPECT_EQ(url_resolve_redirect(&slot, nullptr), nullptr);
    EXPECT_EQ(slot, nullptr);
}

TEST(Url, LeadingNumberIsHeldToIntRange) {
    struct Case {
        const char *text;
        int value;
    } cases[] = {
        {"8080/x", 8080},
        {"", 0},
        {"abc", 0},
        {" 12", 12},
        {"-5", -5},
        {"+7x", 7},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999", INT_MIN},
    };
    for (const Case &c : cases) EXPECT_EQ(url_leading_number(c.text), c.value) << c.text;
}

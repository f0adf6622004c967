// Fuzz target for HTTP replies: the raw bytes arrive in pieces whose sizes the first input
// byte chooses, then the reply is parsed and its fields looked up the way the HTTP client does,
// and the bytes after the header are inflated when the reply names a content coding that is
// undone, and decoded as a chunked body, fed in the same pieces.

#include <string>

#include "stream/http_chunked.h"
#include "stream/http_content.h"
#include "stream/http_header.h"
#include "stream/net_control.h"
#include "tests/fuzz/fuzz_target.h"

std::vector<std::string> fuzz_builtin_seeds() {
    return {
        std::string("\x40") +
            "HTTP/1.1 302 Found\r\nLocation: http://example.com/x\r\nContent-Length: 5\r\nSet-Cookie: a=b\r\n"
            "Set-Cookie: c=d; path=/\r\n\r\nhello",
        std::string("\x07") +
            "ICY 200 OK\r\nicy-name: Radio\r\nicy-metaint: 16000\r\ncontent-type: audio/mpeg\r\n\r\n",
        std::string("\x01") + "HTTP/1.0 401 Unauthorized\nWWW-Authenticate: Basic realm=\"x\"\n\n",
        std::string("\x10") + "HTTP/1.1 200\r\n: empty name\r\nNoColon\r\n\r\n",
        std::string("\x05") +
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\nA\r\n0123456789\r\n"
            "0\r\nX-Trailer: 1\r\n\r\n",
        // "hello" gzipped.
        std::string("\x09") + "HTTP/1.1 200 OK\r\nContent-Encoding: identity, GZIP;q=1\r\n\r\n" +
            std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6\x10\x36"
                        "\x05\x00\x00\x00",
                        25),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > fuzz_max_input) return 0;
    int piece = 1 + data[0];
    const char *bytes = reinterpret_cast<const char *>(data) + 1;
    int left = static_cast<int>(size - 1);
    HttpHeader *header = http_header_create();
    while (left > 0 && !http_header_complete(header)) {
        int n = left < piece ? left : piece;
        if (http_header_append_raw(header, bytes, n) < 0) break;
        bytes += n;
        left -= n;
    }
    if (http_header_parse_reply(header) == 0) {
        static const char *const names[] = {
            "Location", "Content-Length", "Set-Cookie", "icy-metaint", "WWW-Authenticate", "Content-Type",
            ""};
        for (const char *name : names)
            for (const char *value = http_header_find(header, name); value;
                 value = http_header_next_match(header)) {
            }
        http_header_parse_reply(header);
        http_codings(header, "Transfer-Encoding");
        const HttpCoding coding = http_content_coding(http_codings(header, "Content-Encoding"));
        if (coding == HttpCoding::gzip || coding == HttpCoding::deflate) {
            // The whole body as bytes that came with the header; no socket behind them.
            const std::string body = std::string(header->body, static_cast<size_t>(header->body_size)) +
                                     std::string(bytes, static_cast<size_t>(left));
            NetStreamControl control;
            control.inflate = http_inflate_create();
            if (control.inflate &&
                net_keep_prebuffer(&control, reinterpret_cast<const unsigned char *>(body.data()),
                                   static_cast<int>(body.size())) >= 0) {
                unsigned char inflated[4096];
                while (http_inflate_read(-1, inflated, piece, &control) > 0) {
                }
            }
            http_inflate_free(control.inflate);
            net_keep_prebuffer(&control, nullptr, 0);
        }
        HttpChunked chunked;
        unsigned char out[4096];
        http_chunked_feed(&chunked, header->body, static_cast<size_t>(header->body_size));
        for (;;) {
            while (http_chunked_take(&chunked, out, piece) > 0) {
            }
            if (left <= 0) break;
            int n = left < piece ? left : piece;
            http_chunked_feed(&chunked, bytes, static_cast<size_t>(n));
            bytes += n;
            left -= n;
        }
    }
    http_header_destroy(header);
    return 0;
}

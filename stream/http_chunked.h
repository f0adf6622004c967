#pragma once
// The chunked transfer coding of an HTTP/1.1 reply body: the body comes as chunks, each a hex
// size line (with optional extensions), that many bytes and a line end, until a chunk of size 0,
// after which trailer fields and a blank line close the body. The decoder takes the bytes as
// they arrive, in pieces of any size, and gives the body's bytes alone.

#include <cstddef>
#include <cstdint>
#include <string>

struct NetStreamControl;

struct HttpChunked {
    enum class Phase { size_line, data, data_end, trailers, done, broken };
    Phase phase = Phase::size_line;
    int64_t left = 0;         // bytes of the current chunk still to come
    std::string pending;      // bytes received and not yet decoded
    size_t pending_pos = 0;   // where decoding stands in pending
    size_t trailer_size = 0;  // bytes of trailer fields so far
};

// A size line (with its extensions) or one trailer field longer than this breaks the body.
constexpr size_t http_chunk_line_max = 4096;
// All trailer fields together; more breaks the body.
constexpr size_t http_chunk_trailers_max = 64 * 1024;
// A chunk size of more hex digits than this (leading zeros aside) breaks the body.
constexpr int http_chunk_size_digits_max = 15;

// Hands received bytes to the decoder.
void http_chunked_feed(HttpChunked *chunked, const void *bytes, size_t size);
// Up to `length` bytes of the body from what was fed so far; 0 when more must be fed first, or
// when the body is over (done, or broken by framing that does not parse).
int http_chunked_take(HttpChunked *chunked, unsigned char *out, int length);

// The read of a chunked body behind net_read_prebuffered: the kept bytes and then receives go
// through the decoder, and the body ends at its last chunk. A connection that ends before it, or
// framing that does not parse, is a body cut short.
int http_chunked_read(int fd, unsigned char *buffer, int length, NetStreamControl *control);
void http_chunked_free(HttpChunked *chunked);

#pragma once
// The content codings of an HTTP reply body: a server that compresses what it sends (gzip, or
// deflate in its zlib wrapper) although asked for the bytes as stored. The body is inflated as it
// is read; its bytes are then no longer the file's by position, so such a body is read front to
// back, without byte ranges.

#include <string>
#include <vector>

struct HttpHeader;
struct HttpInflate;
struct NetStreamControl;

enum class HttpCoding { identity, gzip, deflate, not_undone };

// The codings the fields of that name list, in order and in lower case, their parameters and
// "identity" left out: "gzip, chunked;q=1" gives {"gzip", "chunked"}.
std::vector<std::string> http_codings(HttpHeader *reply, const char *field);
// The codings as the user reads them: "gzip, br", cut and cleaned as outside text.
std::string http_codings_text(const std::vector<std::string> &codings);
// The content coding of a reply from its Content-Encoding fields.
HttpCoding http_content_coding(const std::vector<std::string> &codings);
// A decoder for a gzip or deflate body, or null when memory runs out.
HttpInflate *http_inflate_create();
void http_inflate_free(HttpInflate *inflate);
// The read of a body in a content coding behind net_read_prebuffered: the framed body's bytes
// (net_read_framed) go through the inflater, which holds one receive's worth of them whatever
// they inflate to. A body whose coding breaks, or whose connection ends before its coded data
// does, is a body cut short.
int http_inflate_read(int fd, unsigned char *buffer, int length, NetStreamControl *control);

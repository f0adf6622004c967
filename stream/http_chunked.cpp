#include "stream/http_chunked.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "stream/net_connect.h"
#include "stream/net_control.h"

namespace {
using Phase = HttpChunked::Phase;

constexpr size_t chunked_receive_size = 16384;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The next whole line in pending, without its line end, consumed; false when none has come
// yet. A line too long to be one breaks the body.
bool next_line(HttpChunked *chunked, std::string_view *line) {
    std::string_view rest(chunked->pending);
    rest.remove_prefix(chunked->pending_pos);
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
        if (rest.size() > http_chunk_line_max) chunked->phase = Phase::broken;
        return false;
    }
    if (end > http_chunk_line_max) {
        chunked->phase = Phase::broken;
        return false;
    }
    *line = rest.substr(0, end);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    chunked->pending_pos += end + 1;
    return true;
}

// "1*HEXDIG [ws] [; extensions]": the size, or -1 when the line is no size line.
int64_t chunk_size(std::string_view line) {
    size_t at = 0;
    while (at < line.size() && line[at] == '0') at++;
    const size_t first = at;
    int64_t size = 0;
    for (; at < line.size() && hex_value(line[at]) >= 0; at++) {
        if (at - first >= static_cast<size_t>(http_chunk_size_digits_max)) return -1;
        size = size << 4 | hex_value(line[at]);
    }
    if (at == 0) return -1;  // no digit at all
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) at++;
    // Extensions name nothing this reader uses.
    if (at < line.size() && line[at] != ';') return -1;
    return size;
}

// Moves on through framing bytes until the data of a chunk stands next, or more bytes are
// needed, or the body is over.
void skip_framing(HttpChunked *chunked) {
    std::string_view line;
    for (;;) {
        switch (chunked->phase) {
            case Phase::size_line: {
                if (!next_line(chunked, &line)) return;
                const int64_t size = chunk_size(line);
                if (size < 0) {
                    chunked->phase = Phase::broken;
                } else if (size == 0) {
                    chunked->phase = Phase::trailers;
                } else {
                    chunked->left = size;
                    chunked->phase = Phase::data;
                }
                break;
            }
            case Phase::data_end: {
                const size_t have = chunked->pending.size() - chunked->pending_pos;
                if (have == 0) return;
                const char *at = chunked->pending.data() + chunked->pending_pos;
                if (at[0] == '\n') {
                    chunked->pending_pos += 1;
                } else if (at[0] == '\r') {
                    if (have < 2) return;
                    if (at[1] != '\n') {
                        chunked->phase = Phase::broken;
                        return;
                    }
                    chunked->pending_pos += 2;
                } else {
                    chunked->phase = Phase::broken;
                    return;
                }
                chunked->phase = Phase::size_line;
                break;
            }
            case Phase::trailers:
                if (!next_line(chunked, &line)) return;
                chunked->trailer_size += line.size() + 2;
                if (line.empty())
                    chunked->phase = Phase::done;
                else if (chunked->trailer_size > http_chunk_trailers_max)
                    chunked->phase = Phase::broken;
                break;
            default:
                return;
        }
    }
}
}  // namespace

void http_chunked_feed(HttpChunked *chunked, const void *bytes, size_t size) {
    // What was decoded goes before the new bytes come: pending holds no more than a line and a
    // receive.
    chunked->pending.erase(0, chunked->pending_pos);
    chunked->pending_pos = 0;
    chunked->pending.append(static_cast<const char *>(bytes), size);
}

int http_chunked_take(HttpChunked *chunked, unsigned char *out, int length) {
    int total = 0;
    while (total < length) {
        skip_framing(chunked);
        if (chunked->phase != Phase::data) break;
        const size_t have = chunked->pending.size() - chunked->pending_pos;
        if (have == 0) break;
        const size_t piece = static_cast<size_t>(std::min<int64_t>(
            {static_cast<int64_t>(length - total), chunked->left, static_cast<int64_t>(have)}));
        std::memcpy(out + total, chunked->pending.data() + chunked->pending_pos, piece);
        chunked->pending_pos += piece;
        chunked->left -= static_cast<int64_t>(piece);
        total += static_cast<int>(piece);
        if (chunked->left == 0) chunked->phase = Phase::data_end;
    }
    return total;
}

int http_chunked_read(int fd, unsigned char *buffer, int length, NetStreamControl *control) {
    HttpChunked *chunked = control->chunked;
    if (length <= 0) return 0;
    if (control->kept_size > control->kept_pos) {
        http_chunked_feed(chunked, control->kept + control->kept_pos,
                          static_cast<size_t>(control->kept_size - control->kept_pos));
        net_keep_prebuffer(control, nullptr, 0);
    }
    int total = http_chunked_take(chunked, buffer, length);
    // The body is whole once its last chunk came: trailers that follow are not waited for.
    auto over = [chunked] {
        return chunked->phase == Phase::trailers || chunked->phase == Phase::done ||
               chunked->phase == Phase::broken;
    };
    // As for a plain body, a read hands over what came and receives only while it has nothing.
    while (total == 0 && !over()) {
        unsigned char raw[chunked_receive_size];
        const long got = net_receive_body(fd, raw, sizeof raw, control);
        if (got <= 0) {
            if (got < 0) control->receive_failed.store(1, std::memory_order_relaxed);
            control->body_cut.store(true, std::memory_order_relaxed);
            control->body_ended.store(true, std::memory_order_relaxed);
            break;
        }
        http_chunked_feed(chunked, raw, static_cast<size_t>(got));
        total = http_chunked_take(chunked, buffer, length);
    }
    skip_framing(chunked);
    if (chunked->phase == Phase::broken) control->body_cut.store(true, std::memory_order_relaxed);
    if (over()) control->body_ended.store(true, std::memory_order_relaxed);
    control->body_served.fetch_add(total, std::memory_order_relaxed);
    // The body's bytes, not the wire's: a server that drips one-byte chunks sends six times as
    // many.
    net_body_gave(control, total);
    return total;
}

void http_chunked_free(HttpChunked *chunked) {
    delete chunked;
}

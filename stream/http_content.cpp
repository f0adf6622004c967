#include "stream/http_content.h"

#include <zlib.h>

#include <cctype>
#include <cstdint>
#include <new>

#include "base/outside_text.h"
#include "stream/http_header.h"
#include "stream/net_control.h"

struct HttpInflate {
    z_stream z{};
    gz_header member{};         // a later gzip member's header, to tell it from junk
    bool member_ended = false;  // a gzip member ended; another may follow
    bool later_member = false;  // the member being inflated follows another
    bool ended = false;         // the coded data is over: nothing more is read
    unsigned char coded[16384];
};

namespace {
constexpr unsigned char gzip_magic = 0x1f;
// 15-bit window, and a gzip or a zlib header, whichever comes.
constexpr int inflate_window_bits = 15 + 32;

// A body that cannot be inflated further ends here, cut short.
int inflate_broken(NetStreamControl *control, int produced) {
    control->inflate->ended = true;
    control->coding_broken.store(true, std::memory_order_relaxed);
    control->body_ended.store(true, std::memory_order_relaxed);
    return produced;
}
}  // namespace

std::vector<std::string> http_codings(HttpHeader *reply, const char *field) {
    std::vector<std::string> names;
    for (const char *text = http_header_find(reply, field); text; text = http_header_next_match(reply)) {
        for (const char *at = text; *at;) {
            while (*at == ' ' || *at == '\t' || *at == ',') at++;
            const char *start = at;
            while (*at && *at != ',' && *at != ';' && *at != ' ' && *at != '\t') at++;
            std::string name(start, at);
            for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!name.empty() && name != "identity") names.push_back(name);
            while (*at && *at != ',') at++;  // a coding's parameters
        }
    }
    return names;
}

std::string http_codings_text(const std::vector<std::string> &codings) {
    std::string text;
    for (const std::string &name : codings) text += (text.empty() ? "" : ", ") + name;
    return outside_text(text);
}

HttpCoding http_content_coding(const std::vector<std::string> &codings) {
    if (codings.empty()) return HttpCoding::identity;
    if (codings.size() > 1) return HttpCoding::not_undone;
    if (codings[0] == "gzip" || codings[0] == "x-gzip") return HttpCoding::gzip;
    if (codings[0] == "deflate") return HttpCoding::deflate;
    return HttpCoding::not_undone;
}

HttpInflate *http_inflate_create() {
    auto *inflate = new (std::nothrow) HttpInflate;
    if (inflate && inflateInit2(&inflate->z, inflate_window_bits) != Z_OK) {
        delete inflate;
        return nullptr;
    }
    return inflate;
}

void http_inflate_free(HttpInflate *inflate) {
    if (!inflate) return;
    inflateEnd(&inflate->z);
    delete inflate;
}

namespace {
// Whether the body ended with its coded data: all its announced bytes came.
bool coded_body_over(const HttpInflate *state, const NetStreamControl *control) {
    if (state->z.avail_in != 0 || !state->member_ended) return false;
    const int64_t announced = control->body_length.load(std::memory_order_relaxed);
    return announced >= 0 && control->body_served.load(std::memory_order_relaxed) >= announced;
}

// Takes the body's next coded bytes once those taken are used up; false when the body ended, cut
// short when that was inside the coded data.
bool take_coded(int fd, HttpInflate *state, NetStreamControl *control) {
    z_stream &z = state->z;
    if (z.avail_in > 0) return true;
    const int got = net_read_framed(fd, state->coded, sizeof state->coded, control);
    if (got <= 0) {
        if (!state->member_ended) control->coding_cut.store(true, std::memory_order_relaxed);
        return false;
    }
    z.next_in = state->coded;
    z.avail_in = static_cast<uInt>(got);
    return true;
}

// After a whole gzip member, the next one: gzip members one after the other are one body, and
// anything else after the coded data is not the file's. False then.
bool next_member(HttpInflate *state) {
    if (!state->member_ended) return true;
    z_stream &z = state->z;
    if (z.next_in[0] != gzip_magic || inflateReset(&z) != Z_OK ||
        inflateGetHeader(&z, &state->member) != Z_OK)
        return false;
    state->member_ended = false;
    state->later_member = true;
    return true;
}
}  // namespace

int http_inflate_read(int fd, unsigned char *buffer, int length, NetStreamControl *control) {
    HttpInflate *state = control->inflate;
    z_stream &z = state->z;
    if (length <= 0 || state->ended) return 0;
    for (;;) {
        if (coded_body_over(state, control) || !take_coded(fd, state, control) || !next_member(state)) {
            state->ended = true;
            return 0;
        }
        z.next_out = buffer;
        z.avail_out = static_cast<uInt>(length);
        const int result = inflate(&z, Z_NO_FLUSH);
        const int produced = length - static_cast<int>(z.avail_out);
        if (result == Z_STREAM_END) {
            state->member_ended = true;
        } else if (result != Z_OK && !(result == Z_BUF_ERROR && z.avail_in == 0)) {
            // Bytes after a whole member that only began like one are junk behind the body,
            // not a damaged part of it: everything of the file came.
            if (state->later_member && state->member.done != 1) {
                state->ended = true;
                return produced;
            }
            return inflate_broken(control, produced);
        }
        if (produced > 0) return produced;
    }
}

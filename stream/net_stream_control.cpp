#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "stream/cache.h"
#include "stream/http_chunked.h"
#include "stream/net_connect.h"
#include "stream/net_control.h"
#include "stream/stream.h"
#include "stream/url.h"

namespace {
// Below this prebuffer size the cache gets its smallest size.
constexpr int small_prebuffer = 13312;
constexpr int small_cache_kb = 64;
constexpr int cache_kb_per_prebuffer_kb = 5;

void drop_kept(NetStreamControl *control) {
    std::free(control->kept);
    control->kept = nullptr;
    control->kept_size = 0;
    control->kept_pos = 0;
}
}  // namespace

NetStreamControl *net_ctrl_create() {
    return new (std::nothrow) NetStreamControl;
}

void net_ctrl_destroy(NetStreamControl *control) {
    if (!control) return;
    url_destroy(control->url);
    drop_kept(control);
    http_chunked_free(control->chunked);
    if (control->data && control->data_free) control->data_free(control->data);
    delete control;
}

int net_keep_prebuffer(NetStreamControl *control, const unsigned char *data, int size) {
    drop_kept(control);
    if (size <= 0) return 0;
    control->kept = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(size)));
    if (!control->kept) return -1;
    std::memcpy(control->kept, data, static_cast<size_t>(size));
    control->kept_size = size;
    return size;
}

int net_read_prebuffered(int fd, unsigned char *buffer, int length, NetStreamControl *control) {
    if (control && control->chunked) return http_chunked_read(fd, buffer, length, control);
    int total = 0;
    if (control && control->kept_size > 0) {
        int piece = std::min(length, control->kept_size - control->kept_pos);
        std::memcpy(buffer, control->kept + control->kept_pos, static_cast<size_t>(piece));
        control->kept_pos += piece;
        total = piece;
        if (control->kept_pos >= control->kept_size) drop_kept(control);
    }
    if (total < length) {
        long got = net_receive(fd, buffer + total, static_cast<unsigned long>(length - total));
        if (got > 0) total += static_cast<int>(got);
        if (got < 0 && control) control->receive_failed.store(1, std::memory_order_relaxed);
        if (got <= 0 && control) control->body_ended.store(true, std::memory_order_relaxed);
    }
    if (control) control->body_served.fetch_add(total, std::memory_order_relaxed);
    return total;
}

bool net_body_cut_short(const NetStreamControl *control) {
    if (!control || !control->body_ended.load(std::memory_order_relaxed)) return false;
    if (control->body_cut.load(std::memory_order_relaxed)) return true;
    const int64_t served = control->body_served.load(std::memory_order_relaxed);
    const int64_t length = control->body_length.load(std::memory_order_relaxed);
    const int64_t whole = control->source_length.load(std::memory_order_relaxed);
    if ((length >= 0 && served < length) ||
        (whole > 0 && control->body_start.load(std::memory_order_relaxed) + served < whole))
        return true;
    // A connection that fails after every byte it announced lost nothing; without a length
    // there is no telling.
    return control->receive_failed.load(std::memory_order_relaxed) && length < 0 && whole <= 0;
}

std::string net_body_cut_short_reason(const NetStreamControl *control) {
    if (!net_body_cut_short(control)) return "";
    const int64_t start = control->body_start.load(std::memory_order_relaxed);
    const int64_t at = start + control->body_served.load(std::memory_order_relaxed);
    const int64_t length = control->body_length.load(std::memory_order_relaxed);
    int64_t whole = control->source_length.load(std::memory_order_relaxed);
    if (whole <= 0 && length >= 0) whole = length == net_length_unreal ? length : start + length;
    std::string reason = control->receive_failed.load(std::memory_order_relaxed)
                             ? "the connection failed at byte " + std::to_string(at)
                             : "the body ended at byte " + std::to_string(at);
    if (whole == net_length_unreal)
        reason += " of a length too large to be real";
    else if (whole > 0)
        reason += " of " + std::to_string(whole);
    return reason;
}

bool net_body_resumable(const NetStreamControl *control, int64_t position) {
    return net_body_cut_short(control) && control->body_served.load(std::memory_order_relaxed) > 0 &&
           control->body_start.load(std::memory_order_relaxed) +
                   control->body_served.load(std::memory_order_relaxed) ==
               position;
}

int net_seek_none(int, int64_t, NetStreamControl *) {
    return -1;
}

void net_fix_cache_size(ByteStream *s) {
    NetStreamControl *control = s->net_control;
    if (!control || !control->buffering || cache_size_kb.load() >= 0) return;
    int size = control->prebuffer_size / 1024 * cache_kb_per_prebuffer_kb;
    if (control->prebuffer_size < small_prebuffer) size = small_cache_kb;
    cache_size_kb.store(size);
}

void net_stream_close(ByteStream *s) {
    net_ctrl_destroy(s->net_control);
    s->net_control = nullptr;
}

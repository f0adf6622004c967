#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "stream/cache.h"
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
        if (got < 0 && control) control->receive_failed = 1;
    }
    if (control) control->body_served += total;
    return total;
}

bool net_body_cut_short(const NetStreamControl *control) {
    if (!control) return false;
    return control->receive_failed ||
           (control->body_length >= 0 && control->body_served < control->body_length);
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

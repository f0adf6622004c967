#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "stream/http.h"
#include "stream/http_header.h"
#include "stream/http_icy.h"
#include "stream/net_connect.h"
#include "stream/net_control.h"
#include "stream/stream.h"
#include "stream/url.h"

namespace {
void release_control(ByteStream *s) {
    if (s->fd >= 0) close(s->fd);
    s->fd = -1;
    net_ctrl_destroy(s->net_control);
    s->net_control = nullptr;
    s->close = nullptr;
}

void start_streaming(ByteStream *s) {
    NetStreamControl *control = s->net_control;
    control->prebuffer_size = http_prebuffer_size;
    control->buffering = 1;
    control->status = 1;
    net_fix_cache_size(s);
}

// Icy ("icy-metaint") and Ultravox ("unsv") bodies: 1 when the metadata reader took over.
bool setup_metadata(ByteStream *s, HttpHeader *reply) {
    NetStreamControl *control = s->net_control;
    bool ultravox =
        control->url && control->url->protocol && std::strcmp(control->url->protocol, "unsv") == 0;
    const char *metaint = http_header_find(reply, "Icy-MetaInt");
    if ((!metaint && !ultravox) || s->fd < 0) return false;
    int interval = 0;
    if (!ultravox) {
        interval = url_leading_number(metaint);
        if (interval < 1) return false;
    }
    auto *state = new (std::nothrow) IcyState;
    if (!state) return false;
    if (net_keep_prebuffer(control, reinterpret_cast<const unsigned char *>(reply->body), reply->body_size) <
        0) {
        delete state;
        return false;
    }
    state->interval = interval;
    state->ultravox = ultravox ? 1 : 0;
    http_header_destroy(reply);
    control->data = state;
    control->data_free = http_icy_state_free;
    control->read = http_metadata_read;
    control->seek = nullptr;
    start_streaming(s);
    return true;
}

int open_url(ByteStream *s, bool through_proxy) {
    NetStreamControl *control = net_ctrl_create();
    if (!control) return STREAM_ERROR;
    control->bandwidth = net_bandwidth;
    UrlRecord *url = url_parse(s->url.c_str());
    control->url = through_proxy ? http_apply_proxy(url) : url;
    if (through_proxy) url_destroy(url);
    s->net_control = control;
    s->close = net_stream_close;
    if (http_connect_follow(s) < 0) {
        release_control(s);
        return STREAM_UNSUPPORTED;
    }
    return http_setup_stream(s, 0);
}
}  // namespace

int http_setup_plain(ByteStream *s) {
    NetStreamControl *control = s->net_control;
    auto *reply = static_cast<HttpHeader *>(control->data);
    int kept = reply ? net_keep_prebuffer(control, reinterpret_cast<const unsigned char *>(reply->body),
                                          reply->body_size)
                     : 0;
    if (const char *length = reply ? http_header_find(reply, "Content-Length") : nullptr) {
        char *end = nullptr;
        long long value = std::strtoll(length, &end, 10);
        if (end != length && value >= 0) control->body_length = value;
    }
    http_header_destroy(reply);
    control->data = nullptr;
    control->data_free = nullptr;
    if (kept < 0) return -1;
    control->read = net_read_prebuffered;
    control->seek = net_seek_none;
    start_streaming(s);
    return 0;
}

int http_setup_stream(ByteStream *s, int /*seekable*/) {
    NetStreamControl *control = s->net_control;
    if (!control) return -1;
    s->type = STREAM_TYPE_STREAM;
    control->bandwidth = net_bandwidth;
    auto *reply = static_cast<HttpHeader *>(control->data);
    if (reply && setup_metadata(s, reply)) return STREAM_OK;
    if (http_setup_plain(s) == 0) return STREAM_OK;
    release_control(s);
    return -1;
}

int http_open(ByteStream *s, int, void *, int *) {
    return open_url(s, true);
}

int http_open_mms_url(ByteStream *s, int, void *, int *) {
    return open_url(s, false);
}

const StreamDriver stream_driver_http = {"http", "", "", "", http_open, {"http"}, nullptr, 0};
const StreamDriver stream_driver_http_mms = {"http", "", "", "", http_open_mms_url, {"mms"}, nullptr, 0};

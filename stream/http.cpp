#include "stream/http.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/outside_text.h"
#include "base/url_shown.h"
#include "stream/cookies.h"
#include "stream/http_header.h"
#include "stream/net_connect.h"
#include "stream/net_control.h"
#include "stream/stream.h"
#include "stream/url.h"

namespace {
constexpr int reply_chunk = 2048;
constexpr int default_port = 80;
constexpr int default_proxy_port = 8080;
const char *const default_user_agent = "power";

bool is_proxied(const UrlRecord *url) {
    return strcasecmp(url->protocol, "http_proxy") == 0;
}

// The origin a proxied record names in its file ("/http://host/path").
UrlRecord *proxied_origin(const UrlRecord *url) {
    return url->file && url->file[0] == '/' ? url_parse(url->file + 1) : nullptr;
}

void replace_text(char **slot, const char *text) {
    std::free(*slot);
    *slot = text ? strdup(text) : nullptr;
}

void destroy_reply(void *reply) {
    http_header_destroy(static_cast<HttpHeader *>(reply));
}

void close_socket(ByteStream *s) {
    if (s->fd >= 0) close(s->fd);
    s->fd = -1;
}

// Follows a redirect: the location is resolved against the origin (not the proxy) and the
// result goes through the proxy rule again. Null when the location does not parse.
UrlRecord *redirect_target(const UrlRecord *current, const char *location) {
    UrlRecord *origin = is_proxied(current) ? proxied_origin(current) : url_parse(current->url);
    if (!origin) return nullptr;
    UrlRecord *resolved = url_resolve_redirect(&origin, location);
    if (!resolved) return nullptr;
    UrlRecord *next = http_apply_proxy(resolved);
    url_destroy(resolved);
    return next;
}
}  // namespace

namespace {
// The request's Host field: the origin's host, and its port unless it is the default.
std::string host_field(const UrlRecord *target, int target_port) {
    std::string host = std::string("Host: ") + target->host;
    if (target_port != 0 && target_port != default_port) {
        host += ':';  // appended apart: a chained + trips a false -Wrestrict in gcc 12
        host += std::to_string(target_port);
    }
    return host;
}

// The fields that say which bytes are asked for: from `start` on, of `if_range`'s version.
void add_range_fields(HttpHeader *request, int64_t start, const char *if_range) {
    if (start <= 0) return;
    char range[64];
    std::snprintf(range, sizeof range, "Range: bytes=%" PRId64 "-", start);
    http_header_add_field(request, range);
    if (if_range && *if_range) http_header_add_field(request, (std::string("If-Range: ") + if_range).c_str());
}

// The request sent to `url` on `port`: to the origin, or to a proxy, whose record `origin` then
// names the origin. Built into request->raw.
void build_request(HttpHeader *request, const UrlRecord *url, const UrlRecord *origin, int port,
                   int64_t start, const char *user, const char *password, const char *if_range) {
    const UrlRecord *target = origin ? origin : url;
    // HTTP/1.1: some servers (lighttpd) serve byte ranges to no other. "Connection: close" below
    // keeps one reply to a connection, ended by its close as before.
    request->minor_version = 1;
    http_header_set_uri(request, url_request_target(origin ? origin->url : url->file).c_str());
    http_header_add_field(request, host_field(target, origin ? origin->port : port).c_str());
    std::string agent = std::string("User-Agent: ") + (net_user_agent ? net_user_agent : default_user_agent);
    http_header_add_field(request, agent.c_str());
    http_header_add_field(request, "Icy-MetaData: 1");
    // The bytes as stored: byte ranges count those, and most servers then compress nothing.
    http_header_add_field(request, "Accept-Encoding: identity");
    add_range_fields(request, start, if_range);
    if (net_cookies_enabled) {
        std::string cookies = cookies_field(target->host, target->file);
        if (!cookies.empty()) http_header_add_field(request, cookies.c_str());
    }
    http_header_add_field(request, "Connection: close");
    // The origin's credentials travel in Authorization, the proxy's in Proxy-Authorization,
    // so that the proxy never passes its own on to the origin.
    if (!user) {
        user = target->username;
        password = target->password;
    }
    http_add_basic_auth(request, user, password);
    if (origin) http_add_basic_auth_field(request, "Proxy-Authorization", url->username, url->password);
    http_header_build_request(request);
}

}  // namespace

int http_issue_request_as(UrlRecord *url, int64_t start, const char *user, const char *password,
                          const char *if_range) {
    if (!url || !url->host) return -1;
    UrlRecord *origin = nullptr;
    int port = url->port;
    if (is_proxied(url)) {
        origin = proxied_origin(url);
        if (!origin) return -1;
        if (port == 0) port = default_proxy_port;
    } else if (port == 0) {
        port = default_port;
    }
    url->port = port;
    HttpHeader request;
    build_request(&request, url, origin, port, start, user, password, if_range);
    url_destroy(origin);

    int fd = net_connect(url->host, port);
    if (fd < 0) return -1;
    long sent = net_send(fd, request.raw.data(), request.raw.size());
    if (sent != static_cast<long>(request.raw.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

const char *const http_reset_refusal = "the server reset the connection";

int http_issue_request(UrlRecord *url, int64_t start, const char *if_range) {
    return http_issue_request_as(url, start, nullptr, nullptr, if_range);
}

HttpHeader *http_read_reply(int fd, std::string *why) {
    HttpHeader *reply = http_header_create();
    if (!reply) return nullptr;
    char chunk[reply_chunk];
    // The whole header within one time-out and one size cap, interim replies before it
    // included: a peer trickling it byte by byte, or sending interim replies without end, gains
    // nothing.
    long long deadline = net_deadline_ms(net_timing.io_timeout_ms);
    size_t taken = 0;  // bytes of the interim replies read over
    const char *refusal = nullptr;
    for (int interim = 0; !refusal;) {
        while (!http_header_complete(reply) && !refusal) {
            if (taken + reply->raw.size() >= static_cast<size_t>(http_max_reply_header)) {
                refusal = taken > 0 ? "the server sent interim replies past 64 KB"
                                    : "the server sent a reply header past 64 KB";
                break;
            }
            long got = net_receive_until(fd, chunk, sizeof chunk, deadline);
            if (got <= 0) {
                if (got < 0 && errno == ECONNRESET && why) *why = http_reset_refusal;
                http_header_destroy(reply);
                return nullptr;
            }
            http_header_append_raw(reply, chunk, static_cast<int>(got));
        }
        if (refusal) break;
        if (http_header_parse_reply(reply) != 0) {
            reply->status_code = 0;
            return reply;
        }
        // "100 Continue", "102 Processing", "103 Early Hints": the reply proper follows. A 101
        // switches to a protocol that was never asked for, and is the reply.
        if (reply->status_code < 100 || reply->status_code > 199 || reply->status_code == 101) return reply;
        if (++interim > http_max_interim_replies) {
            refusal = "the server sent more than 8 interim replies";
            break;
        }
        HttpHeader *next = http_header_create();
        if (!next) break;
        taken += reply->raw.size() - static_cast<size_t>(reply->body_size);
        http_header_append_raw(next, reply->body, reply->body_size);
        http_header_destroy(reply);
        reply = next;
    }
    if (refusal && why) *why = refusal;
    http_header_destroy(reply);
    return nullptr;
}

std::string http_reply_status(const HttpHeader *reply) {
    std::string text = std::to_string(reply->status_code);
    if (reply->reason.empty()) return text;
    text += ' ';
    return text + outside_text(reply->reason, outside_text_limit - std::min(text.size(), outside_text_limit));
}

NetStreamControl *http_control_for_url(const char *url) {
    NetStreamControl *control = net_ctrl_create();
    if (!control) return nullptr;
    control->bandwidth = net_bandwidth;
    UrlRecord *parsed = url_parse(url);
    control->url = http_apply_proxy(parsed);
    url_destroy(parsed);
    return control;
}

UrlRecord *http_apply_proxy(const UrlRecord *url) {
    if (!url) return nullptr;
    UrlRecord *copy = url_parse(url->url);
    if (!copy || std::strcmp(copy->protocol, "http") != 0) return copy;
    const char *setting = std::getenv("http_proxy");
    UrlRecord *proxy = setting ? url_parse(setting) : nullptr;
    if (!proxy) return copy;

    // Appended piece by piece, as a chained + trips a false -Wrestrict in gcc 12.
    std::string text = "http_proxy://";
    if (proxy->username) {
        text += url_credential_text(proxy->username);
        if (proxy->password) {
            text += ':';
            text += url_credential_text(proxy->password);
        }
        text += '@';
    }
    bool ipv6 = std::strchr(proxy->host, ':') != nullptr;
    if (ipv6) text += '[';
    text += proxy->host;
    if (ipv6) text += ']';
    if (proxy->port != 0) {
        text += ':';
        text += std::to_string(proxy->port);
    }
    text += '/';
    text += copy->url;
    url_destroy(proxy);
    UrlRecord *rewritten = url_parse(text.c_str());
    if (!rewritten) return copy;
    url_destroy(copy);
    return rewritten;
}

int http_prepare_auth(HttpHeader *, UrlRecord *url, int *retry) {
    if (*retry > 0 || !net_username) return -1;
    ++*retry;
    // A proxied record's own credentials are the proxy's; the caller passes the origin's.
    if (!is_proxied(url)) {
        replace_text(&url->username, net_username);
        replace_text(&url->password, net_password);
    }
    return 0;
}

namespace {
bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The URL a redirect sends the next request to, the redirects so far counted; null, with
// *refusal saying why, when it cannot be followed. Every request is a GET, so a 307 or 308 (which
// keep the method) is followed as a 302 or 301 is.
UrlRecord *follow_redirect(const UrlRecord *from, HttpHeader *reply, int *redirects, std::string *refusal) {
    const std::string answered = "the server answered " + http_reply_status(reply);
    const char *location = http_header_find(reply, "Location");
    if (!location) {
        *refusal = answered + " without saying where";
        return nullptr;
    }
    if (++*redirects > http_max_redirects) {
        *refusal = answered + " after " + std::to_string(http_max_redirects) + " redirects";
        return nullptr;
    }
    // HTTP is all this client speaks: plain, as Ultravox ("unsv", where Shoutcast servers send
    // their players), or for the "mms" URL it opened. A location of another scheme is never sent
    // a request.
    const std::string target = url_scheme_lowered(location);
    const std::string_view scheme = url_scheme(target);
    if (!scheme.empty() && scheme != "http" && scheme != "unsv" &&
        (is_proxied(from) || scheme != from->protocol)) {
        *refusal = stream_redirect_refusal(scheme);
        return nullptr;
    }
    UrlRecord *next = redirect_target(from, target.c_str());
    if (!next) *refusal = answered + " with a location that does not parse";
    return next;
}

// What a start goes on with from one reply to the next.
struct StartAttempt {
    int retry = 0;
    int redirects = 0;
    // The origin's credentials for a proxied request after a 401.
    const char *user = nullptr;
    const char *password = nullptr;
    std::string refusal;  // why a reply that came ends the start
};

// The start's next request, sent on a new connection; its reply, or null.
HttpHeader *request_start(ByteStream *s, StartAttempt *attempt) {
    NetStreamControl *control = s->net_control;
    close_socket(s);
    if (!control || !control->url) return nullptr;
    s->fd = http_issue_request_as(control->url, 0, attempt->user, attempt->password);
    return s->fd >= 0 ? http_read_reply(s->fd, &attempt->refusal) : nullptr;
}

// The control's URL moved to where a redirect sends the start.
bool redirect_start(NetStreamControl *control, HttpHeader *reply, StartAttempt *attempt) {
    UrlRecord *next = follow_redirect(control->url, reply, &attempt->redirects, &attempt->refusal);
    if (!next) return false;
    url_destroy(control->url);
    control->url = next;
    // Credentials given after a 401 were for the old location.
    attempt->user = attempt->password = nullptr;
    return true;
}

// The credentials set for a retry after a 401.
bool authorise_start(NetStreamControl *control, HttpHeader *reply, StartAttempt *attempt) {
    if (http_prepare_auth(reply, control->url, &attempt->retry) != 0) return false;
    if (is_proxied(control->url)) {
        attempt->user = net_username;
        attempt->password = net_password;
    }
    return true;
}

// Whether the start asks again after a reply other than 200; when not, attempt->refusal says
// why (empty for a reply that did not parse).
bool start_goes_on(NetStreamControl *control, HttpHeader *reply, StartAttempt *attempt) {
    const int status = reply->status_code;
    if (status == 0) return false;
    if (is_redirect(status)) return redirect_start(control, reply, attempt);
    attempt->refusal = "the server answered " + http_reply_status(reply);
    if (status != 401 || !authorise_start(control, reply, attempt)) return false;
    attempt->refusal.clear();
    return true;
}
}  // namespace

int http_connect_follow(ByteStream *s) {
    StartAttempt attempt;
    HttpHeader *reply = nullptr;
    while ((reply = request_start(s, &attempt))) {
        if (reply->status_code == 200) {
            s->net_control->data = reply;
            s->net_control->data_free = destroy_reply;
            return 0;
        }
        if (!start_goes_on(s->net_control, reply, &attempt)) break;
        http_header_destroy(reply);
    }
    if (!attempt.refusal.empty()) stream_refuse_open(attempt.refusal.c_str());
    http_header_destroy(reply);
    close_socket(s);
    return -1;
}

HttpHeader *http_request_following(UrlRecord *url, int64_t start, int *fd, const char *if_range,
                                   std::string *why) {
    UrlRecord *elsewhere = nullptr;  // where redirects sent the request
    int redirects = 0;
    std::string refusal;
    HttpHeader *reply = nullptr;
    for (;;) {
        *fd = http_issue_request(elsewhere ? elsewhere : url, start, if_range);
        reply = *fd >= 0 ? http_read_reply(*fd, &refusal) : nullptr;
        if (!reply || !is_redirect(reply->status_code)) break;
        UrlRecord *next = follow_redirect(elsewhere ? elsewhere : url, reply, &redirects, &refusal);
        if (!next) break;
        url_destroy(elsewhere);
        elsewhere = next;
        http_header_destroy(reply);
        close(*fd);
    }
    url_destroy(elsewhere);
    if (why) *why = refusal;
    if (!reply && *fd >= 0) {
        close(*fd);
        *fd = -1;
    }
    return reply;
}

#include "stream/http.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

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

int http_issue_request_as(UrlRecord *url, int64_t start, const char *user, const char *password,
                          const char *if_range) {
    if (!url || !url->host) return -1;
    UrlRecord *origin = nullptr;
    const UrlRecord *target = url;
    int port = url->port;
    if (is_proxied(url)) {
        origin = proxied_origin(url);
        if (!origin) return -1;
        target = origin;
        if (port == 0) port = default_proxy_port;
    } else if (port == 0) {
        port = default_port;
    }
    url->port = port;

    HttpHeader request;
    // HTTP/1.1: some servers (lighttpd) serve byte ranges to no other. "Connection: close" below
    // keeps one reply to a connection, ended by its close as before.
    request.minor_version = 1;
    http_header_set_uri(&request, url_request_target(origin ? origin->url : url->file).c_str());
    std::string host = std::string("Host: ") + target->host;
    int target_port = target == url ? port : target->port;
    if (target_port != 0 && target_port != default_port) {
        host += ':';  // appended apart: a chained + trips a false -Wrestrict in gcc 12
        host += std::to_string(target_port);
    }
    http_header_add_field(&request, host.c_str());
    std::string agent = std::string("User-Agent: ") + (net_user_agent ? net_user_agent : default_user_agent);
    http_header_add_field(&request, agent.c_str());
    http_header_add_field(&request, "Icy-MetaData: 1");
    // The bytes as stored: byte ranges count those, and most servers then compress nothing.
    http_header_add_field(&request, "Accept-Encoding: identity");
    if (start > 0) {
        char range[64];
        std::snprintf(range, sizeof range, "Range: bytes=%" PRId64 "-", start);
        http_header_add_field(&request, range);
        if (if_range && *if_range)
            http_header_add_field(&request, (std::string("If-Range: ") + if_range).c_str());
    }
    if (net_cookies_enabled) {
        std::string cookies = cookies_field(target->host, target->file);
        if (!cookies.empty()) http_header_add_field(&request, cookies.c_str());
    }
    http_header_add_field(&request, "Connection: close");
    // The origin's credentials travel in Authorization, the proxy's in Proxy-Authorization,
    // so that the proxy never passes its own on to the origin.
    if (!user) {
        user = target->username;
        password = target->password;
    }
    http_add_basic_auth(&request, user, password);
    if (origin) http_add_basic_auth_field(&request, "Proxy-Authorization", url->username, url->password);
    http_header_build_request(&request);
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

int http_issue_request(UrlRecord *url, int64_t start, const char *if_range) {
    return http_issue_request_as(url, start, nullptr, nullptr, if_range);
}

HttpHeader *http_read_reply(int fd) {
    HttpHeader *reply = http_header_create();
    if (!reply) return nullptr;
    char chunk[reply_chunk];
    // The whole header within one time-out and one size cap, interim replies before it
    // included: a peer trickling it byte by byte, or sending interim replies without end, gains
    // nothing.
    long long deadline = net_deadline_ms(net_timing.io_timeout_ms);
    size_t taken = 0;  // bytes of the interim replies read over
    for (int interim = 0;;) {
        while (!http_header_complete(reply)) {
            if (taken + reply->raw.size() >= static_cast<size_t>(http_max_reply_header)) {
                http_header_destroy(reply);
                return nullptr;
            }
            long got = net_receive_until(fd, chunk, sizeof chunk, deadline);
            if (got <= 0) {
                http_header_destroy(reply);
                return nullptr;
            }
            http_header_append_raw(reply, chunk, static_cast<int>(got));
        }
        if (http_header_parse_reply(reply) != 0) {
            reply->status_code = 0;
            return reply;
        }
        // "100 Continue", "102 Processing", "103 Early Hints": the reply proper follows. A 101
        // switches to a protocol that was never asked for, and is the reply.
        if (reply->status_code < 100 || reply->status_code > 199 || reply->status_code == 101) return reply;
        if (++interim > http_max_interim_replies) {
            http_header_destroy(reply);
            return nullptr;
        }
        HttpHeader *next = http_header_create();
        if (!next) {
            http_header_destroy(reply);
            return nullptr;
        }
        taken += reply->raw.size() - static_cast<size_t>(reply->body_size);
        http_header_append_raw(next, reply->body, reply->body_size);
        http_header_destroy(reply);
        reply = next;
    }
}

std::string http_reply_status(const HttpHeader *reply) {
    std::string text = std::to_string(reply->status_code);
    if (!reply->reason.empty()) text += ' ';
    // The server's words go to a terminal and the log: printable ones only, and not many.
    for (char c : reply->reason) {
        if (text.size() >= 80) break;
        text += c >= ' ' && c <= '~' ? c : '?';
    }
    return text;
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
        text += proxy->username;
        if (proxy->password) {
            text += ':';
            text += proxy->password;
        }
        text += '@';
    }
    bool ipv6 = std::strchr(proxy->host, ':') != nullptr;
    if (ipv6) text += '[';
    text += proxy->host;
    if (ipv6) text += ']';
    text += ':';
    text += std::to_string(proxy->port);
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
}  // namespace

int http_connect_follow(ByteStream *s) {
    NetStreamControl *control = s->net_control;
    int retry = 0;
    int redirects = 0;
    const char *user = nullptr;
    const char *password = nullptr;
    HttpHeader *reply = nullptr;
    std::string refusal;  // why a reply that came ends the start
    for (;;) {
        close_socket(s);
        if (!control || !control->url) break;
        s->fd = http_issue_request_as(control->url, 0, user, password);
        if (s->fd < 0) break;
        reply = http_read_reply(s->fd);
        if (!reply) break;

        int status = reply->status_code;
        if (status == 200) {
            control->data = reply;
            control->data_free = destroy_reply;
            return 0;
        }
        if (status == 0) break;
        refusal = "the server answered " + http_reply_status(reply);
        if (is_redirect(status)) {
            // Every request is a GET, so a 307 or 308 (which keep the method) is followed as a
            // 302 or 301 is.
            const char *location = http_header_find(reply, "Location");
            if (!location) {
                refusal += " without saying where";
                break;
            }
            if (++redirects > http_max_redirects) {
                refusal += " after " + std::to_string(http_max_redirects) + " redirects";
                break;
            }
            UrlRecord *next = redirect_target(control->url, location);
            if (!next) {
                refusal += " with a location that does not parse";
                break;
            }
            url_destroy(control->url);
            control->url = next;
            // Credentials given after a 401 were for the old location.
            user = password = nullptr;
        } else if (status == 401) {
            if (http_prepare_auth(reply, control->url, &retry) != 0) break;
            if (is_proxied(control->url)) {
                user = net_username;
                password = net_password;
            }
        } else {
            break;
        }
        refusal.clear();
        http_header_destroy(reply);
        reply = nullptr;
    }
    if (!refusal.empty()) stream_refuse_open(refusal.c_str());
    http_header_destroy(reply);
    close_socket(s);
    return -1;
}

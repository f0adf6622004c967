/*
 * Picks the cookies an HTTP request carries out of a list read from Netscape cookie files. The
 * first request fills the list under the jar's lock; later ones only filter it by host, path and
 * the secure flag. Load order is list order, so it settles both which duplicate survives and which
 * cookies go out when more match than the limit.
 */
#include "stream/cookies.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <vector>

#include "stream/net_connect.h"

namespace {
constexpr int max_cookies_sent = 20;
constexpr int netscape_field_count = 7;

struct Cookie {
    std::string domain;
    std::string path;
    bool secure = false;
    std::string name;
    std::string value;
};

struct CookieJar {
    std::mutex lock;
    // Tells a jar that was read and found empty from one not read yet, so absent files are not
    // looked for again on each request.
    bool loaded = false;
    std::vector<Cookie> cookies;
};

CookieJar &jar() {
    static CookieJar instance;
    return instance;
}

// The value and the secure flag take no part, so a later cookie differing only in these is dropped
// as a duplicate.
bool same_cookie(const Cookie &a, const Cookie &b) {
    return a.name == b.name && a.path == b.path && strcasecmp(a.domain.c_str(), b.domain.c_str()) == 0;
}

// One Netscape cookie file: domain, flag, path, secure, expiry, name, value, tab-separated.
// The first file that names a cookie wins.
void load_file(const std::string &path, std::vector<Cookie> *cookies) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::string line;
    bool ended = false;
    while (!ended && std::getline(in, line)) {
        auto high = std::find_if(line.begin(), line.end(),
                                 [](char c) { return static_cast<unsigned char>(c) > 127; });
        if (high != line.end()) {
            // Text in another encoding ends the file; the part before it still counts.
            line.erase(high, line.end());
            ended = true;
        }
        // getline strips only the newline; in a file with CRLF endings the '\r' would otherwise
        // end up in the cookie's value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        size_t start = 0;
        // Empty fields are kept, so a cookie with an empty value still has its seven fields.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        // Blank lines and ordinary comment lines drop out here too.
        if (fields.size() < netscape_field_count) continue;
        Cookie cookie;
        cookie.domain = fields[0];
        cookie.path = fields[2];
        cookie.secure = !fields[3].empty() && (fields[3][0] == 'T' || fields[3][0] == 't');
        cookie.name = fields[5];
        cookie.value = fields[6];
        bool known = std::any_of(cookies->begin(), cookies->end(),
                                 [&](const Cookie &other) { return same_cookie(other, cookie); });
        if (!known) cookies->push_back(std::move(cookie));
    }
}

void load_jar(std::vector<Cookie> *cookies) {
    // A file set explicitly replaces the browser profiles rather than adding to them.
    if (net_cookies_file) {
        load_file(net_cookies_file, cookies);
        return;
    }
    const char *home = std::getenv("HOME");
    if (!home) return;
    std::error_code error;
    std::filesystem::path profiles = std::filesystem::path(home) / ".mozilla" / "default";
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(profiles, error)) {
        std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] != '.') names.push_back(name);
    }
    // Directory order is unspecified; sorting makes the same profile win a duplicate on each run.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) load_file((profiles / name / "cookies.txt").string(), cookies);
    load_file(std::string(home) + "/.netscape/cookies.txt", cookies);
}

// The host is the cookie's domain or lies inside it: "example.com" covers "www.example.com"
// but not "badexample.com".
bool domain_matches(std::string_view host, std::string_view domain) {
    if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    if (domain.empty() || host.size() < domain.size()) return false;
    std::string_view tail = host.substr(host.size() - domain.size());
    if (strncasecmp(tail.data(), domain.data(), domain.size()) != 0) return false;
    return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}
}  // namespace

std::string cookies_field(const char *host, const char *path) {
    CookieJar &j = jar();
    // Held to the end, as cookies_reset may clear the list from another thread.
    std::lock_guard<std::mutex> guard(j.lock);
    if (!j.loaded) {
        load_jar(&j.cookies);
        j.loaded = true;
    }
    std::string_view request_path = path ? path : "";
    std::string field = "Cookie:";
    int sent = 0;
    for (const Cookie &cookie : j.cookies) {
        if (sent >= max_cookies_sent) break;
        // Secure cookies stay unsent, since requests go over plain HTTP.
        if (cookie.secure || !host || !domain_matches(host, cookie.domain)) continue;
        if (request_path.substr(0, cookie.path.size()) != cookie.path) continue;
        field += " " + cookie.name + "=" + cookie.value + ";";
        ++sent;
    }
    return sent > 0 ? field : "";
}

void cookies_reset() {
    CookieJar &j = jar();
    std::lock_guard<std::mutex> guard(j.lock);
    j.loaded = false;
    j.cookies.clear();
}

/*
 * Builds HTTP requests and parses replies around one HttpHeader object, and looks up header fields
 * without regard to case. For a request, callers set the fields and have them serialised into raw;
 * for a reply, they append received bytes to raw until a blank line shows up, then parse. Because
 * both directions share raw and fields, building a request replaces any bytes collected before.
 * Lookups keep their name and position in the object, so only one search can be in progress per
 * header.
 */
#include "stream/http_header.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

namespace {
// The size test comes first because a string_view need not end in a null; the comparison then
// stays inside both views.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The value of a field line that matches `name`; null when it does not match. A field
// matches when its own name equals that many leading characters of the searched name.
const char *match_field(const std::string &field, const std::string &name, bool *no_colon) {
    size_t colon = field.find(':');
    if (colon == std::string::npos) {
        *no_colon = true;
        return nullptr;
    }
    if (colon > name.size() || strncasecmp(field.c_str(), name.c_str(), colon) != 0) return nullptr;
    const char *value = field.c_str() + colon + 1;
    while (*value == ' ' || *value == '\t') ++value;
    return value;
}

const char *search_from(HttpHeader *header, size_t index) {
    for (; index < header->fields.size(); ++index) {
        bool no_colon = false;
        const char *value = match_field(header->fields[index], header->search_name, &no_colon);
        // A line without a colon ends the whole search. The cursor moves to the end, so later
        // http_header_next_match calls return null too.
        if (no_colon) break;
        if (value) {
            // One past the hit, so the next search does not return the same field again.
            header->search_cursor = index + 1;
            return value;
        }
    }
    header->search_cursor = header->fields.size();
    return nullptr;
}

// The first blank line's start and length, or npos.
size_t header_end(std::string_view raw, size_t *marker_length) {
    size_t at = raw.find("\r\n\r\n");
    if (at != std::string_view::npos) {
        *marker_length = 4;
        return at;
    }
    at = raw.find("\n\n");
    *marker_length = 2;
    return at;
}
}  // namespace

HttpHeader *http_header_create() {
    return new (std::nothrow) HttpHeader;
}

void http_header_destroy(HttpHeader *header) {
    delete header;
}

void http_header_set_uri(HttpHeader *header, const char *uri) {
    header->uri = uri ? uri : "";
}

int http_header_add_field(HttpHeader *header, const char *line) {
    // A successful add returns at least 1, which keeps 0 free to mean failure.
    if (!line) return 0;
    header->fields.emplace_back(line);
    return static_cast<int>(header->fields.size());
}

const char *http_header_find(HttpHeader *header, const char *name) {
    if (!header || !name) return nullptr;
    header->search_name = name;
    return search_from(header, 0);
}

const char *http_header_next_match(HttpHeader *header) {
    if (!header || header->search_name.empty()) return nullptr;
    return search_from(header, header->search_cursor);
}

int http_header_append_raw(HttpHeader *header, const void *bytes, int length) {
    // Must precede the cast below, which would turn a negative length into a huge size_t.
    if (length < 0) return -1;
    header->raw.append(static_cast<const char *>(bytes), static_cast<size_t>(length));
    return static_cast<int>(header->raw.size());
}

int http_header_complete(const HttpHeader *header) {
    size_t marker = 0;
    return header_end(header->raw, &marker) != std::string_view::npos ? 1 : 0;
}

int http_header_build_request(HttpHeader *header) {
    std::string &out = header->raw;
    // Assignment, not appending, so building twice does not double the request. Nothing is derived
    // from request_body: a length field has to be among the fields already.
    out = header->method.empty() ? "GET" : header->method;
    out += ' ';
    out += header->uri;
    out += " HTTP/1." + std::to_string(header->minor_version) + "\r\n";
    for (const std::string &field : header->fields) out += field + "\r\n";
    out += "\r\n";
    out += header->request_body;
    return static_cast<int>(out.size());
}

int http_header_parse_reply(HttpHeader *header) {
    if (header->parsed) return 0;
    std::string_view raw = header->raw;
    size_t line_end = raw.find('\n');
    std::string_view status_line = raw.substr(0, line_end);
    if (!status_line.empty() && status_line.back() == '\r') status_line.remove_suffix(1);

    size_t blank = status_line.find(' ');
    if (blank == std::string_view::npos) return -1;
    header->protocol.assign(status_line.substr(0, blank));
    // For "HTTP/1.1" the offset 5 skips "HTTP/", and the scan of "1.1" stores minor version 1. Any
    // major version other than 1 fails.
    if (starts_with_nocase(header->protocol, "HTTP")) {
        // Icy servers answer "ICY 200 OK": no version word to read.
        if (header->protocol.size() <= 5 ||
            std::sscanf(header->protocol.c_str() + 5, "1.%d", &header->minor_version) != 1)
            return -1;
    }
    std::string after_blank(status_line.substr(blank + 1));
    if (std::sscanf(after_blank.c_str(), "%d", &header->status_code) != 1) return -1;
    // The reason starts after "NNN "; a short status line has an empty one.
    header->reason = after_blank.size() > 4 ? after_blank.substr(4) : "";

    size_t marker = 0;
    size_t end = header_end(raw, &marker);
    // Fields are added only past this point, so a reply that was still incomplete can be parsed
    // again after more bytes arrive without duplicating them.
    if (end == std::string_view::npos) return -1;

    size_t at = line_end == std::string_view::npos ? raw.size() : line_end + 1;
    while (at < end) {
        size_t next = raw.find('\n', at);
        // The end offset is where the blank-line marker starts, and the marker includes the last
        // field's own line break. Clamping stops that field there.
        if (next == std::string_view::npos || next > end) next = end;
        std::string_view line = raw.substr(at, next - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) header->fields.emplace_back(line);
        at = next + 1;
    }
    // Points into raw's storage, so it holds only until raw is changed.
    header->body = header->raw.data() + end + marker;
    header->body_size = static_cast<int>(raw.size() - end - marker);
    header->parsed = 1;
    return 0;
}

std::string http_base64(const void *data, size_t length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto *in = static_cast<const unsigned char *>(data);
    std::string out;
    // Every started group of three bytes yields four characters: 4 bytes give 6 / 3 * 4 = 8.
    out.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        unsigned group = static_cast<unsigned>(in[i]) << 16;
        if (i + 1 < length) group |= static_cast<unsigned>(in[i + 1]) << 8;
        if (i + 2 < length) group |= in[i + 2];
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        // Missing input bytes count as zero bits and show as padding: "Ma" becomes "TWE=".
        out += i + 1 < length ? alphabet[(group >> 6) & 63] : '=';
        out += i + 2 < length ? alphabet[group & 63] : '=';
    }
    return out;
}

void http_add_basic_auth_field(HttpHeader *header, const char *field_name, const char *user,
                               const char *password) {
    // Without a user no field is added, while a null password still gives "user:".
    if (!user) return;
    std::string credentials = std::string(user) + ":" + (password ? password : "");
    std::string line =
        std::string(field_name) + ": Basic " + http_base64(credentials.data(), credentials.size());
    http_header_add_field(header, line.c_str());
}

void http_add_basic_auth(HttpHeader *header, const char *user, const char *password) {
    http_add_basic_auth_field(header, "Authorization", user, password);
}

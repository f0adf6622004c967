#include "stream/url.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "base/outside_text.h"
#include "base/url_shown.h"

namespace {
bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
    if (c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// A "%" that starts a valid escape at position i of s.
bool escape_at(std::string_view s, size_t i) {
    return s[i] == '%' && i + 2 < s.size() && is_hex_digit(s[i + 1]) && is_hex_digit(s[i + 2]);
}

// URL punctuation keeps its meaning, so it is never escaped nor decoded.
bool is_url_punctuation(char c) {
    return c != '\0' && std::strchr("_-!.*~'();?/@:=&$+,", c) != nullptr;
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Decoded bytes may include NUL (from "%00"), so the result carries its own length.
std::string unescaped(std::string_view source) {
    std::string out;
    out.reserve(source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        if (escape_at(source, i)) {
            out += static_cast<char>(hex_value(source[i + 1]) * 16 + hex_value(source[i + 2]));
            i += 2;
        } else {
            out += source[i];
        }
    }
    return out;
}

const char hex_digits[] = "0123456789ABCDEF";

void append_escape(std::string &out, unsigned char c) {
    out += '%';
    out += hex_digits[c >> 4];
    out += hex_digits[c & 15];
}

// Appends a text of no IPv6 host, escaped.
void append_escaped(std::string &out, std::string_view source) {
    size_t i = 0;
    while (i < source.size()) {
        if (is_url_punctuation(source[i])) {
            out += source[i++];
            continue;
        }
        size_t end = i;
        while (end < source.size() && !is_url_punctuation(source[end])) ++end;
        // Decoded once: a "%" in the run is a percent sign the text escaped (or one that starts no
        // escape), and goes escaped again, so that "%2541" stays "%2541" however often this runs.
        std::string run = unescaped(source.substr(i, end - i));
        for (size_t k = 0; k < run.size(); ++k) {
            unsigned char c = static_cast<unsigned char>(run[k]);
            if (is_ascii_alnum(run[k]) || c > '~')
                out += run[k];
            else
                append_escape(out, c);
        }
        i = end;
    }
}

// Where a bracketed IPv6 host stands (from "[" to "]"), which holds ":" and would otherwise be
// mistaken for text to escape: the host of the first authority that has one (a proxy's URL
// carries its origin's whole). {npos, npos} for none.
std::pair<size_t, size_t> bracketed_host(std::string_view source) {
    constexpr auto npos = std::string_view::npos;
    for (size_t mark = source.find("://"); mark != npos; mark = source.find("://", mark + 3)) {
        const size_t start = mark + 3;
        const size_t end = std::min(source.find_first_of("/?", start), source.size());
        const size_t at = source.substr(start, end - start).rfind('@');
        const size_t open = at == npos ? start : start + at + 1;
        if (open >= end || source[open] != '[') continue;
        const size_t close = source.find(']', open);
        if (close < end && (close + 1 == end || source[close + 1] == ':')) return {open, close};
    }
    return {npos, npos};
}

std::string escaped(std::string_view source) {
    std::string out;
    out.reserve(source.size());
    const auto [open, close] = bracketed_host(source);
    if (open == std::string_view::npos) {
        append_escaped(out, source);
        return out;
    }
    append_escaped(out, source.substr(0, open));
    out.append(source.substr(open, close + 1 - open));
    append_escaped(out, source.substr(close + 1));
    return out;
}

// What a request target may carry as it is besides letters, digits and escapes; "[" and "]" are
// the brackets of an IPv6 host in a whole URL sent to a proxy (a path holds them escaped).
bool allowed_in_request_target(char c) {
    return c != '\0' && std::strchr("-._~!$&'()*+,;=:@/?[]", c) != nullptr;
}

char *copy_text(std::string_view text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// The fragment is the reader's business and never sent.
std::string_view without_fragment(std::string_view text) {
    return text.substr(0, text.find('#'));
}

// A record's parts as views into its escaped URL.
struct RecordParts {
    std::string_view protocol;
    std::string_view rest;  // after "://" (or "sip:"), then after each part taken off
    bool has_user = false, has_password = false;
    std::string_view user, password;
    std::string_view host;
    std::string_view port;            // the text after the host's colon; empty when there is none
    std::string_view file;            // from the first "/" or "?" after the host
    const char *malformed = nullptr;  // why the host cannot be read, when it cannot
};

// False for a text with no scheme followed by "//" (but "sip:", whose host follows at once).
bool take_scheme(std::string_view whole, RecordParts *parts) {
    parts->protocol = url_scheme(whole);
    if (parts->protocol.empty()) return false;
    std::string_view after = whole.substr(parts->protocol.size() + 1);
    if (after.starts_with("//"))
        after.remove_prefix(2);
    else if (parts->protocol != "sip")
        return false;
    parts->rest = after;
    return true;
}

// The user part stands before the last "@" ahead of the path and the query: a password may hold
// one unescaped, and the host is what follows the last, as every line shows it.
void take_user(RecordParts *parts) {
    constexpr auto npos = std::string_view::npos;
    std::string_view rest = parts->rest;
    size_t at = rest.substr(0, rest.find_first_of("/?")).rfind('@');
    if (at == npos) return;
    std::string_view user = rest.substr(0, at);
    size_t colon = user.find(':');
    parts->has_user = true;
    parts->user = user.substr(0, colon);
    if (colon != npos) {
        parts->has_password = true;
        parts->password = user.substr(colon + 1);
    }
    parts->rest = rest.substr(at + 1);
}

// The host (a bracketed IPv6 address without its brackets), the port text after its colon, and
// the file from the first "/" or "?" on. A bracket left escaped was no IPv6 address's.
void take_host(RecordParts *parts) {
    constexpr auto npos = std::string_view::npos;
    std::string_view rest = parts->rest;
    size_t slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    parts->file = slash == npos ? std::string_view() : rest.substr(slash);
    size_t colon;
    if (authority.starts_with('[') && authority.find(']') != npos) {
        size_t close = authority.find(']');
        parts->host = authority.substr(1, close - 1);
        colon = authority.find(':', close);
    } else {
        colon = authority.find(':');
        parts->host = authority.substr(0, colon);
    }
    if (colon != npos) parts->port = authority.substr(colon + 1);
    // The escaped text writes its escapes in capitals.
    if (authority.starts_with("%5B") && authority.find("%5D") == npos)
        parts->malformed = "the IPv6 address has no closing ]";
    else if (authority.find("%5B") != npos || authority.find("%5D") != npos)
        parts->malformed = "the host is malformed";
    else if (parts->host.empty())
        parts->malformed = "the URL has no host";
}

bool parts_of(std::string_view escaped_url, RecordParts *parts) {
    if (!take_scheme(escaped_url, parts)) return false;
    take_user(parts);
    take_host(parts);
    return true;
}

// User names and passwords are used decoded; one holding a NUL stays as written, as a record's
// texts end at the first.
char *copy_credential(std::string_view text) {
    std::string decoded = unescaped(text);
    return copy_text(decoded.find('\0') == std::string::npos ? std::string_view(decoded) : text);
}

UrlRecord *parse_escaped(const std::string &url) {
    RecordParts parts;
    if (!parts_of(url, &parts) || parts.malformed) return nullptr;
    const int port = url_port_number(parts.port);
    if (port < 0) return nullptr;
    // Always from a "/": a query alone is the root's.
    std::string file = "/";
    if (parts.file.starts_with('?'))
        file.append(parts.file);
    else if (parts.file.size() > 1)
        file.assign(parts.file);

    UrlRecord *record = static_cast<UrlRecord *>(std::calloc(1, sizeof(UrlRecord)));
    if (!record) return nullptr;
    record->port = port;
    bool ok = (record->url = copy_text(url)) && (record->protocol = copy_text(parts.protocol)) &&
              (record->host = copy_text(parts.host)) && (record->file = copy_text(file));
    if (ok && parts.has_user) ok = (record->username = copy_credential(parts.user)) != nullptr;
    if (ok && parts.has_password) ok = (record->password = copy_credential(parts.password)) != nullptr;
    if (!ok) {
        url_destroy(record);
        return nullptr;
    }
    return record;
}

// A reference split as RFC 3986 reads it; the fragment is left out, as it is never sent. A
// record's "sip:" URL has no "//" before its host, which is read as its authority all the same.
struct UrlParts {
    std::string_view scheme;  // empty: none
    bool has_authority = false;
    std::string_view authority_mark;  // "//", or "" for "sip:"
    std::string_view authority;
    std::string_view path;
    bool has_query = false;
    std::string_view query;
};

UrlParts split_reference(std::string_view text) {
    UrlParts ref;
    text = without_fragment(text);
    ref.scheme = url_scheme(text);
    if (!ref.scheme.empty()) text.remove_prefix(ref.scheme.size() + 1);
    if (text.starts_with("//") || (ref.scheme == "sip" && !text.empty())) {
        ref.has_authority = true;
        ref.authority_mark = text.starts_with("//") ? "//" : "";
        text.remove_prefix(ref.authority_mark.size());
        size_t end = text.find_first_of("/?");
        ref.authority = text.substr(0, end);
        text.remove_prefix(ref.authority.size());
    }
    size_t question = text.find('?');
    ref.path = text.substr(0, question);
    if (question != std::string_view::npos) {
        ref.has_query = true;
        ref.query = text.substr(question + 1);
    }
    return ref;
}

// RFC 3986 5.2.4: "." and ".." segments taken out of a path.
std::string remove_dot_segments(std::string_view input) {
    std::string output;
    auto drop_last_segment = [&output] {
        size_t slash = output.rfind('/');
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            drop_last_segment();
        } else if (input == "/..") {
            input = "/";
            drop_last_segment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            size_t end = input.find('/', input.starts_with('/') ? 1 : 0);
            if (end == std::string_view::npos) end = input.size();
            output.append(input.substr(0, end));
            input.remove_prefix(end);
        }
    }
    return output;
}

// RFC 3986 5.2.3: a relative path joined to the base's directory.
std::string merge_paths(const UrlParts &base, std::string_view path) {
    if (base.has_authority && base.path.empty()) return std::string("/").append(path);
    size_t slash = base.path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    return std::string(base.path.substr(0, slash + 1)).append(path);
}
}  // namespace

std::string url_scheme_lowered(std::string_view text) {
    std::string lowered(text);
    const size_t length = url_scheme(text).size();
    for (size_t i = 0; i < length; i++)
        if (lowered[i] >= 'A' && lowered[i] <= 'Z') lowered[i] = static_cast<char>(lowered[i] - 'A' + 'a');
    return lowered;
}

std::string url_resolve(std::string_view base_text, std::string_view reference) {
    const UrlParts base = split_reference(base_text);
    const UrlParts ref = split_reference(reference);
    std::string_view scheme = base.scheme, mark = base.authority_mark, authority = base.authority;
    bool has_authority = base.has_authority;
    std::string path;
    std::string_view query = ref.query;
    bool has_query = ref.has_query;
    if (!ref.scheme.empty() || ref.has_authority) {
        if (!ref.scheme.empty()) scheme = ref.scheme;
        has_authority = ref.has_authority;
        mark = ref.authority_mark;
        authority = ref.authority;
        path = remove_dot_segments(ref.path);
    } else if (ref.path.empty()) {
        path = base.path;
        if (!ref.has_query) {
            query = base.query;
            has_query = base.has_query;
        }
    } else {
        path = remove_dot_segments(ref.path.starts_with('/') ? ref.path : merge_paths(base, ref.path));
    }
    std::string out;
    if (!scheme.empty()) out.append(scheme).append(":");
    if (has_authority) out.append(mark).append(authority);
    out += path;
    if (has_query) out.append("?").append(query);
    return out;
}

int url_port_number(std::string_view text) {
    if (text.empty()) return 0;
    long port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        port = port * 10 + (c - '0');
        if (port > 65535) return -1;
    }
    return port >= 1 ? static_cast<int>(port) : -1;
}

std::string url_port_refusal(std::string_view text) {
    return "the port " + outside_text(text, 16) + " is not one of 1-65535";
}

int url_leading_number(const char *text) {
    if (!text) return 0;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

void url_unescape(char *destination, const char *source) {
    std::string_view text(source);
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (escape_at(text, i)) {
            destination[out++] = static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            destination[out++] = text[i];
        }
    }
    destination[out] = '\0';
}

void url_escape(char *destination, const char *source) {
    std::string out = escaped(source);
    std::memcpy(destination, out.c_str(), out.size() + 1);
}

std::string url_request_target(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (is_ascii_alnum(text[i]) || allowed_in_request_target(text[i]) || escape_at(text, i))
            out += text[i];
        else
            append_escape(out, static_cast<unsigned char>(text[i]));
    }
    return out;
}

UrlRecord *url_parse(const char *text) {
    if (!text) return nullptr;
    size_t length = std::strlen(text);
    if (length > url_max_length) return nullptr;
    try {
        return parse_escaped(escaped(without_fragment(std::string_view(text, length))));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

std::string url_unusable_port(const char *text) {
    if (!text || std::strlen(text) > url_max_length) return {};
    try {
        const std::string url = escaped(without_fragment(text));
        RecordParts parts;
        if (!parts_of(url, &parts) || parts.malformed || url_port_number(parts.port) >= 0) return {};
        return std::string(parts.port);
    } catch (const std::bad_alloc &) {
        return {};
    }
}

std::string url_malformation(const char *text) {
    if (!text || std::strlen(text) > url_max_length) return {};
    try {
        RecordParts parts;
        if (!parts_of(escaped(without_fragment(text)), &parts) || !parts.malformed) return {};
        return parts.malformed;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

std::string url_credential_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (is_ascii_alnum(c) || std::strchr("-._~!$&'()*+,;=", c))
            out += c;
        else
            append_escape(out, static_cast<unsigned char>(c));
    }
    return out;
}

void url_destroy(UrlRecord *url) {
    if (!url) return;
    std::free(url->url);
    std::free(url->protocol);
    std::free(url->host);
    std::free(url->file);
    std::free(url->username);
    std::free(url->password);
    std::free(url);
}

UrlRecord *url_resolve_redirect(UrlRecord **slot, const char *location) {
    if (!slot) return nullptr;
    UrlRecord *current = *slot;
    UrlRecord *resolved = nullptr;
    if (location) {
        try {
            // Without a current URL only a location that names its scheme stands.
            if (current && current->url)
                resolved = url_parse(url_resolve(current->url, location).c_str());
            else if (!url_scheme(location).empty())
                resolved = url_parse(url_resolve("", location).c_str());
        } catch (const std::bad_alloc &) {
            resolved = nullptr;
        }
    }
    url_destroy(current);
    *slot = resolved;
    return resolved;
}

/*
 * Stores a URL as its text alone and cuts the scheme, host and path out of it on each call.
 * schemeLength is the common starting point: its result counts the colon, so it is also the index
 * where the rest begins. URLWithString checks the text before making an object, and resolving a
 * reference ends there too, so joined texts are checked again. fileURLWithPath skips that check
 * and escapes characters itself.
 */
#include "platform/foundation/ns_url.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <vector>

namespace ns {
namespace {

bool validURLText(const std::string &text) {
    if (text.empty()) return false;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The range test removes control characters, the space and non-ASCII bytes. It must
        // precede strchr, which would match a zero byte against its own terminator.
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c)) return false;
        if (c == '%' && (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                         !std::isxdigit(static_cast<unsigned char>(text[i + 2]))))
            return false;
    }
    return true;
}

// The length of "scheme:" at the start, or 0 when there is none.
size_t schemeLength(const std::string &text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
    for (size_t i = 1; i < text.size(); i++) {
        char c = text[i];
        if (c == ':') return i + 1;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

// Drops "." and ".." segments of an absolute path.
std::string removeDotSegments(const std::string &path) {
    std::string out;
    size_t at = 0;
    std::vector<std::string> parts;
    bool trailing = false;
    while (at < path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(at, slash - at);
        // Notes whether the result must end in a slash: "/a/b/.." becomes "/a/", and "/a/b/" keeps
        // its last slash.
        trailing = slash == path.size() ? (part == "." || part == "..") : slash + 1 == path.size();
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (part != "." && !(part.empty() && at != 0 && slash != path.size())) {
            if (!part.empty() || at == 0) parts.push_back(part);
        }
        at = slash + 1;
    }
    for (size_t i = 0; i < parts.size(); i++) {
        // The empty first part stands for the leading slash, which the next part writes anyway.
        if (i == 0 && parts[0].empty()) continue;
        out += "/" + parts[i];
    }
    if (out.empty() || trailing) out += "/";
    return out;
}

}  // namespace

std::string percentDecode(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // Decoded text is not scanned again, so "%2541" becomes "%41" and not "A".
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

Ref<NSURL> NSURL::URLWithString(const std::string &text) {
    if (!validURLText(text)) return nullptr;
    return make<NSURL>(text);
}

Ref<NSURL> NSURL::fileURLWithPath(const std::string &path) {
    std::string absolute = path;
    if (!path.empty() && path[0] != '/') {
        std::error_code error;
        std::filesystem::path here = std::filesystem::current_path(error);
        if (!error) absolute = (here / path).string();
    }
    std::string out = "file://";
    static const char *hex = "0123456789ABCDEF";
    for (unsigned char c : absolute) {
        // "%", "?" and "#" are absent from this list, since path() would decode or cut at them.
        // The name "50%#1" is written "50%25%231" and reads back whole.
        if (std::isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%', out += hex[c >> 4], out += hex[c & 15];
        }
    }
    return make<NSURL>(out);
}

std::string NSURL::scheme() const {
    size_t n = schemeLength(text_);
    std::string s = n ? text_.substr(0, n - 1) : "";
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string NSURL::host() const {
    size_t n = schemeLength(text_);
    // n is 0 without a scheme, so "//host/x" also has a host.
    if (text_.compare(n, 2, "//") != 0) return "";
    size_t start = n + 2, end = text_.find_first_of("/?#", start);
    std::string authority = text_.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Drops any user part: "me@host:80" becomes "host:80", and the port goes next.
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    size_t colon = authority.rfind(':');
    // A bracketed IPv6 address contains colons of its own, so an authority with "]" is not cut.
    if (colon != std::string::npos && authority.find(']') == std::string::npos)
        authority = authority.substr(0, colon);
    return authority;
}

std::string NSURL::path() const {
    size_t n = schemeLength(text_);
    size_t start = n;
    if (text_.compare(n, 2, "//") == 0) {
        start = text_.find_first_of("/?#", n + 2);
        if (start == std::string::npos) return "";
    }
    // The query is cut off before decoding, so an escaped "%3F" stays in the path as a question
    // mark.
    size_t end = text_.find_first_of("?#", start);
    return percentDecode(text_.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

std::string NSURLResponse::MIMEType() const {
    // The lookup is exact, so whoever fills fields_ must store names in lower case. A value of
    // "Text/HTML ; charset=utf-8" gives "text/html".
    auto it = fields_.find("content-type");
    if (it == fields_.end()) return "";
    std::string type = it->second.substr(0, it->second.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    for (char &c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

Ref<NSURL> NSURL::URLWithString_relativeToURL(const std::string &text, const NSURL *base) {
    // Empty text fails the check but is a legal reference: it means the base without its fragment.
    if (!validURLText(text) && !text.empty()) return nullptr;
    // A reference with its own scheme ignores the base. This also handles a null base before it is
    // dereferenced below.
    if (schemeLength(text) || !base) return URLWithString(text);
    const std::string &b = base->absoluteString();
    size_t n = schemeLength(b);
    if (!n) return nullptr;
    std::string scheme = b.substr(0, n);
    // A reference starting with "//" names its own host and takes just the scheme from the base.
    if (text.compare(0, 2, "//") == 0) return URLWithString(scheme + text);
    std::string authority;
    size_t path_start = n;
    if (b.compare(n, 2, "//") == 0) {
        path_start = b.find_first_of("/?#", n + 2);
        if (path_start == std::string::npos) path_start = b.size();
        authority = b.substr(n, path_start - n);
    }
    size_t query_start = b.find_first_of("?#", path_start);
    std::string base_path =
        b.substr(path_start, query_start == std::string::npos ? std::string::npos : query_start - path_start);
    if (base_path.empty()) base_path.push_back('/');
    if (text.empty()) return URLWithString(b.substr(0, b.find('#')));
    if (text[0] == '#') return URLWithString(b.substr(0, b.find('#')) + text);
    if (text[0] == '?') return URLWithString(scheme + authority + base_path + text);
    std::string rest = text, tail;
    size_t q = rest.find_first_of("?#");
    // Set aside so that dots and slashes in a query are not treated as path segments: "c?x=../y"
    // keeps its query unchanged.
    if (q != std::string::npos) tail = rest.substr(q), rest = rest.substr(0, q);
    // rest cannot be empty here, as empty text and a leading "?" or "#" have already returned. The
    // base loses its last segment: "/a/b" with "../c" gives "/a/../c", which then reduces to "/c".
    std::string path = rest[0] == '/' ? rest : base_path.substr(0, base_path.rfind('/') + 1) + rest;
    return URLWithString(scheme + authority + removeDotSegments(path) + tail);
}

}  // namespace ns

/*
 * Decodes and encodes UTF-8, and handles paths purely as text without touching the file system.
 * Validation is a by-product of decodeUTF8, so both share one definition of valid text. The path
 * helpers drop trailing slashes before they look for a component, and the extension helpers build
 * on lastPathComponent. The prefix, suffix and search tests compare plain bytes.
 */
#include "platform/foundation/ns_string.h"

#include <cctype>

namespace ns {

std::vector<uint32_t> decodeUTF8(const std::string &text, bool *valid) {
    std::vector<uint32_t> out;
    size_t i = 0, n = text.size();
    if (valid) *valid = true;
    while (i < n) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        // The lead byte's high bits give the number of continuation bytes; -1 marks a stray
        // continuation byte or a lead byte from 0xF8 up.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // A sequence cut off by the end of the text is invalid, and this test keeps the reads
        // below in range.
        bool ok = extra >= 0 && i + extra < n;
        uint32_t code = 0;
        if (ok) code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; ok && k <= extra; k++) {
            uint8_t d = static_cast<uint8_t>(text[i + k]);
            if ((d & 0xC0) != 0x80) ok = false;
            code = code << 6 | (d & 0x3F);
        }
        // The least code point each length may carry, which rejects overlong forms: C0 80 decodes
        // to 0 but needs at least 0x80. Surrogates and values past 0x10FFFF fail as well.
        static const uint32_t smallest[4] = {0, 0x80, 0x800, 0x10000};
        if (ok && (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)))
            ok = false;
        if (ok) {
            out.push_back(code);
            i += extra + 1;
        } else {
            out.push_back(0xFFFD);
            if (valid) *valid = false;
            // Skips just one byte so that good text after a bad lead byte survives: E2 82 41 gives
            // U+FFFD, U+FFFD, "A".
            i++;
        }
    }
    return out;
}

bool isValidUTF8(const std::string &text) {
    // Needs no initial value, as decodeUTF8 sets it before reading the text.
    bool valid;
    decodeUTF8(text, &valid);
    return valid;
}

// Does no range check, so the caller must pass a real code point. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void appendUTF8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6), out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12), out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18), out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::optional<std::string> stringWithUTF8String(const char *text) {
    if (!text) return std::nullopt;
    std::string s(text);
    if (!isValidUTF8(s)) return std::nullopt;
    return s;
}

bool hasPrefix(const std::string &text, const std::string &prefix) {
    // compare clips the length to the text, so a text shorter than the prefix simply differs.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool hasSuffix(const std::string &text, const std::string &suffix) {
    // The size test must come first, or the unsigned subtraction would wrap.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

namespace {
// The path without trailing slashes (but "/" stays "/").
std::string trimmed(const std::string &path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}
}  // namespace

std::string lastPathComponent(const std::string &path) {
    std::string p = trimmed(path);
    if (p == "/") return "/";
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string pathExtension(const std::string &path) {
    std::string last = lastPathComponent(path);
    size_t dot = last.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".profile" gives "", "a.tar.gz" gives
    // "gz".
    if (dot == std::string::npos || dot == 0) return "";
    return last.substr(dot + 1);
}

std::string stringByDeletingLastPathComponent(const std::string &path) {
    std::string p = trimmed(path);
    if (p == "/") return "/";
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string stringByDeletingPathExtension(const std::string &path) {
    std::string ext = pathExtension(path);
    std::string p = trimmed(path);
    // The extra 1 is the dot: "a.tar.gz" becomes "a.tar". A name ending in a dot has an empty
    // extension and keeps its dot.
    return ext.empty() ? p : p.substr(0, p.size() - ext.size() - 1);
}

std::string stringByAppendingPathComponent(const std::string &path, const std::string &component) {
    // Without this an empty path would gain a slash and turn a relative name into an absolute one.
    if (path.empty()) return component;
    std::string p = trimmed(path);
    if (p == "/") return "/" + component;
    return p + "/" + component;
}

int caseInsensitiveCompare(const std::string &a, const std::string &b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        // tolower is undefined for negative values, so bytes above 0x7F go through unsigned char.
        int x = std::tolower(static_cast<unsigned char>(a[i])),
            y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // When one text begins the other, the shorter sorts first: "ab" before "ABC".
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace ns

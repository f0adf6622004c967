#include "base/url_shown.h"

#include "base/outside_text.h"

namespace {
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_character(char c) {
    return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '_';
}

// Where the authority (what follows "//", or "sip:" at once) starts; npos for a text without one.
size_t authority_start(std::string_view text) {
    const std::string_view scheme = url_scheme(text);
    if (scheme.empty()) return std::string_view::npos;
    const size_t after = scheme.size() + 1;
    if (text.substr(after).starts_with("//")) return after + 2;
    return scheme == "sip" ? after : std::string_view::npos;
}
}  // namespace

std::string_view url_scheme(std::string_view text) {
    const size_t colon = text.find_first_of(":/?#");
    if (colon == std::string_view::npos || colon == 0 || text[colon] != ':') return {};
    const std::string_view scheme = text.substr(0, colon);
    if (!is_letter(scheme[0])) return {};
    for (char c : scheme)
        if (!is_scheme_character(c)) return {};
    return scheme;
}

std::string url_shown(std::string_view text) {
    std::string shown(text);
    const size_t start = authority_start(text);
    if (start != std::string_view::npos) {
        const std::string_view authority = text.substr(start, text.find_first_of("/?#", start) - start);
        // Up to the last "@": a password may hold one unescaped.
        const size_t at = authority.rfind('@');
        const size_t colon = authority.find(':');
        if (at != std::string_view::npos && colon < at)
            shown =
                std::string(text.substr(0, start + colon + 1)) + "***" + std::string(text.substr(start + at));
    }
    if (text.size() > url_shown_longest) return outside_text(shown);
    // A control byte would break the line or drive the terminal: it shows as the escape a request
    // sends it as.
    std::string escaped;
    for (char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            escaped += c;
            continue;
        }
        constexpr char hex[] = "0123456789ABCDEF";
        escaped += {'%', hex[byte >> 4], hex[byte & 15]};
    }
    return escaped;
}

#include "base/outside_text.h"

std::string outside_text(std::string_view text, size_t limit) {
    std::string shown;
    for (char c : text.substr(0, limit)) shown += c >= ' ' && c <= '~' ? c : '?';
    return shown;
}

std::string outside_name(std::string_view text, size_t limit) {
    std::string shown;
    for (char c : text.substr(0, limit)) {
        const auto byte = static_cast<unsigned char>(c);
        shown += byte < 0x20 || byte == 0x7f ? '?' : c;
    }
    return shown;
}

#include "base/outside_text.h"

std::string outside_text(std::string_view text, size_t limit) {
    std::string shown;
    for (char c : text.substr(0, limit)) shown += c >= ' ' && c <= '~' ? c : '?';
    return shown;
}

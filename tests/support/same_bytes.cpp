/*
 * Turns a mismatch of two texts into a short message: the first difference is searched over their
 * common length, and an escaped excerpt of each is cut from there.
 */
#include "tests/support/same_bytes.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {
// Up to 40 bytes from `at`, control and non-ASCII bytes as \xNN.
std::string excerpt(std::string_view text, size_t at) {
    std::string shown;
    for (size_t i = at; i < text.size() && i < at + 40; i++) {
        // Without the cast, bytes from 0x80 up could be negative and print as more than two
        // digits.
        auto byte = static_cast<unsigned char>(text[i]);
        // A backslash is escaped too, so a \x in the excerpt never stands for itself.
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            shown += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        }
    }
    // Reached when this text is the beginning of the other one.
    if (at >= text.size()) return "(end)";
    return "\"" + shown + (text.size() > at + 40 ? "\"..." : "\"");
}
}  // namespace

testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected) {
    if (actual == expected) return testing::AssertionSuccess();
    // Keeps the search inside the shorter text: "abc" against "abcd" differs at 3, shown as (end)
    // and "d".
    const size_t common = std::min(actual.size(), expected.size());
    const size_t at =
        std::mismatch(actual.begin(), actual.begin() + common, expected.begin()).first - actual.begin();
    return testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first different at offset " << at << ": "
                                       << excerpt(actual, at) << " instead of " << excerpt(expected, at);
}

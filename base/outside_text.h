#pragma once
// Text that came from outside (a server's reply, a file) as a line or the log may show it: a peer
// that sends escape sequences or a line without end must not drive the user's terminal.

#include <cstddef>
#include <string>
#include <string_view>

// What a line shows of one outside text at most.
constexpr size_t outside_text_limit = 80;

// The text cut to `limit` characters, each byte outside printable ASCII shown as "?".
std::string outside_text(std::string_view text, size_t limit = outside_text_limit);

// A name read from a file (a list's title) as a listing shows it: kept as written, in any
// language, each control byte shown as "?", cut past `limit` bytes.
std::string outside_name(std::string_view text, size_t limit);

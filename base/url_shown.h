#pragma once
// A path or URL as a line or the log names it: a password in a URL is never written out, and a
// text longer than any path the player plays is cut. What the lists store keeps the URL whole.

#include <cstddef>
#include <string>
#include <string_view>

// Longest path or URL shown whole; a longer one is refused for play and shown cut.
constexpr size_t url_shown_longest = 256;

// The scheme a URL or reference names: what stands before the first ":" ahead of any "/", "?"
// or "#" (a relative reference may carry a whole URL in its query); empty for none. "_" stands in
// the records' own "http_proxy".
std::string_view url_scheme(std::string_view text);

// The text with a URL's password shown as "***" ("http://user:***@host/a.mp3") and each control
// byte as its escape ("%0D%0A"); past url_shown_longest bytes, its first 80 characters, each byte
// outside printable ASCII as "?".
std::string url_shown(std::string_view text);

#pragma once
// The cookie jar of HTTP requests: Netscape-format cookie files, loaded once per process from
// net_cookies_file or the browser profiles under the home folder.

#include <string>

// The "Cookie:" field for a request to host and path, or "" when no cookie applies. Loads the
// jar on first use.
std::string cookies_field(const char *host, const char *path);
// Forgets the loaded jar, so the next request loads it again (tests).
void cookies_reset();

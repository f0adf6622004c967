// Fuzz target for the cookie-file reader: the input is written as the cookie file and the
// Cookie field is built for a few hosts and paths.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream/cookies.h"
#include "stream/net_connect.h"
#include "tests/fuzz/fuzz_target.h"

namespace {
// Empty until path() first runs; afterwards it keeps one name, so every input of the process
// reuses the same file.
std::string file_path;

void remove_file() {
    std::remove(file_path.c_str());
}

const std::string &path() {
    if (file_path.empty()) {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tovimar-cookies-XXXXXX";
        // mkstemp overwrites the six X characters in place, so pattern holds the real name
        // afterwards. The descriptor is closed because each input reopens the file by name.
        int fd = mkstemp(pattern.data());
        if (fd < 0) std::abort();
        close(fd);
        file_path = pattern;
        std::atexit(remove_file);
    }
    return file_path;
}
}  // namespace

std::vector<std::string> fuzz_builtin_seeds() {
    return {
        "# Netscape HTTP Cookie File\n.example.com\tTRUE\t/\tFALSE\t0\tsession\tabc\n"
        "www.example.com\tFALSE\t/path\tTRUE\t0\tsecure\tx\r\n",
        "example.com\tTRUE\t/\tFALSE\t0\ta\tb\nexample.com\tTRUE\t/\tFALSE\t0\ta\tc\n\xe9t\xe9\n",
        "\t\t\t\t\t\t\n.\tx\t\tF\t\t\t\n",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz_max_input) return 0;
    // "wb" truncates, so a short input keeps no tail of a longer one before it. The fclose flushes
    // the bytes before the reader opens the file.
    FILE *out = std::fopen(path().c_str(), "wb");
    if (!out) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    // Borrows file_path's buffer, which stays valid because the string is not changed after the
    // first path() call.
    net_cookies_file = path().c_str();
    static const char *const hosts[][2] = {
        {"example.com", "/"}, {"www.example.com", "/path/x"}, {"", ""}, {".", "/"}};
    for (const auto &request : hosts) {
        cookies_reset();
        cookies_field(request[0], request[1]);
    }
    cookies_reset();
    net_cookies_file = nullptr;
    return 0;
}

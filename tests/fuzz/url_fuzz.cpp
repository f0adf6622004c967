// Fuzz target for URL handling: parsing, escaping and unescaping, redirect resolution, the request
// target and the leading-number reader. The input is split at its first NUL: the URL, then a redirect
// location.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "stream/url.h"
#include "tests/fuzz/fuzz_target.h"

std::vector<std::string> fuzz_builtin_seeds() {
    using namespace std::string_literals;
    return {
        "http://user:pass@example.com:8080/dir/file.mp3?a=1&b=%20x"s + '\0' + "../other/file?x",
        "http://[::1]:80/a%2"s + '\0' + "/absolute/path",
        "mms://host/stream.asf"s + '\0' + "http://elsewhere/x",
        "sip:alice@host"s,
        "rtsp://h\xc3\xa9st/p\xe4th with space#frag"s + '\0' + "relative",
        "http://@:/"s + '\0' + "",
        "http://a/b/c/d;p?q=/x#f"s + '\0' + "./../g/.//h/..?y=http://z#s",
        "sip:alice@h"s + '\0' + "//other:8080/a/../b",
        "  -2147483649"s,
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz_max_input) return 0;
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t split = input.find('\0');
    std::string text = input.substr(0, split);
    std::string location = split == std::string::npos ? std::string() : input.substr(split + 1);
    location = location.c_str();

    std::vector<char> escaped(3 * text.size() + 1);
    url_escape(escaped.data(), text.c_str());
    std::vector<char> unescaped(std::strlen(escaped.data()) + 1);
    url_unescape(unescaped.data(), escaped.data());
    std::vector<char> raw_unescaped(text.size() + 1);
    url_unescape(raw_unescaped.data(), text.c_str());
    (void)url_leading_number(text.c_str());

    UrlRecord *url = url_parse(text.c_str());
    // A request line never carries a line end or a space of the URL's own.
    if (url && url_request_target(url->file).find_first_of(" \r\n") != std::string::npos) std::abort();
    url_resolve_redirect(&url, location.c_str());
    url_destroy(url);
    return 0;
}

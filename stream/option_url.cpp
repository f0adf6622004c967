// The "parse URL" option type: splits a URL into the fields of another option struct, so that a
// stream driver gets its protocol, credentials, host, port and path as separate settings.

#include <string>
#include <string_view>

#include "base/options.h"
#include "stream/url.h"

const OptionType option_type_parse_url = {
    "parse URL", "", 0, 0, url_option_parse, nullptr, nullptr, nullptr, nullptr, nullptr,
};

namespace {
// The option struct that receives the parts of the URL. With a null instance set() does nothing
// while has() still works, so the same parse can check a URL without storing it.
struct UrlTarget {
    const OptionStruct *options;
    void *instance;

    bool has(const char *name) const { return optstruct_field(options, name) != nullptr; }
    void set(const char *name, const std::string &text) const {
        if (instance) optstruct_set(options, instance, name, text.c_str());
    }
};
}  // namespace

// Returns 1 when the text was taken, -2 without text, -3 when a plain name has no "filename" field
// to go to, and -5 when the field names no target struct in priv.
int url_option_parse(const OptionField *field, const char *, const char *text, void *instance) {
    if (!field || !field->priv) return -5;
    if (!text) return -2;
    constexpr auto npos = std::string::npos;
    const UrlTarget target{static_cast<const OptionStruct *>(field->priv), instance};
    const std::string url(text);

    size_t separator = url.find("://");
    if (separator == npos) {
        if (!target.has("filename")) return -3;
        target.set("filename", url);
        return 1;
    }
    // A target with a "string" field gets everything after "://" unsplit. The 3 is the length of
    // "://", so the test asks for at least one character behind it.
    if (target.has("string") && url.size() - separator > 3) {
        target.set("string", url.substr(separator + 3));
        return 1;
    }
    target.set("protocol", url.substr(0, separator));
    std::string rest = url.substr(separator + 3);

    size_t at = rest.find('@');
    size_t slash = rest.find('/');
    // An "@" after the first slash is part of the path, as in "host/a@b", and names no user.
    if (at != npos && (slash == npos || slash > at) && target.has("username")) {
        size_t colon = rest.find(':');
        if (colon != npos && colon < at) {
            if (target.has("password")) {
                target.set("username", rest.substr(0, colon));
                target.set("password", rest.substr(colon + 1, at - colon - 1));
            }
        } else {
            target.set("username", rest.substr(0, at));
        }
        rest.erase(0, at + 1);
        // The erase shifted the text, so the slash has to be found again.
        slash = rest.find('/');
    }

    size_t open = rest.find('[');
    size_t close = rest.find(']');
    // Brackets enclose a host that contains colons. For "[::1]:9000/a" the host is "::1", and the
    // search for a port starts at the "]", so it finds 9000.
    bool bracketed = open != npos && close != npos && open < close && (slash == npos || slash > close);
    size_t host_start = bracketed ? open + 1 : 0;
    size_t host_end = bracketed ? close : (slash == npos ? rest.size() : slash);
    size_t colon = rest.find(':', bracketed ? close : 0);
    // A ":" in the path is no port.
    if (colon != npos && slash != npos && slash < colon) colon = npos;
    if (colon != npos) {
        // An empty port is the default; one that is no port at all (-1) is refused at the connect.
        const size_t end = rest.find_first_of("/?", colon);
        const std::string port = rest.substr(colon + 1, end == npos ? npos : end - colon - 1);
        if (!port.empty()) target.set("port", std::to_string(url_port_number(port)));
        if (!bracketed) host_end = colon;
    }
    std::string host = rest.substr(host_start, host_end - host_start);
    if (!host.empty()) target.set("hostname", host);

    if (slash != npos && slash + 1 < rest.size() && instance) {
        std::string path = rest.substr(slash + 1);
        // One byte more than the path, for the ending zero. c_str() below then stops at the first
        // zero, which drops the unused tail when decoding made the text shorter.
        std::string decoded(path.size() + 1, '\0');
        url_unescape(decoded.data(), path.c_str());
        target.set("filename", decoded.c_str());
    }
    return 1;
}

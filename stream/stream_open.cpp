// Opening a path or URL: the walk over the stream drivers and the open through one driver.

#include <cstring>
#include <string>
#include <string_view>

#include "base/options.h"
#include "base/outside_text.h"
#include "base/url_shown.h"
#include "stream/net_connect.h"
#include "stream/stream.h"
#include "stream/url.h"

namespace {
// Finds the driver for a URL by its scheme and keeps the reason when no stream comes of it.
// stream_open_url clears the old reason, lowers a capital scheme if that finds a driver, and walks
// the list; each driver that matches gets a new stream and options record through
// stream_open_with_driver. If the walk fails, a reason left by a driver through stream_refuse_open
// stands, and otherwise unreached_reason looks for one.
bool protocol_matches(const char *protocol, std::string_view url) {
    if (protocol[0] == '\0') return url.find("://") == std::string_view::npos || url.starts_with("://");
    std::string_view name(protocol);
    return url.starts_with(name) && url.substr(name.size()).starts_with("://");
}

bool driver_reads(const StreamDriver *driver, const char *url) {
    for (const char *protocol : driver->protocols) {
        if (!protocol) break;
        if (protocol_matches(protocol, url)) return true;
    }
    return false;
}
}  // namespace

// The caller's options argument is ignored: a driver with an options table gets a fresh record,
// filled from the URL when url_options is set, and the others get null. Failures before the
// driver's open leave *result at STREAM_ERROR, which ends the walk.
ByteStream *stream_open_with_driver(const StreamDriver *driver, const char *url, int mode, void *,
                                    int *file_format, int *result) {
    *result = STREAM_ERROR;
    void *options = nullptr;
    if (driver->options) {
        options = optstruct_alloc(driver->options);
        if (!options) return nullptr;
        if (driver->url_options) {
            const OptionField url_field = {"url", 0, &option_type_parse_url, 0, 0.0, 0.0, driver->options};
            if (url_option_parse(&url_field, "url", url, options) < 0) {
                optstruct_free(driver->options, options);
                return nullptr;
            }
        }
    }

    auto *s = new ByteStream;
    s->url = url;
    s->flags |= mode;
    *result = driver->open(s, mode, options, file_format);
    // The close hook is not called here, so a driver that fails has to release what it opened
    // itself.
    if (*result != STREAM_OK) {
        delete s;
        return nullptr;
    }
    // The seek bits follow the seek hook.
    if ((s->flags & STREAM_SEEK) && !s->seek) {
        s->flags &= ~STREAM_SEEK;
    } else if (!(s->flags & STREAM_SEEK) && s->seek) {
        s->flags |= STREAM_SEEK;
    }
    s->mode = mode;
    return s;
}

ByteStream *stream_open_from_list(const StreamDriver *const *drivers, const char *url, int mode,
                                  void *options, int *file_format) {
    if (!url) return nullptr;
    for (; *drivers; ++drivers) {
        if (!driver_reads(*drivers, url)) continue;
        *file_format = 0;
        int result;
        ByteStream *s = stream_open_with_driver(*drivers, url, mode, options, file_format, &result);
        if (s) return s;
        // Only "not this driver" lets the walk go on. A failed "http" open therefore ends it,
        // although a later driver lists the same protocol.
        if (result != STREAM_UNSUPPORTED) return nullptr;
    }
    return nullptr;
}

ByteStream *stream_open_any(const char *url, int mode, void *options, int *file_format) {
    return stream_open_from_list(stream_drivers, url, mode, options, file_format);
}

namespace {
// One text per thread, so opens on different threads do not overwrite each other's reason.
thread_local std::string open_refusal;
}  // namespace

const std::string &stream_open_refusal() {
    return open_refusal;
}

void stream_refuse_open(const char *why) {
    open_refusal = why;
}

std::string stream_open_failure() {
    return open_refusal.empty() ? "cannot open" : open_refusal;
}

// Only the first letter is lowered: EACCES gives "permission denied". A code the C library has no
// text for gives "error " and its number.
std::string stream_error_text(int code) {
    const char *text = strerrordesc_np(code);
    std::string said = text ? text : "error " + std::to_string(code);
    if (!said.empty() && said[0] >= 'A' && said[0] <= 'Z') said[0] = static_cast<char>(said[0] - 'A' + 'a');
    return said;
}

namespace {
bool some_driver_reads(const char *url) {
    for (const StreamDriver *const *driver = stream_drivers; *driver; ++driver)
        if (driver_reads(*driver, url)) return true;
    return false;
}

std::string unsupported_scheme(std::string_view url) {
    return "the scheme " + outside_text(url.substr(0, url.find("://")), 16) + " is not supported";
}

// Why a URL that no driver opened, and that none refused, was not reached; empty when that is
// not known.
std::string unreached_reason(const char *url) {
    // The order matters: the URL's own faults are named first, and the connection's failure is
    // given only when the URL shows none.
    if (!some_driver_reads(url)) return unsupported_scheme(url);
    if (std::string malformed = url_malformation(url); !malformed.empty()) return malformed;
    const std::string port = url_unusable_port(url);
    if (!port.empty()) return url_port_refusal(port);
    return net_connect_failure();
}
}  // namespace

ByteStream *stream_open_url(const char *url, void *options, int *file_format) {
    open_refusal.clear();
    if (*file_format != STREAM_FORMAT_PLAYLIST) *file_format = 0;
    net_connect_forget();
    // A scheme typed in capitals names the same protocol; a file whose name merely looks so is
    // left as named.
    std::string lowered;
    if (url && !some_driver_reads(url) && url_scheme(url).size() > 0 &&
        some_driver_reads((lowered = url_scheme_lowered(url)).c_str()))
        url = lowered.c_str();
    ByteStream *s = stream_open_any(url, STREAM_READ, options, file_format);
    // A driver's own refusal is more exact, so it is never replaced.
    if (!s && url && open_refusal.empty()) {
        const std::string why = unreached_reason(url);
        if (!why.empty()) open_refusal = "cannot open (" + why + ")";
    }
    return s;
}

// For "ftp" this gives "cannot open (the scheme ftp is not supported)"; for "file", which a driver
// does read, it says that the redirect is not followed.
std::string stream_redirect_refusal(std::string_view scheme) {
    const std::string typed = std::string(scheme) + "://";
    if (!some_driver_reads(typed.c_str())) return "cannot open (" + unsupported_scheme(typed) + ")";
    return "cannot open (a redirect to " + outside_text(scheme, 16) + " is not followed)";
}

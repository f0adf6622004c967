// "cat": copies a stream to standard output through the stream layer, optionally through the
// read-ahead cache, from memory, or only at the positions a seek script lists.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/url_shown.h"
#include "stream/cache.h"
#include "stream/net_control.h"
#include "stream/stream.h"
#include "tools/tool_command.h"

namespace {
struct StreamCloser {
    void operator()(ByteStream *s) const { stream_destroy(s); }
};
using Stream = std::unique_ptr<ByteStream, StreamCloser>;

// Copies up to `length` bytes (all that remain when negative); false when a write failed. Bytes
// already in memory (the cache's ring) are written from where they lie. `length` is left with
// what could not be copied (the source ended first).
bool copy_out(ByteStream *s, int64_t &length) {
    constexpr int most = 1 << 20;
    std::vector<unsigned char> chunk(65536);
    while (length != 0) {
        int want = length < 0 || length > most ? most : static_cast<int>(length);
        const unsigned char *data = nullptr;
        int got = stream_lend_bytes(s, &data, want);
        if (got <= 0) {
            data = chunk.data();
            got = stream_get_bytes(s, chunk.data(), std::min(want, static_cast<int>(chunk.size())));
        }
        if (got <= 0) break;
        if (std::fwrite(data, 1, static_cast<size_t>(got), stdout) != static_cast<size_t>(got)) {
            if (errno != EPIPE)
                std::fprintf(stderr, "cat: cannot write standard output: %s\n", std::strerror(errno));
            return false;
        }
        if (length > 0) length -= got;
    }
    return true;
}

// The whole rest of a stream, for serving it again from memory.
std::vector<unsigned char> slurp(ByteStream *s) {
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    int got;
    while ((got = stream_get_bytes(s, chunk, sizeof chunk)) > 0) data.insert(data.end(), chunk, chunk + got);
    return data;
}

// A body that ended before its announced length, or by a time-out, is no copy of the source.
bool cut_short(const ByteStream *s, const std::string &url) {
    const std::string why = net_body_cut_short_reason(s->net_control);
    if (why.empty()) return false;
    std::fprintf(stderr, "cat: %s: %s\n", url_shown(url).c_str(), why.c_str());
    return true;
}

// Script lines: "POSITION [LENGTH]"; without a length the rest of the stream. "#" starts a comment.
int run_script(ByteStream *s, const std::string &script_path, const std::string &url) {
    std::ifstream script(script_path);
    if (!script) {
        std::fprintf(stderr, "cat: cannot read %s\n", script_path.c_str());
        return 1;
    }
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream fields(line.substr(0, line.find('#')));
        long long position;
        if (!(fields >> position)) continue;
        int64_t length = -1;
        fields >> length;
        // The end flag is sticky; a reader going back clears it first, as demuxers do.
        if (stream_at_end(s)) stream_reset_eof(s);
        if (!stream_move_to(s, position)) {
            std::fprintf(stderr, "cat: cannot seek to %lld\n", position);
            return 1;
        }
        if (!copy_out(s, length)) return 1;
        // A part that ended early ended with its body, which may have been cut short.
        if (length != 0 && cut_short(s, url)) return 1;
    }
    return 0;
}

int run_cat(const std::vector<std::string> &args) {
    std::string url;
    std::string script;
    long cache_kb = 0;
    bool from_memory = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &arg = args[i];
        const bool valued = arg == "--cache" || arg == "--seek-script";
        if (valued && i + 1 == args.size()) return tool_mistake("cat", arg + ": needs a value");
        if (arg == "--cache") {
            if (!tool_read_integer(args[++i], 0, 1024 * 1024, &cache_kb))
                return tool_mistake("cat", "--cache " + args[i] + ": not a size in KiB from 0 to 1048576");
        } else if (arg == "--seek-script") {
            script = args[++i];
        } else if (arg == "--memory") {
            from_memory = true;
        } else if (arg.compare(0, 2, "--") == 0) {
            return tool_mistake("cat", arg + ": no such option");
        } else if (url.empty()) {
            url = arg;
        } else {
            return tool_mistake("cat", arg + ": one URL only");
        }
    }
    if (url.empty()) return tool_usage("cat");

    if (tool_is_folder("cat: ", url)) return 1;
    int file_format = 0;
    Stream s(stream_open_url(url.c_str(), nullptr, &file_format));
    if (!s) {
        std::fprintf(stderr, "cat: %s: %s\n", url_shown(url).c_str(), stream_open_failure().c_str());
        return 1;
    }
    if (from_memory) {
        std::vector<unsigned char> data = slurp(s.get());
        if (cut_short(s.get(), url)) return 1;
        if (data.size() > 0x7fffffff) return 1;
        s.reset(stream_from_memory(data.data(), static_cast<int>(data.size())));
    }
    if (cache_kb > 0) {
        int64_t size = int64_t{cache_kb} * 1024;
        auto prefill = static_cast<int64_t>(size * cache_prefill_percent * 0.01);
        auto seek_limit = static_cast<int64_t>(size * cache_seek_percent * 0.01);
        if (!stream_start_cache(s.get(), size, prefill, seek_limit)) {
            std::fprintf(stderr, "cat: the cache did not start\n");
            return 1;
        }
    }
    int64_t all = -1;
    int status = script.empty() ? (copy_out(s.get(), all) ? 0 : 1) : run_script(s.get(), script, url);
    if (status == 0 && script.empty() && cut_short(s.get(), url)) status = 1;
    if (std::fflush(stdout) != 0) {
        if (status == 0 && errno != EPIPE)
            std::fprintf(stderr, "cat: cannot write standard output: %s\n", std::strerror(errno));
        status = 1;
    }
    return status;
}

ToolRegistration cat_registration({"cat", "URL [--cache KB] [--seek-script FILE] [--memory]", run_cat});
}  // namespace

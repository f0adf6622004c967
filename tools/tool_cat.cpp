// "cat": copies a stream to standard output through the stream layer, optionally through the
// read-ahead cache, from memory, or only at the positions a seek script lists.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/outside_text.h"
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

// Set when the reader of standard output went away (a pipe into `head` where SIGPIPE is
// ignored): it took what it wanted, so the copy ends there and has not failed.
bool reader_gone = false;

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
            if (!tool_standard_output_lost("cat")) {
                reader_gone = true;
                length = 0;
                return true;
            }
            return false;
        }
        if (length > 0) length -= got;
    }
    return true;
}

// The most a memory stream holds.
constexpr size_t memory_most = 0x7fffffff;

// The whole stream into `data`; false, with no more read, once it is known to hold more than
// memory_most bytes: a length the source gives says so before any byte is read.
bool slurp(ByteStream *s, std::vector<unsigned char> *data) {
    if (s->end_pos > static_cast<int64_t>(memory_most)) return false;
    unsigned char chunk[65536];
    int got;
    while ((got = stream_get_bytes(s, chunk, sizeof chunk)) > 0) {
        data->insert(data->end(), chunk, chunk + got);
        if (data->size() > memory_most) return false;
    }
    return true;
}

// A body that ended before its announced length, or by a time-out, is no copy of the source.
bool cut_short(const ByteStream *s, const std::string &url) {
    const std::string why = net_body_cut_short_reason(s->net_control);
    if (why.empty()) return false;
    std::fprintf(stderr, "cat: %s: %s\n", url_shown(url).c_str(), why.c_str());
    return true;
}

// A part of the stream a seek script asks for: from `position`, `length` bytes (-1: the rest).
struct ScriptPart {
    int64_t position = 0;
    int64_t length = -1;
};

// Script lines: "POSITION [LENGTH]"; without a length the rest of the stream. "#" starts a comment.
// 0 when every line reads; 1 when the script cannot be read, 2 at a line that is none of these
// (named), before any byte of the stream is read.
int read_script(const std::string &script_path, std::vector<ScriptPart> *parts) {
    std::ifstream script(script_path);
    if (tool_is_folder("cat: ", script_path)) return 1;
    if (!script) {
        std::fprintf(stderr, "cat: cannot read %s\n", url_shown(script_path).c_str());
        return 1;
    }
    std::string line;
    for (int number = 1; std::getline(script, line); number++) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        if (words.empty()) continue;
        long position = 0, length = -1;
        if (words.size() > 2 || !tool_read_integer(words[0], 0, LONG_MAX, &position) ||
            (words.size() == 2 && !tool_read_integer(words[1], 0, LONG_MAX, &length)))
            return tool_mistake("cat", "--seek-script " + script_path + ": line " + std::to_string(number) +
                                           " \"" + outside_text(line) + "\": not POSITION [LENGTH] in bytes");
        parts->push_back({position, length});
    }
    return 0;
}

int run_script(ByteStream *s, const std::vector<ScriptPart> &parts, const std::string &url) {
    for (ScriptPart part : parts) {
        if (reader_gone) break;
        // The end flag is sticky; a reader going back clears it first, as demuxers do.
        if (stream_at_end(s)) stream_reset_eof(s);
        if (!stream_move_to(s, part.position)) {
            std::fprintf(stderr, "cat: cannot seek to %lld\n", static_cast<long long>(part.position));
            return 1;
        }
        if (!copy_out(s, part.length)) return 1;
        // A part that ended early ended with its body, which may have been cut short.
        if (part.length != 0 && cut_short(s, url)) return 1;
    }
    return 0;
}

struct CatOptions {
    std::string url;
    std::string script;
    long cache_kb = 0;
    bool from_memory = false;
};

// Empty when the options hold, else the line that names what is wrong.
std::string parse_cat_options(const std::vector<std::string> &args, CatOptions *options) {
    ToolWords words;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &arg = args[i];
        if (words.ends_options(arg)) continue;
        const bool valued = arg == "--cache" || arg == "--seek-script";
        if (!words.is_option(arg)) {
            if (std::string problem = ToolWords::operand_problem(arg); !problem.empty()) return problem;
            if (!options->url.empty()) return arg + ": one URL only";
            options->url = arg;
        } else if (valued && i + 1 == args.size()) {
            return arg + ": needs a value";
        } else if (arg == "--cache") {
            if (!tool_read_integer(args[++i], 0, cache_size_max / 1024, &options->cache_kb))
                return "--cache " + args[i] + ": not a size in KiB from 0 to " +
                       std::to_string(cache_size_max / 1024);
        } else if (arg == "--seek-script") {
            options->script = args[++i];
            if (options->script.empty()) return empty_name_line("--seek-script \"\"");
        } else if (arg == "--memory") {
            options->from_memory = true;
        } else {
            return arg + ": no such option";
        }
    }
    return "";
}

// The stream read whole into memory with --memory, then behind the cache with --cache; false,
// said, when either fails.
bool place_stream(Stream &s, const CatOptions &options) {
    if (options.from_memory) {
        std::vector<unsigned char> data;
        if (!slurp(s.get(), &data)) {
            std::fprintf(stderr, "cat: %s: more than 2 GiB, too much to hold in memory\n",
                         url_shown(options.url).c_str());
            return false;
        }
        if (cut_short(s.get(), options.url)) return false;
        s.reset(stream_from_memory(data.data(), static_cast<int>(data.size())));
    }
    if (options.cache_kb > 0 && !stream_start_cache_kb(s.get(), options.cache_kb)) {
        std::fprintf(stderr, "cat: %s\n", cache_fill_failure);
        return false;
    }
    return true;
}

int run_cat(const std::vector<std::string> &args) {
    CatOptions options;
    if (std::string problem = parse_cat_options(args, &options); !problem.empty())
        return tool_mistake("cat", problem);
    const std::string &url = options.url;
    if (url.empty()) return tool_usage("cat");

    std::vector<ScriptPart> parts;
    if (!options.script.empty())
        if (int status = read_script(options.script, &parts); status != 0) return status;
    if (tool_is_folder("cat: ", url)) return 1;
    int file_format = 0;
    Stream s(stream_open_url(url.c_str(), nullptr, &file_format));
    if (!s) {
        std::fprintf(stderr, "cat: %s: %s\n", url_shown(url).c_str(), stream_open_failure().c_str());
        return 1;
    }
    if (!place_stream(s, options)) return 1;
    int64_t all = -1;
    int status = options.script.empty() ? (copy_out(s.get(), all) ? 0 : 1) : run_script(s.get(), parts, url);
    if (status == 0 && options.script.empty() && cut_short(s.get(), url)) status = 1;
    if (std::fflush(stdout) != 0 && !reader_gone && errno != EPIPE) {
        if (status == 0) tool_standard_output_lost("cat");
        status = 1;
    }
    return status;
}

ToolRegistration cat_registration({"cat", "URL [--cache KB] [--seek-script FILE] [--memory]", run_cat});
}  // namespace

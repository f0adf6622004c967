// Choosing the container format of an input: a forced name or number, then the safe checks,
// the file-name extension and the remaining checks.

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/log.h"
#include "demux/demuxer.h"
#include "demux/demuxer_list.h"
#include "stream/stream.h"

// Stream drivers hand up the formats they know by these numbers.
static_assert(STREAM_FORMAT_ASF == DEMUXER_TYPE_ASF && STREAM_FORMAT_REAL == DEMUXER_TYPE_REAL &&
              STREAM_FORMAT_MULTI == DEMUXER_TYPE_MULTI_FILE &&
              STREAM_FORMAT_PLAYLIST == DEMUXER_TYPE_PLAYLIST);

std::string demuxer_name_hint;

namespace {
// Checks may answer each other's format numbers; a few levels are all real inputs need.
constexpr int max_probe_depth = 4;

struct ProbeArgs {
    ByteStream *stream;
    int force;
    int audio_id, video_id, sub_id;
    const char *filename;
};

Demuxer *open_stream(const ProbeArgs &args, int type, int depth);

Demuxer *new_demuxer(const ProbeArgs &args, int type) {
    return demuxer_new(args.stream, type, args.audio_id, args.video_id, args.sub_id, args.filename);
}

// Runs the open slot after an accepted check: the demuxer to use, or null (the tried one is
// then freed).
Demuxer *finish_open(Demuxer *demuxer, int type) {
    Demuxer *opened = demuxer;
    if (demuxer->desc && demuxer->desc->open) opened = demuxer->desc->open(demuxer);
    if (!opened) {
        demuxer_free(demuxer);
        return nullptr;
    }
    opened->detected_type = type;
    return opened;
}

int run_check(const DemuxerDesc *desc, Demuxer *demuxer) {
    return desc->check ? desc->check(demuxer) : desc->type;
}

// One probe pass over the descriptors whose safe-check flag is `safe`. *type is the requested
// type, which a failed open in the safe pass replaces.
Demuxer *probe_pass(const ProbeArgs &args, bool safe, int *type, int depth) {
    for (const DemuxerDesc *const *entry = demuxer_probe_list(); *entry; entry++) {
        const DemuxerDesc *desc = *entry;
        if ((desc->safe_check != 0) != safe) continue;
        Demuxer *demuxer = new_demuxer(args, desc->type);
        int answer = run_check(desc, demuxer);
        if (answer == 0) {
            demuxer_free(demuxer);
        } else if (answer == desc->type) {
            if (Demuxer *opened = finish_open(demuxer, desc->type)) return opened;
            if (safe) *type = desc->type;
        } else if (answer == DEMUXER_TYPE_PLAYLIST) {
            demuxer->detected_type = 0;
            return demuxer;
        } else {
            demuxer_free(demuxer);
            if (Demuxer *opened = open_stream(args, answer, depth + 1)) return opened;
            *type = 0;
        }
    }
    return nullptr;
}

Demuxer *open_stream(const ProbeArgs &args, int type, int depth) {
    if (depth > max_probe_depth) return nullptr;
    if (type != 0) {
        if (const DemuxerDesc *desc = demuxer_desc_for_type(type)) {
            Demuxer *demuxer = new_demuxer(args, type);
            int answer = run_check(desc, demuxer);
            if (args.force) answer = type;
            if (answer == 0) {
                demuxer_free(demuxer);
                return nullptr;
            }
            if (answer == type) return finish_open(demuxer, type);
            demuxer_free(demuxer);
            return open_stream(args, answer, depth + 1);
        }
    }
    if (Demuxer *opened = probe_pass(args, true, &type, depth)) return opened;
    if (type == 0 && args.filename) {
        int by_extension = demuxer_type_from_extension(args.filename);
        if (by_extension != 0) {
            if (Demuxer *opened = open_stream(args, by_extension, depth + 1)) return opened;
        }
    }
    return probe_pass(args, false, &type, depth);
}

// A whole-text number from 1 to the highest forced type: decimal, hex after "0x", octal after
// a leading "0". Anything else is -1.
int parse_type_number(const char *text) {
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    } else if (text[0] == '0') {
        base = 8;
    }
    if (!*text) return -1;
    long value = 0;
    for (; *text; text++) {
        int digit;
        char c = *text;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        if (digit >= base) return -1;
        value = value * base + digit;
        if (value > DEMUXER_TYPE_MAX_FORCED) return -1;
    }
    return value >= 1 ? static_cast<int>(value) : -1;
}
}  // namespace

int demuxer_type_from_hint(const std::string &hint, int *force) {
    *force = 0;
    if (hint.empty()) return 0;
    const char *name = hint.c_str();
    if (*name == '+') {
        *force = 1;
        name++;
    }
    for (const DemuxerDesc *const *entry = demuxer_probe_list(); *entry; entry++) {
        const DemuxerDesc *desc = *entry;
        if (desc->type <= DEMUXER_TYPE_MAX_FORCED && desc->name && std::strcmp(desc->name, name) == 0)
            return desc->type;
    }
    return parse_type_number(name);
}

int demuxer_type_from_extension(const char *filename) {
    static const struct {
        const char *extension;
        int type;
    } table[] = {
        {"avi", DEMUXER_TYPE_AVI}, {"mp4", DEMUXER_TYPE_MOV},   {"mov", DEMUXER_TYPE_MOV},
        {"asf", DEMUXER_TYPE_ASF}, {"wmv", DEMUXER_TYPE_ASF},   {"wma", DEMUXER_TYPE_ASF},
        {"rm", DEMUXER_TYPE_REAL}, {"rmvb", DEMUXER_TYPE_REAL}, {"mp3", DEMUXER_TYPE_AUDIO},
    };
    const char *dot = filename ? std::strrchr(filename, '.') : nullptr;
    if (!dot) return 0;
    for (const auto &row : table)
        if (strcasecmp(dot + 1, row.extension) == 0) return row.type;
    return 0;
}

Demuxer *demuxer_open_stream(ByteStream *stream, int type, int force, int audio_id, int video_id, int sub_id,
                             const char *filename) {
    ProbeArgs args{stream, force, audio_id, video_id, sub_id, filename};
    return open_stream(args, type, 0);
}

namespace {
thread_local std::string open_refusal;
// Whether the last refusal ended the file where its data could not be read on.
thread_local bool refusal_ends_file = false;
}  // namespace

const std::string &demuxer_refusal() {
    return open_refusal;
}

void demuxer_refuse(const char *why, bool file_ends) {
    open_refusal = why;
    refusal_ends_file = file_ends;
}

bool demuxer_refusal_ended_reading() {
    return !open_refusal.empty() && refusal_ends_file;
}

void demuxer_note_cut(const char *format, int64_t at) {
    char why[80];
    std::snprintf(why, sizeof why, "the data cannot be read from byte %lld on", static_cast<long long>(at));
    log_write(LOG_MODULE_DEMUXER, LOG_LEVEL_ERROR, "%s: %s", format, why);
    demuxer_refuse(why);
}

namespace {
// How much of a refused file is read to name it: an Ogg page's header with its longest segment
// table and a packet's mark; ten MPEG-TS packets; the head of a text.
constexpr int named_head = 188 * 10;

// An Ogg file's name as people know it, with the coding its first packet names when it is one
// of the common ones; empty for no Ogg file.
std::string ogg_name(std::string_view head) {
    constexpr size_t page_header = 27;
    if (head.size() < page_header || !head.starts_with("OggS")) return {};
    const size_t first_packet = page_header + static_cast<uint8_t>(head[page_header - 1]);
    static constexpr struct {
        std::string_view mark;
        const char *coding;
    } codings[] = {{"\x01vorbis", "Vorbis"},
                   {"OpusHead", "Opus"},
                   {"\177FLAC", "FLAC"},
                   {"\x80theora", "Theora"},
                   {"Speex   ", "Speex"}};
    for (const auto &coding : codings)
        if (head.substr(std::min(first_packet, head.size())).starts_with(coding.mark))
            return std::string("Ogg ") + coding.coding;
    return "Ogg";
}

// MPEG-TS: a sync byte every 188 bytes, two packets at least.
bool is_transport_stream(std::string_view head) {
    constexpr size_t packet = 188;
    if (head.size() < 2 * packet) return false;
    for (size_t at = 0; at < head.size(); at += packet)
        if (head[at] != 0x47) return false;
    return true;
}

bool starts_without_case(std::string_view text, std::string_view start) {
    if (text.size() < start.size()) return false;
    for (size_t i = 0; i < start.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != start[i]) return false;
    return true;
}

// What a text file's start says it is, past a byte order mark and blanks: an HLS playlist, a
// DASH manifest, or a web page served in place of a file (a captive portal's); empty for none.
std::string text_name(std::string_view head) {
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    head.remove_prefix(std::min(head.find_first_not_of(" \t\r\n"), head.size()));
    if (head.starts_with("#EXTM3U") && head.find("#EXT-X-") != std::string_view::npos) return "HLS playlist";
    if (!head.starts_with('<')) return {};
    if (starts_without_case(head, "<!doctype html") || starts_without_case(head, "<html"))
        return "a web page";
    if (head.find("<MPD") != std::string_view::npos) return "DASH manifest";
    return {};
}

// A kind of file no demuxer reads, named as people know it for the line that refuses it; empty
// for none known.
std::string unread_kind(ByteStream *stream) {
    char bytes[named_head];
    if (!stream) return {};
    // A short file read to its end by the checks before (through a cache) goes back only so.
    stream_reset_eof(stream);
    if (!stream_move_to(stream, 0)) return {};
    const int got = stream_get_bytes(stream, bytes, sizeof bytes);
    stream_reset_eof(stream);
    if (got <= 0) return {};
    const std::string_view head(bytes, static_cast<size_t>(got));
    if (std::string ogg = ogg_name(head); !ogg.empty()) return ogg;
    if (is_transport_stream(head)) return "MPEG-TS";
    return text_name(head);
}
}  // namespace

Demuxer *demuxer_open(ByteStream *stream, int file_format, int audio_id, int video_id, int sub_id,
                      const char *filename) {
    open_refusal.clear();
    int force = 0;
    const std::string &hint =
        stream && !stream->demuxer_hint.empty() ? stream->demuxer_hint : demuxer_name_hint;
    int type = demuxer_type_from_hint(hint, &force);
    if (type == 0) type = file_format;
    // Every check reads the input from its start, also one that cannot go back (a pipe).
    if (stream) stream_keep_reads(stream, true);
    Demuxer *opened = demuxer_open_stream(stream, type, force, audio_id, video_id, sub_id, filename);
    if (!opened && open_refusal.empty()) {
        const std::string kind = unread_kind(stream);
        if (!kind.empty()) demuxer_refuse(("no demuxer takes it (" + kind + ")").c_str());
    }
    if (stream) stream_keep_reads(stream, false);
    // A format that refused before another took the file says nothing of that one.
    if (opened) open_refusal.clear();
    return opened;
}

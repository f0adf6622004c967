// "subs": what the subtitle loader makes of a file, as the engine loads it for a movie.
//
//   tovimar-tool subs FILE [--fps N] [--utf8] [--dump sami|jacosub|microdvd|mpsub|subrip OUT]
//   tovimar-tool subs [FILE] --find MOVIE
//   tovimar-tool subs --spu IDX [--lang N] [--snapshot DIR]
//
// Prints the detected format, the time base ("frames" or "1/100 s"), then one line per record:
// start, end, the number of lines and the lines joined with " | ". --fps is the movie's frame
// rate (25 unless given). --utf8 shows each byte that is not part of a well-formed UTF-8
// sequence as \xNN. --dump writes the records through a dumper to OUT. --find prints the
// subtitle files the search finds beside MOVIE, best first. An unreadable or unrecognised file,
// a MOVIE that is not there and a search that finds nothing exit with 1 and a line.
//
// --spu loads a VobSub pair (IDX and the .sub beside it), lists its languages ("language N ID")
// and then the sub-pictures of language N (the index's own choice, or 0) as "subpicture START
// DURATION WIDTHxHEIGHT" in seconds ("open" for a duration without end), each decoded; with
// --snapshot each is written as DIR/spu-NNNN.png over black, DIR made when missing. A language
// the pair does not hold exits with 1 and a line that names those it holds.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/quartz/png_file.h"
#include "subtitles/osd.h"
#include "subtitles/spudec.h"
#include "subtitles/subtitle_data.h"
#include "subtitles/subtitle_dumpers.h"
#include "subtitles/subtitle_options.h"
#include "subtitles/subtitle_search.h"
#include "subtitles/vobsub.h"
#include "tools/tool_command.h"
#include "tools/tool_snapshot_folder.h"

namespace {
struct SubsOptions {
    std::string file;
    float fps = 25.0f;
    bool utf8 = false;
    std::string dump_kind, dump_path;
    std::string find_movie;
    std::string spu_index;
    int language = -1;
    std::string snapshot_dir;
};

struct Dumper {
    const char *kind;
    int (*dump)(SubtitleData *data, float fps, const char *path);
};
const Dumper dumpers[] = {{"sami", dump_smi_to},
                          {"jacosub", dump_jacosub_to},
                          {"microdvd", dump_sub_to},
                          {"mpsub", dump_mpsub_to},
                          {"subrip", dump_srt_to}};

int subs_usage() {
    std::fprintf(
        stderr,
        "usage: tovimar-tool subs FILE [--fps N] [--utf8] [--dump sami|jacosub|microdvd|mpsub|subrip OUT]\n"
        "       tovimar-tool subs [FILE] --find MOVIE\n"
        "       tovimar-tool subs --spu IDX [--lang N] [--snapshot DIR]\n");
    return 2;
}

// Empty when the options hold, else the line that names what is wrong.
std::string parse(const std::vector<std::string> &args, SubsOptions *options) {
    ToolWords words;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &arg = args[i];
        if (words.ends_options(arg)) continue;
        if (!words.is_option(arg)) {
            if (std::string problem = ToolWords::operand_problem(arg); !problem.empty()) return problem;
            if (!options->file.empty()) return arg + ": one FILE only";
            options->file = arg;
            continue;
        }
        const size_t values =
            arg == "--dump" ? 2
            : arg == "--fps" || arg == "--find" || arg == "--spu" || arg == "--lang" || arg == "--snapshot"
                ? 1
                : 0;
        // "--find -- --x.avi": the "--" ends the options, and the word after it is the value.
        if (values == 1 && i + 1 < args.size() && words.ends_options(args[i + 1])) i++;
        if (i + values >= args.size()) return arg + ": needs " + (values == 2 ? "two values" : "a value");
        const std::string named = values == 0 ? arg : arg + " " + args[i + 1];
        if (values == 1 && args[i + 1].empty() && arg != "--fps" && arg != "--lang")
            return empty_name_line(named + "\"\"", arg == "--snapshot" ? "folder" : "file");
        if (arg == "--fps") {
            double fps = 0;
            if (!tool_read_number(args[++i], 0, 1000, &fps) || fps <= 0 || fps >= 1000)
                return named + ": not a frame rate above 0 and below 1000";
            options->fps = static_cast<float>(fps);
        } else if (arg == "--utf8") {
            options->utf8 = true;
        } else if (arg == "--dump") {
            options->dump_kind = args[i + 1];
            options->dump_path = args[i + 2];
            i += 2;
            if (options->dump_path.empty()) return empty_name_line(named + " \"\"");
            bool known = false;
            for (const Dumper &dumper : dumpers) known = known || options->dump_kind == dumper.kind;
            if (!known) return named + ": not a subtitle format (sami, jacosub, microdvd, mpsub or subrip)";
        } else if (arg == "--find") {
            options->find_movie = args[++i];
        } else if (arg == "--spu") {
            options->spu_index = args[++i];
        } else if (arg == "--lang") {
            long language = 0;
            if (!tool_read_integer(args[++i], 0, 31, &language))
                return named + ": not a language from 0 to 31";
            options->language = static_cast<int>(language);
        } else if (arg == "--snapshot") {
            options->snapshot_dir = args[++i];
        } else {
            return arg + ": no such option";
        }
    }
    return "";
}

std::string shown(const char *line, bool utf8) {
    if (!utf8) return line;
    std::string out;
    const char *p = line;
    while (*p) {
        const char *before = p;
        osd_utf8_decode(&p);
        bool malformed = static_cast<unsigned char>(*before) >= 0x80 && p - before == 1;
        if (malformed) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(*before));
            out += escaped;
        } else {
            out.append(before, static_cast<size_t>(p - before));
        }
    }
    return out;
}

// The files found beside MOVIE; false, said, when the movie is not there or nothing is found.
bool print_found(const std::string &movie) {
    struct stat status {};
    if (tool_is_folder("subs: ", movie)) return false;
    if (stat(movie.c_str(), &status) != 0) {
        std::fprintf(stderr, "subs: %s: no such movie\n", movie.c_str());
        return false;
    }
    char **names = sub_find_files("", movie.c_str());
    bool found = names && *names;
    for (char **name = names; name && *name; name++) {
        std::printf("found %s\n", *name);
        std::free(*name);
    }
    std::free(names);
    if (!found) std::fprintf(stderr, "subs: no subtitle file found beside %s\n", movie.c_str());
    return found;
}

// The decoded sub-picture over black.
int write_snapshot(SpuDecoder *spu, const std::string &path) {
    cg::Canvas canvas(static_cast<int>(spu->width), static_cast<int>(spu->height));
    for (unsigned y = 0; y < spu->height; y++) {
        for (unsigned x = 0; x < spu->width; x++) {
            size_t at = static_cast<size_t>(y) * spu->stride + x;
            uint8_t grey = spu->alpha_plane()[at] ? spu->luma()[at] : 0;
            canvas.at(static_cast<int>(x), static_cast<int>(y)) = cg::rgb(grey, grey, grey);
        }
    }
    return cg::writePNG(canvas, path);
}

// "0 en, 1 none": the languages of the pair, for a line that says one is absent.
std::string languages_held(const VobsubReader *reader) {
    std::string held;
    for (unsigned i = 0; i < vobsub_language_count(reader); i++) {
        const char *id = vobsub_language_id(reader, i);
        held += (i ? ", " : "") + std::to_string(i) + " " + (id ? id : "none");
    }
    return held.empty() ? "none" : held;
}

// Lists (and with a folder draws) every sub-picture a unit shows. A unit that ends its display
// leaves the decoder a record of no length at the end time, which nothing shows: it is not one.
// 0, or 1 when a snapshot could not be written.
int list_units(VobsubReader *reader, SpuDecoder *spu, const std::string &snapshot_dir) {
    int count = 0;
    void *data = nullptr;
    int pts = 0, size;
    while ((size = vobsub_next_packet(reader, &data, &pts)) >= 0) {
        if (!data) continue;
        spudec_add_packet(spu, static_cast<uint8_t *>(data), size, static_cast<uint32_t>(pts));
        while (spu->queue_head) {
            spudec_advance(spu, spu->queue_head->start_pts);
            if (spu->end_pts <= spu->start_pts) continue;
            char duration[32] = "open";
            if (spu->end_pts != 0xFFFFFFFFu)
                std::snprintf(duration, sizeof duration, "%.3f", (spu->end_pts - spu->start_pts) / 90000.0);
            std::printf("subpicture %.3f %s %ux%u\n", spu->start_pts / 90000.0, duration, spu->width,
                        spu->height);
            if (snapshot_dir.empty() || spu->height == 0) continue;
            char name[32];
            std::snprintf(name, sizeof name, "/spu-%04d.png", ++count);
            const std::string path = snapshot_dir + name;
            errno = 0;
            if (write_snapshot(spu, path) != 0) {
                std::fprintf(stderr, "subs: cannot write %s: %s\n", path.c_str(),
                             errno ? std::strerror(errno) : "the picture could not be written");
                return 1;
            }
        }
    }
    return 0;
}

// " (NAME cannot be read: why)" for the first file of the pair BASE.idx and BASE.sub that cannot
// be read, else "".
std::string unreadable_part(const std::string &base) {
    for (const char *extension : {".idx", ".sub"}) {
        const std::string name = base + extension;
        if (std::FILE *file = std::fopen(name.c_str(), "rb")) {
            std::fclose(file);
            continue;
        }
        return " (" + name + " cannot be read: " + std::strerror(errno) + ")";
    }
    return "";
}

int print_spu(const SubsOptions &options) {
    std::string base = options.spu_index;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".idx") == 0) base.resize(base.size() - 4);
    vobsub_stream_option = -1;
    SpuDecoder *spu = nullptr;
    VobsubReader *reader = vobsub_load(base.c_str(), nullptr, 0, &spu);
    if (!reader) {
        std::fprintf(stderr, "subs: %s: no VobSub pair%s\n", options.spu_index.c_str(),
                     unreadable_part(base).c_str());
        return 1;
    }
    for (unsigned i = 0; i < vobsub_language_count(reader); i++) {
        const char *id = vobsub_language_id(reader, i);
        std::printf("language %u %s\n", i, id ? id : "none");
    }
    if (options.language >= 0) vobsub_stream_option = options.language;
    if (vobsub_stream_option < 0) vobsub_stream_option = 0;
    int status = 0;
    if (static_cast<unsigned>(vobsub_stream_option) >= vobsub_language_count(reader)) {
        std::fprintf(stderr, "subs: %s: no language %d (the pair holds %s)\n", options.spu_index.c_str(),
                     vobsub_stream_option, languages_held(reader).c_str());
        status = 1;
    } else if (!options.snapshot_dir.empty() && !tool_make_snapshot_folder("subs", options.snapshot_dir)) {
        status = 1;
    } else {
        if (!spu) spu = spudec_create(reader->palette);
        status = list_units(reader, spu, options.snapshot_dir);
    }
    spudec_destroy(spu);
    vobsub_free(reader);
    vobsub_stream_option = -1;
    return status;
}

int run_subs(const std::vector<std::string> &args) {
    SubsOptions options;
    if (std::string problem = parse(args, &options); !problem.empty()) return tool_mistake("subs", problem);
    if (options.file.empty() && options.find_movie.empty() && options.spu_index.empty()) return subs_usage();
    if (!options.spu_index.empty()) return print_spu(options);
    // What was not found fails the command, after the FILE asked for beside it.
    int status = options.find_movie.empty() || print_found(options.find_movie) ? 0 : 1;
    if (options.file.empty()) return status;

    const Dumper *dumper = nullptr;
    for (const Dumper &candidate : dumpers) {
        if (options.dump_kind == candidate.kind) dumper = &candidate;
    }

    if (tool_is_folder("subs: ", options.file)) return 1;
    if (FILE *probe = std::fopen(options.file.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        std::fprintf(stderr, "subs: %s: cannot be read\n", options.file.c_str());
        return 1;
    }
    SubtitleData *data = sub_load_file(options.file.c_str(), options.fps);
    if (!data) {
        if (subtitle_format_id < 0)
            std::fprintf(stderr, "subs: %s: no known subtitle format in its first 100 lines\n",
                         options.file.c_str());
        else
            std::fprintf(stderr, "subs: %s: %s file without a subtitle, or malformed\n", options.file.c_str(),
                         subtitle_formats[subtitle_format_id].name);
        return 1;
    }
    std::printf("format %s\n", subtitle_formats[subtitle_format_id].name);
    std::printf("time base %s\n", data->time_based ? "1/100 s" : "frames");
    for (int i = 0; i < data->count; i++) {
        const SubtitleRecord &record = data->records[i];
        std::string text;
        for (int l = 0; l < record.lines; l++) text += (l ? " | " : "") + shown(record.text[l], options.utf8);
        std::printf("%u %u %d %s\n", record.start, record.end, record.lines, text.c_str());
    }
    if (dumper && dumper->dump(data, options.fps, options.dump_path.c_str()) != 0) {
        std::fprintf(stderr, "subs: cannot write %s: %s\n", options.dump_path.c_str(), std::strerror(errno));
        status = 1;
    }
    sub_data_free(data);
    return status;
}

const ToolRegistration registration{{"subs",
                                     "FILE [--fps N] [--utf8] [--dump sami|jacosub|microdvd|mpsub|subrip "
                                     "OUT] | [FILE] --find MOVIE | --spu IDX "
                                     "[--lang N] [--snapshot DIR]",
                                     run_subs}};
}  // namespace

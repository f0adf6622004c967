// The lists' growth: loading, walking and writing lists of 10,000, 100,000 and 1,000,000 entries
// (the playlist, the stream list and the bookmark list each that long), in CPU time per entry.
// Every step is to cost the same per entry whatever the length; the bench fails when the cost
// per entry of the longest lists is more than four times that of the shortest (a step that
// walks the list once per entry grows a hundredfold there). Run by hand on a Release build:
//   lists_bench [--dir DIR]
// The lists are written under DIR (default /tmp/tovimar-lists-bench) and removed afterwards.

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/playlist.h"
#include "platform/system/data_root.h"

namespace {
double cpu_seconds() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void write_list(const std::string &path, int entries, bool urls) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        std::exit(1);
    }
    for (int i = 0; i < entries; i++) {
        if (urls)
            std::fprintf(file, "#Station %d\r\nhttp://radio.example/%d/live\r\n", i, i);
        else
            std::fprintf(file, "#Song %d\r\n/var/mobile/Media/Music/%06d.mp3\r\n", i, i);
    }
    std::fclose(file);
}

// Reads every entry of a list in order, as the list screens mirror it.
int walk_entries(int (*count)(), int (*get_entry)(int, std::string *, std::string *)) {
    std::string title, path;
    int n = count(), read = 0;
    for (int i = 0; i < n && get_entry(i, &title, &path) == 0; i++) read++;
    return read;
}

struct Costs {
    double load = 0, walk = 0, write = 0;  // microseconds of CPU per entry
};

Costs measure(const std::string &root, int entries) {
    platform_set_data_root(root);
    platform_make_dirs(platform_path(LISTS_FOLDER));
    write_list(platform_path(PLAYLIST_FILE_PATH), entries, false);
    write_list(platform_path(STREAMLIST_FILE_PATH), entries, true);
    write_list(platform_path(BOOKMARKLIST_FILE_PATH), entries, true);
    const double all = 3.0 * entries / 1e6;
    Costs costs;
    double from = cpu_seconds();
    lists_load_all();
    costs.load = (cpu_seconds() - from) / all;

    from = cpu_seconds();
    int walked = walk_entries(playlist_count_entries, playlist_get_entry) +
                 walk_entries(streamlist_count_entries, streamlist_get_entry) +
                 walk_entries(bookmarklist_count_entries, bookmarklist_get_entry);
    // The player's steps through the whole playlist, then back.
    for (int i = 0; i < entries; i++) playlist_next();
    for (int i = 0; i < entries; i++) playlist_prev();
    costs.walk = (cpu_seconds() - from) / all;
    if (walked != 3 * entries) {
        std::fprintf(stderr, "lists_bench: %d entries loaded of %d\n", walked, 3 * entries);
        std::exit(1);
    }

    // A list is written back only when changed.
    playlist_add_item("Added", "/var/mobile/Media/Music/added.mp3");
    streamlist_add("Added", "http://radio.example/added/live");
    bookmarklist_add("Added", "http://radio.example/added/");
    from = cpu_seconds();
    lists_save_and_free();
    costs.write = (cpu_seconds() - from) / all;
    return costs;
}
}  // namespace

int main(int argc, char **argv) {
    std::string dir = "/tmp/tovimar-lists-bench";
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            dir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: lists_bench [--dir DIR]\n");
            return 2;
        }
    }
    const int sizes[] = {10'000, 100'000, 1'000'000};
    std::vector<Costs> costs;
    bool linear = true;
    std::printf("%10s %14s %14s %14s   (CPU microseconds per entry)\n", "entries", "load", "walk", "write");
    for (int entries : sizes) {
        costs.push_back(measure(dir, entries));
        const Costs &c = costs.back();
        std::printf("%10d %14.3f %14.3f %14.3f\n", entries, c.load, c.walk, c.write);
        std::fflush(stdout);
        if (costs.size() == 1) continue;
        // A floor under the shortest lists' cost keeps a step too quick to measure from failing.
        const double floor = 0.2;
        auto check = [&](const char *step, double shortest, double longest) {
            const double ratio = longest / std::max(shortest, floor);
            std::printf("  %s: %.2f times the cost per entry at %d times the length\n", step, ratio,
                        entries / sizes[0]);
            if (ratio > 4) linear = false;
        };
        check("load", costs.front().load, c.load);
        check("walk", costs.front().walk, c.walk);
        check("write", costs.front().write, c.write);
        // A step that already grows with the length would take hours at the next one.
        if (!linear) break;
    }
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    if (!linear) std::printf("lists_bench: a step grows faster than the lists\n");
    return linear ? 0 : 1;
}

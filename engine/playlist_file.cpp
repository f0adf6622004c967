#include "engine/playlist_file.h"

#include <cstdio>
#include <fstream>

#include "engine/playlist.h"
#include "platform/system/stop_signals.h"

namespace {
bool is_entry(const std::string &line, M3uEntryRule rule) {
    if (rule == M3U_LOCAL_PATHS) return !line.empty() && line[0] == '/';
    return !line.empty() && line[0] != '/' && line.find('/') != std::string::npos;
}
}  // namespace

void m3u_trim_line(std::string &line) {
    const char *blanks = " \t\r\n";
    size_t last = line.find_last_not_of(blanks);
    if (last == std::string::npos) {
        line.clear();
        return;
    }
    line.erase(last + 1);
    line.erase(0, line.find_first_not_of(blanks));
}

int m3u_read(const char *file, M3uEntryRule rule, const std::function<int(const char *, const char *)> &add) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return 0;
    std::string title = "Untitled";
    std::string line;
    // Whole lines, however long: a long path stays one (refused) line instead of several.
    for (unsigned lines = 1; std::getline(in, line); lines++) {
        // A long list takes a while to read: a stop asked for meanwhile is heard within a few
        // thousand lines.
        if (lines % 4096 == 0 && stop_signal_caught()) return -1;
        m3u_trim_line(line);
        if (!line.empty() && line[0] == '#') {
            title = line.substr(1);
            continue;
        }
        if (!is_entry(line, rule)) continue;
        if (add(title.c_str(), line.c_str())) title = "Untitled";
    }
    return 1;
}

int m3u_write(const char *file, const std::vector<const PlaylistNode *> &nodes) {
    FILE *out = std::fopen(file, "wb");
    if (!out) return -1;
    bool ok = true;
    for (const PlaylistNode *node : nodes) {
        if (std::fprintf(out, "#%s\r\n", node->name) < 0 || std::fprintf(out, "%s\r\n", node->path) < 0)
            ok = false;
    }
    if (std::fclose(out) != 0) ok = false;
    return ok ? 0 : -1;
}

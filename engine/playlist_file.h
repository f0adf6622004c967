#pragma once
// The list-file format: per entry a title line "#title\r\n" and a path line "path\r\n".

#include <functional>
#include <string>
#include <vector>

struct PlaylistNode;

// Which lines of a list file are entries.
enum M3uEntryRule {
    M3U_LOCAL_PATHS,  // lines starting with "/"
    M3U_URLS,         // non-empty lines containing "/" that do not start with it
};

// Removes leading and trailing spaces, tabs, carriage returns and line feeds.
void m3u_trim_line(std::string &line);

// Calls add(title, path) for each entry of the file in order. add answers non-zero when it
// took the entry; the pending title then returns to "Untitled", else it carries over to the
// next entry. 0 when the file could not be opened, -1 when a stop signal (see stop_signals.h)
// ended the reading before the file's end, else 1.
int m3u_read(const char *file, M3uEntryRule rule, const std::function<int(const char *, const char *)> &add);

// Writes the nodes in order, replacing the file. -1 when it cannot be opened (it is then
// left as it was) or a write fails, else 0.
int m3u_write(const char *file, const std::vector<const PlaylistNode *> &nodes);

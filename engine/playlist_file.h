#pragma once
// The list-file format: per entry a title line "#title\r\n" and a path line "path\r\n". Files
// written by other players hold more (headers, blank lines, relative paths, lines of their own):
// every byte read is kept, so that a list written back loses nothing, and a file is replaced
// whole by a new one renamed over it.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

// Which lines of a list file are entries.
enum M3uEntryRule {
    M3U_LOCAL_PATHS,  // paths: lines starting with "/", and relative paths (no "://")
    M3U_URLS,         // non-empty lines containing "/" that do not start with it
};

// An entry's lines are bounded so that their sizes fit the list's records; a longer line is
// kept as written, not taken as an entry.
constexpr size_t m3u_entry_max = 1 << 20;

// Removes leading and trailing spaces, tabs, carriage returns and line feeds.
void m3u_trim_line(std::string &line);

// Whether a trimmed line is an entry under the rule.
bool m3u_is_entry(std::string_view line, M3uEntryRule rule);

// What a list file was on disk when read or written, to tell whether another run changed it.
struct ListFileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(const ListFileStamp &) const = default;
};
ListFileStamp list_file_stamp(const char *file);

// The folder of a list file ("." for a bare name): where its relative paths lie.
std::string list_file_folder(const std::string &file);

// An entry as read. `kept` is the lines since the entry before that belong to neither (blank
// lines, lines of other formats, an unused title); `lines` runs from the entry's title line (or
// its path line when it has none) to its path line with its line end, byte for byte; `title`
// and `path` lie inside `lines`. `untitled` when no title line came before the path.
struct M3uEntry {
    std::string_view kept, lines, title, path;
    bool untitled;
};

// Calls add(entry) for each entry of the file in order. add answers true when it took the entry;
// when it does not (a duplicate), the entry's lines stay pending with its title, which carries
// over to the next entry. The lines after the last entry taken go to *tail; *stamp is the file
// as opened. 0 when the file could not be opened, -1 when a stop signal (see stop_signals.h)
// ended the reading before the file's end (only when `stoppable`), else 1.
int m3u_read(const char *file, M3uEntryRule rule, bool stoppable,
             const std::function<bool(const M3uEntry &)> &add, std::string *tail, ListFileStamp *stamp);

// Replaces `file` whole with what `write` puts in the stream it is handed (false: a write failed):
// the bytes go to a new file beside it, which is flushed to the disk and renamed over the old
// one, so that the file is the old one or the new one whatever ends the run, and when. A
// symbolic link is followed; the old file's permissions are kept. 0 with *stamp the new file's,
// or -1 with the reason in *why (the file then stays as it was).
int list_file_replace(const char *file, const std::function<bool(std::FILE *)> &write, ListFileStamp *stamp,
                      std::string *why);

// Excludes the other runs' write-backs of the lists in the file's folder while it lives, so
// that a check of what is on disk and the write that follows are one step. Waits a second at
// most; busy() when another run kept it that long (a folder that cannot be opened is left to
// the write to report).
class ListFolderLock {
  public:
    explicit ListFolderLock(const char *file);
    ~ListFolderLock();
    ListFolderLock(const ListFolderLock &) = delete;
    ListFolderLock &operator=(const ListFolderLock &) = delete;
    bool busy() const { return busy_; }

  private:
    int fd_ = -1;
    bool busy_ = false;
};

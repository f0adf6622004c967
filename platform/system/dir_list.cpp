/*
 * Reads a folder's names into a process-wide sorted snapshot that later calls step through by
 * index.
 */
#include "platform/system/dir_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr size_t entry_name_max = 255;

std::vector<std::string> dirlist_entries;
size_t dirlist_index = 0;
}  // namespace

int dirlist_open(const char *path) {
    struct stat info;
    if (!path || stat(path, &info) != 0) return 0;
    std::vector<std::string> entries;
    // A path that exists but cannot be opened as a folder still replaces the old listing, with an
    // empty one.
    if (DIR *dir = opendir(path)) {
        while (const dirent *entry = readdir(dir)) {
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            if (std::strlen(name) > entry_name_max) continue;
            entries.emplace_back(name);
        }
        closedir(dir);
    }
    std::sort(entries.begin(), entries.end());
    // Replaced only once the new list is complete; name pointers from the old listing end here.
    dirlist_entries = std::move(entries);
    dirlist_index = 0;
    return static_cast<int>(dirlist_entries.size());
}

const char *dirlist_next() {
    if (dirlist_index >= dirlist_entries.size()) return nullptr;
    return dirlist_entries[dirlist_index++].c_str();
}

/*
 * Creates a snapshot folder, reporting failure in one line on standard error.
 */
#include "tools/tool_snapshot_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/system/data_root.h"

bool tool_make_snapshot_folder(const char *name, const std::string &dir) {
    // Cleared first so that a stale error is not reported as the reason.
    errno = 0;
    if (platform_make_dirs(dir)) return true;
    std::fprintf(stderr, "%s: cannot create the folder %s: %s\n", name, dir.c_str(),
                 errno ? std::strerror(errno) : "it is no folder");
    return false;
}

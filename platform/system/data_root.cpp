/*
 * Maps device paths to places under one root, worked out afresh at each call from the override or,
 * failing that, the environment. A lock guards the override, so the root may change while other
 * threads ask for paths; paths already handed out keep the old root.
 */
#include "platform/system/data_root.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/log.h"

namespace {
std::mutex root_lock;
std::string root_override;

std::string root_from_environment() {
    const char *root = std::getenv("TOVIMAR_ROOT");
    if (root && *root) return root;
    const char *xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/tovimar";
    const char *home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/share/tovimar";
    return "/tmp/tovimar";
}
}  // namespace

std::string platform_data_root() {
    std::lock_guard<std::mutex> guard(root_lock);
    // Trailing slashes go, as device paths bring their own: "/tmp/x/" and "/var" give
    // "/tmp/x/var".
    std::string root = root_override.empty() ? root_from_environment() : root_override;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

void platform_set_data_root(const std::string &root) {
    std::lock_guard<std::mutex> guard(root_lock);
    root_override = root;
}

std::string platform_path(const char *device_path) {
    std::string path = device_path ? device_path : "";
    if (path.empty() || path[0] != '/') path = "/" + path;
    return platform_data_root() + path;
}

std::string platform_open_path(const char *path) {
    std::string text = path ? path : "";
    // Only a match at the very start counts, and the final slash keeps "/var/mobiles" out.
    for (const char *device : {"/var/mobile/", "/private/var/mobile/"})
        if (text.rfind(device, 0) == 0) return platform_path(text.c_str());
    return text;
}

int platform_make_dirs(const std::string &path) {
    if (path.empty()) return 0;
    // For "/a/b" this makes "/a", then "/a/b"; starting at 1 skips the leading slash.
    for (size_t at = 1; at <= path.size(); at++) {
        if (at != path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return 0;
    }
    // A plain file of that name also gives EEXIST, so the end result is checked.
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 1 : 0;
}

namespace {
// The log's file is a device path like the others, so it follows the root wherever it moves.
std::string log_file_under_root() {
    return platform_path(LOG_FILE_PATH);
}
// Runs during static initialization, after the lock and override defined above are set up.
const bool log_file_told = (log_set_file(log_file_under_root), true);
}  // namespace

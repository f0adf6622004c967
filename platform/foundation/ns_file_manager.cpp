/*
 * Works on device paths by translating them before any system call: realPath tidies the text and
 * hands the result to platform_path, so the calls below see real locations. Errno codes become
 * NSError objects through setError, and those messages quote the device path the caller gave, not
 * the real one. Removal goes through the recursive removeAt, which works relative to open folder
 * descriptors and returns an errno code, 0 meaning success. The manager holds no state between
 * calls.
 */
#include "platform/foundation/ns_file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/system/data_root.h"

namespace ns {
namespace {

Ref<NSError> errorFor(int code, const std::string &what, const std::string &path) {
    std::string reason = std::strerror(code);
    return make<NSError>(code, "The operation couldn't be completed: " + what + " \"" + path + "\"", reason,
                         code == EEXIST ? "Choose another name." : "");
}

// Callers may pass a null error when they need only the return value; no NSError is built then.
void setError(Ref<NSError> *error, int code, const std::string &what, const std::string &path) {
    if (error) *error = errorFor(code, what, path);
}

// Removes what `name` names inside the open folder `dir`, depth first, never following links.
int removeAt(int dir, const char *name, int depth) {
    struct stat st;
    // AT_SYMLINK_NOFOLLOW describes the link itself, so a link to a folder fails the S_ISDIR test
    // and is unlinked like a file.
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return unlinkat(dir, name, 0) == 0 ? 0 : errno;
    // Each level keeps one folder open, so the limit bounds both descriptors and stack. The first
    // call passes depth 0.
    if (depth > 256) return ELOOP;
    // If the name has become a link since fstatat, O_NOFOLLOW makes the open fail rather than
    // enter the link's target.
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    // On success the listing owns fd and closedir closes it. On failure fd is still ours, and
    // errno is saved before close can change it.
    DIR *listing = fdopendir(fd);
    if (!listing) {
        int code = errno;
        close(fd);
        return code;
    }
    // Keeps the first failure while the remaining entries are still tried, so a failed removal can
    // leave the folder partly emptied.
    int result = 0;
    while (dirent *entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        int code = removeAt(dirfd(listing), entry->d_name, depth + 1);
        if (code && !result) result = code;
    }
    closedir(listing);
    // Returning here reports the original cause; removing the folder now would just say that it is
    // not empty.
    if (result) return result;
    return unlinkat(dir, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

NSFileManager *NSFileManager::defaultManager() {
    static NSFileManager manager;
    return &manager;
}

// "/a/./b/../c//" gives the parts a and c, hence "/a/c"; "../../x" gives "/x".
std::string NSFileManager::realPath(const std::string &device_path) {
    // ".." is resolved here and stops at the top, so that a typed name never leaves the root.
    std::vector<std::string> parts;
    size_t at = 0;
    // With <= an empty tail gets one last pass, where substr at the very end is still valid and
    // yields an ignored empty part.
    while (at <= device_path.size()) {
        size_t slash = device_path.find('/', at);
        if (slash == std::string::npos) slash = device_path.size();
        std::string part = device_path.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string clean;
    for (const std::string &part : parts) clean += "/" + part;
    return platform_path(clean.empty() ? "/" : clean.c_str());
}

bool NSFileManager::fileExistsAtPath(const std::string &path) {
    return fileExistsAtPath_isDirectory(path, nullptr);
}

bool NSFileManager::fileExistsAtPath_isDirectory(const std::string &path, bool *isDirectory) {
    struct stat st;
    // stat follows links, so a link whose target is missing counts as absent. *isDirectory is left
    // untouched when the answer is false.
    if (stat(realPath(path).c_str(), &st) != 0) return false;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

std::vector<std::string> NSFileManager::contentsOfDirectoryAtPath_error(const std::string &path,
                                                                        Ref<NSError> *error) {
    std::vector<std::string> names;
    DIR *listing = opendir(realPath(path).c_str());
    if (!listing) {
        setError(error, errno, "list", path);
        return names;
    }
    while (dirent *entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.push_back(entry->d_name);
    }
    closedir(listing);
    // The phone's file system keeps a folder's entries in name order, by character code.
    std::sort(names.begin(), names.end());
    return names;
}

bool NSFileManager::moveItemAtPath_toPath_error(const std::string &from, const std::string &to,
                                                Ref<NSError> *error) {
    std::string source = realPath(from), target = realPath(to);
    struct stat st;
    // lstat looks at the link itself, so a link with a missing target can still be moved.
    if (lstat(source.c_str(), &st) != 0) {
        setError(error, errno, "move", from);
        return false;
    }
    // renameat2 with RENAME_NOREPLACE refuses an existing target without a window between test
    // and rename.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        setError(error, errno, "move", from);
        return false;
    }
    return true;
}

bool NSFileManager::removeItemAtPath_error(const std::string &path, Ref<NSError> *error) {
    std::string real = realPath(path);
    // Compared after tidying, so "", "/" and "/a/.." are all refused as the root.
    if (real == platform_path("/")) {
        setError(error, EPERM, "remove", path);
        return false;
    }
    // AT_FDCWD goes with the full path at this first level; deeper levels pass an open folder and
    // a bare entry name.
    int code = removeAt(AT_FDCWD, real.c_str(), 0);
    if (code) setError(error, code, "remove", path);
    return code == 0;
}

bool NSFileManager::createDirectoryAtPath(const std::string &path) {
    return platform_make_dirs(realPath(path)) != 0;
}

}  // namespace ns

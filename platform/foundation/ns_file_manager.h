#pragma once
// NSFileManager on device paths: every path names a place under the data root
// (platform_path), so "/" is the root's top and nothing outside it is reached. Removal never
// follows a symbolic link: a link is removed, not what it points at.

#include <string>
#include <vector>

#include "platform/foundation/ns_error.h"

namespace ns {

class NSFileManager {
  public:
    static NSFileManager *defaultManager();

    bool fileExistsAtPath(const std::string &path);
    bool fileExistsAtPath_isDirectory(const std::string &path, bool *isDirectory);
    // Names in the order the phone's file system gives them, by character code (case first),
    // hidden entries included, "." and ".." left out; empty with an error when the path is
    // not a readable folder.
    std::vector<std::string> contentsOfDirectoryAtPath_error(const std::string &path, Ref<NSError> *error);
    // Fails when the destination exists.
    bool moveItemAtPath_toPath_error(const std::string &from, const std::string &to, Ref<NSError> *error);
    // Removes a file, a link, or a folder with everything in it.
    bool removeItemAtPath_error(const std::string &path, Ref<NSError> *error);
    bool createDirectoryAtPath(const std::string &path);

    // Where a device path lies on this machine.
    static std::string realPath(const std::string &device_path);
};

}  // namespace ns

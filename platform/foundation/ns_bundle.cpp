/*
 * Looks up resource files in a single folder, settled when the main bundle is first used, and
 * prints formatted log lines to standard error and an optional sink.
 */
#include "platform/foundation/ns_bundle.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifndef TOVIMAR_BUNDLE_DIR
#define TOVIMAR_BUNDLE_DIR "."
#endif

namespace ns {
namespace {
void (*log_sink)(const std::string &) = nullptr;
}

NSBundle::NSBundle() {
    const char *env = std::getenv("TOVIMAR_BUNDLE");
    // A variable set to nothing counts as unset.
    path_ = env && *env ? env : TOVIMAR_BUNDLE_DIR;
}

NSBundle *NSBundle::mainBundle() {
    static NSBundle bundle;
    return &bundle;
}

std::string NSBundle::pathForResource_ofType(const std::string &name, const std::string &type) const {
    if (name.empty() || name.find('/') != std::string::npos) return "";
    // "icon" with "png" gives "icon.png"; an empty type adds no dot.
    std::string path = path_ + "/" + name + (type.empty() ? "" : "." + type);
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? path : "";
}

void NSLog(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and the real pass keeps the
    // original.
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // The extra byte holds the terminator; a failed or empty format leaves one zero, which prints
    // a blank line.
    std::vector<char> text(size > 0 ? static_cast<size_t>(size) + 1 : 1, 0);
    if (size > 0) std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    std::string line(text.data());
    std::fprintf(stderr, "%s\n", line.c_str());
    if (log_sink) log_sink(line);
}

void setNSLogSink(void (*sink)(const std::string &line)) {
    log_sink = sink;
}

}  // namespace ns

#include "base/log.h"

#include <cstdarg>
#include <cstdio>

namespace {
std::string (*log_file_path)() = nullptr;

// One verbosity per module; all stay 0.
constexpr int module_count = 64;
const int module_verbosity[module_count] = {};
}  // namespace

void log_set_file(std::string (*file_path)()) {
    log_file_path = file_path;
}

void log_write(int /*module*/, int level, const char *format, ...) {
    if (level > LOG_LEVEL_WARN || !format || !log_file_path) return;
    // Reopened per message so that threads never interleave inside a line and the file may
    // be deleted at any time.
    FILE *file = std::fopen(log_file_path().c_str(), "a+");
    if (!file) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fputs("\r\n", file);
    std::fflush(file);
    std::fclose(file);
}

int log_level_enabled(int module, int level) {
    int verbosity = module >= 0 && module < module_count ? module_verbosity[module] : 0;
    return level <= verbosity ? 1 : 0;
}

void assert_report_sink(const char * /*format*/, ...) {}

void *dirlist_close(void *listing) {
    return listing;
}

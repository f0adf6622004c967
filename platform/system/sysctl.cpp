/*
 * Answers a two-step query for one named value: callers ask for the size first, then pass a
 * buffer.
 */
#include "platform/system/sysctl.h"

#include <cstdlib>
#include <cstring>
#include <string>

int platform_sysctlbyname(const char *name, void *old_value, size_t *old_length) {
    if (!name || !old_length || std::strcmp(name, "hw.machine") != 0) return -1;
    const char *machine = std::getenv("TOVIMAR_MACHINE");
    std::string value = machine && *machine ? machine : "i386";
    // The terminator counts: "i386" needs 5 bytes, so 4 is refused.
    size_t needed = value.size() + 1;
    if (!old_value) {
        *old_length = needed;
        return 0;
    }
    if (*old_length < needed) return -1;
    std::memcpy(old_value, value.c_str(), needed);
    *old_length = needed;
    return 0;
}

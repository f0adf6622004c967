/*
 * Identifies the device by looking up the system's machine name in a fixed table. Detection sets a
 * model number and a display name; the unknown-machine report relies on that number, so it must be
 * asked for afterwards.
 */
#include "app/device_model.h"

#include <cstring>
#include <string>

#include "base/outside_text.h"
#include "decode/device_model.h"
#include "platform/system/sysctl.h"

char device_model_name[128];

namespace {
struct DeviceModelRow {
    const char *machine;
    int model;
    const char *name;
};

const DeviceModelRow device_model_table[] = {
    {"iPhone1,1", 1, "iPhone 1G"},   {"iPhone1,2", 2, "iPhone 3G"},   {"iPhone2,1", 3, "iPhone 3GS"},
    {"iPod1,1", 4, "iPod Touch 1G"}, {"iPod2,1", 5, "iPod Touch 2G"}, {"iPod3,1", 6, "iPod Touch 3G"},
    {"i386", 7, "iPhone Simulator"},
};

// "hw.machine", or empty when it cannot be read.
std::string read_machine() {
    size_t length = 0;
    // With no buffer the call reports only the size needed; the second call below fetches the
    // text.
    if (platform_sysctlbyname("hw.machine", nullptr, &length) != 0 || length == 0) return "";
    std::string machine(length, '\0');
    if (platform_sysctlbyname("hw.machine", machine.data(), &length) != 0) return "";
    // Drops the terminating zero and anything after it. Kept in the string, it would count as a
    // character, and "i386" would not equal the table's entry.
    machine.resize(std::strlen(machine.c_str()));
    return machine;
}
}  // namespace

std::string device_model_unknown_machine() {
    // Table models start at 1, so anything lower means that no row matched.
    if (device_model >= 1) return "";
    std::string known;
    for (const DeviceModelRow &row : device_model_table)
        known += std::string(known.empty() ? "" : ", ") + row.machine;
    // What the environment set is shown cut and clean.
    return "TOVIMAR_MACHINE=" + outside_text(read_machine(), 40) +
           ": no device model has that machine name (" + known + ")";
}

void device_model_detect() {
    const std::string machine = read_machine();
    for (const DeviceModelRow &row : device_model_table) {
        if (machine == row.machine) {
            // Copies at most 127 characters, so the last byte of the zeroed array still ends the
            // text.
            std::strncpy(device_model_name, row.name, sizeof device_model_name - 1);
            device_model = row.model;
            return;
        }
    }
}

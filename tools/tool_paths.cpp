// "paths": where the device's fixed folders and files live on this machine.

#include <cstdio>

#include "base/log.h"
#include "decode/device_model.h"
#include "platform/system/data_root.h"
#include "tools/tool_command.h"

namespace {
// Prints one "name value" line per location, then the device model's number; a stray operand ends
// it before anything is printed.
int run_paths(const std::vector<std::string> &args) {
    std::vector<std::string> words;
    if (int status = tool_operands_only("paths", args, &words); status != 0) return status;
    // Only the first extra word is named: "paths a b" complains about "a".
    if (!words.empty()) return tool_mistake("paths", words[0] + ": not an option (paths takes none)");
    std::printf("root %s\n", platform_data_root().c_str());
    std::printf("log %s\n", platform_path(LOG_FILE_PATH).c_str());
    std::printf("data %s\n", platform_path("/private/var/mobile/.tovimar").c_str());
    std::printf("media %s\n", platform_path("/var/mobile/Media").c_str());
    std::printf("device_model %d\n", device_model);
    return 0;
}
// run_paths is local to this file, so the command is reached only through this object.
ToolRegistration paths_registration({"paths", "", run_paths});
}  // namespace

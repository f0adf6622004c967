// Developer program: each sub-command exercises one part of the system from the shell.

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/device_model.h"
#include "tools/tool_command.h"

namespace {
std::map<std::string, ToolCommand> &commands() {
    static std::map<std::string, ToolCommand> table;
    return table;
}

int usage() {
    std::fprintf(stderr, "usage: tovimar-tool COMMAND [ARGS]\ncommands:\n");
    for (const auto &[name, command] : commands()) std::fprintf(stderr, "  %s %s\n", name.c_str(), command.usage);
    return 2;
}
}  // namespace

void tool_register(const ToolCommand &command) { commands()[command.name] = command; }

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    auto found = commands().find(argv[1]);
    if (found == commands().end()) return usage();
    device_model_detect();
    std::vector<std::string> args(argv + 2, argv + argc);
    return found->second.run(args);
}

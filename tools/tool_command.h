#pragma once
// tovimar-tool's sub-commands register themselves, one file each, so adding one touches
// nothing else.

#include <functional>
#include <string>
#include <vector>

struct ToolCommand {
    const char *name;
    const char *usage;  // arguments after the name
    int (*run)(const std::vector<std::string> &args);
};

// Called from a static object's constructor in each sub-command's file.
void tool_register(const ToolCommand &command);

struct ToolRegistration {
    explicit ToolRegistration(const ToolCommand &command) { tool_register(command); }
};

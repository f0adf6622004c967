#pragma once
// tovimar-tool's sub-commands register themselves, one file each, so adding one touches
// nothing else.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct ToolCommand {
    const char *name;
    const char *usage;  // arguments after the name
    int (*run)(const std::vector<std::string> &args);
    const char *details = nullptr;  // lines that follow the usage line when help is asked for
};

// The command's usage line (and its details) to `to`; answers `status`: on standard output with
// 0 when asked for, on standard error with 2 after a mistake.
int tool_usage(const char *name, std::FILE *to = stderr, int status = 2);

// True, said after `prefix` ("cat: "), when `path` names a folder: reading one gives no byte.
bool tool_is_folder(const char *prefix, const std::string &path);

// Called from a static object's constructor in each sub-command's file.
void tool_register(const ToolCommand &command);

struct ToolRegistration {
    explicit ToolRegistration(const ToolCommand &command) { tool_register(command); }
};

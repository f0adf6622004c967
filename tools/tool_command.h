#pragma once
// tovimar-tool's sub-commands register themselves, one file each, so adding one touches
// nothing else.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/command_words.h"

struct ToolCommand {
    const char *name;
    const char *usage;  // arguments after the name
    int (*run)(const std::vector<std::string> &args);
    const char *details = nullptr;  // lines that follow the usage line when help is asked for
};

// The command's usage line (and its details) to `to`; answers `status`: on standard output with
// 0 when asked for, on standard error with 2 after a mistake.
int tool_usage(const char *name, std::FILE *to = stderr, int status = 2);

// A mistake on the command line, named after the command in one line on standard error
// ("play: --volume 2: not a volume from 0 to 1"); answers status 2.
int tool_mistake(const char *name, const std::string &line);

// The tool's commands read their words by the rule the application reads its own with.
using ToolWords = CommandWords;

// The operands of a command that takes no option, in `operands`; 0, or 2 with the first option
// word named as no such option.
int tool_operands_only(const char *name, const std::vector<std::string> &args,
                       std::vector<std::string> *operands);

// After a write to standard output failed (errno set): true, said in one line, when output was
// lost; false when its reader went away (a pipe into `head`), having taken what it wanted.
bool tool_standard_output_lost(const char *name);

// True when the whole of `text` is a number from `low` to `high`, then put in `value`.
bool tool_read_number(const std::string &text, double low, double high, double *value);
bool tool_read_integer(const std::string &text, long low, long high, long *value);

// A device model from 1 to 7, for --model; else the line says tool_device_model_range.
bool tool_read_device_model(const std::string &text, int *model);
inline const char *const tool_device_model_range = "not a device model (1 to 7)";

// A playback time: a number of seconds from 0, below a million; a line refusing one names the
// bound with tool_seconds_bound.
bool tool_read_seconds(const std::string &text, double *seconds);
inline const char *const tool_seconds_bound = "under 1000000";

// True, said after `prefix` ("cat: "), when `path` names a folder: reading one gives no byte.
bool tool_is_folder(const char *prefix, const std::string &path);

// Called from a static object's constructor in each sub-command's file.
void tool_register(const ToolCommand &command);

struct ToolRegistration {
    explicit ToolRegistration(const ToolCommand &command) { tool_register(command); }
};

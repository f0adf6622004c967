#pragma once
// The folder that snapshots go into, as each command that writes them treats it.

#include <string>

// Makes `dir` and the folders above it that are missing; false, said after `name` in one line
// ("play: cannot create the folder DIR: why"), when it cannot be made.
bool tool_make_snapshot_folder(const char *name, const std::string &dir);

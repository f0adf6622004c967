#pragma once
// Runs the developer tool as a person does, for the tests of its commands.

#include <string>
#include <vector>

struct ToolRun {
    int status = -1;
    std::vector<std::string> lines;  // standard output, line by line

    // The rest of each line that starts with `prefix`.
    std::vector<std::string> starting_with(const std::string &prefix) const;
};

// `environment` goes before the command ("NAME=value ..."); standard error is discarded, or
// read among the lines with `with_errors`.
ToolRun run_tool(const std::string &environment, const std::string &arguments, bool with_errors = false);

// The bytes of a WAV file's data chunk; "" when there is none.
std::string wav_data_chunk(const std::string &wav);

#pragma once
// Whole files and shell commands, as the tests read, write and run them.

#include <cstdint>
#include <string>
#include <vector>

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::string &path);
std::vector<uint8_t> read_file_bytes(const std::string &path);
// Replaces the file's contents; false when it cannot be written.
bool write_file(const std::string &path, const std::string &contents);

struct CommandOutput {
    int status = -1;  // as pclose answers it; -1 when the command could not be started
    std::string out;  // standard output; standard error goes where the test's goes
};
CommandOutput run_shell_command(const std::string &command);
// The text split at line feeds, without them; a last line without one is kept.
std::vector<std::string> output_lines(const std::string &text);
// The parts one after another.
std::string join(const std::vector<std::string> &parts);

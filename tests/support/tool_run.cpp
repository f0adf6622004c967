/*
 * Runs the tool through a shell and cuts its output into lines that tests search by prefix, and
 * walks WAV chunks to find the data.
 */
#include "tests/support/tool_run.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tests/support/files.h"

std::vector<std::string> ToolRun::starting_with(const std::string &prefix) const {
    std::vector<std::string> found;
    for (const std::string &line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line.substr(prefix.size()));
    return found;
}

ToolRun run_tool(const std::string &environment, const std::string &arguments) {
    ToolRun run;
    std::string command = environment + " " + TOVIMAR_TOOL_PATH + " " + arguments + " 2>/dev/null";
    CommandOutput output = run_shell_command(command);
    run.status = output.status;
    run.lines = output_lines(output.out);
    return run;
}

std::string wav_data_chunk(const std::string &wav) {
    // The chunks follow the 12 bytes of the RIFF header.
    for (size_t at = 12; at + 8 <= wav.size();) {
        uint32_t size = 0;
        std::memcpy(&size, wav.data() + at + 4, 4);
        if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, size);
        // Chunks are padded to an even length: one of 5 bytes at 12 puts the next at 12 + 8 + 5 +
        // 1 = 26.
        at += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return "";
}

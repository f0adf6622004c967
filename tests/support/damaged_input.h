#pragma once
// Robustness runs for demuxers: damaged copies of a good file (cut short at many lengths, and
// with bytes overwritten) are probed and read to the end with seeks on the way. A crash or a
// sanitizer report is the failure; what the demuxer makes of the damage is not judged.

#include <cstdint>
#include <string>

struct DamageReport {
    int copies = 0;  // damaged copies tried
    int opened = 0;  // copies some demuxer took
};

DamageReport demux_damaged_copies(const std::string &data, int copies, uint32_t seed = 1);

// The whole file, or "" when it cannot be read.
std::string read_whole_file(const std::string &path);

#pragma once
// Packet listings to compare a demuxer with FFmpeg: the lines of "tovimar-tool dump" and the
// packets that ffprobe shows for the same file, in file order.

#include <cstdint>
#include <string>
#include <vector>

struct ListedPacket {
    char kind;   // 'v', 'a' or 's'
    int track;   // our track id, or ffprobe's stream index
    double pts;  // seconds; 0 for "none" and for ffprobe's N/A
    int size;
    bool key;
    double dts = 0;    // ffprobe's decode time in seconds (0 for N/A); 0 in the tool's lines
    int64_t pos = -1;  // ffprobe's byte position in the file; -1 when unknown
};

// Standard output of a shell command, and its exit status in *status when given.
std::string run_command(const std::string &command, int *status = nullptr);

// "tovimar-tool dump PATH", parsed; empty when the tool fails.
std::vector<ListedPacket> tool_dump_packets(const std::string &path);
// "ffprobe -show_packets" of PATH, parsed.
std::vector<ListedPacket> ffprobe_packets(const std::string &path);
// A value of ffprobe's -show_entries format=KEY, e.g. "duration".
std::string ffprobe_format_value(const std::string &path, const std::string &key);

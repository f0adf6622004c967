#pragma once
// Packet listings to compare a demuxer with FFmpeg: the lines of "tovimar-tool dump" and the
// packets that ffprobe shows for the same file, in file order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ListedPacket {
    char kind;   // 'v', 'a' or 's'
    int track;   // our track id, or ffprobe's stream index
    double pts;  // seconds; 0 for "none" and for ffprobe's N/A
    int size;
    bool key;
    double dts = 0;     // ffprobe's decode time in seconds (0 for N/A); 0 in the tool's lines
    int64_t pos = -1;   // ffprobe's byte position in the file; -1 when unknown
    bool timed = true;  // false for "none" and N/A
};

// Standard output of a shell command, and its exit status in *status when given.
std::string run_command(const std::string &command, int *status = nullptr);

// "tovimar-tool dump PATH", parsed; empty when the tool fails.
std::vector<ListedPacket> tool_dump_packets(const std::string &path);
// "ffprobe -show_packets" of PATH, parsed.
std::vector<ListedPacket> ffprobe_packets(const std::string &path);
// A value of ffprobe's -show_entries format=KEY, e.g. "duration".
std::string ffprobe_format_value(const std::string &path, const std::string &key);
// A value of ffprobe's -show_entries stream=KEY for the stream `stream` ("v:0", "a:0"), e.g.
// "r_frame_rate".
std::string ffprobe_stream_value(const std::string &path, const char *stream, const std::string &key);
// The time ffmpeg gives the first frame it decodes of a stream ("v:0", "a:0"), or the first
// packet of it with `packets`; 1e9 where none.
double ffmpeg_first_frame_time(const std::string &path, const char *stream, bool packets = false);
// WMA's decoder gives nothing for its first packets: the player plays silence for as long, so
// that its first sound has the time of the packet it came out of, as ffmpeg's has. That
// silence in samples of all channels, for the sound track `stream` of PATH (the first one by
// default); 0 for other sound.
std::ptrdiff_t wma_lead_samples(const std::string &path, const char *stream = "a:0");

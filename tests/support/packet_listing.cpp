/*
 * Runs command-line tools through the shell and turns their text output into packets, times and
 * plain values that tests can compare. One listing comes from the project's own tool and one from
 * ffprobe, both as ListedPacket, so the two can be held against each other. The remaining
 * functions ask ffprobe for single values, and the WMA lead is worked out from two such times.
 */
#include "tests/support/packet_listing.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/files.h"

std::string run_command(const std::string &command, int *status) {
    CommandOutput run = run_shell_command(command);
    // WEXITSTATUS means something only after a normal exit, so a command that could not be run or
    // was ended by a signal gives -1.
    if (status) *status = run.status != -1 && WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
    return run.out;
}

std::vector<ListedPacket> tool_dump_packets(const std::string &path) {
    std::vector<ListedPacket> packets;
    int status = 0;
    std::istringstream lines(
        run_command(std::string(TOVIMAR_TOOL_PATH) + " dump '" + path + "' 2>/dev/null", &status));
    // A failed dump gives an empty list, even when it printed some packets first.
    if (status != 0) return packets;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        ListedPacket packet{};
        std::string pts;
        int key = 0;
        // Lines that do not begin with these five fields are skipped. The time is read as text
        // because it may be "none", which would fail as a number and lose the packet.
        if (!(fields >> packet.kind >> packet.track >> pts >> packet.size >> key)) continue;
        packet.timed = pts != "none";
        packet.pts = packet.timed ? std::strtod(pts.c_str(), nullptr) : 0.0;
        packet.key = key != 0;
        packets.push_back(packet);
    }
    return packets;
}

std::vector<ListedPacket> ffprobe_packets(const std::string &path) {
    std::vector<ListedPacket> packets;
    std::istringstream lines(run_command(
        "ffprobe -v error -show_entries packet=codec_type,stream_index,pts_time,dts_time,size,pos,flags "
        "-of csv=p=0 '" +
        path + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        // codec_type,stream_index,pts_time,dts_time,size,pos,flags; side data adds lines of its own.
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) fields.push_back(cell);
        // The line "video,0,0.080000,0.040000,1200,48,K__" has seven cells and becomes kind 'v',
        // track 0, 1200 bytes at position 48, a key packet. Shorter lines are not packets.
        if (fields.size() < 7 || fields[0].empty()) continue;
        ListedPacket packet{};
        packet.kind = fields[0][0];
        packet.track = std::atoi(fields[1].c_str());
        packet.timed = fields[2] != "N/A";
        packet.pts = packet.timed ? std::strtod(fields[2].c_str(), nullptr) : 0.0;
        // A missing decode time becomes 0.0 and cannot be told from a real zero; only the
        // presentation time has a flag for that.
        packet.dts = fields[3] == "N/A" ? 0.0 : std::strtod(fields[3].c_str(), nullptr);
        packet.size = std::atoi(fields[4].c_str());
        packet.pos = fields[5] == "N/A" ? -1 : std::strtoll(fields[5].c_str(), nullptr, 10);
        packet.key = fields[6].find('K') != std::string::npos;
        packets.push_back(packet);
    }
    return packets;
}

namespace {
// ffprobe's answer with OPTIONS, its line end cut.
std::string ffprobe_value(const std::string &path, const std::string &options) {
    std::string out = run_command("ffprobe -v error " + options + " -of csv=p=0 '" + path + "'");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}
}  // namespace

std::string ffprobe_format_value(const std::string &path, const std::string &key) {
    return ffprobe_value(path, "-show_entries format=" + key);
}

std::string ffprobe_stream_value(const std::string &path, const char *stream, const std::string &key) {
    return ffprobe_value(path, "-select_streams " + std::string(stream) + " -show_entries stream=" + key);
}

// Gives the first time that is known, either as stored on the packets or as found on the decoded
// frames. Without any it returns 1e9, far beyond a real time, so that a comparison with an
// expected time fails.
double ffmpeg_first_frame_time(const std::string &path, const char *stream, bool packets) {
    const std::string entries = packets ? "packet=pts_time" : "frame=best_effort_timestamp_time";
    std::istringstream times(run_command("ffprobe -v error -select_streams " + std::string(stream) +
                                         " -show_entries " + entries + " -of csv=p=0 '" + path + "'"));
    for (std::string line; std::getline(times, line);)
        if (!line.empty() && line.compare(0, 3, "N/A") != 0) return std::atof(line.c_str());
    return 1e9;
}

// Measures how much later the first decoded frame starts than the first packet, counted in
// interleaved samples. Codecs other than WMA 1 and 2, or an unreadable rate or channel count, give
// 0.
std::ptrdiff_t wma_lead_samples(const std::string &path, const char *stream) {
    const std::string codec = run_command("ffprobe -v error -select_streams " + std::string(stream) +
                                          " -show_entries "
                                          "stream=codec_name,sample_rate,channels -of csv=p=0 '" +
                                          path + "'");
    if (codec.compare(0, 5, "wmav1") != 0 && codec.compare(0, 5, "wmav2") != 0) return 0;
    int rate = 0, channels = 0;
    // Both codec names have five letters, so the numbers begin after six characters:
    // "wmav2,44100,2" leaves "44100,2".
    if (std::sscanf(codec.c_str() + 6, "%d,%d", &rate, &channels) != 2) return 0;
    const double lead = ffmpeg_first_frame_time(path, stream) - ffmpeg_first_frame_time(path, stream, true);
    // Rounded to whole sample frames before the channels are counted, so the result stays a
    // multiple of them: 0.04644 s at 44100 Hz is 2048 frames, or 4096 samples in stereo.
    return static_cast<std::ptrdiff_t>(std::lround(lead * rate)) * channels;
}

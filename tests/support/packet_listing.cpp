#include "tests/support/packet_listing.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/files.h"

std::string run_command(const std::string &command, int *status) {
    CommandOutput run = run_shell_command(command);
    if (status) *status = run.status != -1 && WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
    return run.out;
}

std::vector<ListedPacket> tool_dump_packets(const std::string &path) {
    std::vector<ListedPacket> packets;
    int status = 0;
    std::istringstream lines(
        run_command(std::string(TOVIMAR_TOOL_PATH) + " dump '" + path + "' 2>/dev/null", &status));
    if (status != 0) return packets;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        ListedPacket packet{};
        std::string pts;
        int key = 0;
        if (!(fields >> packet.kind >> packet.track >> pts >> packet.size >> key)) continue;
        packet.pts = pts == "none" ? 0.0 : std::strtod(pts.c_str(), nullptr);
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
        if (fields.size() < 7 || fields[0].empty()) continue;
        ListedPacket packet{};
        packet.kind = fields[0][0];
        packet.track = std::atoi(fields[1].c_str());
        packet.pts = fields[2] == "N/A" ? 0.0 : std::strtod(fields[2].c_str(), nullptr);
        packet.dts = fields[3] == "N/A" ? 0.0 : std::strtod(fields[3].c_str(), nullptr);
        packet.size = std::atoi(fields[4].c_str());
        packet.pos = fields[5] == "N/A" ? -1 : std::strtoll(fields[5].c_str(), nullptr, 10);
        packet.key = fields[6].find('K') != std::string::npos;
        packets.push_back(packet);
    }
    return packets;
}

std::string ffprobe_format_value(const std::string &path, const std::string &key) {
    std::string out =
        run_command("ffprobe -v error -show_entries format=" + key + " -of csv=p=0 '" + path + "'");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

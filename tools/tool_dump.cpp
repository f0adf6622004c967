// "dump FILE": one line per demuxed packet in the order the container delivers them:
// "<v|a|s> <track id> <pts seconds or none> <size> <key 0|1>".

#include <cstdio>

#include "demux/demuxer.h"
#include "tools/tool_command.h"
#include "tools/tool_demuxer_input.h"

namespace {
// A packet's time of 0.0 is the mark of a packet that carries none, but for a track's first packet
// it is the time the track starts at, which the player counts from all the same.
void print_packet(char kind, const DemuxStream *ds, const DemuxPacket *packet, bool first) {
    const int key = (packet->flags & DEMUX_PACKET_KEY) != 0;
    if (packet->pts == 0.0 && !first)
        std::printf("%c %d none %d %d\n", kind, ds->track_id, packet->length, key);
    else
        std::printf("%c %d %.6f %d %d\n", kind, ds->track_id, packet->pts, packet->length, key);
}

int run_dump(const std::vector<std::string> &args) {
    std::vector<std::string> files;
    if (int status = tool_operands_only("dump", args, &files); status != 0) return status;
    if (files.size() != 1) return tool_usage("dump");
    ToolInput input;
    if (!tool_open_input(files[0], &input)) return 1;
    Demuxer *demuxer = input.demuxer;
    DemuxStream *streams[3] = {demuxer->video, demuxer->audio, demuxer->sub};
    const char kinds[3] = {'v', 'a', 's'};
    bool ended[3] = {}, printed[3] = {};

    // Packets the open already took or queued come first.
    for (int i = 0; i < 3; i++) {
        if (!streams[i]->current) continue;
        print_packet(kinds[i], streams[i], streams[i]->current, true);
        printed[i] = true;
    }
    for (;;) {
        // Each fill's packets are shown before the next fill, so the lines follow the input.
        for (int i = 0; i < 3; i++) {
            while (streams[i]->first) {
                dstream_next_packet(streams[i]);
                print_packet(kinds[i], streams[i], streams[i]->current, !printed[i]);
                printed[i] = true;
            }
        }
        int asked = -1;
        for (int i = 0; i < 3 && asked < 0; i++)
            if (streams[i]->header && !ended[i]) asked = i;
        if (asked < 0) break;
        if (demuxer_fill(demuxer, streams[asked]) == 0) ended[asked] = true;
    }
    tool_close_input(&input);
    return 0;
}
ToolRegistration dump_registration({"dump", "FILE", run_dump});
}  // namespace

/*
 * Copies one track out of what lavf_read_reference read and queues its packets on a DemuxStream.
 * The track owns its bytes and each queued packet gets its own copy, so one track can be queued in
 * parts or several times.
 */
#include "tests/support/lavf_packets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "demux/demuxer.h"
#include "tests/support/lavf_reference.h"

LavfTrack lavf_read_track(const std::string &path, char kind) {
    LavfTrack track;
    ReferenceFile file;
    if (!lavf_read_reference(path, &file)) return track;
    const ReferenceStream &stream = kind == 'v' ? file.video : file.audio;
    if (!stream.present) return track;
    track.found = true;
    track.width = stream.width;
    track.height = stream.height;
    track.sample_rate = stream.sample_rate;
    track.channels = stream.channels;
    track.extradata.assign(stream.extradata.begin(), stream.extradata.end());
    for (const ReferencePacket &packet : file.packets) {
        if (packet.kind != kind) continue;
        track.packets.emplace_back(packet.data.begin(), packet.data.end());
        // Packets and times are parallel lists, so a packet without a time still adds an entry.
        track.pts.push_back(std::isnan(packet.pts) ? 0.0 : packet.pts);
    }
    return track;
}

void lavf_queue_packets(DemuxStream *ds, const LavfTrack &track, size_t first, size_t count) {
    first = std::min(first, track.packets.size());
    // Compares with what is left instead of adding first, since the default count of SIZE_MAX
    // would overflow. With 10 packets and first 4, count 3 ends at 7 and SIZE_MAX at 10.
    const size_t end = count > track.packets.size() - first ? track.packets.size() : first + count;
    for (size_t i = first; i < end; ++i) {
        const std::vector<uint8_t> &bytes = track.packets[i];
        DemuxPacket *packet = dpacket_new(static_cast<int>(bytes.size()));
        if (!bytes.empty()) std::memcpy(packet->data, bytes.data(), bytes.size());
        packet->pts = track.pts[i];
        dstream_append_packet(ds, packet);
    }
}

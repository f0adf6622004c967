/*
 * Turns byte offsets and packet numbers into places in the decoded sound, so that queued packets
 * can be listed with when they will be heard. An anchor ties the time read to its packet; counting
 * then notes where that packet began and adds the sound decoded. Listing measures from the same
 * anchor, so it must be set before either.
 */
#include "engine/sound_read_ahead.h"

#include "base/timestamp.h"

namespace {
// The sound of one packet, measured between the first and the last packet a time was read from;
// 0 before two were.
double sound_per_packet(const SoundReadAhead *ahead) {
    // Two times read from one packet give no length, and would divide by zero. Packets 10 and 14
    // beginning at 1.00 and 1.08 give 0.02 each.
    if (!ahead->measured || ahead->last_packet <= ahead->first_packet) return 0;
    return (ahead->last_at - ahead->first_at) / (ahead->last_packet - ahead->first_packet);
}
}  // namespace

void sound_read_ahead_reset(SoundReadAhead *ahead) {
    *ahead = SoundReadAhead{};
}

void sound_read_ahead_anchor(SoundReadAhead *ahead, DemuxStream *ds, int64_t offset) {
    ahead->anchored = false;
    // All bytes taken are used up, so the sound comes from the packet still queued; a stamp of 0
    // counts as no time.
    if (offset == ds->bytes_taken) {
        if (!ds->first || ds->first->pts == 0.0) return;
        ahead->anchored = true;
        ahead->anchor_offset = offset;
        ahead->anchor_packet = ds->packets_taken + 1;
        ahead->anchor_time = ds->first->pts;
        return;
    }
    // Newest first, so the first start not past the offset is the nearest.
    for (auto start = ds->packet_starts.rbegin(); start != ds->packet_starts.rend(); ++start) {
        if (start->offset > offset) continue;
        ahead->anchored = true;
        ahead->anchor_offset = start->offset;
        ahead->anchor_packet = start->packet;
        ahead->anchor_time = start->pts;
        return;
    }
}

void sound_read_ahead_count(SoundReadAhead *ahead, double time, double sound_ahead, double seconds) {
    if (time != no_pts_value && ahead->anchored) {
        // With 5.0 decoded, a stamp of 2.00 and a time of 2.01, the packet began at 4.99.
        const double at = ahead->decoded + (ahead->anchor_time - sound_ahead - time);
        if (!ahead->measured) {
            ahead->measured = true;
            ahead->first_packet = ahead->anchor_packet;
            ahead->first_at = at;
        }
        ahead->last_packet = ahead->anchor_packet;
        ahead->last_at = at;
    }
    ahead->decoded += seconds;
}

SoundTimesRead sound_read_ahead_list(const SoundReadAhead *ahead, DemuxStream *ds, double time,
                                     double sound_ahead, double bytes_per_second, double reach) {
    SoundTimesRead read;
    const double per_packet = sound_per_packet(ahead);
    if (!ahead->anchored || (bytes_per_second <= 0 && per_packet <= 0)) return read;
    const double anchor_before = ahead->anchor_time - sound_ahead - time;
    // Lists the packet at `offset`, numbered `packet`; false once its sound lies past the reach.
    auto add = [&](double pts, int64_t offset, int packet) {
        const double before =
            anchor_before + (bytes_per_second > 0
                                 ? static_cast<double>(offset - ahead->anchor_offset) / bytes_per_second
                                 : (packet - ahead->anchor_packet) * per_packet);
        if (before > reach) return false;
        read.packets.push_back({pts != 0.0 ? pts - sound_ahead : no_pts_value, before});
        return true;
    };
    // The packets the decoder took and holds come first.
    for (const DemuxPacketStart &start : ds->packet_starts)
        if (start.offset > ahead->anchor_offset && !add(start.pts, start.offset, start.packet)) return read;
    int64_t offset = ds->bytes_taken;
    int packet = ds->packets_taken + 1;
    const DemuxPacket *last = nullptr;
    for (;;) {
        // Looked up again after each queueing, which may have appended a packet.
        const DemuxPacket *queued = last ? last->next : ds->first;
        if (!queued) {
            if (dstream_queue_one_more(ds)) continue;
            // Full queues stop the reading too, and say nothing of the stream's end.
            read.ends = !dstream_queues_full(ds);
            return read;
        }
        // The anchor itself may be the first one queued: it is passed over but still counted.
        if (offset > ahead->anchor_offset && !add(queued->pts, offset, packet)) return read;
        offset += queued->length;
        packet++;
        last = queued;
    }
}

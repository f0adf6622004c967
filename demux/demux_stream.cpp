// The per-track packet queues: demuxers append, readers take packets or bytes, and an empty
// queue is refilled on demand through the format's fill slot.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "demux/demuxer.h"

namespace {
// Whether a queue of `packets` packets and `bytes` bytes, its first and last stamped as given, is
// past the limits. Packets without times (all stamped alike) count by bytes alone.
bool past_limits(int64_t packets, int64_t bytes, double first_pts, double last_pts) {
    if (packets > demux_max_queued_packets || bytes > demux_max_short_queue_bytes) return true;
    if (bytes <= demux_max_queued_bytes) return false;
    return !(last_pts > first_pts && last_pts - first_pts < demux_short_queue_seconds);
}

bool over_limit(const DemuxStream *ds) {
    return ds && ds->first &&
           past_limits(ds->queued_packets, ds->queued_bytes, ds->first->pts, ds->last->pts);
}

// Fills until something is queued; false when the limits or the input end it.
bool fill_queue(DemuxStream *ds) {
    while (!ds->first) {
        if (dstream_queues_full(ds) || demuxer_fill(ds->demuxer, ds) == 0) return false;
    }
    return true;
}

// Hands out the rest of the current packet.
int take_rest(DemuxStream *ds, uint8_t **data) {
    int count = ds->current_length - ds->read_pos;
    *data = ds->current_data ? ds->current_data + ds->read_pos : nullptr;
    ds->read_pos = ds->current_length;
    return count;
}
}  // namespace

bool dstream_has_room(const DemuxStream *ds, int64_t length, double pts) {
    return !past_limits(int64_t{ds->queued_packets} + 1, int64_t{ds->queued_bytes} + length,
                        ds->first ? ds->first->pts : pts, pts);
}

int demuxer_fill(Demuxer *demuxer, DemuxStream *ds) {
    if (!demuxer || !demuxer->desc || !demuxer->desc->fill) return 0;
    return demuxer->desc->fill(demuxer, ds);
}

void dstream_append_packet(DemuxStream *ds, DemuxPacket *packet) {
    ds->queued_packets++;
    ds->queued_bytes += packet->length;
    if (ds->last)
        ds->last->next = packet;
    else
        ds->first = packet;
    ds->last = packet;
}

int dstream_next_packet(DemuxStream *ds) {
    dpacket_free(ds->current);
    ds->current = nullptr;
    if (!fill_queue(ds)) {
        ds->current_length = 0;
        ds->read_pos = 0;
        ds->current_data = nullptr;
        ds->eof = 1;
        return 0;
    }
    DemuxPacket *packet = ds->first;
    ds->current = packet;
    ds->current_data = packet->data;
    ds->current_length = packet->length;
    ds->read_pos = 0;
    ds->pos = packet->filepos;
    if (packet->pts != 0.0) {
        ds->packet_starts.push_back({ds->bytes_taken, packet->pts, ds->packets_taken + 1});
        if (ds->packet_starts.size() > demux_kept_packet_starts) ds->packet_starts.pop_front();
    }
    ds->bytes_taken += packet->length;
    ds->packets_taken++;
    if (packet->pts != 0.0) {
        ds->pts = packet->pts;
        ds->bytes_since_pts = 0;
    }
    ds->bytes_since_pts += packet->length;
    ds->flags = packet->flags;
    ds->shown_pts = packet->shown_pts;
    ds->queued_bytes -= packet->length;
    ds->first = packet->next;
    if (!ds->first) ds->last = nullptr;
    packet->next = nullptr;
    ds->queued_packets--;
    return 1;
}

// Either big stream of the owner counts, whichever stream asks: an unread track must not
// grow without bound while another is played.
bool dstream_queues_full(const DemuxStream *ds) {
    const Demuxer *owner = ds->demuxer;
    return owner && (over_limit(owner->audio) || over_limit(owner->video));
}

bool dstream_queue_one_more(DemuxStream *ds) {
    const int queued = ds->queued_packets;
    while (ds->queued_packets == queued) {
        if (dstream_queues_full(ds) || demuxer_fill(ds->demuxer, ds) == 0) return false;
    }
    return true;
}

double dstream_peek_next_pts(DemuxStream *ds) {
    if (!fill_queue(ds)) return no_pts_value;
    return ds->first->pts;
}

int dstream_get_packet(DemuxStream *ds, uint8_t **data) {
    if (ds->read_pos < ds->current_length) return take_rest(ds, data);
    if (!dstream_next_packet(ds)) {
        *data = nullptr;
        return -1;
    }
    return take_rest(ds, data);
}

int dstream_get_packet_pts(DemuxStream *ds, uint8_t **data, double *pts) {
    // Only bytes that start a packet carry its time stamp.
    bool at_start = ds->read_pos == 0 || ds->read_pos >= ds->current_length;
    int count = dstream_get_packet(ds, data);
    *pts = no_pts_value;
    if (count >= 0 && at_start && ds->current && ds->current->pts != 0.0) *pts = ds->current->pts;
    return count;
}

int dstream_get_sub_packet(DemuxStream *ds, uint8_t **data) {
    if (ds->read_pos < ds->current_length) return take_rest(ds, data);
    if (!ds->first || !dstream_next_packet(ds)) {
        *data = nullptr;
        return -1;
    }
    return take_rest(ds, data);
}

int dstream_read(DemuxStream *ds, uint8_t *destination, int length) {
    int copied = 0;
    while (copied < length) {
        if (ds->read_pos >= ds->current_length) {
            if (!dstream_next_packet(ds)) break;
            continue;
        }
        int count = std::min(length - copied, ds->current_length - ds->read_pos);
        if (destination) std::memcpy(destination + copied, ds->current_data + ds->read_pos, count);
        ds->read_pos += count;
        copied += count;
    }
    return copied;
}

void dstream_flush(DemuxStream *ds) {
    for (DemuxPacket *packet = ds->first; packet;) {
        DemuxPacket *next = packet->next;
        dpacket_free(packet);
        packet = next;
    }
    if (ds->assembly) {
        // Never shared: it has not been queued yet.
        std::free(ds->assembly->data);
        delete ds->assembly;
        ds->assembly = nullptr;
    }
    ds->first = ds->last = nullptr;
    ds->queued_packets = 0;
    ds->queued_bytes = 0;
    dpacket_free(ds->current);
    ds->current = nullptr;
    ds->read_pos = ds->current_length;
    ds->current_data = nullptr;
    ds->pts = 0.0;
    ds->bytes_since_pts = 0;
    ds->packet_starts.clear();
}

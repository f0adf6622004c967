// Demuxed packets: made with their zero padding, read from the input, released by reference.

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/checked.h"
#include "demux/demuxer.h"
#include "stream/stream.h"

namespace {
constexpr int padding = 8;

// Room for length bytes and the padding, or null when the size is refused or unavailable.
uint8_t *alloc_payload(int length) {
    if (length <= 0 || !alloc_size_ok(length)) return nullptr;
    return static_cast<uint8_t *>(std::malloc(static_cast<size_t>(length) + padding));
}
}  // namespace

bool dstream_keeps_cut_short(const DemuxStream *ds) {
    // A picture whose bytes end early cannot be completed, and is not shown half decoded. Sound
    // keeps what was read, whose whole frames still play.
    return !(ds->demuxer && ds == ds->demuxer->video);
}

DemuxPacket *dpacket_new(int length) {
    DemuxPacket *packet = new DemuxPacket;
    packet->data = alloc_payload(length);
    if (packet->data) {
        packet->length = length;
        std::memset(packet->data, 0, static_cast<size_t>(length) + padding);
    }
    return packet;
}

void dpacket_free(DemuxPacket *packet) {
    if (!packet) return;
    if (packet->master) {
        dpacket_free(packet->master);
        delete packet;
        return;
    }
    if (--packet->refcount > 0) return;
    std::free(packet->data);
    delete packet;
}

void dstream_read_packet(DemuxStream *ds, ByteStream *stream, int length, double pts, int64_t filepos,
                         int flags) {
    DemuxPacket *packet = new DemuxPacket;
    packet->data = alloc_payload(length);
    if (packet->data) {
        int count = stream_get_bytes(stream, packet->data, length);
        if (count <= 0 || (count < length && !dstream_keeps_cut_short(ds))) {
            std::free(packet->data);
            packet->data = nullptr;
        } else {
            if (count < length) {
                // The input ended early: keep what was read.
                void *shrunk = std::realloc(packet->data, static_cast<size_t>(count) + padding);
                if (shrunk) packet->data = static_cast<uint8_t *>(shrunk);
            }
            packet->length = count;
            std::memset(packet->data + count, 0, padding);
        }
    }
    packet->pts = pts;
    packet->filepos = filepos;
    packet->flags = flags;
    dstream_append_packet(ds, packet);
}

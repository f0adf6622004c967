// A byte stream that reads the packets of a demux stream, for data carried inside packets
// (an MPEG stream inside a movie track).

#include "demux/demuxer.h"
#include "stream/stream.h"

namespace {
int fill_from_packets(ByteStream *s, unsigned char *buffer, int max_length) {
    return dstream_read(static_cast<DemuxStream *>(s->priv), buffer, max_length);
}
}  // namespace

ByteStream *stream_from_demux_stream(DemuxStream *ds) {
    auto *s = new ByteStream;
    s->fd = -1;
    s->type = STREAM_TYPE_DEMUX;
    s->priv = ds;
    s->fill_buffer = fill_from_packets;
    return s;
}

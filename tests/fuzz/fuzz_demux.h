#pragma once
// The walk every container target makes: open the input with one format only, take packets
// from every stream with a bound, ask for the length, seek a few ways, read again, close.

#include <cstddef>
#include <cstdint>

#include "demux/demuxer.h"
#include "demux/demuxer_list.h"
#include "stream/stream.h"
#include "tests/support/scripted_stream.h"

namespace fuzz_detail {
inline void read_packets(Demuxer *demuxer, int limit) {
    DemuxStream *streams[] = {demuxer->audio, demuxer->video, demuxer->sub};
    bool live[3];
    for (int i = 0; i < 3; i++) live[i] = streams[i] && streams[i]->header;
    for (int taken = 0; taken < limit && (live[0] || live[1] || live[2]); taken++)
        for (int i = 0; i < 3; i++)
            if (live[i] && !dstream_next_packet(streams[i])) live[i] = false;
}
}  // namespace fuzz_detail

// Only `desc` is probed, so a damaged input never falls through to another format (nor to
// FFmpeg's general demuxer, which is not ours to fuzz). The input is read like a local file:
// seekable, filled in the usual refill sizes.
inline void fuzz_demux(const DemuxerDesc *desc, const uint8_t *data, size_t size, const char *filename) {
    const DemuxerDesc *const probe_list[] = {desc, nullptr};
    demuxer_set_probe_list(probe_list);
    ByteStream *stream = scripted_stream_create(std::string(reinterpret_cast<const char *>(data), size));
    Demuxer *demuxer = demuxer_open(stream, desc->type, -1, -1, -1, filename);
    if (demuxer) {
        (void)demuxer_time_length(demuxer);
        fuzz_detail::read_packets(demuxer, 3000);
        demuxer_seek(demuxer, 0.5f, 0.0f, SEEK_ABSOLUTE | SEEK_FACTOR);
        fuzz_detail::read_packets(demuxer, 100);
        demuxer_seek(demuxer, -1.0f, 0.0f, 0);
        fuzz_detail::read_packets(demuxer, 100);
        demuxer_seek(demuxer, 0.0f, 0.0f, SEEK_ABSOLUTE);
        fuzz_detail::read_packets(demuxer, 100);
        demuxer_free(demuxer);
    }
    stream_destroy(stream);
    demuxer_set_probe_list(nullptr);
}

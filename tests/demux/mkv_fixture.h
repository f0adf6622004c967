#pragma once
// Opening Matroska bytes in a test and collecting what the demuxer hands over.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "demux/mkv.h"
#include "stream/stream.h"

struct MkvTestPacket {
    char kind;  // 'v' or 'a'
    double pts;
    int length;
    int flags;
    std::string data;
};

// A demuxer over a memory copy of the bytes (or a stream of the test's), opened by the Matroska
// check; null demuxer when the check refuses.
struct MkvOpen {
    explicit MkvOpen(const std::string &bytes, int audio_id = -1, int video_id = -1)
        : MkvOpen(stream_from_memory(bytes.data(), static_cast<int>(bytes.size())), audio_id, video_id) {}
    // Over a stream of the test's own, which it then owns.
    explicit MkvOpen(ByteStream *input, int audio_id = -1, int video_id = -1) {
        stream = input;
        demuxer = demuxer_new(stream, DEMUXER_TYPE_MATROSKA, audio_id, video_id, -2, nullptr);
        answer = mkv_check(demuxer);
        if (answer != DEMUXER_TYPE_MATROSKA) {
            demuxer_free(demuxer);
            demuxer = nullptr;
        }
    }
    ~MkvOpen() {
        demuxer_free(demuxer);
        stream_destroy(stream);
    }
    MkvOpen(const MkvOpen &) = delete;
    MkvOpen &operator=(const MkvOpen &) = delete;

    MkvDemuxer *mkv() const { return mkv_data(demuxer); }

    // Packets queued so far on the audio and the video stream, taken off the queues.
    std::vector<MkvTestPacket> take_queued() {
        std::vector<MkvTestPacket> out;
        for (DemuxStream *ds : {demuxer->video, demuxer->audio}) {
            while (DemuxPacket *packet = ds->first) {
                ds->first = packet->next;
                if (!ds->first) ds->last = nullptr;
                ds->queued_packets--;
                ds->queued_bytes -= packet->length;
                out.push_back({ds == demuxer->video ? 'v' : 'a', packet->pts, packet->length, packet->flags,
                               packet->data ? std::string(reinterpret_cast<char *>(packet->data),
                                                          static_cast<size_t>(packet->length))
                                            : std::string()});
                dpacket_free(packet);
            }
        }
        return out;
    }

    // Every packet to the end of the data, in the order the fills queue them (video before audio
    // within one fill).
    std::vector<MkvTestPacket> read_all(int max_fills = 100000) {
        std::vector<MkvTestPacket> out = take_queued();
        for (int i = 0; i < max_fills && mkv_fill(demuxer, demuxer->video); i++) {
            auto more = take_queued();
            out.insert(out.end(), more.begin(), more.end());
        }
        auto more = take_queued();
        out.insert(out.end(), more.begin(), more.end());
        return out;
    }

    ByteStream *stream = nullptr;
    Demuxer *demuxer = nullptr;
    int answer = 0;
};

inline std::vector<MkvTestPacket> of_kind(const std::vector<MkvTestPacket> &packets, char kind) {
    std::vector<MkvTestPacket> out;
    for (const MkvTestPacket &packet : packets)
        if (packet.kind == kind) out.push_back(packet);
    return out;
}

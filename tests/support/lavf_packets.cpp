#include "tests/support/lavf_packets.h"

#include <algorithm>
#include <cstring>

#include "engine/demuxer.h"

extern "C" {
#include <libavformat/avformat.h>
}

LavfTrack lavf_read_track(const std::string &path, char kind) {
    LavfTrack track;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return track;
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        return track;
    }
    const AVMediaType type = kind == 'v' ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    int index = av_find_best_stream(format, type, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&format);
        return track;
    }
    const AVStream *stream = format->streams[index];
    const AVCodecParameters *par = stream->codecpar;
    track.found = true;
    track.codec_tag = par->codec_tag;
    track.width = par->width;
    track.height = par->height;
    track.sample_rate = par->sample_rate;
    track.channels = par->ch_layout.nb_channels;
    if (par->extradata_size > 0) track.extradata.assign(par->extradata, par->extradata + par->extradata_size);

    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            track.packets.emplace_back(packet->data, packet->data + packet->size);
            double pts = packet->pts == AV_NOPTS_VALUE ? 0.0 : packet->pts * av_q2d(stream->time_base);
            track.pts.push_back(pts);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return track;
}

void lavf_queue_packets(DemuxStream *ds, const LavfTrack &track, size_t first, size_t count) {
    size_t end = count > track.packets.size() - std::min(first, track.packets.size()) ? track.packets.size()
                                                                                      : first + count;
    for (size_t i = first; i < end; ++i) {
        const std::vector<uint8_t> &bytes = track.packets[i];
        DemuxPacket *packet = dpacket_new(static_cast<int>(bytes.size()));
        if (!bytes.empty()) std::memcpy(packet->data, bytes.data(), bytes.size());
        packet->pts = track.pts[i];
        dstream_append_packet(ds, packet);
    }
}

/*
 * Opens a media file with libavformat, notes the parameters of its best video and audio streams,
 * then reads all packets of those two in file order. Everything is copied into the ReferenceFile,
 * so nothing in it depends on the libavformat context, which is closed before returning.
 */
#include "tests/support/lavf_reference.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>

bool lavf_read_reference(const std::string &path, ReferenceFile *out) {
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(context, nullptr) < 0) {
        avformat_close_input(&context);
        return false;
    }
    int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int audio = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    for (int index : {video, audio}) {
        // A negative index means the file has no such stream; its entry then keeps present at
        // false.
        if (index < 0) continue;
        const AVCodecParameters *par = context->streams[index]->codecpar;
        ReferenceStream &stream = index == video ? out->video : out->audio;
        stream.present = true;
        if (par->extradata)
            stream.extradata.assign(reinterpret_cast<char *>(par->extradata), par->extradata_size);
        stream.width = par->width;
        stream.height = par->height;
        stream.sample_rate = par->sample_rate;
        stream.channels = par->ch_layout.nb_channels;
    }
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == video || packet->stream_index == audio) {
            AVRational base = context->streams[packet->stream_index]->time_base;
            // Packet times count ticks of the stream's time base: 180000 ticks of 1/90000 s give
            // 2.0.
            double pts =
                packet->pts == AV_NOPTS_VALUE ? NAN : static_cast<double>(packet->pts) * av_q2d(base);
            out->packets.push_back({packet->stream_index == video ? 'v' : 'a', pts,
                                    std::string(reinterpret_cast<char *>(packet->data), packet->size),
                                    (packet->flags & AV_PKT_FLAG_KEY) != 0});
        }
        // Needed after every successful read, also for packets of streams that are skipped,
        // because each read hands over a new reference.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return true;
}

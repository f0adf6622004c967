/*
 * Decodes the video stream that libavformat picks as best and copies the motion vectors libavcodec
 * attaches to each frame into plain structs. lavc_exported_vectors opens the file and feeds the
 * decoder packet by packet, and collect empties the decoder after each one. A last call after the
 * end of the input fetches the pictures the decoder was still holding. A failure at any step leads
 * to the same cleanup and leaves the list empty.
 */
#include "tests/support/lavc_motion_vectors.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/motion_vector.h>
}

namespace {
void collect(AVCodecContext *decoder, AVFrame *frame, std::vector<ExportedPicture> *out) {
    while (avcodec_receive_frame(decoder, frame) == 0) {
        ExportedPicture picture;
        picture.type = av_get_picture_type_char(frame->pict_type);
        // A picture without this side data, such as an intra picture, is still listed with no
        // vectors, so positions in the result stay picture numbers.
        if (const AVFrameSideData *side = av_frame_get_side_data(frame, AV_FRAME_DATA_MOTION_VECTORS)) {
            const auto *vectors = reinterpret_cast<const AVMotionVector *>(side->data);
            for (size_t i = 0; i < side->size / sizeof(AVMotionVector); ++i) {
                const AVMotionVector &v = vectors[i];
                picture.vectors.push_back({v.source, v.w, v.h, v.dst_x, v.dst_y, v.motion_x, v.motion_y,
                                           static_cast<int>(v.motion_scale)});
            }
        }
        out->push_back(std::move(picture));
        av_frame_unref(frame);
    }
}
}  // namespace

std::vector<ExportedPicture> lavc_exported_vectors(const std::string &path) {
    std::vector<ExportedPicture> out;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return out;
    int index = -1;
    const AVCodec *codec = nullptr;
    if (avformat_find_stream_info(format, nullptr) >= 0)
        index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext *decoder = index >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    AVDictionary *options = nullptr;
    // Has to be in the dictionary before avcodec_open2 reads it; without the flag no frame carries
    // vectors.
    av_dict_set(&options, "flags2", "+export_mvs", 0);
    if (decoder && avcodec_parameters_to_context(decoder, format->streams[index]->codecpar) >= 0) {
        decoder->thread_count = 1;
        if (avcodec_open2(decoder, codec, &options) >= 0) {
            AVPacket *packet = av_packet_alloc();
            AVFrame *frame = av_frame_alloc();
            while (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0)
                    collect(decoder, frame, &out);
                av_packet_unref(packet);
            }
            // A null packet starts draining: frames kept back for reordering come out in the
            // collect that follows.
            avcodec_send_packet(decoder, nullptr);
            collect(decoder, frame, &out);
            av_frame_free(&frame);
            av_packet_free(&packet);
        }
    }
    av_dict_free(&options);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return out;
}

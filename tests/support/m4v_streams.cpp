/*
 * Cuts an MPEG-4 elementary stream into packets and decodes such packets along three routes: the
 * decoder's own entry, the codec library's adapter and libavcodec. Each route opens its decoder,
 * feeds the packets in order, closes it and returns an M4vOutput. They all pack pictures through
 * append_picture, so results of one size can be compared byte by byte or passed to yuv_psnr. A
 * decoder that does not open gives an output without pictures.
 */
#include "tests/support/m4v_streams.h"

#include <cstring>

#include "codecs/mpeg4/mp4_decode.h"
#include "decode/codeclib/codeclib.h"
#include "decode/mpeg4_adapter.h"
#include "tests/support/compare.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {
// Compares three bytes but requires four, so that a caller may read the code's type at s[i + 3]
// after a true result.
bool start_code_at(const std::vector<uint8_t> &s, size_t i) {
    return i + 4 <= s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1;
}

// Copies the planes row by row without the stride's padding, in the order Y, Cb, Cr. The strides
// count bytes, and the planes must cover the caller's width and height.
void append_picture(M4vOutput &out, const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int stride,
                    int chroma_stride, int width, int height) {
    std::vector<uint8_t> picture;
    picture.reserve(yuv_frame_size(width, height));
    for (int row = 0; row < height; ++row)
        picture.insert(picture.end(), y + row * stride, y + row * stride + width);
    // Odd sizes round up, as in yuv_frame_size: a 5x3 picture has 3x2 chroma planes.
    int cw = (width + 1) / 2, ch = (height + 1) / 2;
    for (const uint8_t *plane : {cb, cr})
        for (int row = 0; row < ch; ++row)
            picture.insert(picture.end(), plane + row * chroma_stride, plane + row * chroma_stride + cw);
    out.pictures.push_back(std::move(picture));
}

}  // namespace

// With VOPs at 20 and 100 and a header at 90, the cuts are 0 and 90, and the packets [0, 90) and
// [90, end). Joined again, the packets give the whole stream; one without a VOP gives no packets.
std::vector<std::vector<uint8_t>> m4v_split_vops(const std::vector<uint8_t> &stream) {
    std::vector<size_t> vops;
    for (size_t i = 0; i + 4 <= stream.size(); ++i)
        if (start_code_at(stream, i) && stream[i + 3] == 0xb6) vops.push_back(i);
    std::vector<size_t> cuts = {0};
    for (size_t k = 1; k < vops.size(); ++k) {
        size_t cut = vops[k];
        // The search begins behind the previous VOP's own start code, which would otherwise be
        // found first. With no other code in between, the cut stays at the next VOP.
        for (size_t i = vops[k - 1] + 4; i < vops[k]; ++i)
            if (start_code_at(stream, i)) {
                cut = i;
                break;
            }
        cuts.push_back(cut);
    }
    std::vector<std::vector<uint8_t>> packets;
    for (size_t k = 0; k < cuts.size() && !vops.empty(); ++k) {
        size_t end = k + 1 < cuts.size() ? cuts[k + 1] : stream.size();
        packets.emplace_back(stream.begin() + static_cast<long>(cuts[k]),
                             stream.begin() + static_cast<long>(end));
    }
    return packets;
}

M4vOutput m4v_decode_packets(const std::vector<std::vector<uint8_t>> &packets, int width, int height,
                             int skip_b, uint32_t fourcc) {
    M4vOutput out;
    if (!m4vdec_open(width, height, fourcc, 500, 0)) return out;
    for (const std::vector<uint8_t> &packet : packets) {
        std::vector<uint8_t> padded(packet);
        padded.resize(packet.size() + codeclib_input_padding, 0);
        uint8_t *y, *cb, *cr;
        int stride;
        // The size passed leaves out the padding. The decoder returns one stride, for luma; chroma
        // rows lie half of it apart.
        if (m4vdec_decode(1, padded.data(), static_cast<int>(packet.size()), &y, &cb, &cr, &stride, skip_b))
            append_picture(out, y, cb, cr, stride, stride / 2, width, height);
        else
            ++out.packets_without_picture;
    }
    m4vdec_close(1);
    return out;
}

M4vOutput m4v_decode_via_adapter(const std::vector<std::vector<uint8_t>> &packets, int width, int height,
                                 uint32_t fourcc, const std::vector<uint8_t> &extradata) {
    M4vOutput out;
    CodeclibContext context;
    context.width = width;
    context.height = height;
    context.codec_tag = fourcc;
    if (!extradata.empty()) {
        context.extradata = extradata;
        context.extradata.resize(extradata.size() + codeclib_input_padding, 0);
        // The size names the record alone, although the buffer also holds the padding.
        context.extradata_size = static_cast<int>(extradata.size());
    }
    if (codeclib_open(&context, &mpeg4_adapter_codec) < 0) return out;
    for (const std::vector<uint8_t> &packet : packets) {
        std::vector<uint8_t> padded(packet);
        padded.resize(packet.size() + codeclib_input_padding, 0);
        CodeclibFrame frame;
        int got = 0;
        int used =
            codeclib_decode_video(&context, &frame, &got, padded.data(), static_cast<int>(packet.size()));
        // A failed decode counts the same as a packet that gave no picture.
        if (used >= 0 && got)
            append_picture(out, frame.data[0], frame.data[1], frame.data[2], frame.linesize[0],
                           frame.linesize[1], width, height);
        else
            ++out.packets_without_picture;
    }
    // Bounded: a decoder that gave pictures for ever would fail the test, not hang it.
    for (int ask = 0; ask < 4; ++ask) {
        CodeclibFrame frame;
        int got = 0;
        if (codeclib_decode_video(&context, &frame, &got, nullptr, 0) < 0 || !got) break;
        // A temporary output lets append_picture do the packing, while the picture ends up in
        // `drained`, apart from those the packets gave.
        M4vOutput last;
        append_picture(last, frame.data[0], frame.data[1], frame.data[2], frame.linesize[0],
                       frame.linesize[1], width, height);
        out.drained.push_back(std::move(last.pictures.back()));
    }
    codeclib_close(&context);
    return out;
}

M4vOutput lavc_decode_packets(const std::vector<std::vector<uint8_t>> &packets, int width, int height) {
    M4vOutput out;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    AVCodecContext *decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!decoder) return out;
    decoder->thread_count = 1;
    decoder->width = width;
    decoder->height = height;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // One packet may yield no frame or several, so this reads until the decoder has none ready,
    // which also makes room for the next packet.
    auto collect = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            append_picture(out, frame->data[0], frame->data[1], frame->data[2], frame->linesize[0],
                           frame->linesize[1], width, height);
            av_frame_unref(frame);
        }
    };
    if (avcodec_open2(decoder, codec, nullptr) >= 0) {
        for (const std::vector<uint8_t> &data : packets) {
            // av_new_packet allocates the zeroed padding itself, so no padded copy is needed here.
            if (av_new_packet(packet, static_cast<int>(data.size())) < 0) break;
            std::memcpy(packet->data, data.data(), data.size());
            // Counts only packets the decoder refuses; one accepted without yielding a frame is
            // not counted, unlike in the other two routes.
            if (avcodec_send_packet(decoder, packet) < 0) ++out.packets_without_picture;
            av_packet_unref(packet);
            collect();
        }
        // A null packet starts draining; the delayed frames join `pictures`, and `drained` stays
        // empty.
        avcodec_send_packet(decoder, nullptr);
        collect();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    return out;
}

// For 5x3 this is 15 + 2 * 3 * 2 = 27 bytes.
size_t yuv_frame_size(int width, int height) {
    return static_cast<size_t>(width) * height +
           2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
}

// Both buffers must hold yuv_frame_size bytes. At 176x144 the planes start at 0, 25344 and 31680.
PlanesPsnr yuv_psnr(const uint8_t *a, const uint8_t *b, int width, int height) {
    size_t luma = static_cast<size_t>(width) * height;
    size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    return {psnr(a, b, luma), psnr(a + luma, b + luma, chroma),
            psnr(a + luma + chroma, b + luma + chroma, chroma)};
}

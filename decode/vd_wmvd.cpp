// "wmvd": WMV video through the WMV decoder's front end. The decoder keeps its state process-wide,
// so one WMV track is decoded at a time and this driver keeps nothing of its own; its pictures go
// on as temporary images pointing at the decoder's planes.

#include "decode/vd_wmvd.h"

#include <span>
#include <vector>

#include "decode/bitmap_header.h"
#include "decode/codec_tables.h"
#include "decode/image_buffer.h"
#include "decode/video_decoder.h"
#include "demux/demuxer.h"

const WmvdFrontEnd wmvd_decoder_front_end = {wmvdec_front_init, wmvdec_front_decode,
                                             wmvdec_front_end_of_stream, wmvdec_front_uninit};
const WmvdFrontEnd *wmvd_front_end = &wmvd_decoder_front_end;

namespace {
struct CodecType {
    uint32_t fourcc;
    int type;
};
constexpr CodecType codec_types[] = {
    {fourcc("WMV1"), WMV_CODEC_WMV1}, {fourcc("MP43"), WMV_CODEC_MP43}, {fourcc("WMV2"), WMV_CODEC_WMV2},
    {fourcc("MP42"), WMV_CODEC_MP42}, {fourcc("MP4S"), WMV_CODEC_MP4S}, {fourcc("WMV3"), WMV_CODEC_WMV3},
};

int wmvd_init(VideoStreamHeader *header) {
    int codec_type = -1;
    for (const CodecType &known : codec_types) {
        if (known.fourcc == header->format) codec_type = known.type;
    }
    if (codec_type < 0) return 0;

    // Exactly the bytes the track holds; the front end keeps a copy.
    std::span<const uint8_t> extradata = bitmap_header_extradata(header);
    std::vector<uint8_t> sequence_header(extradata.begin(), extradata.end());
    // A front end that fails to open answers every packet without a picture, so the track still
    // plays, without video.
    wmvd_front_end->init(header->display_width, header->display_height, codec_type, sequence_header.data(),
                         static_cast<int>(sequence_header.size()));
    if (vdec_config_output(header, header->display_width, header->display_height, fourcc("YUY2"))) return 1;
    wmvd_front_end->uninit();
    return 0;
}

void wmvd_uninit(VideoStreamHeader *) {
    wmvd_front_end->uninit();
}

ImageBuffer *picture_image(const WmvFrontPicture *picture, ImageBuffer *image) {
    if (!picture || !image) return nullptr;
    for (int plane = 0; plane < 3; ++plane) {
        image->planes[plane] = picture->planes[plane];
        image->strides[plane] = picture->strides[plane];
    }
    return image;
}

ImageBuffer *temporary_image(VideoStreamHeader *header) {
    return vdec_get_image(header, IMAGE_TYPE_TEMP, 0, header->display_width, header->display_height);
}

// Streams with B pictures hold their newest anchor back until the next one; the last leaves at
// the end of the track.
int wmvd_control(VideoStreamHeader *header, int request, void *arg, int) {
    if (request != VDCTRL_END_OF_STREAM) return -1;
    ImageBuffer *image = temporary_image(header);
    if (!image) return 0;
    image = picture_image(wmvd_front_end->end_of_stream(), image);
    *static_cast<ImageBuffer **>(arg) = image;
    return image ? 1 : 0;
}

ImageBuffer *wmvd_decode(VideoStreamHeader *header, const uint8_t *data, int length, int) {
    if (length <= 0) return nullptr;
    ImageBuffer *image = temporary_image(header);
    if (!image) return nullptr;
    return picture_image(wmvd_front_end->decode(data, length), image);
}

const DecoderDriverInfo wmvd_info = {"Window Media Video", "wmvd", "", "", ""};
}  // namespace

extern const VideoDecoderDriver vd_wmvd = {&wmvd_info, wmvd_init, wmvd_uninit, wmvd_control, wmvd_decode};

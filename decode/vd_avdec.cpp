// "avdec": video decoding through the codec library. The codec entry's library codec name picks
// the decoder among those registered; decoded pictures stay in the decoder's buffers and go on
// as export images, but for layouts the output does not take (4:4:4, 10 bits), made 4:2:0 of
// 8 bits in a buffer of the driver's own. The output is configured from the first picture and again whenever
// the picture size, the pixel format or the sample aspect ratio changes.

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "decode/bitmap_header.h"
#include "decode/codec_registration.h"
#include "decode/codec_tables.h"
#include "decode/codeclib/codeclib.h"
#include "decode/image_buffer.h"
#include "decode/video_decoder.h"
#include "demux/demuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {
// Pictures are decoded at full size.
constexpr int lowres = 0;

// Pictures are always handed on from the decoder's own buffers: the decoder never draws bands
// and never decodes into filter images, so the record keeps no flags for either.
struct AvdecState {
    CodeclibContext *context = nullptr;
    CodeclibFrame frame;
    CodeclibPixelFormat pix_fmt = CODECLIB_PIX_FMT_YUV420P;
    int output_configured = 0;
    uint32_t best_colour_space = 0;
    CodeclibRational last_sample_aspect = {0, 0};
    // A picture in a layout the output does not take, made 4:2:0 of 8 bits: luma, Cb, Cr.
    std::vector<uint8_t> converted;
};

// How a layout the output does not take becomes 4:2:0 of 8 bits.
struct Conversion {
    CodeclibPixelFormat pix_fmt;
    int sample_bytes;   // 2: 10 bits in 16, of which the top 8 are kept
    int chroma_x_full;  // 1 when the chroma has a sample for every luma column
    int chroma_y_full;  // and for every luma row
};
constexpr Conversion conversions[] = {
    {CODECLIB_PIX_FMT_YUV444P, 1, 1, 1},
    {CODECLIB_PIX_FMT_YUV420P10, 2, 0, 0},
    {CODECLIB_PIX_FMT_YUV422P10, 2, 0, 1},
    {CODECLIB_PIX_FMT_YUV444P10, 2, 1, 1},
};

const Conversion *conversion_of(CodeclibPixelFormat pix_fmt) {
    for (const Conversion &conversion : conversions)
        if (conversion.pix_fmt == pix_fmt) return &conversion;
    return nullptr;
}

int sample_at(const Conversion &how, const uint8_t *row, int x) {
    if (how.sample_bytes == 1) return row[x];
    uint16_t sample;
    std::memcpy(&sample, row + 2 * x, 2);
    return sample;
}

// One plane of `width` x `height` from a source of `from_width` x `from_height` that has twice
// as many samples across (step_x 2) or down (step_y 2): each sample the mean of those it covers.
void convert_plane(const Conversion &how, const uint8_t *from, int from_stride, int from_width,
                   int from_height, int step_x, int step_y, uint8_t *to, int width, int height) {
    const int shift = how.sample_bytes == 2 ? 2 : 0;
    if (step_x == 1 && step_y == 1) {
        // The same grid (luma, 4:4:4 chroma across and down): each sample as it stands.
        for (int y = 0; y < height; ++y) {
            const uint8_t *row = from + static_cast<ptrdiff_t>(std::min(y, from_height - 1)) * from_stride;
            uint8_t *out = to + static_cast<size_t>(y) * static_cast<size_t>(width);
            if (how.sample_bytes == 1) {
                std::memcpy(out, row, static_cast<size_t>(std::min(width, from_width)));
                continue;
            }
            for (int x = 0; x < width; ++x)
                out[x] = static_cast<uint8_t>(
                    std::min(sample_at(how, row, std::min(x, from_width - 1)) >> shift, 255));
        }
        return;
    }
    for (int y = 0; y < height; ++y) {
        const int y0 = std::min(y * step_y, from_height - 1),
                  y1 = std::min(y * step_y + step_y - 1, from_height - 1);
        const uint8_t *top = from + static_cast<ptrdiff_t>(y0) * from_stride;
        const uint8_t *bottom = from + static_cast<ptrdiff_t>(y1) * from_stride;
        uint8_t *out = to + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            const int x0 = std::min(x * step_x, from_width - 1),
                      x1 = std::min(x * step_x + step_x - 1, from_width - 1);
            const int sum = sample_at(how, top, x0) + sample_at(how, top, x1) + sample_at(how, bottom, x0) +
                            sample_at(how, bottom, x1);
            out[x] = static_cast<uint8_t>(std::min(((sum + 2) >> 2) >> shift, 255));
        }
    }
}

// The frame's picture in the state's own 4:2:0 buffer; false when it cannot be held.
bool convert_to_420(AvdecState *state, const Conversion &how, const CodeclibFrame &frame, int width,
                    int height) {
    if (width <= 0 || height <= 0 || !frame.data[0] || !frame.data[1] || !frame.data[2]) return false;
    const int chroma_width = (width + 1) / 2, chroma_height = (height + 1) / 2;
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t chroma = static_cast<size_t>(chroma_width) * static_cast<size_t>(chroma_height);
    try {
        state->converted.resize(luma + 2 * chroma);
    } catch (const std::bad_alloc &) {
        return false;
    }
    uint8_t *out = state->converted.data();
    convert_plane(how, frame.data[0], frame.linesize[0], width, height, 1, 1, out, width, height);
    const int from_width = how.chroma_x_full ? width : chroma_width;
    const int from_height = how.chroma_y_full ? height : chroma_height;
    for (int plane = 1; plane < 3; ++plane)
        convert_plane(how, frame.data[plane], frame.linesize[plane], from_width, from_height,
                      1 + how.chroma_x_full, 1 + how.chroma_y_full, out + luma + (plane - 1) * chroma,
                      chroma_width, chroma_height);
    return true;
}

AvdecState *avdec_state_of(VideoStreamHeader *header) {
    return static_cast<AvdecState *>(header->driver_context);
}

// What the library logs is never shown.
void avdec_log_callback(void *, int, const char *, va_list) {}

void avdec_uninit(VideoStreamHeader *header) {
    AvdecState *state = avdec_state_of(header);
    if (!state) return;
    if (state->context) {
        codeclib_close(state->context);
        delete state->context;
    }
    delete state;
    header->driver_context = nullptr;
}

int avdec_init(VideoStreamHeader *header) {
    codeclib_register_all();
    av_log_set_callback(avdec_log_callback);
    codeclib_log_set_callback(avdec_log_callback);

    auto *state = new (std::nothrow) AvdecState;
    if (!state) return 0;
    header->driver_context = state;
    CodeclibCodec *codec =
        codeclib_find_decoder_by_name(header->codec ? header->codec->library_codec_name : nullptr);
    if (!codec) {
        avdec_uninit(header);
        return 0;
    }

    state->context = new (std::nothrow) CodeclibContext;
    if (!state->context) {
        avdec_uninit(header);
        return 0;
    }
    CodeclibContext *context = state->context;
    context->width = header->display_width;
    context->height = header->display_height;
    context->workaround_bugs = FF_BUG_AUTODETECT;
    context->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
    context->codec_tag = header->format;

    std::span<const uint8_t> extradata = bitmap_header_extradata(header);
    if (!extradata.empty()) {
        context->extradata.assign(extradata.begin(), extradata.end());
        context->extradata.resize(extradata.size() + codeclib_input_padding, 0);
        context->extradata_size = static_cast<int>(extradata.size());
    }
    // None of the registered decoders takes a palette, so formats of 8 bits and fewer get their
    // bit count alone.
    if (bitmap_header_present(header))
        context->bits_per_coded_sample =
            static_cast<int>(bitmap_header_field(header, bitmap_bit_count_at, 2));

    if (codeclib_open(context, codec) < 0) {
        avdec_uninit(header);
        return 0;
    }
    return 1;
}

bool same_ratio(CodeclibRational a, CodeclibRational b) {
    return int64_t{a.num} * b.den == int64_t{b.num} * a.den;
}

// Whether a decoded picture side of `coded` samples is one the container gives as `given`: the
// same, or rounded up to whole macroblocks.
bool covers(int coded, int given) {
    constexpr int macroblock = 16;
    return given > 0 && given <= coded && coded - given < macroblock;
}

// 1 when the output was configured now, 0 when the configuration in effect still fits, -1 when
// the output could not be configured.
int avdec_init_vo(VideoStreamHeader *header, CodeclibPixelFormat pix_fmt) {
    AvdecState *state = avdec_state_of(header);
    const CodeclibContext *context = state->context;
    int width = context->width;
    int height = context->height;
    if (bitmap_header_present(header) && !header->image_description.empty()) {
        // The container's size, where it is given, for the pictures it describes: those coded a
        // little larger, up to whole macroblocks. Pictures of another size (a stream whose
        // sequence header changes the size part way) are shown at their own. Never more than the
        // decoded picture: the output reads the planes up to the size it was configured for.
        const int given_width = static_cast<int>(bitmap_header_field(header, bitmap_width_at, 4)) >> lowres;
        const int given_height = static_cast<int>(bitmap_header_field(header, bitmap_height_at, 4)) >> lowres;
        if (covers(width, given_width) && covers(height, given_height)) {
            width = given_width;
            height = given_height;
        }
    }
    const CodeclibRational sample_aspect = context->sample_aspect_ratio;
    const bool same_aspect = same_ratio(sample_aspect, state->last_sample_aspect);
    if (same_aspect && width == header->display_width && height == header->display_height &&
        pix_fmt == state->pix_fmt && state->output_configured)
        return 0;

    if (header->aspect == 0 || !same_aspect) {
        header->aspect = 0;
        if (sample_aspect.den != 0 && context->height != 0) {
            header->aspect = static_cast<float>(sample_aspect.num) / static_cast<float>(sample_aspect.den) *
                             static_cast<float>(context->width) / static_cast<float>(context->height);
        }
    }
    state->last_sample_aspect = sample_aspect;
    header->display_width = width;
    header->display_height = height;
    state->pix_fmt = pix_fmt;
    switch (pix_fmt) {
        case CODECLIB_PIX_FMT_YUV410P:
            state->best_colour_space = fourcc("YVU9");
            break;
        case CODECLIB_PIX_FMT_YUV420P:
        case CODECLIB_PIX_FMT_YUVJ420P:
            state->best_colour_space = fourcc("YV12");
            break;
        default:
            state->best_colour_space = 0;
    }
    // A failed configuration is tried again with the next picture.
    state->output_configured = 0;
    if (!vdec_config_output(header, width, height, state->best_colour_space)) return -1;
    state->output_configured = 1;
    return 1;
}

// Decodes a packet (an empty one at the end of the stream) into an export image.
ImageBuffer *decode_to_image(VideoStreamHeader *header, const uint8_t *data, int length, int drop) {
    AvdecState *state = avdec_state_of(header);
    CodeclibContext *context = state->context;
    context->opaque = header;

    ImageBuffer *image = nullptr;
    if (state->output_configured && drop == 0) {
        image = vdec_get_image(header, IMAGE_TYPE_EXPORT, IMAGE_PRESERVE, header->display_width,
                               header->display_height);
    }
    context->hurry_up = drop == 0 ? 0 : (drop & 2) ? 2 : 1;

    int got_picture = 0;
    codeclib_decode_video(context, &state->frame, &got_picture, data, length);
    if (!got_picture) return nullptr;

    const Conversion *conversion = conversion_of(context->pix_fmt);
    if (conversion && !convert_to_420(state, *conversion, state->frame, context->width, context->height))
        return nullptr;
    int configured = avdec_init_vo(header, conversion ? CODECLIB_PIX_FMT_YUV420P : context->pix_fmt);
    if (configured < 0) return nullptr;
    // After a new configuration the image is asked for again, so that it carries the new size.
    if (!image || configured > 0) {
        image = vdec_get_image(header, IMAGE_TYPE_EXPORT, IMAGE_PRESERVE, context->width, context->height);
        if (!image) return nullptr;
    }

    const CodeclibFrame &frame = state->frame;
    for (int plane = 0; plane < 3; ++plane) {
        image->planes[plane] = frame.data[plane];
        image->strides[plane] = frame.linesize[plane];
    }
    if (conversion) {
        const int width = context->width, chroma_width = (width + 1) / 2;
        const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(context->height);
        const size_t chroma =
            static_cast<size_t>(chroma_width) * static_cast<size_t>((context->height + 1) / 2);
        image->planes[0] = state->converted.data();
        image->planes[1] = state->converted.data() + luma;
        image->planes[2] = state->converted.data() + luma + chroma;
        image->strides[0] = width;
        image->strides[1] = image->strides[2] = chroma_width;
    }
    if (!image->planes[0]) return nullptr;
    // 4:2:2 shown as 4:2:0: every other chroma row.
    if (state->pix_fmt == CODECLIB_PIX_FMT_YUV422P && image->chroma_y_shift == 1) {
        image->strides[1] *= 2;
        image->strides[2] *= 2;
    }
    image->quant_table = nullptr;
    image->quant_stride = 0;
    image->quant_type = 0;
    image->picture_type = frame.pict_type;
    image->fields = 1;  // ordered
    if (frame.interlaced_frame) image->fields |= 0x20;
    if (frame.top_field_first) image->fields |= 0x2;
    if (frame.repeat_pict == 1) image->fields |= 0x4;
    return image;
}

ImageBuffer *avdec_decode(VideoStreamHeader *header, const uint8_t *data, int length, int drop) {
    if (length <= 0 || !avdec_state_of(header)) return nullptr;
    return decode_to_image(header, data, length, drop);
}

int avdec_control(VideoStreamHeader *header, int request, void *arg, int) {
    AvdecState *state = avdec_state_of(header);
    if (!state) return -1;
    switch (request) {
        case VDCTRL_RESYNC:
            codeclib_flush(state->context);
            return 1;
        case VDCTRL_END_OF_STREAM: {
            // A decoder that reorders pictures still holds the last ones; the codec library
            // gives nothing for a decoder that never does.
            ImageBuffer *image = decode_to_image(header, nullptr, 0, 0);
            *static_cast<ImageBuffer **>(arg) = image;
            return image ? 1 : 0;
        }
        case VDCTRL_QUERY_FORMAT: {
            uint32_t format = *static_cast<const uint32_t *>(arg);
            if (format == state->best_colour_space) return 1;
            if (format == fourcc("YV12") || format == fourcc("IYUV") || format == fourcc("I420"))
                return state->pix_fmt == CODECLIB_PIX_FMT_YUV420P ||
                               state->pix_fmt == CODECLIB_PIX_FMT_YUV422P
                           ? 1
                           : 0;
            return 0;
        }
        default:
            return -1;
    }
}

const DecoderDriverInfo avdec_info = {"icodeclib", "avdec", "", "", ""};
}  // namespace

extern const VideoDecoderDriver vd_avdec = {&avdec_info, avdec_init, avdec_uninit, avdec_control,
                                            avdec_decode};

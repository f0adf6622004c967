// Audio and video track headers from the library's stream parameters: wave-format and bitmap
// headers, rates and the codec tags that choose the decoders.

#include <algorithm>
#include <climits>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "base/byte_order.h"
#include "base/fourcc.h"
#include "demux/demuxer.h"
#include "demux/flv_lavf.h"

namespace {
// Saturates where a plain cast could wrap: a byte rate of 3000000000 becomes 2147483647.
int clamp_i64_to_int(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// The library leaves FLV codec tags at 0; the decoders are chosen by WAVE format tags.
uint32_t audio_tag(const AVCodecParameters *par) {
    uint32_t tag = par->codec_tag;
    // An MP4 tag is no WAVE format tag, so it is dropped and the codec id decides below; any other
    // nonzero tag is kept as it stands.
    if (tag == fourcc("mp4a")) tag = 0;
    if (tag == 0) {
        // The lookup walks the list of tables until the null entry, so that entry must stay last.
        // A codec the RIFF table does not know gives 0.
        const AVCodecTag *const tables[] = {avformat_get_riff_audio_tags(), nullptr};
        tag = av_codec_get_tag(tables, par->codec_id);
    }
    return tag;
}

// A tag the library did set wins over the codec id. 0 means that no tag is known for the codec.
uint32_t video_tag(const AVCodecParameters *par) {
    if (par->codec_tag != 0) return par->codec_tag;
    switch (par->codec_id) {
        case AV_CODEC_ID_FLV1:
            return fourcc("FLV1");
        case AV_CODEC_ID_H264:
            return fourcc("H264");
        default:
            return 0;
    }
}

// Extra data behind a header whose size field has 16 bits (WAVE) or is counted in the
// header size (bitmap); the library bounds it, the field bounds it again.
size_t extra_size(const AVCodecParameters *par) {
    if (!par->extradata || par->extradata_size <= 0) return 0;
    // Both header writers size their buffer and their copy from this one result, so the two always
    // agree: 70000 bytes of extra data are cut to 65535.
    return std::min<size_t>(static_cast<size_t>(par->extradata_size), 0xFFFF);
}

// 0.0 stands for an unknown rate, which also keeps a zero denominator out of the division; the
// video header tests for it to try its second source.
double rational_value(AVRational r) {
    return r.num > 0 && r.den > 0 ? static_cast<double>(r.num) / r.den : 0.0;
}
}  // namespace

void flv_set_up_audio_header(AudioStreamHeader *header, const AVStream *stream, DemuxStream *ds) {
    const AVCodecParameters *par = stream->codecpar;
    uint32_t tag = audio_tag(par);
    int channels = par->ch_layout.nb_channels;
    int bytes_per_second = clamp_i64_to_int(par->bit_rate / 8);
    size_t extra = extra_size(par);

    // The fixed part takes 18 bytes, the last two holding the size of the extra data that follows.
    // The pointer below is taken only after this sizing, which may move the storage.
    header->wave_format.assign(18 + extra, 0);
    uint8_t *format = header->wave_format.data();
    write_le16(format, tag);
    write_le16(format + 2, static_cast<uint32_t>(channels));
    write_le32(format + 4, static_cast<uint32_t>(par->sample_rate));
    write_le32(format + 8, static_cast<uint32_t>(bytes_per_second));
    write_le16(format + 12, static_cast<uint32_t>(par->block_align ? par->block_align : 1));
    write_le16(format + 14, static_cast<uint32_t>(par->bits_per_coded_sample));
    write_le16(format + 16, static_cast<uint32_t>(extra));
    if (extra) std::memcpy(format + 18, par->extradata, extra);

    header->ds = ds;
    header->format = tag;
    header->channels = channels;
    header->sample_rate = par->sample_rate;
    header->input_bps = bytes_per_second;
    // Codecs not listed leave the sample size as the header already had it. The two companded
    // formats replace only the header's own format; the bytes written above keep their tag.
    switch (par->codec_id) {
        case AV_CODEC_ID_PCM_S8:
        case AV_CODEC_ID_PCM_U8:
            header->sample_size = 1;
            break;
        case AV_CODEC_ID_PCM_MULAW:
            header->format = 7;
            break;
        case AV_CODEC_ID_PCM_ALAW:
            header->format = 6;
            break;
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_U16LE:
        case AV_CODEC_ID_PCM_U16BE:
            header->sample_size = 2;
            break;
        default:
            break;
    }
}

void flv_set_up_video_header(VideoStreamHeader *header, const AVStream *stream, DemuxStream *ds) {
    const AVCodecParameters *par = stream->codecpar;
    uint32_t tag = video_tag(par);
    size_t extra = extra_size(par);
    // Widened before multiplying, since 16384 x 16384 at 24 bits is 6442450944 bits, more than an
    // int holds, though the result is 805306368 bytes.
    int64_t image_size = int64_t{par->width} * par->height * par->bits_per_coded_sample / 8;

    // Unlike the audio header, the size field here counts the extra data too: 50 bytes of it give
    // 90. Fields not written below stay 0.
    header->bitmap_header.assign(40 + extra, 0);
    uint8_t *bitmap = header->bitmap_header.data();
    write_le32(bitmap, static_cast<uint32_t>(40 + extra));
    write_le32(bitmap + 4, static_cast<uint32_t>(par->width));
    write_le32(bitmap + 8, static_cast<uint32_t>(par->height));
    write_le16(bitmap + 14, static_cast<uint32_t>(par->bits_per_coded_sample));
    write_le32(bitmap + 16, tag);
    write_le32(bitmap + 20, static_cast<uint32_t>(std::clamp<int64_t>(image_size, 0, UINT32_MAX)));
    if (extra) std::memcpy(bitmap + 40, par->extradata, extra);

    header->display_width = par->width;
    header->display_height = par->height;
    // The average rate is used only when the first one is unknown. With 30000/1001 the rate is
    // about 29.97 and the duration about 0.0334 seconds; with neither known both are 0.
    double rate = rational_value(stream->r_frame_rate);
    if (rate == 0) rate = rational_value(stream->avg_frame_rate);
    header->frame_rate = static_cast<float>(rate);
    header->frame_duration = rate > 0 ? static_cast<float>(1.0 / rate) : 0.0f;
    header->format = tag;
    // The picture's shape is the pixel shape times width over height: 720 x 576 with 16:15 pixels
    // gives 11520 / 8640, about 1.333.
    AVRational aspect = par->sample_aspect_ratio;
    // Unknown (0) when the library gives no pixel shape or no height.
    if (aspect.num > 0 && aspect.den > 0 && par->height > 0)
        header->aspect = static_cast<float>(static_cast<double>(aspect.num) * par->width /
                                            (static_cast<double>(aspect.den) * par->height));
    header->input_bps = clamp_i64_to_int(par->bit_rate / 8);
    header->ds = ds;
}

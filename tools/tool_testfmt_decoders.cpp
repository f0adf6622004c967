/*
 * Provides a video and an audio decoder for generated test packets and splices both into the
 * player's global codec tables and driver lists. The codec row and the driver info of each decoder
 * carry the same short name, "testvd" or "testad". For video, init allocates a TestfmtPicture into
 * driver_context, decode repaints it and hands out an image pointing into it, and uninit frees it.
 * Audio keeps no state here and copies bytes straight from the demuxer stream. After installation
 * the globals point into this file's vectors, which must therefore outlive their use.
 */
#include "tools/tool_testfmt_decoders.h"

#include <algorithm>
#include <vector>

#include "decode/audio_decoder.h"
#include "decode/codec_tables.h"
#include "decode/image_buffer.h"
#include "decode/video_decoder.h"
#include "demux/demuxer.h"

namespace {
constexpr int default_width = 64;
constexpr int default_height = 48;

// Zero dimensions make the first decoded packet allocate the planes; later packets of the same
// size reuse them.
struct TestfmtPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> planes[3];
};

int picture_width(const VideoStreamHeader *header) {
    return header->display_width > 0 ? header->display_width : default_width;
}
int picture_height(const VideoStreamHeader *header) {
    return header->display_height > 0 ? header->display_height : default_height;
}

int testvd_init(VideoStreamHeader *header) {
    // Configured before the allocation, so a refused output leaves nothing to free.
    if (!vdec_config_output(header, picture_width(header), picture_height(header), fourcc("YV12"))) return 0;
    header->driver_context = new TestfmtPicture;
    return 1;
}

void testvd_uninit(VideoStreamHeader *header) {
    delete static_cast<TestfmtPicture *>(header->driver_context);
    header->driver_context = nullptr;
}

// Each picture depends on one packet alone, so a resync has nothing to flush and simply succeeds.
int testvd_control(VideoStreamHeader *, int request, void *, int) {
    return request == VDCTRL_RESYNC ? 1 : -1;
}

ImageBuffer *testvd_decode(VideoStreamHeader *header, const uint8_t *data, int length, int drop) {
    // The fill below reads data[0], so an empty packet must stop here.
    if (drop || length <= 0 || !data) return nullptr;
    auto *picture = static_cast<TestfmtPicture *>(header->driver_context);
    int width = picture_width(header), height = picture_height(header);
    if (picture->width != width || picture->height != height) {
        picture->width = width;
        picture->height = height;
        picture->planes[0].resize(static_cast<size_t>(width) * height);
        // Chroma sides are halved rounding up, so odd sizes keep their last column and row: 65 x
        // 49 gives 33 x 25, or 825 bytes per plane.
        for (int plane = 1; plane < 3; plane++)
            picture->planes[plane].resize(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2));
    }
    // The sum wraps at a byte: a first byte of 255 fills the planes with 255, 0 and 1.
    for (int plane = 0; plane < 3; plane++)
        std::fill(picture->planes[plane].begin(), picture->planes[plane].end(),
                  static_cast<uint8_t>(data[0] + plane));
    ImageBuffer *image = vdec_get_image(header, IMAGE_TYPE_EXPORT, 0, width, height);
    if (!image) return nullptr;
    for (int plane = 0; plane < 3; plane++) {
        // The image borrows these buffers; the next decoded packet overwrites them.
        image->planes[plane] = picture->planes[plane].data();
        image->strides[plane] = plane == 0 ? width : (width + 1) / 2;
    }
    return image;
}

int testad_preinit(AudioStreamHeader *header) {
    header->output_min_size = 4096;
    return 1;
}

int testad_init(AudioStreamHeader *header) {
    header->sample_rate = 44100;
    header->channels = 2;
    header->sample_size = 2;
    header->sample_format = 9;
    return 1;
}

void testad_uninit(AudioStreamHeader *) {}

int testad_control(AudioStreamHeader *, int request, void *) {
    return request == ADCTRL_RESYNC ? 1 : -1;
}

int testad_decode(AudioStreamHeader *header, uint8_t *buffer, int min_length, int max_length) {
    // The upper limit is applied last so that it wins: a minimum of 5000 with a maximum of 4096
    // reads at most 4096 bytes.
    int got = dstream_read(header->ds, buffer, std::min(std::max(min_length, 1), max_length));
    return got > 0 ? got : 0;
}

const DecoderDriverInfo testvd_info = {"testfmt video", "testvd", "", "", "developer tools only"};
const DecoderDriverInfo testad_info = {"testfmt audio", "testad", "", "", "developer tools only"};
const VideoDecoderDriver testvd = {&testvd_info, testvd_init, testvd_uninit, testvd_control, testvd_decode};
const AudioDecoderDriver testad = {&testad_info,  testad_preinit, testad_init,
                                   testad_uninit, testad_control, testad_decode};

// The tables in use afterwards: the built-in rows, then the tools' own.
std::vector<CodecEntry> video_rows, audio_rows;
std::vector<const VideoDecoderDriver *> video_drivers;
std::vector<const AudioDecoderDriver *> audio_drivers;
}  // namespace

void tool_install_testfmt_decoders() {
    video_rows.assign(codec_table_video.entries, codec_table_video.entries + codec_table_video.count);
    audio_rows.assign(codec_table_audio.entries, codec_table_audio.entries + codec_table_audio.count);
    video_rows.push_back(codec_entry("testvd", "testfmt video", "", "testvd", {fourcc("TSTV")},
                                     {fourcc("YV12"), fourcc("I420")}));
    audio_rows.push_back(codec_entry("testad", "testfmt audio", "", "testad", {fourcc("TSTA")}));
    // Taken only after the last push_back, since a growing vector may move its rows.
    codec_table_video = {video_rows.data(), static_cast<int>(video_rows.size())};
    codec_table_audio = {audio_rows.data(), static_cast<int>(audio_rows.size())};

    video_drivers.clear();
    for (const VideoDecoderDriver *const *driver = vdec_driver_list; *driver; driver++)
        video_drivers.push_back(*driver);
    video_drivers.push_back(&testvd);
    // The lists carry no count; loops like the one above stop at this null.
    video_drivers.push_back(nullptr);
    audio_drivers.clear();
    for (const AudioDecoderDriver *const *driver = adec_driver_list; *driver; driver++)
        audio_drivers.push_back(*driver);
    audio_drivers.push_back(&testad);
    audio_drivers.push_back(nullptr);
    vdec_driver_list = video_drivers.data();
    adec_driver_list = audio_drivers.data();
}

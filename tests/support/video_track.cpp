/*
 * Plays queued packets through the decoder framework into a fake video output. The constructor
 * resets that output and ties stream, header and filter chain together; init must then pick a
 * decoder before play drains the packets queued on ds. The output and the counters beside it are
 * global, so two runs must not overlap, and the destructor resets them for the next.
 */
#include "tests/support/video_track.h"

#include <algorithm>

#include "decode/image_buffer.h"
#include "decode/video_decoder.h"
#include "decode/video_filter.h"
#include "engine/player_state.h"
#include "tests/support/fake_video_output.h"

std::vector<uint8_t> bitmap_header_bytes(int width, int height, uint32_t compression,
                                         const std::vector<uint8_t> &extradata, uint16_t bit_count) {
    std::vector<uint8_t> bytes(40 + extradata.size(), 0);
    // Writes the low `size` bytes of a value, lowest first whatever the host's order: 24 in 2
    // bytes becomes 18 00 in hex.
    auto put = [&](size_t at, uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0, static_cast<uint32_t>(40 + extradata.size()), 4);
    put(4, static_cast<uint32_t>(width), 4);
    put(8, static_cast<uint32_t>(height), 4);
    put(12, 1, 2);
    put(14, bit_count, 2);
    put(16, compression, 4);
    std::copy(extradata.begin(), extradata.end(), bytes.begin() + 40);
    return bytes;
}

VideoTrackRun::VideoTrackRun(uint32_t format, int width, int height, std::vector<uint8_t> bitmap) {
    FakeVideoOutput &vo = fake_video_output_reset();
    vo.keep_planes = true;
    vo_setup_count = 0;
    // Stream and header point at each other inside this object, so it must stay where it was
    // built.
    header.ds = &ds;
    ds.header = &header;
    header.format = format;
    header.display_width = width;
    header.display_height = height;
    header.bitmap_header = bitmap.empty() ? bitmap_header_bytes(width, height, format) : std::move(bitmap);
    const VideoFilterArg args[] = {{"_oldargs_", &fake_video_output}, {nullptr, nullptr}};
    header.first_filter = vfilter_open_chain(vfilter_open_filter(nullptr, "vo", args));
}

VideoTrackRun::~VideoTrackRun() {
    vdec_uninit(&header);
    vfilter_uninit_chain(header.first_filter);
    dstream_flush(&ds);
    fake_video_output_reset();
    vo_setup_count = 0;
    vdec_output_caps = 0;
    player_state_reset();
}

int VideoTrackRun::init() {
    return vdec_init_best(&header, nullptr, nullptr);
}

int VideoTrackRun::play(int drop) {
    int shown = 0;
    for (;;) {
        uint8_t *data = nullptr;
        int length = dstream_get_packet(&ds, &data);
        // Only a negative length ends the queue; an empty packet still reaches the decoder.
        if (length < 0) break;
        ImageBuffer *image = vdec_decode(&header, data, length, drop, header.pts);
        if (image && vdec_filter_frame(&header, image, header.pts) > 0) ++shown;
    }
    return shown;
}

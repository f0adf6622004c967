// The "vo" filter: the last filter of every chain, handing pictures, equalizer and OSD requests
// to the video output driver it was opened with. It draws nothing until the output has been
// configured for the current file.

#include "decode/codec_tables.h"
#include "decode/video_filter.h"
#include "output/video_output.h"

namespace {
struct VoFilterState {
    double pts = 0.0;  // of the last image handed to the output
    const VideoOutputDriver *driver = nullptr;
};

VoFilterState *vo_filter_state_of(VideoFilter *filter) {
    return static_cast<VoFilterState *>(filter->priv);
}

bool is_planar_420(uint32_t format) {
    return format == fourcc("I420") || format == fourcc("YV12") || format == fourcc("IYUV");
}

// The output's answer, with arbitrary strides for the formats that arrive through draw_slice.
int output_caps(const VideoOutputDriver *driver, uint32_t format) {
    int caps = driver->control(VOCTRL_QUERY_FORMAT, &format);
    if (caps && is_planar_420(format)) caps |= VFCAP_ANY_STRIDE;
    return caps;
}

int vo_config(VideoFilter *filter, int width, int height, int display_width, int display_height,
              unsigned flags, uint32_t format) {
    if (width <= 0 || height <= 0 || display_width <= 0 || display_height <= 0) return 0;
    const VideoOutputDriver *driver = vo_filter_state_of(filter)->driver;
    filter->default_caps = output_caps(driver, format);
    if (vo_configure(driver, width, height, display_width, display_height, flags, "power", format) != 0)
        return 0;
    ++vo_setup_count;
    return 1;
}

int vo_query_format(VideoFilter *filter, uint32_t format) {
    return output_caps(vo_filter_state_of(filter)->driver, format);
}

int vo_control(VideoFilter *filter, int request, void *data) {
    VoFilterState *state = vo_filter_state_of(filter);
    const VideoOutputDriver *driver = state->driver;
    switch (request) {
        case VFCTRL_SET_EQUALIZER:
            if (vo_setup_count == 0) return 0;
            return driver->control(VOCTRL_SET_EQUALIZER, data) == 1 ? 1 : 0;
        case VFCTRL_DRAW_OSD:
            if (vo_setup_count == 0) return 0;
            driver->draw_osd();
            return 1;
        case VFCTRL_GET_EQUALIZER:
            if (vo_setup_count == 0) return 0;
            return driver->control(VOCTRL_GET_EQUALIZER, data) == 1 ? 1 : 0;
        case VFCTRL_GET_PTS:
            *static_cast<double *>(data) = state->pts;
            return 1;
        default:
            return -1;
    }
}

// Direct rendering is off: decoders always get images of their own.
void vo_get_image(VideoFilter *, ImageBuffer *) {}

int vo_put_image(VideoFilter *filter, ImageBuffer *image, double pts) {
    if (vo_setup_count == 0) return 0;
    VoFilterState *state = vo_filter_state_of(filter);
    const VideoOutputDriver *driver = state->driver;
    state->pts = pts;
    if (driver->control(VOCTRL_DRAW_IMAGE, image) == 1) return 1;
    // Drawn already, straight into the output or band by band.
    if (image->flags & (IMAGE_DIRECT | IMAGE_DRAW_CALLBACK)) return 1;
    if (filter->default_caps & VFCAP_ANY_STRIDE) {
        driver->draw_slice(image->planes, image->strides, image->visible_width, image->visible_height,
                           image->x, image->y);
    } else {
        driver->draw_frame(image->planes);
    }
    return 1;
}

void vo_start_slice(VideoFilter *filter, ImageBuffer *image) {
    if (vo_setup_count == 0) return;
    vo_filter_state_of(filter)->driver->control(VOCTRL_START_SLICE, image);
}

void vo_draw_slice(VideoFilter *filter, uint8_t **planes, int *strides, int width, int height, int x, int y) {
    if (vo_setup_count == 0) return;
    vo_filter_state_of(filter)->driver->draw_slice(planes, strides, width, height, x, y);
}

void vo_uninit(VideoFilter *filter) {
    delete vo_filter_state_of(filter);
    filter->priv = nullptr;
}

int vo_open(VideoFilter *filter, const void *argument) {
    if (!argument) return 0;
    filter->config = vo_config;
    filter->control = vo_control;
    filter->query_format = vo_query_format;
    filter->get_image = vo_get_image;
    filter->put_image = vo_put_image;
    filter->start_slice = vo_start_slice;
    filter->draw_slice = vo_draw_slice;
    filter->uninit = vo_uninit;
    auto *state = new VoFilterState;
    state->driver = static_cast<const VideoOutputDriver *>(argument);
    filter->priv = state;
    return 1;
}
}  // namespace

const VideoFilterInfo vf_info_vo = {"video output", "vo", "", "", vo_open, nullptr};

#pragma once
// The video filter chain between the decoder framework and the video output: filter instances
// opened by name, configured for a size and format, handing out cached images and passing
// pictures on. The system has one filter, "vo", always last, which drives the video output.
// Everything here runs on the player thread.

#include <cstdint>

#include "decode/image_buffer.h"

struct OptionStruct;
struct VideoFilter;

// Capability bits of query format and config.
enum : int {
    VFCAP_SUPPORTED = 0x1,
    VFCAP_NATIVE = 0x2,  // supported without conversion: stop searching
    VFCAP_FLIPS_ITSELF = 0x80,
    VFCAP_SHOWS_FLIPPED = 0x200,
    VFCAP_ANY_STRIDE = 0x400,
    VFCAP_CONSTANT = 0x1000,  // a repeated configuration is answered from memory
};

// Control requests; answers 1 done, 0 refused, -1 not handled.
enum : int {
    VFCTRL_QUERY_MAX_QUALITY = 4,
    VFCTRL_SET_QUALITY = 5,    // int *
    VFCTRL_SET_EQUALIZER = 6,  // VideoEqualizer *
    VFCTRL_DRAW_OSD = 7,
    VFCTRL_GET_EQUALIZER = 8,  // VideoEqualizer *, value out
    VFCTRL_GET_PTS = 17,       // double *: pts of the image last handed to the output
};

struct VideoEqualizer {
    const char *item;  // "gamma", "brightness", "contrast", "saturation", "hue"
    int value;
};

// One (name, value) pair of the arguments a filter is opened with, the list ending with a null
// name. With the name "_oldargs_" the value is handed to the filter's open as it stands;
// otherwise values are option texts.
struct VideoFilterArg {
    const char *name;
    const void *value;
};

struct VideoFilterInfo {
    const char *description;
    const char *name;
    const char *author;
    const char *comment;
    int (*open)(VideoFilter *filter, const void *argument);  // > 0 on success
    const OptionStruct *options;                             // null: raw arguments
};

struct VideoFilter {
    const VideoFilterInfo *info = nullptr;
    int (*config)(VideoFilter *filter, int width, int height, int display_width, int display_height,
                  unsigned flags, uint32_t format) = nullptr;
    int (*control)(VideoFilter *filter, int request, void *data) = nullptr;
    int (*query_format)(VideoFilter *filter, uint32_t format) = nullptr;
    void (*get_image)(VideoFilter *filter, ImageBuffer *image) = nullptr;
    int (*put_image)(VideoFilter *filter, ImageBuffer *image, double pts) = nullptr;
    void (*start_slice)(VideoFilter *filter, ImageBuffer *image) = nullptr;
    void (*draw_slice)(VideoFilter *filter, uint8_t **planes, int *strides, int width, int height, int x,
                       int y) = nullptr;
    void (*uninit)(VideoFilter *filter) = nullptr;
    int (*continue_queued)(VideoFilter *filter) = nullptr;
    int default_caps = VFCAP_ANY_STRIDE;
    int default_reqs = 0;
    int width = 0;  // configured size handed to images
    int height = 0;
    ImageBuffer *static_images[2] = {};
    ImageBuffer *temp_image = nullptr;
    ImageBuffer *export_image = nullptr;
    int static_index = 0;
    int configured = 0;
    int last_width = 0;
    int last_height = 0;
    uint32_t last_format = 0;
    VideoFilter *next = nullptr;  // towards the output; null for the last
    void *priv = nullptr;
};

// Null-terminated; holds "vo".
extern const VideoFilterInfo *const video_filter_list[];
extern const VideoFilterInfo vf_info_vo;

// Configurations made by the "vo" filter since the player opened the video output; 0 means the
// output has not been configured for this file.
extern int vo_setup_count;

// args may be null.
VideoFilter *vfilter_open_plugin(const VideoFilterInfo *const *list, VideoFilter *next, const char *name,
                                 const VideoFilterArg *args);
VideoFilter *vfilter_open_filter(VideoFilter *next, const char *name, const VideoFilterArg *args);
// Opens the configured filters in front of `last` (none in this system) and answers the first.
VideoFilter *vfilter_open_chain(VideoFilter *last);

int vfilter_next_config(VideoFilter *filter, int width, int height, int display_width, int display_height,
                        unsigned flags, uint32_t format);
// width or height -1: the configured size of the filter that owns the image.
ImageBuffer *vfilter_get_image(VideoFilter *filter, uint32_t format, int type, int flags, int width,
                               int height);
int vfilter_run_queued(VideoFilter *first);
void vfilter_uninit(VideoFilter *filter);
void vfilter_uninit_chain(VideoFilter *first);

// The slots a filter gets unless it installs its own.
int vfilter_next_query_format_default(VideoFilter *filter, uint32_t format);
int vfilter_next_control_default(VideoFilter *filter, int request, void *data);
int vfilter_next_put_image_default(VideoFilter *filter, ImageBuffer *image, double pts);

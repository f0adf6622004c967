#pragma once
// The video decoder framework: picks a decoder driver for a video track from the codec table,
// decodes one compressed frame at a time, and configures the filter chain and the video output
// for what the driver produces. Drivers call back for output images and for configuration.
// Everything here runs on the player thread; one video track is decoded at a time.

#include <cstdint>

struct ImageBuffer;
struct VideoStreamHeader;

// Shared with the audio decoder drivers.
struct DecoderDriverInfo {
    const char *name;
    const char *short_name;  // what a codec entry's driver name must equal
    const char *maintainer;
    const char *author;
    const char *comment;
};

// Driver control requests; answers 1 true, 0 false, -1 not handled.
enum : int {
    VDCTRL_QUERY_FORMAT = 3,       // uint32_t * FourCC: 1 can deliver, 0 cannot, -1 no opinion
    VDCTRL_QUERY_MAX_QUALITY = 4,  // the highest post-processing level or -1
    VDCTRL_SET_QUALITY = 5,        // int * level
    VDCTRL_SET_EQUALIZER = 6,      // const char * item, with the int value as the last argument
    VDCTRL_RESYNC = 8,             // drop reference state after a seek
    VDCTRL_END_OF_STREAM = 9,      // ImageBuffer ** out: a picture still held back, 1 when there was one
};

struct VideoDecoderDriver {
    const DecoderDriverInfo *info;
    // Non-zero on success; allocates the driver's record and, when the size is known,
    // configures the output.
    int (*init)(VideoStreamHeader *header);
    void (*uninit)(VideoStreamHeader *header);
    // value is used by VDCTRL_SET_EQUALIZER only.
    int (*control)(VideoStreamHeader *header, int request, void *arg, int value);
    // One compressed frame in; a decoded image or null out. drop: 0 shown, 1 or 2 may be skipped.
    ImageBuffer *(*decode)(VideoStreamHeader *header, const uint8_t *data, int length, int drop);
};

// The drivers searched by short name, null-terminated, in search order. Points at the built-in
// list; tests may point it at a list of their own.
extern const VideoDecoderDriver *const *vdec_driver_list;
extern const VideoDecoderDriver *const vdec_builtin_drivers[];

// The driver of the last successful selection.
extern const VideoDecoderDriver *current_vdec_driver;
// Capability bits of the filter chain for the chosen output format.
extern int vdec_output_caps;
extern double video_decode_seconds;
extern double video_filter_seconds;

// codecs and drivers: null-terminated name lists or null. A codec name "-x" rules entry x out,
// "+x" takes entry x whatever its status, "" any entry.
int vdec_init_best(VideoStreamHeader *header, const char *const *codecs, const char *const *drivers);
// Whether a decoder of the device model takes the track (codec table, drivers and the codec
// library's decoders; none starts).
bool vdec_decoder_exists(const VideoStreamHeader *header);
// The track's FourCC, also where its container fills it in only once it is chosen.
uint32_t vdec_track_format(const VideoStreamHeader *header);
int vdec_init_driver(VideoStreamHeader *header, const char *codec_name, const char *driver_name,
                     int min_status);
void vdec_uninit(VideoStreamHeader *header);
ImageBuffer *vdec_decode(VideoStreamHeader *header, const uint8_t *data, int length, int drop, double pts);
// > 0 when the image reached the output.
int vdec_filter_frame(VideoStreamHeader *header, ImageBuffer *image, double pts);
void vdec_resync(VideoStreamHeader *header);
// The track has no more packets: the picture the driver still holds back, or null.
ImageBuffer *vdec_end_of_stream(VideoStreamHeader *header);
int vdec_query_max_quality(VideoStreamHeader *header);
void vdec_set_quality(VideoStreamHeader *header, int level);
int vdec_set_colors(VideoStreamHeader *header, const char *item, int value);

// For drivers.
ImageBuffer *vdec_get_image(VideoStreamHeader *header, int type, int flags, int width, int height);
// 1 when the chain and the output were configured; width or height 0 keeps the header's.
int vdec_config_output(VideoStreamHeader *header, int width, int height, uint32_t preferred_format);

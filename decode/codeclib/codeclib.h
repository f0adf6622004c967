#pragma once
// The codec library: a small registry of video decoders behind one calling convention. A decoder
// is a descriptor of function slots; the engine registers the few it allows and finds them by
// name, so a lookup never reaches a decoder that was not registered. Some descriptors wrap
// libavcodec, others are the system's own decoders; both speak only the types below.
// Everything here runs on the player thread.

#include <cstdarg>
#include <cstdint>
#include <vector>

// The codec a descriptor decodes.
enum CodeclibCodecId : int {
    CODECLIB_CODEC_ID_NONE = 0,
    CODECLIB_CODEC_ID_FLV1,
    CODECLIB_CODEC_ID_H264,
    CODECLIB_CODEC_ID_MPEG4,
};

// The layout of a decoded picture's planes.
enum CodeclibPixelFormat : int {
    CODECLIB_PIX_FMT_NONE = -1,
    CODECLIB_PIX_FMT_OTHER = 0,  // one the player cannot show
    CODECLIB_PIX_FMT_YUV420P,
    CODECLIB_PIX_FMT_YUVJ420P,  // 4:2:0 with full-range samples
    CODECLIB_PIX_FMT_YUV422P,
    CODECLIB_PIX_FMT_YUV444P,
    CODECLIB_PIX_FMT_YUV410P,
    // 10 bits in the low bits of 16-bit samples, in the machine's byte order.
    CODECLIB_PIX_FMT_YUV420P10,
    CODECLIB_PIX_FMT_YUV422P10,
    CODECLIB_PIX_FMT_YUV444P10,
};

struct CodeclibRational {
    int num;
    int den;
};

// Zero bytes that follow the extradata and every packet handed to a decoder, so that bit
// readers may run a little past the end.
constexpr int codeclib_input_padding = 64;

enum : int {
    CODECLIB_TYPE_VIDEO = 0,
};

// Capability bits of a descriptor.
enum : int {
    CODECLIB_CAP_DRAW_HORIZ_BAND = 0x1,  // can hand out pictures in horizontal bands
    CODECLIB_CAP_DR1 = 0x2,              // can decode into buffers the caller provides
    CODECLIB_CAP_TRUNCATED = 0x8,        // takes input cut anywhere, not only at picture ends
    CODECLIB_CAP_DELAY = 0x20,           // may hold pictures back and hand them out later
};

// Context flag: packets may be cut anywhere; a decoder with CODECLIB_CAP_TRUNCATED reassembles
// whole pictures itself.
constexpr int CODECLIB_FLAG_TRUNCATED = 0x00010000;

// Message level of a decoder's error reports.
constexpr int CODECLIB_LOG_ERROR = 0;

struct CodeclibContext;

// A decoded picture; the planes stay valid until the next decode or flush.
struct CodeclibFrame {
    uint8_t *data[3] = {};
    int linesize[3] = {};
    int pict_type = 0;  // 1 I, 2 P, 3 B, ... as libavcodec counts
    int interlaced_frame = 0;
    int top_field_first = 0;
    int repeat_pict = 0;
};

struct CodeclibCodec {
    const char *name;
    int type;
    CodeclibCodecId id;
    int priv_size;  // bytes of priv_data the registry allocates, zeroed, for each open
    int (*init)(CodeclibContext *context);  // 0, or negative on failure
    const void *encode;                     // no encoders here: always null
    int (*close)(CodeclibContext *context);
    // Bytes used, or negative on error; *got_picture non-zero when `frame` holds a picture.
    int (*decode)(CodeclibContext *context, CodeclibFrame *frame, int *got_picture, const uint8_t *data,
                  int size);
    int capabilities;
    CodeclibCodec *next;  // written by registration only
    void (*flush)(CodeclibContext *context);
};

struct CodeclibContext {
    const CodeclibCodec *codec = nullptr;  // set while open
    void *priv_data = nullptr;
    void *opaque = nullptr;  // the caller's

    // Set by the caller before open; width, height, pixel format and sample aspect ratio are
    // updated by the decoder with every picture.
    int width = 0;
    int height = 0;
    CodeclibPixelFormat pix_fmt = CODECLIB_PIX_FMT_NONE;
    CodeclibRational sample_aspect_ratio = {0, 1};
    uint32_t codec_tag = 0;
    int bits_per_coded_sample = 0;
    // extradata_size bytes followed by codeclib_input_padding zero bytes; empty when none.
    std::vector<uint8_t> extradata;
    int extradata_size = 0;
    int flags = 0;
    int workaround_bugs = 0;
    int error_concealment = 0;
    int idct_algo = 0;
    int debug = 0;
    int skip_top = 0;
    int skip_bottom = 0;
    // Decoding may be cut short: 0 every picture, 1 or 2 pictures nothing refers to may be
    // skipped. Set before each decode.
    int hurry_up = 0;
};

// Links the descriptor behind the last registered one.
void codeclib_register(CodeclibCodec *codec);
// The registered descriptors, in order (null when none), and the one of that name.
CodeclibCodec *codeclib_first_codec();
CodeclibCodec *codeclib_find_decoder_by_name(const char *name);
// For tests: empties the registry.
void codeclib_unregister_all();

// Opens the context for the codec: 0, or negative when the codec refused (the context is then
// left closed).
int codeclib_open(CodeclibContext *context, CodeclibCodec *codec);
// Decodes one packet. An empty one (size 0) at the end of the stream hands out, one per call,
// the pictures a decoder with CODECLIB_CAP_DELAY still holds back.
int codeclib_decode_video(CodeclibContext *context, CodeclibFrame *frame, int *got_picture,
                          const uint8_t *data, int size);
// Forgets reference pictures, for a restart after a seek.
void codeclib_flush(CodeclibContext *context);
// Closes an open context; the settings and the extradata stay.
void codeclib_close(CodeclibContext *context);

// A decoder's message about the context. Messages go to the installed callback, or to stderr
// while none is installed.
void codeclib_log(CodeclibContext *context, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void codeclib_log_set_callback(void (*callback)(void *context, int level, const char *format, va_list args));

// The descriptors backed by libavcodec: the FLV1 decoder ("flv") and the H.264 decoder ("h264").
extern CodeclibCodec codeclib_flv_codec;
extern CodeclibCodec codeclib_lavc_h264_codec;

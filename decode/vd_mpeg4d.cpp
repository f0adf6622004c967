// "mpeg4d": MPEG-4 ASP through xvidcore. The picture size comes from the stream's VOL header,
// which configures the output, again whenever a later one gives another size. The installed
// xvidcore gives no pointers to its own buffers back (its internal colour space returns none), so
// every picture is written by the library into an image of the filter chain, planar or packed. At
// the end of a stream with B-VOPs the reference the library still holds back is drained into one
// more image; after a seek that reference is from before it and is not shown, not even when the
// stream ends before another one is decoded, nor are the B-VOPs that refer to the group before the
// key frame, nor is a packed key frame again at the placeholder behind it. A stream whose VOL
// header asks for data partitioning, which the library does not decode (its pictures come out
// wrong), yields no picture at all, and so does an interlaced one with B-VOPs or quarter-sample
// motion that Xvid did not write.

#include <algorithm>
#include <iterator>
#include <new>
#include <span>

#include "base/image_format.h"
#include "codecs/mpeg4/mp4_decode.h"
#include "decode/bitmap_header.h"
#include "decode/codec_tables.h"
#include "decode/image_buffer.h"
#include "decode/mpeg4_tools.h"
#include "decode/mpeg4_vop.h"
#include "decode/video_decoder.h"
#include "decode/xvid_kernel_install.h"
#include "demux/demuxer.h"

extern "C" {
#include <xvid.h>
}

namespace {
struct Mpeg4dState {
    int colour_space = 0;
    void *decoder = nullptr;
    int configured = 0;
    // The size the output was configured for, and whether the stream's latest VOL header gave
    // another that the output has not taken.
    int width = 0;
    int height = 0;
    bool size_changed = false;
    // A new size came while the library held a reference back, which it lost.
    bool reference_lost = false;
    // Whether the VOL header that containers such as Matroska keep behind the bitmap header,
    // and not in the packets, was given to the library.
    bool header_vol_fed = false;
    // Whether the library holds a decoded reference picture it has not handed out yet. Streams
    // with B-VOPs show a reference after the B-VOPs coded behind it: the library hands it out
    // at the next reference, at a packed stream's placeholder VOP, or when drained.
    bool reference_held = false;
    // The library showed the stream's first reference only with the next one, so every
    // reference it hands out leaves a newer one behind.
    bool references_delayed = false;
    bool picture_seen = false;
    // After a seek: the reference the library held back is from before it, and the B-VOPs
    // coded between the key frame and the P-VOP after it refer to the group before the key frame.
    // A stream in coding order hands the old reference out at the next one; a packed stream
    // only at its placeholder, which lay before the seek, and shows the key frame at once.
    bool drop_stale_reference = false;
    bool key_frame_seen = false;
    bool skip_b_vops = false;
    // A packed key frame whose B-VOP was cut off after a seek: the library shows it at once, and
    // the placeholder VOP behind it, which stands for the key frame, would show it again.
    bool placeholder_repeats_key_frame = false;
};

// The coding tools the library shows wrong. It misreads macroblocks predicted from fields in
// B-VOPs, and predicts them wrong with quarter-sample motion; which VOPs have them the VOL header
// cannot tell, so interlaced streams that may have B-VOPs or have quarter-sample motion are
// refused, but for Xvid's own: its encoder predicts no macroblock from fields.
constexpr int interlaced_tools_not_decoded = m4v_tool_interlaced_b_vops | m4v_tool_interlaced_quarter_sample;
constexpr int tools_not_decoded = m4v_tool_data_partitioned | interlaced_tools_not_decoded;

// True when the headers carry the user data that Xvid's encoder writes behind the VOL header.
bool written_by_xvid(const uint8_t *data, int length) {
    constexpr uint8_t mark[] = {0, 0, 1, 0xb2, 'X', 'v', 'i', 'D'};
    return std::search(data, data + length, std::begin(mark), std::end(mark)) != data + length;
}

// True when a VOL header in the data (before its first VOP) asks for a tool the library does not
// decode; the refusal is then kept for the stream.
bool xvid_refuses_tools(const uint8_t *data, int length) {
    if (mpeg4_refused_tool()) return true;
    const int first_vop = mpeg4_vop_start(data, length, 0);
    const int headers = first_vop < 0 ? length : first_vop;
    int tools = m4vdec_vol_tools(data, headers) & tools_not_decoded;
    if ((tools & interlaced_tools_not_decoded) && written_by_xvid(data, headers))
        tools &= ~interlaced_tools_not_decoded;
    const char *name = mpeg4_tool_name(tools);
    if (!name) return false;
    mpeg4_set_refused_tool(name);
    return true;
}

Mpeg4dState *mpeg4d_state_of(VideoStreamHeader *header) {
    return static_cast<Mpeg4dState *>(header->driver_context);
}

struct ColourSpace {
    uint32_t format;
    int colour_space;
};
// Planar pictures come with a pointer and a stride for each plane.
constexpr ColourSpace colour_spaces[] = {
    {IMGFMT_YV12, XVID_CSP_PLANAR},  {IMGFMT_I420, XVID_CSP_PLANAR},  {IMGFMT_IYUV, XVID_CSP_PLANAR},
    {IMGFMT_YUY2, XVID_CSP_YUY2},    {IMGFMT_UYVY, XVID_CSP_UYVY},    {IMGFMT_YVYU, XVID_CSP_YVYU},
    {IMGFMT_BGR16, XVID_CSP_RGB565}, {IMGFMT_BGR15, XVID_CSP_RGB555}, {IMGFMT_BGR32, XVID_CSP_BGRA},
};

// Width : height of one pixel from the VOL header's aspect code; 1:1 for codes without one.
void pixel_aspect(const xvid_dec_stats_t &stats, int *width, int *height) {
    *width = *height = 1;
    switch (stats.data.vol.par) {
        case XVID_PAR_43_PAL:
            *width = 12, *height = 11;
            break;
        case XVID_PAR_43_NTSC:
            *width = 10, *height = 11;
            break;
        case XVID_PAR_169_PAL:
            *width = 16, *height = 11;
            break;
        case XVID_PAR_169_NTSC:
            *width = 40, *height = 33;
            break;
        case XVID_PAR_EXT:
            // A zero would make the aspect infinite.
            if (stats.data.vol.par_width > 0 && stats.data.vol.par_height > 0) {
                *width = stats.data.vol.par_width;
                *height = stats.data.vol.par_height;
            }
            break;
        default:
            break;
    }
}

int mpeg4d_init(VideoStreamHeader *header) {
    if (!header->codec || header->output_format_index < 0 || header->output_format_index >= 16) return 0;
    const uint32_t format = header->codec->output_formats[header->output_format_index];
    const ColourSpace *chosen = nullptr;
    for (const ColourSpace &candidate : colour_spaces) {
        if (candidate.format == format) chosen = &candidate;
    }
    if (!chosen) return 0;
    mpeg4_set_refused_tool(nullptr);

    xvid_gbl_info_t info{};
    info.version = XVID_VERSION;
    xvid_global(nullptr, XVID_GBL_INFO, &info, nullptr);
    xvid_gbl_init_t init{};
    init.version = XVID_VERSION;
    if (xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr) != 0) return 0;
    // The initialisation has just put the library's own kernels back.
    if (xvid_own_kernels.load(std::memory_order_relaxed)) armv6_xvid_install_kernels();

    // The size comes from the stream.
    xvid_dec_create_t create{};
    create.version = XVID_VERSION;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0) return 0;

    auto *state = new (std::nothrow) Mpeg4dState;
    if (!state) {
        xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
        return 0;
    }
    state->colour_space = chosen->colour_space;
    state->decoder = create.handle;
    header->driver_context = state;
    return 1;
}

void mpeg4d_uninit(VideoStreamHeader *header) {
    Mpeg4dState *state = mpeg4d_state_of(header);
    if (!state) return;
    mpeg4_set_refused_tool(nullptr);
    xvid_decore(state->decoder, XVID_DEC_DESTROY, nullptr, nullptr);
    delete state;
    header->driver_context = nullptr;
}

// Configures the output from the first VOL header, and again from one that gives another size
// (recordings joined); until the output takes a new size, its pictures get no output.
bool take_vol(VideoStreamHeader *header, Mpeg4dState *state, const xvid_dec_stats_t &stats) {
    const int width = stats.data.vol.width;
    const int height = stats.data.vol.height;
    state->size_changed = state->configured && (width != state->width || height != state->height);
    if (state->configured && !state->size_changed) return true;
    // The library drops its frames for the new size: what it hands out in place of the
    // reference it held back is no picture.
    state->reference_lost = state->size_changed && state->reference_held;
    if (width > 0 && height > 0) {
        int pixel_width = 1, pixel_height = 1;
        pixel_aspect(stats, &pixel_width, &pixel_height);
        header->aspect = static_cast<float>(pixel_width) * static_cast<float>(width) /
                         (static_cast<float>(pixel_height) * static_cast<float>(height));
    }
    if (!vdec_config_output(header, width, height, fourcc("YV12"))) return false;
    state->configured = 1;
    state->size_changed = false;
    state->width = width;
    state->height = height;
    return true;
}

// Without it a stream whose packets carry no VOL header would never configure the output.
bool feed_header_vol(VideoStreamHeader *header, Mpeg4dState *state) {
    state->header_vol_fed = true;
    std::span<const uint8_t> extra = bitmap_header_extradata(header);
    if (extra.empty() || extra.size() > static_cast<size_t>(INT32_MAX)) return true;
    if (xvid_refuses_tools(extra.data(), static_cast<int>(extra.size()))) return true;
    xvid_dec_frame_t frame{};
    frame.version = XVID_VERSION;
    frame.general = XVID_LOWDELAY;
    frame.bitstream = const_cast<uint8_t *>(extra.data());
    frame.length = static_cast<int>(extra.size());
    frame.output.csp = XVID_CSP_NULL;
    xvid_dec_stats_t stats{};
    stats.version = XVID_VERSION;
    if (xvid_decore(state->decoder, XVID_DEC_DECODE, &frame, &stats) < 0) return true;
    return stats.type != XVID_TYPE_VOL || take_vol(header, state, stats);
}

// The library's output tells whether it now holds a reference back: a B-VOP is shown before the
// reference behind it, and a delaying stream's reference leaves the next one behind. A reference
// handed out without delay (a packed stream's placeholder or a lone VOP) leaves none.
void note_output(Mpeg4dState *state, int type) {
    if (type == XVID_TYPE_VOL) return;
    if (type == XVID_TYPE_NOTHING) {
        // After the VOL header and before any picture: the first reference, kept for the next.
        if (state->configured && !state->picture_seen)
            state->references_delayed = state->reference_held = true;
        return;
    }
    state->picture_seen = true;
    state->reference_held = type == XVID_TYPE_BVOP || state->references_delayed;
}

// An image of the display size for the library's next picture, named as the frame's output. A
// picture of another size than the image's would be written past its end: such pictures get no
// output and are decoded for the reference only.
ImageBuffer *attach_output(VideoStreamHeader *header, Mpeg4dState *state, xvid_dec_frame_t &frame) {
    frame.output = {};
    frame.output.csp = XVID_CSP_NULL;
    ImageBuffer *image = vdec_get_image(header, IMAGE_TYPE_STATIC, IMAGE_PREFER_ALIGNED_STRIDE,
                                        header->display_width, header->display_height);
    if (!image || !image->planes[0] || state->size_changed) return image;
    frame.output.csp = state->colour_space;
    for (int plane = 0; plane < 3; ++plane) {
        frame.output.plane[plane] = image->planes[plane];
        frame.output.stride[plane] = image->strides[plane];
    }
    return image;
}

constexpr int vop_i = 0, vop_p = 1, vop_b = 2;

ImageBuffer *mpeg4d_decode(VideoStreamHeader *header, const uint8_t *data, int length, int) {
    Mpeg4dState *state = mpeg4d_state_of(header);
    if (!state || !data || length <= 0) return nullptr;
    if (!state->header_vol_fed && !feed_header_vol(header, state)) return nullptr;
    if (xvid_refuses_tools(data, length)) return nullptr;

    const int vop_type = mpeg4_first_vop_type(data, length);
    // Nothing refers to a B-VOP, so one left undecoded changes no later picture.
    if (state->skip_b_vops && vop_type == vop_b) return nullptr;
    // The placeholder has the key frame's coding type; a second B-VOP's packet, skipped above,
    // may come between them.
    const bool repeated_key_frame = state->placeholder_repeats_key_frame && vop_type == vop_i;
    state->placeholder_repeats_key_frame = false;
    bool packed_b_cut = false;
    if (state->skip_b_vops && vop_type == vop_i) {
        // A packed stream carries a B-VOP shown before the key frame in the key frame's packet.
        const int packed = mpeg4_vop_start(data, length, mpeg4_vop_start(data, length, 0) + 4);
        if (packed > 0) length = packed;
        packed_b_cut = packed > 0;
    }
    const bool reference = vop_type == vop_i || vop_type == vop_p;
    const bool stale_out = reference && state->drop_stale_reference && state->references_delayed;
    if (reference) {
        state->drop_stale_reference = false;
        if (vop_type == vop_p && state->key_frame_seen) state->skip_b_vops = false;
        if (vop_type == vop_i) state->key_frame_seen = true;
    }

    xvid_dec_frame_t frame{};
    frame.version = XVID_VERSION;
    frame.general = XVID_LOWDELAY;
    frame.brightness = 0;
    xvid_dec_stats_t stats{};
    stats.version = XVID_VERSION;
    ImageBuffer *image = nullptr;
    do {
        frame.bitstream = const_cast<uint8_t *>(data);
        frame.length = length;
        frame.output = {};
        frame.output.csp = XVID_CSP_NULL;
        if (state->configured) image = attach_output(header, state, frame);
        int used = xvid_decore(state->decoder, XVID_DEC_DECODE, &frame, &stats);
        if (used < 0) return nullptr;
        if (stats.type == XVID_TYPE_VOL && !take_vol(header, state, stats)) return nullptr;
        // A call that takes nothing would take nothing again.
        if (used == 0) break;
        if (used > length) used = length;
        data += used;
        length -= used;
    } while ((stats.type == XVID_TYPE_VOL || stats.type == XVID_TYPE_NOTHING) && length > 0);

    note_output(state, stats.type);
    const bool lost_out = state->reference_lost && stats.type > 0;
    if (lost_out) state->reference_lost = false;
    if (stats.type == XVID_TYPE_NOTHING || frame.output.csp == XVID_CSP_NULL || stale_out ||
        repeated_key_frame || lost_out)
        return nullptr;
    state->placeholder_repeats_key_frame = packed_b_cut && stats.type == XVID_TYPE_IVOP;
    return image;
}

// A seek: playback goes on at a key frame.
void mpeg4d_resync(Mpeg4dState *state) {
    state->drop_stale_reference = state->reference_held;
    state->key_frame_seen = false;
    state->skip_b_vops = true;
}

// The reference the library still holds at the end of the stream. Without low delay, a call
// with no bitstream hands it out; a stream that held none back gets nothing, as the library
// would repeat the picture it showed last.
int mpeg4d_end_of_stream(VideoStreamHeader *header, ImageBuffer **out) {
    Mpeg4dState *state = mpeg4d_state_of(header);
    *out = nullptr;
    // After a seek with no reference decoded since, the one held is from before the seek.
    if (!state || !state->configured || state->size_changed || !state->reference_held ||
        state->drop_stale_reference)
        return 0;
    state->reference_held = false;
    xvid_dec_frame_t frame{};
    frame.version = XVID_VERSION;
    frame.general = 0;
    frame.bitstream = nullptr;
    frame.length = -1;
    ImageBuffer *image = attach_output(header, state, frame);
    if (frame.output.csp == XVID_CSP_NULL) return 0;
    xvid_dec_stats_t stats{};
    stats.version = XVID_VERSION;
    if (xvid_decore(state->decoder, XVID_DEC_DECODE, &frame, &stats) < 0 || stats.type <= 0) return 0;
    *out = image;
    return 1;
}

int mpeg4d_control(VideoStreamHeader *header, int request, void *arg, int) {
    if (request == VDCTRL_END_OF_STREAM)
        return mpeg4d_end_of_stream(header, static_cast<ImageBuffer **>(arg));
    if (request == VDCTRL_RESYNC && mpeg4d_state_of(header)) {
        mpeg4d_resync(mpeg4d_state_of(header));
        return 1;
    }
    return -1;
}

const DecoderDriverInfo mpeg4d_info = {"mpeg4", "mpeg4d", "", "", ""};
}  // namespace

extern const VideoDecoderDriver vd_mpeg4d = {&mpeg4d_info, mpeg4d_init, mpeg4d_uninit, mpeg4d_control,
                                             mpeg4d_decode};

// Choosing, running and configuring the video decoder driver of a track.

#include "decode/video_decoder.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "decode/bitmap_header.h"
#include "decode/codec_registration.h"
#include "decode/codec_tables.h"
#include "decode/codeclib/codeclib.h"
#include "decode/decoder_select.h"
#include "decode/image_buffer.h"
#include "decode/video_filter.h"
#include "demux/demuxer.h"
#include "platform/system/timer.h"

// Finds a driver for a video track by walking the codec table, feeds it packets, and sets up the
// filter chain for what it produces. vdec_init_driver tries entries until a driver's init
// succeeds; that init can call back into vdec_config_output, which settles output format, flip and
// shown size. From then on vdec_decode yields an image, which vdec_filter_frame passes to
// header->first_filter. Quality and colour requests go to the filters first and fall back to the
// driver. The current driver, its output capabilities and the time totals are process-wide, while
// the rest of the state lives in the stream header.
const VideoDecoderDriver *current_vdec_driver = nullptr;
int vdec_output_caps = 0;
double video_decode_seconds = 0;
double video_filter_seconds = 0;

namespace {
// The output settings are built in: no post-processing, no forced aspect, no zoom or full
// screen, the display size following the picture, and the colours left alone.
constexpr int setting_quality = 0;
constexpr int setting_flip = -1;  // automatic
constexpr float setting_movie_aspect = -1.0f;
// A marker rather than a level: vdec_config_output sends no request for an entry that holds it.
constexpr int setting_unchanged_colour = 1000;
struct ColourSetting {
    const char *item;
    int value;
};
constexpr ColourSetting colour_settings[] = {
    {"gamma", setting_unchanged_colour},    {"brightness", setting_unchanged_colour},
    {"contrast", setting_unchanged_colour}, {"saturation", setting_unchanged_colour},
    {"hue", setting_unchanged_colour},
};

// Entry flag: the decoder works in whole macroblocks.
constexpr int codec_flag_align16 = 2;

// A bitmap header too short to hold its fields up to the compression counts as none.
constexpr size_t bitmap_min_size = 20;

bool has_bitmap(const VideoStreamHeader *header) {
    return header->bitmap_header.size() >= bitmap_min_size;
}
// Stores the value low byte first, so 640 (0x280) becomes 80 02 00 00. There is no bounds check
// here; callers test has_bitmap first.
void bitmap_set(VideoStreamHeader *header, size_t at, uint32_t value) {
    uint8_t *bytes = header->bitmap_header.data() + at;
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Keeps both records of the size in step. vdec_init_driver reads the bitmap header's copy back as
// the starting size for the next entry it tries.
void set_display_size(VideoStreamHeader *header, int width, int height) {
    header->display_width = width;
    header->display_height = height;
    if (has_bitmap(header)) {
        bitmap_set(header, bitmap_width_at, static_cast<uint32_t>(width));
        bitmap_set(header, bitmap_height_at, static_cast<uint32_t>(height));
    }
}

// Raised to a multiple of 16; a size with no room for that stays as it is.
int align16(int size) {
    // Adding 15 to a larger value would overflow int. Otherwise 1080 gives 1095, and clearing the
    // low four bits leaves 1088.
    if (size > std::numeric_limits<int>::max() - 15) return size;
    return (size + 15) & ~15;
}

// The unsigned 32-bit difference stays right when the counter wraps: a start of 4294967290 and a
// current value of 4 give 10 microseconds. Intervals must stay below 2^32 microseconds, about 71
// minutes.
double seconds_since(uint32_t start_us) {
    return static_cast<uint32_t>(timer_now_us() - start_us) * 0.000001;
}

// A missing driver or control function answers -1, the same as a request the driver does not
// handle, so callers need only one fallback.
int driver_control(VideoStreamHeader *header, int request, void *arg, int value = 0) {
    if (!current_vdec_driver || !current_vdec_driver->control) return -1;
    return current_vdec_driver->control(header, request, arg, value);
}

int filter_control(VideoStreamHeader *header, int request, void *data) {
    VideoFilter *first = header->first_filter;
    if (!first || !first->control) return -1;
    return first->control(first, request, data);
}

// Returns the first exact match in list order, or null for a null name or an empty list.
const VideoDecoderDriver *video_driver_by_name(const char *short_name) {
    if (!short_name || !vdec_driver_list) return nullptr;
    for (const VideoDecoderDriver *const *driver = vdec_driver_list; *driver; ++driver) {
        if (std::strcmp((*driver)->info->short_name, short_name) == 0) return *driver;
    }
    return nullptr;
}

// The whole part made even. Kept in floating point so that an absurd aspect ratio from a file
// is refused by the callers' range check instead of overflowing a conversion.
double even_dimension(double value) {
    // An odd whole part goes one further from zero: 853.3 becomes 853 + 1 = 854, while 1024.6
    // becomes 1024.
    double whole = std::trunc(value);
    return whole + std::fmod(whole, 2.0);
}

// NaN fails both comparisons, so it is refused along with values out of range.
bool fits_int(double value) {
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// Index of the output format to use, or -1; sets vdec_output_caps for it.
int search_output_format(VideoStreamHeader *header, VideoFilter *first) {
    // The first native format ends the search; a merely supported one is kept only while nothing
    // better has been found. With slots supported, supported, native, best goes from 0 to 2.
    int best = -1;
    for (int index = 0; index < 16; ++index) {
        uint32_t format = header->codec->output_formats[index];
        if (format == codec_empty_slot) continue;
        int caps = first->query_format(first, format);
        if (!(caps & VFCAP_NATIVE) && !((caps & VFCAP_SUPPORTED) && best < 0)) continue;
        // Only an explicit 0 from the driver rules a format out; -1, no opinion, counts as
        // consent.
        if (driver_control(header, VDCTRL_QUERY_FORMAT, &format) == 0) continue;
        best = index;
        vdec_output_caps = caps;
        if (caps & VFCAP_NATIVE) break;
    }
    return best;
}
}  // namespace

// Returns 1 with the driver running, or 0 once the table has no further match. A leading '+' on
// the codec name lifts the min_status test but leaves the name and driver tests in force.
int vdec_init_driver(VideoStreamHeader *header, const char *codec_name, const char *driver_name,
                     int min_status) {
    const bool with_bitmap = has_bitmap(header);
    const uint32_t compression = with_bitmap ? bitmap_header_field(header, bitmap_compression_at, 4) : 0;
    header->codec = nullptr;
    header->filter_state = 0;
    bool forced = false;
    if (codec_name && codec_name[0] == '+') {
        ++codec_name;
        forced = true;
    }
    for (;;) {
        uint32_t mapped = compression;
        // The lookup may rewrite the compression through mapped, so each round starts again from
        // the track's original value. Passing header->codec makes the search go on from the entry
        // just rejected.
        if (with_bitmap) bitmap_set(header, bitmap_compression_at, compression);
        CodecEntry *entry =
            codec_find_video(header->format, with_bitmap ? &mapped : nullptr, header->codec, 0);
        if (with_bitmap) bitmap_set(header, bitmap_compression_at, mapped);
        header->codec = entry;
        if (!entry) return 0;
        if (entry->flags & codec_flag_tried) continue;
        if (codec_name && (!entry->name || std::strcmp(codec_name, entry->name) != 0)) continue;
        if (driver_name && (!entry->driver || std::strcmp(driver_name, entry->driver) != 0)) continue;
        if (!forced && entry->status < min_status) continue;

        // Marked before the driver is looked up or started, so a failing entry is not tried again
        // by a later call with other names or a lower status. Nothing in this function clears the
        // mark.
        entry->flags = static_cast<int16_t>(entry->flags | codec_flag_tried);
        // Set before init runs, because vdec_config_output, called from inside init, reaches the
        // driver through this pointer.
        current_vdec_driver = video_driver_by_name(entry->driver);
        if (!current_vdec_driver) continue;

        int start_width = header->display_width;
        int start_height = header->display_height;
        if (with_bitmap) {
            start_width = static_cast<int32_t>(bitmap_header_field(header, bitmap_width_at, 4));
            start_height = static_cast<int32_t>(bitmap_header_field(header, bitmap_height_at, 4));
        }
        int width = start_width;
        int height = start_height;
        // The driver sees the raised size, such as 1920x1088 for 1920x1080. The starting size is
        // put back if init fails, so the next entry does not inherit the rounding.
        if (entry->flags & codec_flag_align16) {
            width = align16(width);
            height = align16(height);
        }
        set_display_size(header, width, height);

        // A failed output configuration by the previous driver leaves -1 here, which must not
        // count against this one.
        if (header->filter_state < 0) header->filter_state = 0;
        if (current_vdec_driver->init(header)) {
            header->initialised = 1;
            return 1;
        }
        set_display_size(header, start_width, start_height);
    }
}

// The result of each attempt is dropped in the callback; a successful one shows in
// header->initialised.
int vdec_init_best(VideoStreamHeader *header, const char *const *codecs, const char *const *drivers) {
    return decoder_init_best(header, codecs, drivers, 0,
                             [header](const char *codec, const char *driver, int status) {
                                 vdec_init_driver(header, codec, driver, status);
                             });
}

uint32_t vdec_track_format(const VideoStreamHeader *header) {
    // A container that gives a bitmap header leaves the format to the reading of the pictures'
    // properties, after the choice.
    return header->format == 0 && header->bitmap_header.size() >= bitmap_header_size
               ? bitmap_header_field(header, bitmap_compression_at, 4)
               : header->format;
}

bool vdec_decoder_exists(const VideoStreamHeader *header) {
    return decoder_exists(header, vdec_track_format(header), 0, [](const CodecEntry &entry) {
        if (!video_driver_by_name(entry.driver)) return false;
        // The codec library's driver decodes only what the library holds (no VP6).
        if (std::strcmp(entry.driver, "avdec") != 0) return true;
        // The library's decoders have to be registered before they can be found by name.
        codeclib_register_all();
        return codeclib_find_decoder_by_name(entry.library_codec_name) != nullptr;
    });
}

// The driver is shut down while the filter chain still exists, since its images come from filters
// in that chain. Clearing initialised makes a second call do nothing.
void vdec_uninit(VideoStreamHeader *header) {
    if (!header->initialised) return;
    if (current_vdec_driver) current_vdec_driver->uninit(header);
    vfilter_uninit_chain(header->first_filter);
    header->first_filter = nullptr;
    header->initialised = 0;
}

// A frame to be dropped still goes to the driver, which is told so through drop, and its time is
// counted; only the resulting image is withheld.
ImageBuffer *vdec_decode(VideoStreamHeader *header, const uint8_t *data, int length, int drop, double) {
    if (!current_vdec_driver) return nullptr;
    uint32_t start = timer_now_us();
    ImageBuffer *image = current_vdec_driver->decode(header, data, length, drop);
    video_decode_seconds += seconds_since(start);
    if (drop || !image) return nullptr;
    return image;
}

int vdec_filter_frame(VideoStreamHeader *header, ImageBuffer *image, double pts) {
    VideoFilter *first = header->first_filter;
    if (!first) return 0;
    uint32_t start = timer_now_us();
    int result = first->put_image(first, image, pts);
    // The OSD is drawn only after the picture was accepted, so that it lies on top of it.
    if (result > 0) first->control(first, VFCTRL_DRAW_OSD, nullptr);
    video_filter_seconds += seconds_since(start);
    return result;
}

void vdec_resync(VideoStreamHeader *header) {
    driver_control(header, VDCTRL_RESYNC, nullptr);
}

// A driver that does not handle the request leaves image null and answers -1, which gives null
// like an answer of 0.
ImageBuffer *vdec_end_of_stream(VideoStreamHeader *header) {
    ImageBuffer *image = nullptr;
    uint32_t start = timer_now_us();
    int held = driver_control(header, VDCTRL_END_OF_STREAM, &image);
    video_decode_seconds += seconds_since(start);
    return held == 1 ? image : nullptr;
}

// A positive level from the filters wins; 0 or -1 passes the question to the driver, and a driver
// that does not handle it counts as level 0.
int vdec_query_max_quality(VideoStreamHeader *header) {
    int level = filter_control(header, VFCTRL_QUERY_MAX_QUALITY, nullptr);
    if (level > 0) return level;
    level = driver_control(header, VDCTRL_QUERY_MAX_QUALITY, nullptr);
    return level < 0 ? 0 : level;
}

// Stops once a filter has taken the level, so that it is not applied a second time by the driver.
void vdec_set_quality(VideoStreamHeader *header, int level) {
    if (filter_control(header, VFCTRL_SET_QUALITY, &level) == 1) return;
    driver_control(header, VDCTRL_SET_QUALITY, &level);
}

int vdec_set_colors(VideoStreamHeader *header, const char *item, int value) {
    VideoEqualizer equalizer = {item, value};
    if (filter_control(header, VFCTRL_SET_EQUALIZER, &equalizer) == 1) return 1;
    // Filters receive item and value together in a VideoEqualizer, while a driver gets the item as
    // the argument and the value separately.
    return driver_control(header, VDCTRL_SET_EQUALIZER, const_cast<char *>(item), value) == 1 ? 1 : 0;
}

ImageBuffer *vdec_get_image(VideoStreamHeader *header, int type, int flags, int width, int height) {
    // Before vdec_config_output has chosen a format there may be no valid slot to read, so the
    // index is checked against the 16 slots.
    if (!header->codec || header->output_format_index < 0 || header->output_format_index >= 16)
        return nullptr;
    ImageBuffer *image =
        vfilter_get_image(header->first_filter, header->codec->output_formats[header->output_format_index],
                          type, flags, width, height);
    // Cached images are reused, and an offset from an earlier picture would shift this one.
    if (image) image->x = image->y = 0;
    return image;
}

// The preferred format is ignored; the choice comes from the codec entry's list. An unknown size
// returns 0 without touching filter_state, while a failed format search or chain configuration
// sets it to -1.
int vdec_config_output(VideoStreamHeader *header, int width, int height, uint32_t) {
    if (width) header->display_width = width;
    if (height) header->display_height = height;
    if (!header->display_width || !header->display_height) return 0;

    // With no post-processing asked for, the answer changes nothing.
    static_assert(setting_quality == 0);
    vdec_query_max_quality(header);

    VideoFilter *first = header->first_filter;
    int best = -1;
    // If the chain takes none of the formats, a "scale" filter is put in front and asked once
    // more. The loop ends when that filter cannot be opened or has itself found nothing.
    while (first && header->codec) {
        best = search_output_format(header, first);
        if (best >= 0) break;
        if (std::strcmp(first->info->name, "scale") == 0) break;
        VideoFilter *scale = vfilter_open_filter(first, "scale", nullptr);
        if (!scale) break;
        first = scale;
    }
    if (best < 0) {
        header->filter_state = -1;
        return 0;
    }
    // vdec_get_image reads the index and the chain from the header, so both must be stored before
    // a driver asks for images.
    header->output_format_index = best;
    header->first_filter = first;

    bool flip = false;
    if (setting_flip < 0) {
        int format_flags = header->codec->output_format_flags[best];
        // Format flag 2 leaves the picture unflipped whatever the output does. Otherwise flag 1
        // asks for a flip and VFCAP_SHOWS_FLIPPED inverts the answer, so having both cancels out.
        if (!(format_flags & 2)) {
            flip = (format_flags & 1) != 0;
            if (vdec_output_caps & VFCAP_SHOWS_FLIPPED) flip = !flip;
        }
    }

    if (setting_movie_aspect < 0 && header->stream_aspect != 0) header->aspect = header->stream_aspect;

    int out_width = header->display_width;
    int out_height = header->display_height;
    if (header->aspect > 0.01f) {
        double aspect = header->aspect;
        // The shown size only grows, never cutting into the picture. 720x576 at 16:9 widens to
        // 1024x576; 720x480 at 4:3 would narrow to 640, so the height becomes 540 instead. A
        // result outside int keeps the picture's own size.
        double widened = even_dimension(header->display_height * aspect);
        if (widened >= header->display_width) {
            if (fits_int(widened)) out_width = static_cast<int>(widened);
        } else {
            double heightened = even_dimension(header->display_width / aspect);
            if (fits_int(heightened)) out_height = static_cast<int>(heightened);
        }
    }

    unsigned flags = flip ? 8 : 0;
    // vfilter_get_image takes the visible size, and any size given as -1, from these fields.
    first->width = header->display_width;
    first->height = header->display_height;
    uint32_t format = header->codec->output_formats[best];
    if (!vfilter_next_config(first, header->display_width, header->display_height, out_width, out_height,
                             flags, format)) {
        header->filter_state = -1;
        return 0;
    }
    header->filter_state = 1;
    for (const ColourSetting &colour : colour_settings) {
        if (colour.value != setting_unchanged_colour) vdec_set_colors(header, colour.item, colour.value);
    }
    return 1;
}

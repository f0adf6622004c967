// Opening, configuring and releasing video filters, and the image cache each filter keeps.

#include "decode/video_filter.h"

#include <cstdlib>
#include <cstring>

#include "base/options.h"
#include "decode/codec_tables.h"

// Opens filters by name, links them into a chain through next, and carries configuration, images
// and control requests along it. A filter starts with default handlers that mostly forward to the
// next filter, and its open function replaces those it implements. vfilter_next_config must
// succeed before pictures flow; vfilter_get_image then lends out images cached in the filter that
// will consume them. The images belong to their filter and are released with it by vfilter_uninit.
const VideoFilterInfo *const video_filter_list[] = {&vf_info_vo, nullptr};

// Raised by each successful vo_config. While it is 0, the "vo" filter draws nothing and refuses
// equalizer and OSD requests.
int vo_setup_count = 0;

namespace {
// A filter whose open function installs no config of its own can never be configured.
int config_default(VideoFilter *, int, int, int, int, unsigned, uint32_t) {
    return 0;
}

// Sets the sizes only; format and planes are filled in later by vfilter_get_image, or by the
// caller for a temporary image.
ImageBuffer *new_cached_image(int width, int height) {
    auto *image = new ImageBuffer;
    image->width = image->visible_width = width;
    image->height = image->visible_height = height;
    return image;
}

// The cache slot for a request type, or null for a type that has none.
ImageBuffer **cache_slot(VideoFilter *owner, int type, int flags) {
    // Readable pictures serve as references and need the alternating pair; others can share the
    // temporary slot. Only this local copy of type changes, so vfilter_get_image still allocates
    // planes for such a request.
    if (type == IMAGE_TYPE_IPB) type = (flags & IMAGE_READABLE) ? IMAGE_TYPE_IP : IMAGE_TYPE_TEMP;
    switch (type) {
        case IMAGE_TYPE_EXPORT:
            return &owner->export_image;
        case IMAGE_TYPE_TEMP:
            return &owner->temp_image;
        case IMAGE_TYPE_STATIC:
            return &owner->static_images[0];
        case IMAGE_TYPE_IP: {
            // Successive requests get slots 0, 1, 0 and so on, which leaves the previous reference
            // picture intact while the next is written. Each call moves the index, so ask once per
            // picture.
            ImageBuffer **slot = &owner->static_images[owner->static_index];
            owner->static_index ^= 1;
            return slot;
        }
        default:
            return nullptr;
    }
}
}  // namespace

int vfilter_next_query_format_default(VideoFilter *filter, uint32_t format) {
    if (format == fourcc("MPES") || !filter->next || !filter->next->query_format) return 0;
    int caps = filter->next->query_format(filter->next, format);
    // A refusal must stay 0; adding this filter's own bits to it would make the format look
    // accepted.
    if (caps) caps |= filter->default_caps;
    return caps;
}

int vfilter_next_control_default(VideoFilter *filter, int request, void *data) {
    if (!filter->next || !filter->next->control) return -1;
    return filter->next->control(filter->next, request, data);
}

// Its address also serves as a mark: vfilter_get_image takes a filter that still has this handler
// as one that passes pictures through.
int vfilter_next_put_image_default(VideoFilter *filter, ImageBuffer *image, double pts) {
    if (!filter->next || !filter->next->put_image) return 0;
    return filter->next->put_image(filter->next, image, pts);
}

VideoFilter *vfilter_open_plugin(const VideoFilterInfo *const *list, VideoFilter *next, const char *name,
                                 const VideoFilterArg *args) {
    if (!list || !name) return nullptr;
    const VideoFilterInfo *info = nullptr;
    for (const VideoFilterInfo *const *entry = list; *entry; ++entry) {
        if (std::strcmp((*entry)->name, name) == 0) {
            info = *entry;
            break;
        }
    }
    if (!info) return nullptr;

    auto *filter = new VideoFilter;
    // The defaults go in before open runs, so that open can override them.
    filter->info = info;
    filter->config = config_default;
    filter->control = vfilter_next_control_default;
    filter->query_format = vfilter_next_query_format_default;
    filter->put_image = vfilter_next_put_image_default;
    filter->next = next;

    const void *argument = nullptr;
    // A filter with an option table gets its settings in priv and a null argument. One without
    // gets only the value of a leading "_oldargs_" entry, which is how "vo" can receive its output
    // driver.
    if (info->options) {
        filter->priv = optstruct_alloc(info->options);
        for (const VideoFilterArg *arg = args; filter->priv && arg && arg->name; ++arg) {
            optstruct_set(info->options, filter->priv, arg->name, static_cast<const char *>(arg->value));
        }
    } else if (args && args->name && std::strcmp(args->name, "_oldargs_") == 0) {
        argument = args->value;
    }
    if (info->open(filter, argument) > 0) return filter;
    // Only a priv made from the option table is freed here. A filter that allocates its own must
    // release it before its open reports failure.
    if (info->options && filter->priv) optstruct_free(info->options, filter->priv);
    delete filter;
    return nullptr;
}

VideoFilter *vfilter_open_filter(VideoFilter *next, const char *name, const VideoFilterArg *args) {
    return vfilter_open_plugin(video_filter_list, next, name, args);
}

VideoFilter *vfilter_open_chain(VideoFilter *last) {
    return last;
}

int vfilter_next_config(VideoFilter *filter, int width, int height, int display_width, int display_height,
                        unsigned flags, uint32_t format) {
    if (!filter) return 0;
    // Such a filter is configured once; later calls succeed only for the same size and format.
    // After 640x480, a request for 720x480 returns 0 and leaves the filter as it was.
    if ((filter->default_caps & VFCAP_CONSTANT) && filter->configured) {
        return width == filter->last_width && height == filter->last_height && format == filter->last_format;
    }
    filter->configured = 1;
    filter->last_width = width;
    filter->last_height = height;
    filter->last_format = format;
    int result = filter->config(filter, width, height, display_width, display_height, flags, format);
    // Withdrawn on failure so that the next attempt reaches config again.
    if (!result) filter->configured = 0;
    return result;
}

ImageBuffer *vfilter_get_image(VideoFilter *filter, uint32_t format, int type, int flags, int width,
                               int height) {
    if (!filter) return nullptr;
    VideoFilter *owner = filter;
    // Walks past filters that merely forward pictures, so the image comes from the one that will
    // use it and needs no copy on the way. A size of -1 is taken from the first filter visited.
    for (;;) {
        if (width == -1) width = owner->width;
        if (height == -1) height = owner->height;
        if (owner->put_image != vfilter_next_put_image_default || !owner->next) break;
        owner = owner->next;
    }
    // Rounds up to a multiple of 16: 854 becomes 864.
    int buffer_width = (flags & IMAGE_ACCEPT_ALIGNED_WIDTH) ? ((width + 15) & ~15) : width;

    ImageBuffer **slot = cache_slot(owner, type, flags);
    if (!slot) return nullptr;
    if (!*slot) *slot = new_cached_image(buffer_width, height);
    ImageBuffer *image = *slot;
    // The caller fills a temporary image itself, whatever was asked.
    if (type == IMAGE_TYPE_TEMP) return image;

    image->type = static_cast<uint8_t>(type);
    image->visible_width = owner->width;
    image->visible_height = owner->height;
    // Bits in 0xCF00 survive from the image's earlier use and those in 0x10FF come from this
    // request; the rest are cleared.
    image->flags = static_cast<uint16_t>((image->flags & 0xCF00) | (flags & 0x10FF));
    // Without a draw_slice there is nobody to take bands, so the decoder must deliver the whole
    // picture.
    if (!owner->draw_slice) image->flags &= static_cast<uint16_t>(~IMAGE_DRAW_CALLBACK);

    if (buffer_width != image->width || height != image->height) {
        // Planes are given up only when the image grows; a smaller picture reuses the larger
        // block. Clearing IMAGE_ALLOCATED makes the allocation below run again.
        if ((image->flags & IMAGE_ALLOCATED) && (buffer_width > image->width || height > image->height)) {
            std::free(image->planes[0]);
            for (uint8_t *&plane : image->planes) plane = nullptr;
            image->flags &= static_cast<uint16_t>(~IMAGE_ALLOCATED);
        }
        // Rounds up so that an odd size keeps its last chroma sample: 855 with a shift of 1 gives
        // 428.
        image->chroma_width = (buffer_width + (1 << image->chroma_x_shift) - 1) >> image->chroma_x_shift;
        image->chroma_height = (height + (1 << image->chroma_y_shift) - 1) >> image->chroma_y_shift;
        image->width = buffer_width;
        image->height = height;
    }
    if (image->bits_per_pixel == 0) image_setup_format(image, format);

    if (type != IMAGE_TYPE_EXPORT && !(image->flags & IMAGE_ALLOCATED)) {
        // The filter may supply memory of its own and mark the image IMAGE_DIRECT; otherwise
        // planes are allocated here. Export images are left out because their planes come from the
        // caller.
        if (owner->get_image) owner->get_image(owner, image);
        if (!(image->flags & IMAGE_DIRECT) && !image_alloc_planes(image)) return nullptr;
    }
    if ((image->flags & IMAGE_DRAW_CALLBACK) && owner->start_slice) owner->start_slice(owner, image);
    image->flags |= IMAGE_USED;
    // Drops a pointer left over from the previous picture in this reused image.
    image->quant_table = nullptr;
    return image;
}

// Runs the queued filter nearest the output first, then searches again from the front. With A and
// B queued in a chain A, B, B resumes before A. Returns the first non-zero result, or 0 when
// nothing is queued.
int vfilter_run_queued(VideoFilter *first) {
    for (;;) {
        VideoFilter *queued = nullptr;
        for (VideoFilter *filter = first; filter; filter = filter->next) {
            if (filter->continue_queued) queued = filter;
        }
        if (!queued) return 0;
        int (*resume)(VideoFilter *) = queued->continue_queued;
        // Cleared before the call, so that resume can queue the filter again.
        queued->continue_queued = nullptr;
        if (int result = resume(queued)) return result;
    }
}

void vfilter_uninit(VideoFilter *filter) {
    if (!filter) return;
    // Runs first, while priv and the images still exist. A filter that frees priv itself must set
    // it to null, or the option cleanup below would free it again.
    if (filter->uninit) filter->uninit(filter);
    image_free(filter->static_images[0]);
    image_free(filter->static_images[1]);
    image_free(filter->temp_image);
    image_free(filter->export_image);
    if (filter->info && filter->info->options && filter->priv)
        optstruct_free(filter->info->options, filter->priv);
    delete filter;
}

void vfilter_uninit_chain(VideoFilter *first) {
    while (first) {
        // Read before the filter is deleted, as the link goes with it.
        VideoFilter *next = first->next;
        vfilter_uninit(first);
        first = next;
    }
}

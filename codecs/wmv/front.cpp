// Front end of the WMV decoder: the host side of its programming interface. It grants the
// memory table, serves the extradata and then each packet through the input callback, and hands
// out the decoded planes. One stream at a time; the state is process-wide.

#include "codecs/wmv/front.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "codecs/wmv/api.h"
#include "codecs/wmv/context.h"

namespace {
// The interface pulls at most 256 bytes per unit of extradata; a longer private data block has
// nothing more for it.
constexpr int MAX_EXTRADATA = 256;

// State shared by the entry points and the input callback. A positive extradata_len means the
// sequence header is still waiting to be served, and packet_remaining counts the bytes of the
// current packet not yet pulled.
struct wmvdec_harness {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bit_rate = 0;
    int32_t frame_rate = 0;
    const char *codec_name = nullptr;
    int32_t extradata_len = 0;
    uint8_t *extradata = nullptr;
    size_t packet_remaining = 0;
    wmvdec_memtab *memtab = nullptr;
    bool open = false;
};

wmvdec_harness harness;
wmvdec_api_record api_record;
const uint8_t *packet_base = nullptr;
size_t packet_offset = 0;
WmvFrontPicture picture;

// Zeroing the length is what switches the input callback over to packet data. Calling this twice
// does no harm, because free accepts null.
void release_extradata() {
    std::free(harness.extradata);
    harness.extradata = nullptr;
    harness.extradata_len = 0;
}

// Gives each entry a block aligned by its class, by allocating mask extra bytes and rounding the
// address up. Class 4 has mask 15, so a raw address of 0x1008 becomes 0x1010. An entry with a size
// below 1 gets null pointers, and a class outside 0 to 5 gets no extra alignment.
void alloc_memtab(wmvdec_memtab *table) {
    static const uintptr_t masks[6] = {0, 1, 3, 7, 15, 31};
    for (int i = 0; i < table->count && i < 256; ++i) {
        wmvdec_memtab_entry &entry = table->entries[i];
        uintptr_t mask = entry.align_class >= 0 && entry.align_class <= 5 ? masks[entry.align_class] : 0;
        void *raw = nullptr;
        void *block = nullptr;
        if (entry.size >= 1) {
            raw = std::malloc(size_t(entry.size) + mask);
            if (raw) block = reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(raw) + mask) & ~mask);
        }
        // Flag 0x20 replaces an earlier block. With 0x40 as well, its contents are carried over,
        // up to the smaller of the two sizes, so the copy has to come before the free.
        if ((entry.flags & 0x20) && entry.old_size > 0 && entry.raw) {
            if ((entry.flags & 0x40) && block && entry.block)
                std::memcpy(block, entry.block,
                            size_t(entry.size < entry.old_size ? entry.size : entry.old_size));
            std::free(entry.raw);
        }
        entry.raw = raw;
        entry.block = block;
    }
}

// Frees raw rather than block, since block may point past the start of the allocation. Clearing
// both pointers makes a second release harmless.
void release_memtab(wmvdec_memtab *table) {
    for (int i = 0; i < table->count && i < 256; ++i) {
        wmvdec_memtab_entry &entry = table->entries[i];
        std::free(entry.raw);
        entry.raw = nullptr;
        entry.block = nullptr;
    }
}

// The destroy call comes first, while the blocks of the memory table still exist.
void close_front_end() {
    wmvdec_api_destroy(&api_record);
    release_memtab(&api_record.memtab);
    release_extradata();
    harness.open = false;
    packet_base = nullptr;
    packet_offset = 0;
    harness.packet_remaining = 0;
}
}  // namespace

namespace {
// Fills the one static picture with plane pointers and strides. No samples are copied, so a later
// call overwrites what an earlier caller was given.
const WmvFrontPicture *output_picture() {
    if (!api_record.picture_ready) return nullptr;
    // A sprite stream's decoder has the sprite's size: never hand out planes of another size.
    const wmvdec_ctx *ctx = api_record.decoder;
    if (ctx->width != harness.width || ctx->height != harness.height) return nullptr;
    picture.planes[0] = api_record.output.y;
    picture.planes[1] = api_record.output.u;
    picture.planes[2] = api_record.output.v;
    picture.strides[0] = api_record.output.y_stride;
    picture.strides[1] = api_record.output.u_stride;
    picture.strides[2] = api_record.output.v_stride;
    return &picture;
}
}  // namespace

// Serves pending extradata first, then the current packet in pieces. A packet of 4000 bytes pulled
// with a maximum of 1500 gives 1500, 1500 and 1000 bytes, with the end flag at 0, 0 and 1. Once
// the packet is used up, it returns 0 with the flag set.
int32_t wmvdec_front_read_input(int32_t maximum, uint8_t *destination, int32_t *end_flag, void *) {
    // A negative maximum would turn into a huge size_t in the comparisons and copies below.
    if (maximum < 0) maximum = 0;
    if (harness.extradata_len > 0) {
        int32_t n = harness.extradata_len < maximum ? harness.extradata_len : maximum;
        std::memcpy(destination, harness.extradata, size_t(n));
        *end_flag = 1;
        release_extradata();
        return n;
    }
    size_t n = harness.packet_remaining < size_t(maximum) ? harness.packet_remaining : size_t(maximum);
    // Between packets packet_base is null, so an empty read must not reach memcpy.
    if (n > 0) std::memcpy(destination, packet_base + packet_offset, n);
    *end_flag = size_t(maximum) >= harness.packet_remaining ? 1 : 0;
    harness.packet_remaining -= n;
    packet_offset += n;
    return int32_t(n);
}

// Closes any open stream, checks the codec type, copies the extradata, grants the memory table and
// only then starts the decoder. The harness is marked open last, so a failure at any step leaves
// decode answering null.
int wmvdec_front_init(int width, int height, int codec_type, const uint8_t *extradata, int extradata_length) {
    static const char *const names[6] = {"WMV1", "MP43", "WMV2", "MP42", "MP4S", "WMV3"};
    if (harness.open) close_front_end();
    release_extradata();
    harness.width = width;
    harness.height = height;
    harness.bit_rate = 0;
    harness.frame_rate = 0;
    if (codec_type < 0 || codec_type > 5) {
        harness.codec_name = nullptr;
        return WMV_FRONT_BAD_CODEC_TYPE;
    }
    harness.codec_name = names[codec_type];
    // WMV1 reads no sequence header: its extradata would be served as the first picture.
    if (extradata && extradata_length > 0 && codec_type != WMV_CODEC_WMV1) {
        int n = extradata_length < MAX_EXTRADATA ? extradata_length : MAX_EXTRADATA;
        harness.extradata = static_cast<uint8_t *>(std::malloc(size_t(n)));
        if (!harness.extradata) return WMV_FRONT_NO_MEMORY;
        std::memcpy(harness.extradata, extradata, size_t(n));
        harness.extradata_len = n;
    }

    wmvdec_api_default_memtab(&api_record, height, width);
    alloc_memtab(&api_record.memtab);
    harness.memtab = &api_record.memtab;
    api_record.input_callback = wmvdec_front_read_input;
    api_record.input_user = &harness;
    api_record.api_version = wmvdec_api_version_from_fourcc(harness.codec_name);
    api_record.frame_rate = harness.frame_rate;
    api_record.bit_rate = harness.bit_rate;
    api_record.width = uint16_t(width);
    api_record.height = uint16_t(height);
    api_record.decoder = nullptr;

    int status = wmvdec_api_init(&api_record);
    if (status != 0) {
        // The harness is not open yet, but the table and extradata are already allocated and must
        // be freed here.
        close_front_end();
        return status;
    }
    harness.open = true;
    return 0;
}

// The packet is borrowed for the length of this call. Its pointer and count are cleared
// afterwards, so the callback cannot read the caller's buffer later.
const WmvFrontPicture *wmvdec_front_decode(const uint8_t *data, int length) {
    if (!harness.open || !data || length < 1) return nullptr;
    packet_base = data;
    packet_offset = 0;
    harness.packet_remaining = size_t(length);
    int status = wmvdec_api_decode(&api_record);
    packet_base = nullptr;
    harness.packet_remaining = 0;
    if (status != 0) return nullptr;
    return output_picture();
}

const WmvFrontPicture *wmvdec_front_end_of_stream() {
    if (!harness.open || wmvdec_api_end_of_stream(&api_record) != 0) return nullptr;
    return output_picture();
}

void wmvdec_front_uninit() {
    if (harness.open) close_front_end();
    release_extradata();
}

// Programming interface of the WMV decoder: memory grant checks, codec names, creation and the
// per-picture decode with its status translation.

#include "codecs/wmv/api.h"

#include <cstring>

#include "codecs/wmv/context.h"

namespace {
constexpr int32_t STAGING_SIZE = 256;
}

// The answer 3 covers a null name and whatever else is not recognised; wmvdec_api_init refuses
// that version, so the result can go straight into api_version.
int wmvdec_api_version_from_fourcc(const char *name) {
    if (!name) return 3;
    if ((name[0] != 'W' && name[0] != 'w') || (name[1] != 'M' && name[1] != 'm') ||
        (name[2] != 'V' && name[2] != 'v') || name[4] != '\0')
        return 3;
    switch (name[3]) {
        case '1':
            return 2;
        case '2':
            return 1;
        case '3':
            return 0;
        default:
            return 3;
    }
}

// Frees nothing: raw and block are overwritten with null, so the host has to release its
// allocations before this or wmvdec_api_default_memtab runs.
void wmvdec_api_reset_memtab(wmvdec_api_record *record) {
    record->memtab.count = 0;
    for (wmvdec_memtab_entry &entry : record->memtab.entries) entry = wmvdec_memtab_entry{};
}

int wmvdec_api_default_memtab(wmvdec_api_record *record, int height, int width) {
    // The dimensions are checked but do not influence the request, which is the same for each
    // picture size.
    if (!record || height < 1 || width < 1) return WMVDEC_ERR_ARGUMENT;
    wmvdec_api_reset_memtab(record);
    record->memtab.count = 1;
    wmvdec_memtab_entry &entry = record->memtab.entries[0];
    entry.size = STAGING_SIZE;
    entry.flags = 6;
    entry.placement = 1;
    entry.align_class = 2;
    entry.request_size = STAGING_SIZE;
    return 0;
}

// Codes 4 and 11 share one status, and a code without a case, such as 5 or a negative one, is
// reported as WMVDEC_ERR_DECODE rather than passed through.
int wmvdec_map_core_status(int core) {
    switch (core) {
        case 0:
            return WMVDEC_OK;
        case 1:
            return WMVDEC_ERR_DECODE;
        case 2:
            return WMVDEC_ERR_MEMORY;
        case 3:
            return WMVDEC_ERR_NO_REFERENCE;
        case 4:
            return WMVDEC_ERR_BITSTREAM;
        case 6:
            return WMVDEC_ERR_UNSUPPORTED;
        case 7:
            return WMVDEC_ERR_ARGUMENT;
        case 11:
            return WMVDEC_ERR_BITSTREAM;
        default:
            return WMVDEC_ERR_DECODE;
    }
}

int wmvdec_api_init(wmvdec_api_record *record) {
    if (!record || record->width == 0 || record->height == 0) return WMVDEC_ERR_ARGUMENT;
    // A decoder already in the record is forgotten, not destroyed, so wmvdec_api_destroy has to
    // come before a second init.
    record->decoder = nullptr;
    int count = record->memtab.count;
    if (count < 0 || count > 256) return WMVDEC_ERR_ARGUMENT;
    for (int i = 0; i < count; ++i) {
        const wmvdec_memtab_entry &entry = record->memtab.entries[i];
        if (entry.size == 0) continue;
        if (!entry.block) return WMVDEC_ERR_MEMORY;
        if (entry.align_class >= 1 && entry.align_class <= 4) {
            // Class 3 gives (1 << 3) - 1 = 7, so a block at an address ending in binary 100 is
            // refused.
            uintptr_t mask = (uintptr_t(1) << entry.align_class) - 1;
            if (reinterpret_cast<uintptr_t>(entry.block) & mask) return WMVDEC_ERR_ALIGNMENT;
        }
    }
    // The reader fills the staging buffer with up to 256 bytes: a smaller grant cannot serve it.
    if (count < 1 || record->memtab.entries[0].size < STAGING_SIZE) return WMVDEC_ERR_MEMORY;
    record->staging = static_cast<uint8_t *>(record->memtab.entries[0].block);

    const char *fourcc = nullptr;
    switch (record->api_version) {
        case 0:
            fourcc = "WMV3";
            break;
        case 1:
            fourcc = "WMV2";
            break;
        case 2:
            fourcc = "WMV1";
            break;
        default:
            return WMVDEC_ERR_UNSUPPORTED;
    }
    // The core receives the record itself, and wmvdec_api_read_input takes the callback and the
    // staging buffer from it; staging therefore has to be set before this call.
    int core = wmvdec_create(&record->decoder, record, wmvdec_fourcc_value(fourcc), record->frame_rate,
                             record->bit_rate, record->width, record->height);
    if (core != 0) return wmvdec_map_core_status(core);
    // Version 2 keeps the host's rates, with negative ones turned into 0; the other versions take
    // both from the sequence header.
    if (record->api_version == 2) {
        if (record->frame_rate < 1) record->frame_rate = 0;
        if (record->bit_rate < 1) record->bit_rate = 0;
    } else {
        core = wmvdec_read_sequence_header(&record->decoder);
        if (core != 0) {
            // The decoder pointer stays in the record after this failure, so the host still ends
            // with wmvdec_api_destroy.
            wmvdec_reset(record->decoder);
            return wmvdec_map_core_status(core);
        }
        record->frame_rate = record->decoder->frame_rate;
        record->bit_rate = record->decoder->bit_rate;
    }
    // Starting at -1 makes the first picture number 0 when its frmcnt is 0.
    record->frame_counter = -1;
    record->frame_number = 0;
    record->picture_ready = 0;
    return 0;
}

namespace {
void publish_output(wmvdec_api_record *record) {
    const wmvdec_ctx *ctx = record->decoder;
    record->output.y = ctx->out_y + ctx->out_y_origin;
    record->output.u = ctx->out_u + ctx->out_uv_origin;
    record->output.v = ctx->out_v + ctx->out_uv_origin;
    record->output.y_stride = ctx->out_y_stride;
    record->output.u_stride = ctx->out_uv_stride;
    record->output.v_stride = ctx->out_uv_stride;
    record->picture_ready = ctx->picture_ready;
}
}  // namespace

int wmvdec_api_decode(wmvdec_api_record *record, uint32_t mode) {
    if (!record || !record->decoder) return WMVDEC_ERR_ARGUMENT;
    wmvdec_ctx *ctx = record->decoder;
    int core = wmvdec_decode_frame(ctx, mode);
    // On failure the output record keeps its former pointers, so picture_ready is what tells the
    // host not to show them.
    if (core != 0) {
        record->picture_ready = 0;
        wmvdec_reset(ctx);
        return wmvdec_map_core_status(core);
    }
    publish_output(record);
    wmvdec_get_picture_kind(ctx, &record->picture_kind);
    // The number advances by frmcnt plus 1: after picture 4, a frmcnt of 2 gives 4 + 2 + 1 = 7.
    record->frame_counter += ctx->frmcnt + 1;
    record->frame_number = record->frame_counter;
    return 0;
}

int wmvdec_api_end_of_stream(wmvdec_api_record *record) {
    if (!record || !record->decoder) return WMVDEC_ERR_ARGUMENT;
    int core = wmvdec_decode_end(record->decoder);
    // Unlike a failed decode, this does not reset the decoder; picture_kind and the frame numbers
    // are left alone on either path.
    if (core != 0) {
        record->picture_ready = 0;
        return wmvdec_map_core_status(core);
    }
    publish_output(record);
    return 0;
}

int wmvdec_api_destroy(wmvdec_api_record *record) {
    if (!record) return 0;
    wmvdec_destroy(record->decoder);
    record->decoder = nullptr;
    return 0;
}

int wmvdec_api_read_input(wmvdec_api_record *record, const uint8_t **buffer, int32_t *length,
                          int32_t *more_input) {
    if (!record || !record->input_callback || !record->staging) return 1;
    // A callback that leaves the flag alone thereby says that the unit continues.
    int32_t end_flag = 0;
    int32_t n = record->input_callback(STAGING_SIZE, record->staging, &end_flag, record->input_user);
    if (n == 0) return 10;
    if (n < 0) return 1;
    // The count becomes the end of the reader's buffer, so it must not exceed the staging size.
    if (n > STAGING_SIZE) n = STAGING_SIZE;
    *buffer = record->staging;
    *length = n;
    *more_input = end_flag == 0 ? 1 : 0;
    return 0;
}

int wmvdec_get_picture_kind(const wmvdec_ctx *decoder, int32_t *out) {
    if (!decoder) return 7;
    if (out) *out = decoder->ptype_coded != 0 ? 1 : 0;
    return 0;
}

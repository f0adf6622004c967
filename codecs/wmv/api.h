#pragma once
// The WMV decoder's programming interface: a host grants memory through the memory table,
// supplies compressed bytes through an input callback and receives the decoded picture's planes
// and interface status codes.

#include <cstdint>

struct wmvdec_ctx;

// Interface status codes.
enum : int {
    WMVDEC_OK = 0,
    WMVDEC_ERR_MEMORY = 32,
    WMVDEC_ERR_ALIGNMENT = 33,
    WMVDEC_ERR_BITSTREAM = 51,
    WMVDEC_ERR_DECODE = 52,
    WMVDEC_ERR_UNSUPPORTED = 53,
    WMVDEC_ERR_NO_REFERENCE = 54,
    WMVDEC_ERR_ARGUMENT = 57,
};

struct wmvdec_memtab_entry {
    int32_t size = 0;   // 0 = unused
    int32_t flags = 0;  // 0x20: release the previous block when granted again; 0x40: copy it first
    int32_t placement = 0;
    int32_t align_class = 2;  // 0 none, 1..5 two to thirty-two bytes
    int32_t old_size = 0;
    int32_t request_size = 0;
    void *raw = nullptr;    // the host's own allocation
    void *block = nullptr;  // the granted, aligned address
};

struct wmvdec_memtab {
    int32_t count = 0;
    wmvdec_memtab_entry entries[256];
};

struct wmvdec_output_picture {
    uint8_t *y = nullptr, *u = nullptr, *v = nullptr;  // first visible pixel of each plane
    int32_t y_stride = 0, u_stride = 0, v_stride = 0;
};

// Writes up to maximum bytes to destination; the end flag is 1 when the current unit (the
// extradata or one compressed picture) ends with them. A negative count is an error.
using wmvdec_input_fn = int32_t (*)(int32_t maximum, uint8_t *destination, int32_t *end_flag, void *user);

struct wmvdec_api_record {
    wmvdec_memtab memtab;
    wmvdec_output_picture output;
    int32_t api_version = 3;  // 0 WMV3, 1 WMV2, 2 WMV1, 3 unsupported
    int32_t frame_rate = 0;
    int32_t bit_rate = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    int32_t frame_counter = -1;
    int32_t frame_number = 0;
    int32_t picture_kind = 0;  // 0 the last picture was coded as an I picture, 1 otherwise
    // 1 when the last successful decode produced a picture to show; the output record may still
    // point at planes when it did not (a held-back anchor, a skipped B picture).
    int32_t picture_ready = 0;
    wmvdec_ctx *decoder = nullptr;
    uint8_t *staging = nullptr;
    void *input_user = nullptr;
    wmvdec_input_fn input_callback = nullptr;
};

// The decode-mode word of a picture decode: mode nibble 1 decodes pictures; mode 2 reads the
// headers only (the stream probe).
constexpr uint32_t WMVDEC_MODE_DECODE = 0xE0010000u;
constexpr uint32_t WMVDEC_MODE_HEADERS = 0xE0020000u;

int wmvdec_api_version_from_fourcc(const char *name);
int wmvdec_api_default_memtab(wmvdec_api_record *record, int height, int width);
void wmvdec_api_reset_memtab(wmvdec_api_record *record);
int wmvdec_api_init(wmvdec_api_record *record);
int wmvdec_api_decode(wmvdec_api_record *record, uint32_t mode = WMVDEC_MODE_DECODE);
// No more input: the picture still held back (the newest anchor of a stream with B pictures)
// is handed out like a decoded one, picture_ready saying whether there was one. The decoder then
// waits for the next I picture.
int wmvdec_api_end_of_stream(wmvdec_api_record *record);
int wmvdec_api_destroy(wmvdec_api_record *record);
int wmvdec_map_core_status(int core);
// The core's way of pulling input: up to 256 bytes into the staging buffer. 0, or 1 (no
// callback, or a negative count) or 10 (no bytes), in which cases no output is written.
int wmvdec_api_read_input(wmvdec_api_record *record, const uint8_t **buffer, int32_t *length,
                          int32_t *more_input);
int wmvdec_get_picture_kind(const wmvdec_ctx *decoder, int32_t *out);

#pragma once
// The Windows Media Audio decoder porting kit: an instance the caller grants memory to, that
// reads an ASF file (its header first, then its data packets) through a pull callback and
// decodes one audio stream of it into planar 16-bit samples. WMA versions 1 and 2 are
// decoded; WMA Pro and Lossless are refused.

#include <cstdint>

// One memory need of the kit; the caller allocates `size` bytes (zeroed) and stores the block.
struct WMAMemRecord {
    uint32_t size;
    uint32_t kind;
    uint32_t kit0, kit1;
    void *block;
};

struct WMAInstance;

// Hands the kit the next bytes of the file: 0 with *data and *length set, 1 at the end of data.
using WMAInputFn = int (*)(const uint8_t **data, uint32_t *length, WMAInstance *instance, void *unused);

struct WMAInstance {
    int32_t mem_count;  // written by WMAInstQueryMemory
    WMAMemRecord mem;   // room for exactly one record
    uint32_t kit_word;  // the kit's own
    const void *const *tables;
    WMAInputFn input;
    uint8_t *in_buf;  // the caller's input buffer, managed by its callback
    int32_t in_fill, in_pos;
    // ASF stream number to decode, set before WMAInstInit; -1 for the first audio stream.
    int32_t stream_number;
    // Written by each decode: the time of the first sample it handed out, in milliseconds after
    // the time of the first object the decoder was given since WMAInstInit, as the packets stamp
    // them; negative while no decoded frame has carried a time.
    double pcm_time_ms;
};

// Samples per channel one decode call may deliver; channel c starts at sample c × this.
constexpr int WMA_PCM_CHANNEL_STRIDE = 4096;

// f[1] sample rate, f[2] channels, f[6] samples per channel of the last decode; the rest are
// the kit's.
struct WMAPcmFormat {
    uint16_t f[8];
};

// 0 on success; asks for one memory record.
int WMAInstQueryMemory(WMAInstance *instance);
// 0 on success: the ASF header was read through the callback and the decoder opened; fills
// the sample rate and channel count.
int WMAInstInit(WMAInstance *instance, WMAPcmFormat *format, int mode, int flags);
// 0 with up to `max_samples` (at most 4096) samples per channel in `pcm`, planar, and their
// count in f[6]; non-zero at the end of the data or on failure, and on every call after.
int WMAInstDecode(WMAInstance *instance, WMAPcmFormat *format, int16_t *pcm, int max_samples);
// Releases what the kit holds in its granted memory; the caller then frees the block.
void WMAInstRelease(WMAInstance *instance);

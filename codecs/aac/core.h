#pragma once
// The aacPlus core: a fixed-point AAC LC decoder that owns no memory. The caller asks for its
// memory regions, grants them, and calls it once per raw_data_block.

#include <cstdint>

#include "codecs/aac/pce.h"

constexpr int aacplus_region_count = 7;

struct aacplus_region {
    int32_t size;
    int32_t exact_size;
    int32_t kind;
    int32_t region_class;
    int32_t reserved;
    void *base;
};

// The kind of each region, the same in both cores.
constexpr int32_t aacplus_region_kind[aacplus_region_count] = {1, 0, 0, 0, 0, 1, 1};

// What the core reads at the start of every frame.
struct aacplus_stream_info {
    int32_t pce_count;  // records in pce_list; 0: use the channel configuration
    const aacplus_pce *pce_list;
    int32_t channel_config;
    int32_t sf_index;
    int32_t vbr;
    int32_t bitrate;
    int32_t buffer_fullness;
    int32_t protection_absent;
    int32_t crc;
};

struct aacplus_state;

struct aacplus_mem_config {
    int32_t region_count;
    aacplus_region regions[aacplus_region_count];
    aacplus_state *state;
    const void *const *table_block;
    // Asked for further input when a frame's reads pass the bytes it was given: 0 with a window
    // of bytes that continue the frame, non-zero (low 8 bits) when there are none. `config` is
    // the core's copy of this record, taken at init, which carries `input_context`.
    int (*input_callback)(const uint8_t **data, int *length, const aacplus_mem_config *config);
    void *input_context;
    int32_t pcm_width;
    const aacplus_stream_info *stream_info;
    int32_t downsampled_sbr;
    int32_t mono_output;
    // The caller reported twice the core rate: SBR opens with the first frame, so that frames
    // without SBR data come out upsampled too.
    int32_t sbr_from_first_frame;
};

struct aacplus_frame_info {
    int32_t sample_rate;
    int32_t channels;
    int32_t bitrate;
    int32_t samples;
    int32_t output_samples;
    int32_t bits_used;
    uint8_t ps;
    uint8_t sbr;  // aacplus_sbr_*
};

// What spectral band replication made of a frame.
enum : uint8_t {
    aacplus_sbr_none = 0,
    aacplus_sbr_upsampled = 1,
    aacplus_sbr_downsampled = 2,
    // Upsampled by the SBR filterbank alone, from a frame without SBR data: the output trails
    // the core's by the filterbank's delay.
    aacplus_sbr_upsampled_without_data = 3,
};

// Result codes of the core.
enum {
    aacplus_ok = 0,
    aacplus_err_element = 32,
    aacplus_err_coupling = 33,
    aacplus_err_pce = 35,
    aacplus_err_stream_info = 36,
    aacplus_err_pcm_width = 39,
    aacplus_err_end_of_data = 42,
    aacplus_err_tns = 44,
    aacplus_err_block_type = 45,
    aacplus_err_no_config = 51,
};

int aacplus_get_mem_config(aacplus_mem_config *config);
int aacplus_init(aacplus_mem_config *config);
// Decodes one raw_data_block; planar 16-bit PCM in `pcm`, channel c from sample 2048 * c.
int aacplus_decode_frame(aacplus_mem_config *config, aacplus_frame_info *info, int16_t *pcm,
                         const uint8_t *data, int length);
// A channel element as a raw_data_block gives it: its id (0 SCE, 1 CPE, 3 LFE) and its tag.
struct aacplus_element {
    int id, tag;
};
// The channel elements of one raw_data_block of a stream at sampling-frequency index `sf_index`,
// in the order they come, read through by a core of its own whatever the layout: how many, or -1
// (see aacplus_block_elements).
int aacplus_frame_elements(const uint8_t *data, int length, int sf_index, aacplus_element *elements, int max);
// The text of a core result code, or "" for codes without one.
const char *aacplus_error_text(int code);

#pragma once
// The program config element record that the header readers and the core fill alike.

#include <cstdint>

struct aacplus_pce_group {
    int32_t count;
    int32_t is_cpe[16];
    int32_t tag[16];
};

struct aacplus_pce {
    int32_t object_type;
    int32_t sf_index;
    aacplus_pce_group front, side, back, lfe, assoc, cc;
    int32_t mono_mixdown_present, mono_mixdown_element;
    int32_t stereo_mixdown_present, stereo_mixdown_element;
    int32_t matrix_mixdown_present, matrix_mixdown_index, pseudo_surround;
    int32_t adif_buffer_fullness;
    int32_t element_instance_tag;
    int32_t comment_length;  // of the comment field, whose first bytes (up to 16) follow
    uint8_t comment[16];
};

// Channels the element delivers: one per single element, two per pair (front, side, back, LFE).
int aacplus_pce_channels(const aacplus_pce &pce);

struct aac_bits;

// Reads one program_config_element; -1 for a sampling-frequency index above 11 or, unless
// `any_layout`, a layout the core cannot deliver (more than two front elements, any side, back,
// LFE or coupling element). The object type is left to the caller to judge.
int aacplus_pce_read(aac_bits *bits, aacplus_pce *pce, bool any_layout = false);

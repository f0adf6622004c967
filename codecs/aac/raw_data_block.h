#pragma once
// One raw_data_block: the element loop, the channel elements down to dequantised spectra, and the
// per-channel processing after each element.

#include "codecs/aac/state.h"

int aacplus_raw_data_block(aacplus_state *state, int16_t *pcm, const uint8_t *data, int length,
                           aacplus_frame_info *info);
// The channel elements of one raw_data_block in the order they come, read through their syntax
// without a layout: how many, or -1 for a block that does not read to its end, one with a
// coupling element or one of more than `max`. The state's sampling-frequency index must be the
// stream's.
int aacplus_block_elements(aacplus_state *state, const uint8_t *data, int length, aacplus_element *elements,
                           int max);
// Takes a program config element over as the channel layout; -1 when it does not fit.
int aacplus_map_from_pce(aacplus_state *state, const aacplus_pce &pce);
// TNS limits for a long (non-zero flag) or short window: the highest band by sampling-frequency
// index and profile (Main/LC or SSR), the highest filter order by profile.
int aacplus_tns_max_bands(int long_window, const aacplus_state *state);
int aacplus_tns_max_order(int long_window, const aacplus_state *state);

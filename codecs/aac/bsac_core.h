#pragma once
// The AAC core's second instance, serving the BSAC decoder: no bitstream, only per-channel window
// set-up and synthesis (inverse MDCT, windowing, overlap-add, 16-bit PCM) and the single-value
// inverse quantiser. One instance exists at a time in the process.

#include <cstdint>

#include "codecs/aac/core.h"
#include "codecs/aac/tables.h"

// Fills the seven region requests of this instance; 51 for a null record.
int aacplus2_get_mem_config(aacplus_mem_config *config);
// 1 when the instance is open for frames of 1024 or 960 samples; 0 (and nothing open) for another
// length or when a region could not be granted.
int aacplus2_open(int frame_length = 1024);
void aacplus2_close();
bool aacplus2_is_open();
void aacplus2_set_window(int channel, int sequence, int shape);
// A frame of samples of the channel into pcm; the spectrum is the transform's work area. -1 (nothing
// written, nothing changed) for a sequence above 3 or a closed instance.
int aacplus2_synthesize_channel(int channel, int32_t *spectrum, int16_t *pcm);
int32_t aacplus2_dequant_value(int q, int s, int c);
const AacTables &aacplus2_tables();

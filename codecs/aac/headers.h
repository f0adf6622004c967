#pragma once
// Stream headers in front of AAC frames (ADTS, ADIF) and the AudioSpecificConfig of MP4 and
// Matroska tracks.

#include <cstddef>
#include <cstdint>

#include "codecs/aac/bits.h"
#include "codecs/aac/core.h"
#include "codecs/aac/pce.h"

struct aac_adts_header {
    int id, layer, protection_absent, profile, sf_index, private_bit, channel_config;
    int original_copy, home, copyright_bit, copyright_start;
    int frame_length, buffer_fullness, raw_blocks, crc;
};

struct aac_adif_header {
    int copyright_present;
    uint8_t copyright_id[9];
    int original_copy, home, bitstream_type, bitrate;
    int pce_count;
    aacplus_pce pce[16];
};

// Finds and reads the next ADTS header from the reader's position (the sync search moves in whole
// bytes); -1 when no header turns up within 65536 bits. A header of another layer, of a profile
// other than the stream's (LC unless init took LTP) or of an index above 11 is a false sync. Fills
// the stream information.
int aacglue_read_adts_header(aac_bits *bits, aac_adts_header *header, aacplus_stream_info *info,
                             int profile = 1);
// Reads the ADTS header at the reader's position whatever its profile and rate, as the stream's
// init reads it; -1 without a sync word there or when the bytes run out.
int aac_parse_adts_header(aac_bits *bits, aac_adts_header *header);
// Reads an ADIF header; -1 (and nothing taken) without the "ADIF" magic, -1 for a refused element.
int aacglue_read_adif_header(aac_bits *bits, aac_adif_header *header, aacplus_stream_info *info);
// The glue's program config element: refuses object type 0 besides the layouts the core refuses.
int aacglue_read_pce(aac_bits *bits, aacplus_pce *pce);

// The fields of an AudioSpecificConfig the decoders need.
struct aac_asc {
    int object_type;     // of the core (2 for LC with explicit SBR signalling)
    int sf_index;        // of the core; 15 when given as a frequency
    int sample_rate;     // of the core
    int channel_config;  // 0..7
    int frame_length_flag;
    int depends_on_core_coder, core_coder_delay, extension_flag;
    int section_resilience, scalefactor_resilience, spectral_resilience;
    int ep_config;
    int num_sub_frame, layer_length;  // ER BSAC
    int sbr_present;                  // -1 unknown, 0 signalled absent, 1 present
    int ext_sf_index, ext_sample_rate;
    int has_pce;
    aacplus_pce pce;
};

// 0, or a negative result for an object type the decoders do not take, a zero sampling
// frequency, a channel configuration above 7 or a refused program config element.
int aac_read_asc(const uint8_t *bytes, int length, aac_asc *asc);

// Channels a configuration gives: 1 to 6 as numbered, 8 for configuration 7, and for 0 the
// program config element's count (0 without one).
int aac_config_channels(int channel_config, const aacplus_pce *pce);
// Channels an AudioSpecificConfig gives (as aac_config_channels counts them), where the whole of it
// reads; 0 for one read only in part (a reserved count above 7) or one that tells none.
int aac_asc_channels(const uint8_t *bytes, size_t length);
// Channels of the ADTS stream whose frame starts at `frame`: its header's configuration, or for
// configuration 0 the program config element that opens the frame's first block; 0 when neither
// tells. `pce` (may be null) receives that element.
int aac_adts_channels(const uint8_t *frame, int64_t length, aacplus_pce *pce = nullptr);

// The standard's rate of index 0..11 (0 above); the nearest index of a rate.
int aac_sample_rate_of(int sf_index);
int aac_sf_index_of(int rate);
// Spectral band replication runs from the first frame only at core rates up to 24 kHz, and the
// stream is then reported and delivered at twice the core rate.
inline bool aac_rate_may_carry_sbr(int64_t core_rate) {
    return core_rate <= 24000;
}
// Object types the facade accepts: 2, 4, 17, 19, 23 (and 22 through the BSAC path).
bool aac_can_decode_ot(int object_type);

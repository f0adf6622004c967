#pragma once
// The glue between the "wmad" driver and the WMA decoder kit: it creates and feeds the kit
// instance, serving first the ASF header copy of the file and then the track's packets, and
// turns the kit's planar output into interleaved 16-bit samples. One WMA track at a time.

#include <cstdint>

struct AudioStreamHeader;
struct WMAInstance;

// Forgets the previous track and takes this one: the header copy is served again from its
// start and nothing is staged.
void wmaglue_set_track(AudioStreamHeader *header);

// Creates and initialises the kit instance: 0, or -1 when the kit cannot decode the track.
int wmaglue_open();
// Decodes into `out`: bytes written (at most 4096 sample frames), 0 when nothing came.
int wmaglue_decode(uint8_t *out);
void wmaglue_close();
// The time stamp of the first packet served since the track was taken (0 when it carries none),
// or the no-timestamp value while none has been served.
double wmaglue_first_pts();
// The time stamp of the last packet served (the first one's when none since has had one), or
// the no-timestamp value while none has been served.
double wmaglue_last_pts();
// The bytes of the track's packets served since the track was taken.
int64_t wmaglue_bytes_served();
// The time of the samples the last decode gave, in seconds after the first packet's: the kit's
// decoder gives nothing for its first packets. 0 when the kit cannot tell.
double wmaglue_output_offset();
// True when the track is not from an ASF file and is served to the kit as one.
bool wmaglue_wrapped();
// True once the kit has failed or ended for good: no later decode gives samples.
bool wmaglue_failed();

// The kit's constant-table block; this kit has no tables to share, so its slots stay empty.
void wmaglue_setup_tables();
// The kit's pull callback: 0 with the next bytes, 1 at the end of data.
int wmaglue_input_callback(const uint8_t **data, uint32_t *length, WMAInstance *instance, void *unused);
// The header copy, then the track's packets: up to `maximum` bytes into `buffer`, 0 at the end.
int wmad_read_input(uint8_t *buffer, int maximum);

#pragma once
// The audio decoder framework: picks a decoder driver for an audio track from the codec table,
// gives it its input and decode buffers, decodes on demand into the caller's buffer and runs
// the samples through the audio filter chain. Everything here runs on the player thread.

#include <cstdint>
#include <string>

#include "decode/video_decoder.h"  // DecoderDriverInfo

struct AudioStreamHeader;

// Driver control requests; answers 1 done, 0 refused, -1 not handled.
enum : int {
    ADCTRL_RESYNC = 1,      // drop buffered input and decoder state after a seek
    ADCTRL_SKIP_FRAME = 2,  // skip one frame of input
};

struct AudioDecoderDriver {
    const DecoderDriverInfo *info;
    // Sets the header's input and output minimum sizes; non-zero on success.
    int (*preinit)(AudioStreamHeader *header);
    // Opens the decoder and sets sample rate and channels; non-zero on success.
    int (*init)(AudioStreamHeader *header);
    void (*uninit)(AudioStreamHeader *header);
    int (*control)(AudioStreamHeader *header, int request, void *arg);
    // Writes at least min_length bytes when it can, and never more than min_length plus the
    // header's output minimum size; bytes written, or -1 when nothing could be decoded.
    int (*decode)(AudioStreamHeader *header, uint8_t *buffer, int min_length, int max_length);
};

// The drivers searched by short name, null-terminated, in search order. Points at the built-in
// list; tests may point it at a list of their own.
extern const AudioDecoderDriver *const *adec_driver_list;
extern const AudioDecoderDriver *const adec_builtin_drivers[];

extern const AudioDecoderDriver ad_pcm;

// codecs and drivers: null-terminated name lists or null, as for video.
int adec_init_best(AudioStreamHeader *header, const char *const *codecs, const char *const *drivers);
// Whether a decoder of the device model takes the track (codec table and drivers; none starts).
bool adec_decoder_exists(const AudioStreamHeader *header);
// The track's format tag or FourCC, also where its container fills it in only once it is chosen.
uint32_t adec_track_format(const AudioStreamHeader *header);
// Why the last adec_init_best on this thread refused a track that a decoder opened, for what no
// output takes ("1 Hz sound: the output takes at least 1000 Hz"), or one that ended before it
// gave a frame to start from; empty otherwise.
const std::string &adec_refusal();
// For a driver that cannot decode its track because of what the file gives it ("the sound's AAC
// header is missing"): adec_refusal says that, not that no decoder of the model takes the track.
void adec_refuse(const std::string &why);
// For a driver that gives up on its track while it plays, its packets decoding to no sound it
// can give: the track ends there (what is queued of it is dropped and no more of it is read), and
// adec_given_up says why until the next adec_init_best on this thread; empty otherwise.
void adec_give_up(AudioStreamHeader *header, const std::string &why);
const std::string &adec_given_up();
int adec_init_driver(AudioStreamHeader *header, const char *codec_name, const char *driver_name,
                     int min_status);
// The driver's init result, or 0.
int adec_init_codec(AudioStreamHeader *header);
void adec_uninit(AudioStreamHeader *header);

// Build the filter chain from what the decoder delivers (in_*) to what the output takes (*out_*:
// rate 0, channels 0 and format -1 mean any, and come back filled in). adec_init_filters also
// gives the header an output buffer of max(out_min, out_max) bytes (65536 when that is below
// 8192) unless both are 0. 1 on success; on failure the header is left without a chain.
int adec_preinit_filters(AudioStreamHeader *header, int in_rate, int in_channels, int in_format,
                         int *out_rate, int *out_channels, int *out_format);
int adec_init_filters(AudioStreamHeader *header, int in_rate, int in_channels, int in_format, int *out_rate,
                      int *out_channels, int *out_format, int out_min, int out_max);

// Bytes placed in the buffer (0 at the end of the track), or -1.
int adec_decode(AudioStreamHeader *header, uint8_t *buffer, int min_length, int max_length);
// Forgets buffered input after a seek so that decoding restarts at the new position.
void adec_resync(AudioStreamHeader *header);
void adec_skip_frame(AudioStreamHeader *header);

#pragma once
// "aacd" reaches the AAC decoder through a table of its seven calls: the system's own decoder's,
// or FAAD2's. Tests may put a decoder of their own in its place.

#include <atomic>
#include <cstdint>

#include "codecs/aac/aacd_api.h"

struct AacDecoderApi {
    AacdHandle (*open)();
    AacdConfiguration *(*get_configuration)(AacdHandle decoder);
    unsigned char (*set_configuration)(AacdHandle decoder, AacdConfiguration *configuration);
    // Reads an ADTS or ADIF header at the start of the buffer: the header bytes it took, or
    // negative on error.
    long (*init)(AacdHandle decoder, unsigned char *buffer, unsigned long length, unsigned long *sample_rate,
                 unsigned char *channels);
    // Takes a decoder configuration: 0, or negative on error.
    char (*init2)(AacdHandle decoder, unsigned char *config, unsigned long length, unsigned long *sample_rate,
                  unsigned char *channels);
    void *(*decode)(AacdHandle decoder, AacdFrameInfo *info, unsigned char *buffer, unsigned long length);
    void (*close)(AacdHandle decoder);
};

extern const AacDecoderApi aacd_faad2;
// Frames handed to FAAD2's decode since the process started; a one- or two-channel stream must
// never add to it.
extern std::atomic<uint64_t> aacd_faad2_frames;
// The own decoders; FAAD2 takes only a stream of more than two channels, down-mixed at init.
extern const AacDecoderApi aacd_own;
// The decoder in use; points at aacd_own unless a test replaced it.
extern const AacDecoderApi *aacd_decoder;

// The most channels the audio output takes. At 2 or fewer "aacd" has the decoder mix down to
// stereo and reports at most 2 channels.
extern int output_channel_limit;

#pragma once
// The audio output drivers and the parameters the opened output shares with the engine.

#include <cstdint>

#include "output/video_output.h"  // OutputDriverInfo

struct AudioOutputDriver {
    const OutputDriverInfo *info;
    int (*control)(int request, void *data);
    int (*init)(int rate, int channels, int format, int flags);  // non-zero = opened
    void (*uninit)(int immediate);
    void (*reset)();
    int (*get_space)();                              // bytes
    int (*play)(void *data, int length, int flags);  // bytes taken
    float (*get_delay)();                            // seconds
    void (*pause)();
    void (*resume)();
};

// Filled by the output when it opens, read by the engine (both on the player thread).
struct AudioOutputParams {
    int32_t rate;  // Hz
    int32_t channels;
    int32_t format;  // the engine's sample format code
    int32_t bps;     // bytes per second
    // The unit of play: the whole sample frames in 1024 bytes of the queue's 16-bit samples once
    // opened (1020 or 1022 bytes for 3, 5, 6 and 7 channels), counted in the decoder's bytes; 512
    // before.
    int32_t chunk_size;
    // What the engine sizes its decoded-sound buffer by: 65536 bytes of 16-bit samples once opened,
    // in the decoder's bytes; -1 before. get_delay does not count it.
    int32_t buffer_size;
    int32_t pts;  // presentation time of the audio being output, 1/90000 s
};
extern AudioOutputParams ao_params;

// Null-terminated.
extern const AudioOutputDriver *audio_output_drivers[];

// list: null-terminated texts "name" or "name:subdevice", or null for the default choice.
// Each driver whose short name begins with a text's name part is tried with init; the first to
// open is returned. A null list, a missing first text or an empty text takes the first driver
// that opens. Null when none opens.
const AudioOutputDriver *ao_open_best_driver(const char *const *list, int ignored, int rate, int channels,
                                             int format, int flags);

// The text after the first ':' of the selection being tried or last made; null when it had none.
const char *ao_subdevice();

const AudioOutputDriver *ao_last_driver();

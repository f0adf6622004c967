#pragma once
// The audio filter chain between the decoder and the audio output. The framework is general,
// but the one filter the system has, "ddd", passes data through unchanged, so a chain works only
// when the output takes exactly what the decoder delivers. Everything here runs on the player
// thread.

#include <cstdint>

#include "base/sample_format.h"

// Control requests.
enum : int {
    AF_CONTROL_REINIT = 0x10000100,        // AudioData *: 1 ready, 0 needs a converter, 2 remove me
    AF_CONTROL_AFTER_CREATE = 0x20000100,  // AudioFilterSettings *
    AF_CONTROL_BEFORE_DESTROY = 0x20000200,
    AF_CONTROL_ARGUMENT = 0x20000300,         // const char *
    AF_CONTROL_OUTPUT_RATE = 0x40000100,      // int *
    AF_CONTROL_OUTPUT_FORMAT = 0x40000400,    // int *
    AF_CONTROL_OUTPUT_CHANNELS = 0x40000600,  // int *
};

// One block of samples. In a chain's output 0 channels, rate 0 or format -1 mean "any".
struct AudioData {
    void *data = nullptr;
    int length = 0;  // bytes
    int rate = 0;
    int channels = 0;
    int format = 0;
    int bytes_per_sample = 0;
};

struct AudioFilter;

struct AudioFilterInfo {
    const char *description;
    const char *name;
    const char *author;
    const char *comment;
    int flags;                         // bit 0: at most one instance per chain
    int (*open)(AudioFilter *filter);  // 1 on success
};

struct AudioFilter {
    const AudioFilterInfo *info = nullptr;
    int (*control)(AudioFilter *filter, int request, void *arg) = nullptr;
    void (*uninit)(AudioFilter *filter) = nullptr;
    AudioData *(*play)(AudioFilter *filter, AudioData *data) = nullptr;
    void *setup = nullptr;      // the filter's own record
    AudioData *data = nullptr;  // what the filter delivers
    AudioFilter *next = nullptr;
    AudioFilter *prev = nullptr;
    double delay = 0;       // seconds
    int mul_numerator = 1;  // output length / input length
    int mul_denominator = 1;
};

// Init mode 3 forces the chain as built: filters are neither removed nor added.
constexpr int af_init_forced = 3;

struct AudioFilterSettings {
    int init_mode = 1;
    const char *const *filters = nullptr;  // names to create; null or empty: a single "ddd"
};

struct AudioFilterChain {
    AudioFilter *first = nullptr;
    AudioFilter *last = nullptr;
    AudioData input;   // what the decoder delivers
    AudioData output;  // what the audio output wants
    AudioFilterSettings settings;
};

// Null-terminated; holds "ddd".
extern const AudioFilterInfo *const audio_filter_list[];
extern const AudioFilterInfo af_info_ddd;

// Sets bytes per sample from the format code.
void afilter_fix_parameters(AudioData *data);

// 0 when the chain delivers the output format, -1 when it cannot.
int afilter_init(AudioFilterChain *chain);
// 1 ready; -1 or -2 when the chain cannot be made to work from `filter` on.
int afilter_reinit(AudioFilterChain *chain, AudioFilter *filter);
// text: a filter name, optionally followed by "=" and an argument. Not linked into the chain.
AudioFilter *afilter_create(AudioFilterChain *chain, const char *text);
AudioData *afilter_play(AudioFilterChain *chain, AudioData *data);
// Removes and frees every filter.
void afilter_uninit(AudioFilterChain *chain);
// Input bytes that give at least `wanted` output bytes within both maxima, or -1.
int afilter_calc_insize(AudioFilterChain *chain, int wanted, int max_out, int max_in);

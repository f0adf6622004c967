// Building, negotiating and running the audio filter chain.

#include "decode/audio_filter.h"

#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>

// Filters form a doubly linked list between the decoder's format and the output's. afilter_init
// fills the list, then afilter_reinit walks it front to back, handing each filter the format its
// predecessor delivers, until the last filter's data record can be compared with the wanted
// output. Once that succeeds, afilter_calc_insize tells the caller how much to decode and
// afilter_play passes the block down the list. The filters belong to the chain and go with
// afilter_uninit; the chain record stays with its caller.
const AudioFilterInfo *const audio_filter_list[] = {&af_info_ddd, nullptr};

namespace {
const AudioFilterInfo *find_info(const std::string &name) {
    for (const AudioFilterInfo *const *info = audio_filter_list; *info; ++info) {
        if (name == (*info)->name) return *info;
    }
    return nullptr;
}

bool chain_has(const AudioFilterChain *chain, const char *name) {
    for (const AudioFilter *filter = chain->first; filter; filter = filter->next) {
        if (std::strcmp(filter->info->name, name) == 0) return true;
    }
    return false;
}

void destroy_filter(AudioFilter *filter) {
    if (filter->uninit) filter->uninit(filter);
    delete filter;
}

// Puts the filter behind `after`, or at the front when `after` is null. On an empty chain it
// becomes both first and last.
void link_after(AudioFilterChain *chain, AudioFilter *after, AudioFilter *filter) {
    filter->prev = after;
    filter->next = after ? after->next : chain->first;
    if (filter->next)
        filter->next->prev = filter;
    else
        chain->last = filter;
    if (after)
        after->next = filter;
    else
        chain->first = filter;
}

void unlink(AudioFilterChain *chain, AudioFilter *filter) {
    if (filter->prev)
        filter->prev->next = filter->next;
    else
        chain->first = filter->next;
    if (filter->next)
        filter->next->prev = filter->prev;
    else
        chain->last = filter->prev;
    filter->prev = filter->next = nullptr;
}

// The filter hears of its end while it is still linked, and is freed last. Its pointer is dead on
// return, so a caller walking the chain must save a neighbour first.
void remove_filter(AudioFilterChain *chain, AudioFilter *filter) {
    filter->control(filter, AF_CONTROL_BEFORE_DESTROY, nullptr);
    unlink(chain, filter);
    destroy_filter(filter);
}

bool append_filter(AudioFilterChain *chain, const char *text) {
    AudioFilter *filter = afilter_create(chain, text);
    if (!filter) return false;
    link_after(chain, chain->last, filter);
    return true;
}

// A converter the chain would need in front of the output; none exists in this system, so this
// fails unless one is added to the filter list.
bool append_converter(AudioFilterChain *chain, const char *name, int request, int *value) {
    if (!append_filter(chain, name)) return false;
    return chain->last->control(chain->last, request, value) == 1;
}
}  // namespace

// Bits 3 to 5 of the format hold the sample width: 8 there gives (8 + 8) / 8 = 2 bytes. The "any"
// format -1 gives 8, a meaningless width until a real format replaces it.
void afilter_fix_parameters(AudioData *data) {
    data->bytes_per_sample = ((data->format & 0x38) + 8) / 8;
}

AudioFilter *afilter_create(AudioFilterChain *chain, const char *text) {
    if (!text) return nullptr;
    std::string name = text;
    const char *argument = std::strchr(text, '=');
    if (argument) name.resize(static_cast<size_t>(argument - text));
    const AudioFilterInfo *info = find_info(name);
    if (!info) return nullptr;
    if ((info->flags & 1) && chain_has(chain, info->name)) return nullptr;

    auto *filter = new AudioFilter;
    filter->info = info;
    // A failed open gets no uninit call, so open itself must release whatever it had allocated.
    if (info->open(filter) != 1) {
        delete filter;
        return nullptr;
    }
    // An answer of -1 means the request is not handled, as "ddd" answers both of these, and is
    // accepted; only lower values reject the filter.
    if (filter->control(filter, AF_CONTROL_AFTER_CREATE, &chain->settings) < -1 ||
        (argument && filter->control(filter, AF_CONTROL_ARGUMENT, const_cast<char *>(argument + 1)) < -1)) {
        destroy_filter(filter);
        return nullptr;
    }
    return filter;
}

int afilter_reinit(AudioFilterChain *chain, AudioFilter *filter) {
    if (!filter) {
        AudioFilter *ddd = afilter_create(chain, "ddd");
        if (!ddd) return -1;
        link_after(chain, chain->first, ddd);
        return -2;
    }
    const bool forced = chain->settings.init_mode == af_init_forced;
    while (filter) {
        // Only the format travels here: the copy's samples and length are cleared, since
        // negotiation runs without sound.
        AudioData incoming = filter->prev ? *filter->prev->data : chain->input;
        incoming.data = nullptr;
        incoming.length = 0;
        int answer = filter->control(filter, AF_CONTROL_REINIT, &incoming);
        if (answer == 1) {
            filter = filter->next;
        } else if (answer == 2 && !forced) {
            // The walk resumes at the filter that moved into the gap, which must now negotiate
            // with a new predecessor.
            AudioFilter *before = filter->prev;
            remove_filter(chain, filter);
            filter = before ? before->next : chain->first;
        } else {
            // Answer 0 asks for a channel or format converter in front; none exists.
            return -2;
        }
    }
    return 1;
}

// Returns 0 on success, unlike afilter_reinit with its 1. Some failures leave filters linked, so
// the caller has to run afilter_uninit after -1; on an already emptied chain that does nothing.
int afilter_init(AudioFilterChain *chain) {
    chain->input.data = chain->output.data = nullptr;
    chain->input.length = chain->output.length = 0;

    if (!chain->first) {
        const char *const *names = chain->settings.filters;
        if (names && *names) {
            for (; *names; ++names) {
                if (!append_filter(chain, *names)) return -1;
            }
        } else if (!append_filter(chain, "ddd")) {
            return -1;
        }
    }
    if (afilter_reinit(chain, chain->first) != 1) return -1;
    // Every filter may have asked to be removed, yet the steps below read the last filter's data.
    if (!chain->first) {
        if (!append_filter(chain, "ddd") || afilter_reinit(chain, chain->first) != 1) return -1;
    }
    if (chain->settings.init_mode == af_init_forced) return 0;

    AudioData &output = chain->output;
    if (output.rate && output.rate != chain->last->data->rate) {
        // The filter nearest the output is asked first. "ddd" takes no rate request, so 44100 Hz
        // in and 48000 Hz wanted ends in -1.
        AudioFilter *taker = chain->last;
        while (taker && taker->control(taker, AF_CONTROL_OUTPUT_RATE, &output.rate) != 1) taker = taker->prev;
        if (afilter_reinit(chain, taker) != 1) return -1;
    }
    if (output.channels && output.channels != chain->last->data->channels &&
        !append_converter(chain, "channels", AF_CONTROL_OUTPUT_CHANNELS, &output.channels)) {
        return -1;
    }
    if (output.format != -1 && output.format != chain->last->data->format &&
        !append_converter(chain, "format", AF_CONTROL_OUTPUT_FORMAT, &output.format)) {
        return -1;
    }
    if (afilter_reinit(chain, chain->first) != 1) return -1;

    const AudioData *delivered = chain->last->data;
    if (output.format == -1) output.format = delivered->format;
    if (!output.channels) output.channels = delivered->channels;
    if (!output.rate) output.rate = delivered->rate;
    // The width was computed while the format could still be -1, so it is set again from the
    // settled one.
    afilter_fix_parameters(&output);
    if (delivered->format == output.format && delivered->channels == output.channels &&
        delivered->rate == output.rate) {
        return 0;
    }
    afilter_uninit(chain);
    return -1;
}

// A filter that returns null or an empty block ends the walk, and the caller gets that result.
AudioData *afilter_play(AudioFilterChain *chain, AudioData *data) {
    for (AudioFilter *filter = chain->first; filter && data && data->length > 0; filter = filter->next) {
        data = filter->play(filter, data);
    }
    return data;
}

void afilter_uninit(AudioFilterChain *chain) {
    while (chain->first) remove_filter(chain, chain->first);
}

// Works in whole input frames of t bytes, with n / d as output length over input length. For t =
// 4, n = d = 1 and 4096 wanted, the search starts at 4092, finds it short and returns 4096 if both
// maxima allow.
int afilter_calc_insize(AudioFilterChain *chain, int wanted, int max_out, int max_in) {
    const int64_t t = int64_t{chain->input.bytes_per_sample} * chain->input.channels;
    if (t <= 0) return -1;
    // The product of the filters' length multipliers, reduced as it goes.
    int64_t n = 1;
    int64_t d = 1;
    for (const AudioFilter *filter = chain->first; filter; filter = filter->next) {
        // Cancelling crosswise before multiplying keeps the numbers small: 2/1 followed by 1/2
        // becomes 1/1.
        int64_t g1 = std::gcd(n, int64_t{filter->mul_denominator});
        int64_t g2 = std::gcd(int64_t{filter->mul_numerator}, d);
        if (g1 == 0 || g2 == 0) return -1;
        n = (n / g1) * (filter->mul_numerator / g2);
        d = (d / g2) * (filter->mul_denominator / g1);
    }
    // Both serve as divisors below.
    if (n == 0 || d == 0) return -1;

    int64_t in = t * ((d * (wanted / t) - 1) / n);
    if (in > max_in) in = t * (max_in / t);
    for (;;) {
        int64_t out = t * ((n * (in / t) + n - 1) / d);
        if (out > max_out || in > max_in) break;
        if ((t * n * (in / t)) / d >= wanted) return static_cast<int>(in);
        in += t;
    }
    // Too much: step down until both limits hold, with room for one more frame of output.
    do {
        in -= t;
        // Not even one frame fits the limits.
        if (in < t) return -1;
    } while (in > max_in || t * ((n * (in / t) + 1) / d) > max_out);
    return static_cast<int>(in);
}

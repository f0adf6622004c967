// "ddd": the pass-through filter. It accepts whatever comes in and delivers it unchanged, so a
// chain of it works only when the output wants what the decoder makes.

#include "decode/audio_filter.h"

namespace {
int ddd_control(AudioFilter *filter, int request, void *arg) {
    if (request != AF_CONTROL_REINIT) return -1;
    *filter->data = *static_cast<const AudioData *>(arg);
    return 1;
}

void ddd_uninit(AudioFilter *filter) {
    delete filter->data;
    filter->data = nullptr;
}

AudioData *ddd_play(AudioFilter *, AudioData *data) {
    return data;
}

int ddd_open(AudioFilter *filter) {
    filter->control = ddd_control;
    filter->uninit = ddd_uninit;
    filter->play = ddd_play;
    filter->data = new AudioData;
    filter->mul_numerator = 1;
    filter->mul_denominator = 1;
    return 1;
}
}  // namespace

const AudioFilterInfo af_info_ddd = {"ddd", "ddd", "", "", 0, ddd_open};

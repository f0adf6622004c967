// The decoder drivers the frameworks search, by short name, in this order. Each driver's file
// defines its record; adding a driver here is one line in its list.

#include "decode/audio_decoder.h"
#include "decode/video_decoder.h"

extern const VideoDecoderDriver vd_wmvd, vd_mpeg4d, vd_avdec;
extern const AudioDecoderDriver ad_wmad, ad_aacd, ad_mp3d;

const VideoDecoderDriver *const vdec_builtin_drivers[] = {
    &vd_wmvd,
    &vd_mpeg4d,
    &vd_avdec,
    nullptr,
};

const AudioDecoderDriver *const adec_builtin_drivers[] = {
    &ad_pcm, &ad_wmad, &ad_aacd, &ad_mp3d, nullptr,
};

const VideoDecoderDriver *const *vdec_driver_list = vdec_builtin_drivers;
const AudioDecoderDriver *const *adec_driver_list = adec_builtin_drivers;

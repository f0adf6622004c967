// The once-per-process registration of the codec library's decoders.

#include "decode/codec_registration.h"

#include <atomic>

#include "decode/codeclib/codeclib.h"
#include "decode/device_model.h"
#include "decode/h264_adapter.h"
#include "decode/mpeg4_adapter.h"

namespace {
std::atomic<bool> registered{false};
}  // namespace

void codeclib_register_all() {
    // exchange sets the mark and reads its old value in one step, so only one caller gets past
    // here.
    if (registered.exchange(true, std::memory_order_relaxed)) return;
    codeclib_register(&codeclib_flv_codec);
    codeclib_register(&mpeg4_adapter_codec);
    // The choice is made once; a device model changed later counts only after a reset.
    codeclib_register(device_model_is_fast() ? &codeclib_lavc_h264_codec : &h264_adapter_codec);
}

void codeclib_register_all_reset() {
    codeclib_unregister_all();
    registered.store(false, std::memory_order_relaxed);
}

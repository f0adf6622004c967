// Fuzz target for the own AAC decoder's facade: a byte stream through NeAACDecInit and one
// decode per frame, and the same bytes as an AudioSpecificConfig and raw frames through
// NeAACDecInit2. Seeds: the generated ADTS fixtures.

#include <cstring>

#include "codecs/aac/facade.h"
#include "tests/fuzz/fuzz_target.h"

using namespace aacdec;

std::vector<std::string> fuzz_builtin_seeds() {
    // An AudioSpecificConfig (LC, 44.1 kHz, stereo) before an empty raw_data_block and a short one.
    return {std::string("\x12\x10\xE0\x21\x00\x49\x90\x02\x19\x00\x23\x80", 12)};
}

namespace {
void decode_stream(const uint8_t *data, size_t size) {
    NeAACDecHandle handle = NeAACDecOpen();
    uint32_t rate = 0;
    uint8_t channels = 0;
    long used = NeAACDecInit(handle, data, static_cast<uint32_t>(size), &rate, &channels);
    if (used >= 0 && static_cast<size_t>(used) <= size) {
        size_t at = static_cast<size_t>(used);
        for (int calls = 0; at < size && calls < 2000; ++calls) {
            NeAACDecFrameInfo info;
            NeAACDecDecode(handle, &info, data + at, static_cast<uint32_t>(size - at));
            if (info.bytesconsumed == 0) break;
            at += info.bytesconsumed;
        }
    }
    NeAACDecClose(handle);
}

// The first two bytes are the configuration; then frames, each after a one-byte length.
void decode_raw(const uint8_t *data, size_t size) {
    if (size < 2) return;
    NeAACDecHandle handle = NeAACDecOpen();
    uint32_t rate = 0;
    uint8_t channels = 0;
    if (NeAACDecInit2(handle, data, 2, &rate, &channels) == 0) {
        size_t at = 2;
        while (at < size) {
            const size_t length = std::min<size_t>(data[at], size - at - 1);
            ++at;
            NeAACDecFrameInfo info;
            void *slots[2];
            NeAACDecDecode2(handle, &info, data + at, static_cast<uint32_t>(length), slots, 2);
            at += length;
        }
    }
    NeAACDecClose(handle);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz_max_input) return 0;
    decode_stream(data, size);
    decode_raw(data, size);
    return 0;
}

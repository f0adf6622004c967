// Fuzz target for the own AAC decoder's facade: a byte stream through NeAACDecInit and one
// decode per frame, and the same bytes as an AudioSpecificConfig and raw frames through
// NeAACDecInit2. The same bytes as ADTS frames also go to the LC core directly, each block split
// between the frame call and the core's input callback. Seeds: the generated ADTS fixtures.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/aac/core.h"
#include "codecs/aac/facade.h"
#include "codecs/aac/headers.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/bit_writer.h"

using namespace aacdec;

namespace {
// A short raw_data_block of a stereo stream at 44.1 kHz.
const std::string short_block("\x21\x00\x49\x90\x02\x19\x00\x23\x80", 9);

// ADTS frames (LC, 44.1 kHz, stereo) of the short block behind two data stream elements of 510
// bytes: blocks longer than the core's staging buffer. The buffer fullness field picks the split.
std::string long_block_frames() {
    std::string block;
    for (int e = 0; e < 2; ++e)
        block += std::string("\x80\xFF\xFF", 3) + std::string(510, static_cast<char>(0x5A + e));
    block += short_block;
    std::string out;
    for (uint32_t fullness : {1u, 5u, 3u}) {
        BitWriter w;
        w.put(0xFFF, 12);
        w.put(0, 1);  // MPEG-4
        w.put(0, 2);  // layer
        w.put(1, 1);  // protection_absent
        w.put(1, 2);  // LC
        w.put(4, 4);  // 44.1 kHz
        w.put(0, 1);
        w.put(2, 3);  // stereo
        w.put(0, 4);
        w.put(static_cast<uint32_t>(7 + block.size()), 13);
        w.put(fullness, 11);
        w.put(0, 2);  // one raw_data_block
        out += std::string(w.bytes.begin(), w.bytes.end()) + block;
    }
    return out;
}
}  // namespace

std::vector<std::string> fuzz_builtin_seeds() {
    // An AudioSpecificConfig (LC, 44.1 kHz, stereo) before an empty raw_data_block and a short one.
    return {std::string("\x12\x10\xE0", 3) + short_block, long_block_frames()};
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
// How a block is split: the bytes given to the frame call (-1: half the block), and the size of
// each window the callback then answers with (0: all the rest at once). Frame k of the input takes
// entry (k + its buffer fullness) mod 7, so every seed meets every split and mutations move them.
struct CoreSplit {
    int head, window;
};
constexpr CoreSplit core_splits[] = {{-1, 0}, {0, 0}, {1, 0}, {3, 0}, {5, 1}, {2, 7}, {0, 1500}};

struct CoreFeed {
    const uint8_t *data = nullptr;
    int left = 0;
    int window = 1;
};

int core_input(const uint8_t **data, int *length, const aacplus_mem_config *config) {
    auto *feed = static_cast<CoreFeed *>(config->input_context);
    if (feed->left <= 0) return -1;
    *data = feed->data;
    *length = std::min(feed->left, feed->window);
    feed->data += *length;
    feed->left -= *length;
    return 0;
}

void decode_core(const uint8_t *data, size_t size) {
    aacplus_mem_config config{};
    if (aacplus_get_mem_config(&config) != 0) return;
    bool granted = true;
    for (int r = 0; r < config.region_count; ++r) {
        config.regions[r].base = std::calloc(1, static_cast<size_t>(config.regions[r].size));
        granted = granted && config.regions[r].base;
    }
    CoreFeed feed;
    aacplus_stream_info info{};
    config.input_callback = core_input;
    config.input_context = &feed;
    config.pcm_width = 16;
    config.stream_info = &info;
    if (granted && aacplus_init(&config) == 0) {
        std::vector<int16_t> pcm(8192);
        size_t at = 0;
        for (int k = 0; at < size && k < 2000; ++k) {
            aac_bits bits;
            aac_bits_init(&bits, data + at, static_cast<int64_t>(size - at));
            aac_adts_header adts{};
            if (aac_parse_adts_header(&bits, &adts) != 0) break;
            const size_t header = adts.protection_absent ? 7 : 9;
            const auto frame_length = static_cast<size_t>(adts.frame_length);
            if (frame_length < header || frame_length > size - at) break;
            info.channel_config = adts.channel_config;
            info.sf_index = adts.sf_index;
            const uint8_t *block = data + at + header;
            const int length = static_cast<int>(frame_length - header);
            const CoreSplit &split =
                core_splits[(static_cast<size_t>(k) + static_cast<size_t>(adts.buffer_fullness)) %
                            std::size(core_splits)];
            const int head = std::min(split.head < 0 ? length / 2 : split.head, length);
            feed.data = block + head;
            feed.left = length - head;
            feed.window = split.window > 0 ? split.window : std::max(length - head, 1);
            aacplus_frame_info frame{};
            aacplus_decode_frame(&config, &frame, pcm.data(), block, head);
            at += frame_length;
        }
    }
    for (int r = 0; r < config.region_count; ++r) std::free(config.regions[r].base);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz_max_input) return 0;
    decode_stream(data, size);
    decode_raw(data, size);
    decode_core(data, size);
    return 0;
}

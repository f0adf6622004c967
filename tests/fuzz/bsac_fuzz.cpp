// Fuzz target for the ER-BSAC decoder behind the facade: the first byte picks the stream's
// sampling index and channel count, bit 0 of the second its frame length (set: 960 samples), then
// access units follow, each after a two-byte length. Seeds: built-in frames of both window kinds
// and both frame lengths with coded bands, every stereo tool and TNS on short windows.

#include <algorithm>
#include <string>

#include "codecs/aac/facade.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/bit_writer.h"

using namespace aacdec;

namespace {
std::string frame(int nch, bool short_windows, int max_sfb, int sba_mode, int length, bool tns = false) {
    BitWriter w;
    w.put(static_cast<uint32_t>(length), 11);
    w.put(0, 4);
    w.put(static_cast<uint32_t>(sba_mode), 1);
    w.put(12, 6);  // top_layer
    w.put(1, 2);   // base_snf_thr
    for (int c = 0; c < nch; ++c) w.put(130, 8);
    w.put(4, 5);  // base_band
    for (int c = 0; c < nch; ++c) {
        w.put(static_cast<uint32_t>(20 + 5 * c), 5);
        w.put(3, 3);
        w.put(6, 3);
        w.put(5, 4);
    }
    w.put(0, 1);
    w.put(short_windows ? 2 : 0, 2);
    w.put(1, 1);
    w.put(static_cast<uint32_t>(max_sfb), short_windows ? 4 : 6);
    if (short_windows) w.put(0x4B, 7);
    w.put(1, 1);  // PNS from band 4
    w.put(4, 6);
    if (nch == 2) w.put(3, 2);
    for (int c = 0; c < nch; ++c) {
        w.put(tns ? 1 : 0, 1);
        if (tns) {
            // A filter of order 3 on each window: n_filt, coef_res, length, order, direction,
            // coef_compress, then three 4-bit coefficients (one long window or eight short).
            for (int window = 0; window < (short_windows ? 8 : 1); ++window) {
                w.put(1, short_windows ? 1 : 2);
                w.put(1, 1);
                w.put(static_cast<uint32_t>(max_sfb), short_windows ? 4 : 6);
                w.put(3, short_windows ? 3 : 5);
                w.put(static_cast<uint32_t>(window & 1), 1);
                w.put(0, 1);
                w.put(0x2F3, 12);
            }
        }
        w.put(0, 1);  // ltp_data_present
    }
    // The layers: a fixed pseudo-random payload.
    uint32_t x = 0x2545F491u;
    while (static_cast<int>(w.bytes.size()) < length) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        w.put(x & 0xFF, 8);
    }
    return std::string(w.bytes.begin(), w.bytes.end());
}

std::string unit(const std::string &au) {
    std::string out;
    out.push_back(static_cast<char>(au.size() >> 8));
    out.push_back(static_cast<char>(au.size() & 0xFF));
    return out + au;
}
}  // namespace

std::vector<std::string> fuzz_builtin_seeds() {
    // Byte 0: sampling index in the low nibble, channel configuration above it; byte 1: the frame
    // length flag.
    return {std::string("\x24\x00", 2) + unit(frame(2, false, 40, 0, 300)) + unit(frame(2, true, 12, 1, 200)),
            std::string("\x13\x00", 2) + unit(frame(1, false, 30, 1, 250)) + unit(frame(1, true, 14, 0, 120)),
            std::string("\x2B\x00", 2) + unit(frame(2, false, 40, 1, 400)),
            std::string("\x23\x01", 2) + unit(frame(2, true, 14, 0, 300, true)) +
                unit(frame(2, false, 49, 1, 400, true)) + unit(frame(2, true, 14, 1, 250, true)),
            std::string("\x14\x01", 2) + unit(frame(1, true, 14, 0, 200, true))};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > fuzz_max_input) return 0;
    // AudioSpecificConfig: object type 22, the index, the channels, the frame length flag, then
    // the other GA and ER fields 0.
    const int sf_index = data[0] & 15;
    const int channels = (data[0] >> 4) & 15;
    const int frame_length_flag = data[1] & 1;
    const uint8_t asc[3] = {
        static_cast<uint8_t>(0xB0 | (sf_index >> 1)),
        static_cast<uint8_t>(((sf_index & 1) << 7) | (channels << 3) | (frame_length_flag << 2)), 0};
    NeAACDecHandle handle = NeAACDecOpen();
    uint32_t rate = 0;
    uint8_t count = 0;
    if (NeAACDecInit2(handle, asc, 3, &rate, &count) == 0) {
        size_t at = 2;
        for (int calls = 0; at + 2 <= size && calls < 64; ++calls) {
            const size_t length = std::min<size_t>((size_t{data[at]} << 8) | data[at + 1], size - at - 2);
            at += 2;
            NeAACDecFrameInfo info;
            NeAACDecDecode(handle, &info, data + at, static_cast<uint32_t>(length));
            at += length;
        }
    }
    NeAACDecClose(handle);
    return 0;
}

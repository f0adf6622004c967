// Fuzz target for the system's own MPEG-4 Part 2 decoder: the input is an elementary stream, cut
// into one packet per VOP (or per two VOPs, to reach the packed-VOP paths) and fed to a decoder
// opened at the seeds' size, with B-VOPs decoded or skipped. Seeds: tests/media/fuzz.list.

#include <vector>

#include "codecs/mpeg4/mp4_decode.h"
#include "tests/fuzz/fuzz_target.h"

std::vector<std::string> fuzz_builtin_seeds() {
    return {};
}

namespace {
bool vop_start_at(const uint8_t *data, size_t size, size_t i) {
    return i + 4 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xb6;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz_max_input) return 0;
    const int skip_b = static_cast<int>(size & 1);
    const bool packed = size % 3 == 0;
    if (!m4vdec_open(48, 32, 0x44495658, 500, 0)) return 0;
    std::vector<size_t> cuts = {0};
    int vops = 0;
    for (size_t i = 1; i < size; ++i)
        if (vop_start_at(data, size, i) && (!packed || ++vops % 2 == 0)) cuts.push_back(i);
    cuts.push_back(size);
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        // Packets carry the zero padding the codec library gives them.
        std::vector<uint8_t> packet(data + cuts[k], data + cuts[k + 1]);
        size_t length = packet.size();
        packet.resize(length + 64, 0);
        uint8_t *y, *cb, *cr;
        int stride;
        if (m4vdec_decode(1, packet.data(), static_cast<int>(length), &y, &cb, &cr, &stride, skip_b)) {
            // Touch the picture so that a plane pointing outside its frame is caught.
            volatile uint8_t sink = y[0] ^ y[31 * stride + 47] ^ cb[15 * (stride / 2) + 23] ^ cr[0];
            (void)sink;
        }
    }
    m4vdec_close(1);
    return 0;
}

// Fuzz target for the DVD sub-picture decoder: the input is cut into packet fragments (a
// length byte before each) and fed in, then the queue is decoded and drawn at several output
// sizes with every scaling method.

#include <cstdint>
#include <string>

#include "subtitles/spudec.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/spu_units.h"

namespace {
void ignore(int, int, int, int, uint8_t *, uint8_t *, int) {}

std::string with_lengths(const std::vector<uint8_t> &unit, size_t cut) {
    std::string out;
    size_t at = 0;
    while (at < unit.size()) {
        size_t n = std::min(cut, unit.size() - at);
        out += static_cast<char>(n);
        out.append(unit.begin() + static_cast<long>(at), unit.begin() + static_cast<long>(at + n));
        at += n;
    }
    return out;
}
}  // namespace

std::vector<std::string> fuzz_builtin_seeds() {
    SpuUnit two = spu_example();
    two.sequences.push_back({100, {0x02}});
    return {with_lengths(spu_example_unit(), 255), with_lengths(spu_example_unit(), 7),
            with_lengths(two.bytes(), 255)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz_max_input) return 0;
    static const uint32_t palette[16] = {0x108080, 0x508080, 0x908080, 0xF08080};
    SpuDecoder *spu = spudec_create(size % 2 ? palette : nullptr);
    size_t at = 0;
    uint32_t time = 0;
    while (at < size) {
        size_t wanted = data[at++];
        size_t n = std::min(wanted, size - at);
        spudec_add_packet(spu, data + at, static_cast<int>(n), time);
        at += n;
        time += 3000;
    }
    for (uint32_t now = 0; now <= time + 200000; now += 50000) {
        spudec_advance(spu, now);
        spudec_draw_image(spu, ignore);
        for (int method = 0; method < 4; method++) {
            spu_scaling_mode = method;
            int box[4];
            spudec_draw_scaled_image(spu, 360 + 200 * method, 288, ignore);
            spudec_compute_box(spu, 360 + 200 * method, 288, box);
        }
    }
    spu_scaling_mode = 3;
    spudec_destroy(spu);
    return 0;
}

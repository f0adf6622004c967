// Fuzz target for the MOV/MP4/3GP demuxer through the demuxer framework. Seeds: the tiny
// generated files of tests/media/fuzz.list.

#include "tests/fuzz/fuzz_demux.h"
#include "tests/fuzz/fuzz_target.h"

std::vector<std::string> fuzz_builtin_seeds() {
    return {};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz_max_input) return 0;
    fuzz_demux(&demux_desc_mov, data, size, "fuzz.mp4");
    return 0;
}

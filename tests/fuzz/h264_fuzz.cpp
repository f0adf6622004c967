// Fuzz target for the own H.264 decoder: the input is an Annex B stream whose NAL units are fed
// one by one, as the codec adapter does. Seeds: the tiny stream of tests/media/fuzz.list and a
// few parameter sets built here.

#include "codecs/h264/avc_annexb.h"
#include "codecs/h264/avc_decoder.h"
#include "tests/codecs/h264/avc_writer.h"
#include "tests/fuzz/fuzz_target.h"

std::vector<std::string> fuzz_builtin_seeds() {
    std::string start("\0\0\0\1", 4);
    PpsFields groups;
    groups.slice_groups_minus1 = 2;
    groups.map_type = 6;
    groups.map_units_minus1 = 98;
    groups.map_values.assign(99, 1);
    SpsFields poc;
    poc.poc_type = 1;
    poc.poc_cycle = 4;
    return {start + sps_nal(SpsFields{}) + start + pps_nal(PpsFields{}),
            start + sps_nal(SpsFields{}) + start + pps_nal(groups), start + sps_nal(poc)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz_max_input) return 0;
    avcdec_init();
    avc_for_each_unit(data, size, [](const uint8_t *unit, size_t length) {
        avcdec_decode(unit, static_cast<int32_t>(length));
        uint8_t *y, *u, *v;
        int ys, us, vs, w, h;
        avcdec_get_picture(&y, &u, &v, &ys, &us, &vs, &w, &h);
    });
    avcdec_close();
    return 0;
}

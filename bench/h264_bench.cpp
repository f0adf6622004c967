// Measures the own H.264 decoder on an Annex B stream: h264_bench FILE [REPEATS].
// Run by hand on a -O2 build; prints NAL units, published pictures and time per picture.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/h264/avc_annexb.h"
#include "codecs/h264/avc_decoder.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: h264_bench FILE.h264 [REPEATS]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    std::string bytes = data.str();
    std::vector<std::string> units;
    avc_for_each_unit(
        reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
        [&](const uint8_t *p, size_t n) { units.emplace_back(reinterpret_cast<const char *>(p), n); });
    int repeats = argc > 2 ? std::atoi(argv[2]) : 10;
    long pictures = 0;
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; r++) {
        avcdec_init();
        for (const std::string &u : units) {
            avcdec_decode(reinterpret_cast<const uint8_t *>(u.data()), static_cast<int32_t>(u.size()));
            pictures += avcdec_instance.context && avcdec_instance.context->result == 1;
        }
        avcdec_close();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu NAL units x %d: %ld pictures in %.3f s", units.size(), repeats, pictures, seconds);
    if (pictures > 0) std::printf(", %.3f ms per picture", 1000 * seconds / static_cast<double>(pictures));
    std::printf("\n");
    return 0;
}

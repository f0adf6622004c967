// Fuzz target for the VobSub reader: the first byte picks the index parser (the input is the
// .idx text, with an empty .sub) or the program-stream reader (the input is the .sub file, with
// a fixed index); the pair is loaded with a decoder, and every packet is handed out and decoded.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "subtitles/spudec.h"
#include "subtitles/vobsub.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/fuzz_temp_folder.h"

namespace {
const char fixed_index[] =
    "# VobSub index file, v7\nsize: 720x576\npalette: 000000, 505050, 909090, f0f0f0, 000000, 000000, "
    "000000, "
    "000000, 000000, 000000, 000000, 000000, 000000, 000000, 000000, 000000\nlangidx: 0\nid: en, index: 0\n"
    "timestamp: 00:00:01:000, filepos: 000000000\ntimestamp: 00:00:02:000, filepos: 000000800\n";

void write(const std::string &path, const void *data, size_t size) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

std::string pack(const std::string &payload, int sub_id) {
    std::string out("\x00\x00\x01\xBA\x44\x00\x04\x00\x04\x01\x01\x89\xC3\xF8\x00\x00\x01\xBD", 18);
    size_t length = 3 + 5 + 1 + payload.size();
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length);
    out += std::string("\x81\x80\x05\x21\x00\x05\xBF\x21", 8);
    out += static_cast<char>(sub_id);
    return out + payload;
}
}  // namespace

std::vector<std::string> fuzz_builtin_seeds() {
    std::string unit(
        "\x00\x1c\x00\x07\x11\x11\x12\x00\x00\x00\x07\x03\x32\x10\x04\xff\xf0\x05\x00\xa0\x0d\x01"
        "\x40\x17\x06\x00\x04\x00\x06\x01\xff",
        31);
    unit[1] = static_cast<char>(unit.size());
    return {
        std::string("\x00", 1) + fixed_index +
            "delay: -00:00:00:500\ncustom colors: ON, tridx: 1000, colors: "
            "000000, 444444, 888888, cccccc\nforced subs: off\norg: 0, 0\n",
        std::string("\x01", 1) + pack(unit, 0x20) + pack(unit, 0x21) +
            std::string("\x00\x00\x01\xBE\x00\x02zz", 8) + pack(unit, 0x20) +
            std::string("\x00\x00\x01\xB9", 4),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > fuzz_max_input) return 0;
    const std::string base = fuzz_temp_folder() + "/pair";
    if (data[0] % 2 == 0) {
        write(base + ".idx", data + 1, size - 1);
        write(base + ".sub", "", 0);
    } else {
        write(base + ".idx", fixed_index, sizeof fixed_index - 1);
        write(base + ".sub", data + 1, size - 1);
    }
    vobsub_stream_option = -1;
    SpuDecoder *decoder = nullptr;
    VobsubReader *reader = vobsub_load(base.c_str(), nullptr, data[0] & 2, &decoder);
    if (reader) {
        if (vobsub_stream_option < 0) vobsub_stream_option = 0;
        void *packet = nullptr;
        int pts = 0, length;
        while ((length = vobsub_packet_at(reader, 1e6f, &packet, &pts)) >= 0) {
            if (decoder && packet) {
                spudec_add_packet(decoder, static_cast<uint8_t *>(packet), length,
                                  static_cast<uint32_t>(pts));
                spudec_advance(decoder, static_cast<uint32_t>(pts));
            }
        }
        vobsub_seek_to(reader, 1.5f);
        vobsub_select_language(reader, "en fr");
        vobsub_free(reader);
    }
    spudec_destroy(decoder);
    vobsub_stream_option = -1;
    return 0;
}

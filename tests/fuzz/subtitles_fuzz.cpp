// Fuzz target for the text subtitle loader: the first byte picks the overlap mode, the raw-text
// switch and the video rate; the rest is written to a file and loaded, and what loads is looked
// up and written out again through every dumper.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "subtitles/subtitle_data.h"
#include "subtitles/subtitle_dumpers.h"
#include "subtitles/subtitle_options.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/fuzz_temp_folder.h"

namespace {
// Entry 0 is the loader's input and 1 to 5 are the dumpers' outputs in call order; the leading
// slash is needed because path_of joins the name straight to the folder.
const char *const outputs[] = {"/in.sub", "/out.smi", "/out.jss", "/out.sub", "/out.mpsub", "/out.srt"};

std::string path_of(int which) {
    return fuzz_temp_folder() + outputs[which];
}
}  // namespace

// Where the text begins with a digit or a letter from A to F, the first byte stands in a literal
// of its own, or the hex escape would swallow those characters.
std::vector<std::string> fuzz_builtin_seeds() {
    return {
        "\x01{10}{}Hello|World\n{10}{25}\n{30}{40}Bye\n",
        "\x01[10][25]Hello|World\n",
        "\x01"
        "0:00:01.50,0:00:03.00\nHello|World[br]!\n",
        "\x01"
        "1\r\n00:00:01,500 --> 00:00:03,000\r\n<i>Hi</i> there\r\n\r\n",
        "\x01<SAMI><BODY>\n<SYNC Start=1000><P>{\\a6}Hello<br>World\n<SYNC Start=3000><P>&nbsp;\n",
        "\x01"
        "0:00:05 Hello\n0:00:09:A|B\n",
        "\x01<time begin=\"12.5\" end=\"14.0\"/><clear/>Hi\n",
        "\x05"
        "Dialogue: Marked=0,0:00:01.00,0:00:03.00,Default,,0000,0000,0000,,{\\b1}A\\NB\\nC\n"
        "Dialogue: 0,0:00:02.00,0:00:04.00,,,,,,,,B\n",
        "\x01"
        "10,20,\"Hi\"\n",
        "\x01"
        "FORMAT=TIME\n\n1 2\nHi\n\n0 1\nThere\n",
        "\x02"
        "FORMAT=25\n\n10 20\nHi\n",
        "\x01-->> 10\nHello\n\n-->> 100\nWorld\nThird\n",
        "\x01{T 00:00:01:50\nHello\n}\n",
        "\x01[00:00:01]\nHello|World\n",
        "\x01#TIMERES 25\n#S -1:00.0\n0:00:01.15 0:00:02.00 JL {c}Hi\\nthere~x\\\nmore\n@25 @50 D X\n",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > fuzz_max_input) return 0;
    // These globals outlive a call, so each run sets all four from its own input. The modulo takes
    // the whole byte and so shares bits with the switches below: 0x05 gives mode 2 and raw text
    // on, with subtitle_fps and the delay at 0.
    subtitle_overlap_mode = data[0] % 3;
    subtitle_raw_text = (data[0] >> 2) & 1;
    subtitle_fps = (data[0] >> 3) & 1 ? 25.0f : 0.0f;
    subtitle_delay = (data[0] >> 4) & 1 ? 1.5f : 0.0f;
    // Only first bytes from 0xE0 up have all three top bits set and pass a rate of 0.
    float fps = (data[0] >> 5) == 7 ? 0.0f : 23.976f;
    std::string in = path_of(0);
    FILE *file = std::fopen(in.c_str(), "wb");
    if (!file || std::fwrite(data + 1, 1, size - 1, file) != size - 1) std::abort();
    // Closing flushes the buffered bytes, so the loader, which gets only the path, finds the whole
    // input.
    std::fclose(file);
    SubtitleData *loaded = sub_load_file(in.c_str(), fps);
    if (loaded) {
        dump_smi_to(loaded, fps, path_of(1).c_str());
        dump_jacosub_to(loaded, fps, path_of(2).c_str());
        dump_sub_to(loaded, fps, path_of(3).c_str());
        dump_mpsub_to(loaded, fps, path_of(4).c_str());
        dump_srt_to(loaded, fps, path_of(5).c_str());
        sub_data_free(loaded);
    }
    return 0;
}

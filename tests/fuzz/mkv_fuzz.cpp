// libFuzzer target for the Matroska demuxer: the EBML readers through the open, and the block
// reader with its lacing, LZO, reorder and RealMedia paths. The first input byte chooses
// (modulo 3): the rest is a whole file; or the payload of a cluster behind a fixed header with
// native video and LZO-compressed audio; or the same behind RealVideo and RealAudio tracks.
//
// Built by hand for now: the core library from a clang build with
// -fsanitize=fuzzer-no-link,address,undefined, then this file and tests/support/ebml_writer.cpp
// with -fsanitize=fuzzer,address,undefined against it and the core's libraries.

#include <cstddef>
#include <cstdint>
#include <string>

#include "demux/mkv.h"
#include "engine/demuxer.h"
#include "stream/stream.h"
#include "tests/support/ebml_writer.h"

namespace {
const std::string &fixed_header() {
    static const std::string header = [] {
        std::string lzo = ebml_element(
            0x6D80, ebml_element(0x6240, ebml_uint(0x5032, 1) + ebml_element(0x5034, ebml_uint(0x4254, 2))));
        std::vector<MkvTestTrack> tracks = {
            {1, 1, "V_MPEG4/ISO/AVC", "", mkv_video(64, 64), 1},
            {2, 2, "A_MPEG/L3", "", mkv_audio(44100, 2) + ebml_uint(0x23E383, 26000000) + lzo, 1},
        };
        return mkv_info(1000000, 10000) + mkv_tracks(tracks);
    }();
    return header;
}

const std::string &real_header() {
    static const std::string header = [] {
        std::string cook(78, '\0');
        cook[5] = 5, cook[23] = 2, cook[27] = 100, cook[41] = 2, cook[43] = 8, cook[45] = 4;
        std::vector<MkvTestTrack> tracks = {
            {1, 1, "V_REAL/RV40", std::string(40, '\0'), mkv_video(64, 64), 1},
            {2, 2, "A_REAL/COOK", cook, mkv_audio(8000, 1), 1},
        };
        return mkv_info(1000000, 10000) + mkv_tracks(tracks);
    }();
    return header;
}

void run(const std::string &bytes) {
    ByteStream *stream = stream_from_memory(bytes.data(), static_cast<int>(bytes.size()));
    Demuxer *demuxer = demuxer_new(stream, DEMUXER_TYPE_MATROSKA, -1, -1, -2, nullptr);
    if (mkv_check(demuxer) == DEMUXER_TYPE_MATROSKA) {
        for (int i = 0; i < 5000 && mkv_fill(demuxer, demuxer->video); i++) {
            dstream_flush(demuxer->video);
            dstream_flush(demuxer->audio);
        }
        demuxer->seekable = 1;
        demuxer_seek(demuxer, 1.0f, 0, SEEK_ABSOLUTE);
        demuxer_seek(demuxer, 0.5f, 0, SEEK_ABSOLUTE | SEEK_FACTOR);
        for (int i = 0; i < 100 && mkv_fill(demuxer, demuxer->video); i++) {
        }
    }
    demuxer_free(demuxer);
    stream_destroy(stream);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            run(rest);
            break;
        case 1:
            run(mkv_file(fixed_header() + ebml_unknown_element(0x1F43B675, rest)));
            break;
        default:
            run(mkv_file(real_header() + ebml_unknown_element(0x1F43B675, rest)));
            break;
    }
    return 0;
}

// libFuzzer target for the Matroska demuxer: the EBML readers through the open, and the block
// reader with its lacing, LZO, reorder and RealMedia paths. The first input byte chooses
// (modulo 3): the rest is a whole file; or the payload of a cluster behind a fixed header with
// native video and LZO-compressed audio; or the same behind RealVideo and RealAudio tracks.
// A first byte of 0x1A (the start of an EBML header) always means a whole file, so that
// Matroska files serve as seeds unchanged.

#include <cstddef>
#include <cstdint>
#include <string>

#include "demux/demuxer.h"
#include "demux/mkv.h"
#include "demux/mkv_ids.h"
#include "stream/stream.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/ebml_writer.h"
#include "tests/support/scripted_stream.h"

namespace {
const std::string &fixed_header() {
    static const std::string header = [] {
        std::string lzo = ebml_element(
            MKV_ID_CONTENT_ENCODINGS,
            ebml_element(MKV_ID_CONTENT_ENCODING,
                         ebml_uint(MKV_ID_ENCODING_SCOPE, 1) +
                             ebml_element(MKV_ID_CONTENT_COMPRESSION, ebml_uint(MKV_ID_COMP_ALGO, 2))));
        std::vector<MkvTestTrack> tracks = {
            {1, 1, "V_MPEG4/ISO/AVC", "", mkv_video(64, 64), 1},
            {2, 2, "A_MPEG/L3", "", mkv_audio(44100, 2) + ebml_uint(MKV_ID_DEFAULT_DURATION, 26000000) + lzo,
             1},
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
    ByteStream *stream = scripted_stream_create(bytes);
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

std::vector<std::string> fuzz_builtin_seeds() {
    std::string video = mkv_simple_block(1, 0, true, {"\x00\x00\x00\x01\x65\x88"}) +
                        mkv_simple_block(1, 40, false, {"\x00\x00\x00\x01\x41"});
    std::string laced = mkv_block_group(2, 10, {"abc", "defg", "hi"}, 0, 0, 30, MKV_LACE_EBML);
    std::string cluster_time = ebml_uint(MKV_ID_TIMECODE, 0);
    return {
        "\x01" + cluster_time + video + laced,
        "\x02" + cluster_time + mkv_block_group(2, 0, {std::string(40, 'r'), "s"}, 0, 0, 0, MKV_LACE_XIPH),
        mkv_file(fixed_header() + mkv_cluster(0, video) + mkv_cues({{0, 1, 0}})),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > fuzz_max_input) return 0;
    std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] == 0x1A) {
        run(std::string(reinterpret_cast<const char *>(data), size));
        return 0;
    }
    switch (data[0] % 3) {
        case 0:
            run(rest);
            break;
        case 1:
            run(mkv_file(fixed_header() + ebml_unknown_element(MKV_ID_CLUSTER, rest)));
            break;
        default:
            run(mkv_file(real_header() + ebml_unknown_element(MKV_ID_CLUSTER, rest)));
            break;
    }
    return 0;
}

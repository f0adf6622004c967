// Realtime factor of the own AAC decoder against ffmpeg's aac and aac_fixed decoders and faad on
// the same stream: 10 minutes of stereo 44.1 kHz LC at 128 kbit/s, made with ffmpeg on first use;
// then HE-AAC: the 48 kHz stereo conformance stream (24 kHz core with SBR) looped ten times into
// ADTS (5 minutes), or the second file given.
//
//   cmake --build build/rel --target aac_bench && build/rel/aac_bench [lc.aac [he.aac]]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/aac/facade.h"

namespace {
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Decodes the whole ADTS stream; the seconds of audio it holds.
double decode_own(const std::vector<uint8_t> &bytes) {
    using namespace aacdec;
    NeAACDecHandle handle = NeAACDecOpen();
    uint32_t rate = 0;
    uint8_t channels = 0;
    long used = NeAACDecInit(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &rate, &channels);
    double samples = 0;
    size_t at = used > 0 ? static_cast<size_t>(used) : 0;
    while (used >= 0 && at < bytes.size()) {
        NeAACDecFrameInfo info;
        NeAACDecDecode(handle, &info, bytes.data() + at, static_cast<uint32_t>(bytes.size() - at));
        if (info.bytesconsumed == 0) break;
        at += info.bytesconsumed;
        if (!info.error && channels) samples += info.samples / channels;
    }
    NeAACDecClose(handle);
    return rate ? samples / rate : 0;
}

double time_command(const std::string &command) {
    const Clock::time_point start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return seconds_since(start);
}
}  // namespace

int main(int argc, char **argv) {
    std::string path = argc > 1 ? argv[1] : "aac_bench_10min.aac";
    if (argc <= 1 && !std::ifstream(path)) {
        const std::string make =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=44100' -f lavfi "
            "-i "
            "'anoisesrc=c=pink:r=44100:a=0.2' -filter_complex amix=inputs=2,aformat=channel_layouts=stereo "
            "-t 600 "
            "-c:a aac -b:a 128k -aac_pns 0 -f adts " +
            path;
        if (std::system(make.c_str()) != 0) return 1;
    }
    std::string he_path = argc > 2 ? argv[2] : "aac_bench_he.aac";
    if (argc <= 2 && !std::ifstream(he_path)) {
        const std::string make = "ffmpeg -nostdin -loglevel error -y -stream_loop 9 -i '" TOVIMAR_SHARED_DIR
                                 "/media/aac_he/al_sbr_cm_48_2.mp4' -c:a copy -f adts " +
                                 he_path;
        if (std::system(make.c_str()) != 0) return 1;
    }
    for (const std::string &file : {path, he_path}) {
        std::printf("%s\n", file.c_str());
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const Clock::time_point start = Clock::now();
        const double audio = decode_own(bytes);
        const double own = seconds_since(start);
        std::printf("%-30s %8.3f s  %7.0fx realtime (%.0f s of audio)\n", "own decoder", own, audio / own,
                    audio);
        const struct {
            const char *name;
            std::string command;
        } references[] = {
            {"ffmpeg aac", "ffmpeg -nostdin -loglevel error -threads 1 -c:a aac -i '" + file + "' -f null -"},
            {"ffmpeg aac_fixed",
             "ffmpeg -nostdin -loglevel error -threads 1 -c:a aac_fixed -i '" + file + "' -f null -"},
            {"faad", "faad -q -o /dev/null '" + file + "'"},
        };
        for (const auto &reference : references) {
            const double seconds = time_command(reference.command);
            if (seconds < 0) {
                std::printf("%-30s failed\n", reference.name);
                continue;
            }
            std::printf("%-30s %8.3f s  %7.0fx realtime\n", reference.name, seconds, audio / seconds);
        }
    }
    return 0;
}

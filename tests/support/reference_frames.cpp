/*
 * Cuts raw 4:2:0 pictures of a known size out of a byte stream, either piped from an ffmpeg
 * process or held in memory as y4m. Both functions stop at the first picture that is incomplete
 * and return those before it.
 */
#include "tests/support/reference_frames.h"

#include <cstdio>

std::vector<std::vector<uint8_t>> ffmpeg_i420_frames(const std::string &path, int width, int height,
                                                     const std::string &options) {
    std::vector<std::vector<uint8_t>> frames;
    if (width <= 0 || height <= 0) return frames;
    // The path is put in single quotes for the shell and must hold none itself; `options` is
    // unquoted so that it can be several words. Passthrough keeps ffmpeg from repeating or
    // dropping frames to even out the rate.
    std::string command = "ffmpeg -v error -nostdin " + options + " -i '" + path +
                          "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p - 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return frames;
    size_t frame_size = size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2);
    for (;;) {
        std::vector<uint8_t> frame(frame_size);
        if (std::fread(frame.data(), 1, frame_size, pipe) != frame_size) break;
        frames.push_back(std::move(frame));
    }
    pclose(pipe);
    return frames;
}

std::vector<std::string> y4m_pictures_of_size(const std::string &y4m, size_t size) {
    std::vector<std::string> pictures;
    const std::string mark = "FRAME\n";
    // `at` is the byte before a mark: first the header's newline, then the last byte of the
    // picture before. With `size` 6 and the newline at 9, the mark is at 10 to 15, the picture at
    // 16 to 21, and `at` moves to 21.
    for (size_t at = y4m.find('\n'); at != std::string::npos && at + 1 + mark.size() + size <= y4m.size();
         at += mark.size() + size) {
        if (y4m.compare(at + 1, mark.size(), mark) != 0) break;
        pictures.push_back(y4m.substr(at + 1 + mark.size(), size));
    }
    return pictures;
}

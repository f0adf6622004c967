#include "tests/support/timed_media.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

int barcode_frame_number(const uint8_t *luma, int width, int height, int stride) {
    if (width < 24 || height < 32) return -1;
    int number = 0;
    for (int cell = 0; cell < 12; cell++) {
        // The middle of the cell, away from its edges that coding blurs.
        int x0 = (cell * width) / 12, x1 = ((cell + 1) * width) / 12;
        int left = x0 + (x1 - x0) / 4, right = x1 - (x1 - x0) / 4;
        long sum = 0, count = 0;
        for (int y = 8; y < 24; y++)
            for (int x = left; x < right; x++, count++) sum += luma[static_cast<size_t>(y) * stride + x];
        if (count == 0) return -1;
        long mean = sum / count;
        if (mean > 80 && mean < 170) return -1;  // neither black nor white: not a bar code
        number = number * 2 + (mean >= 170 ? 1 : 0);
    }
    return number;
}

std::vector<int> y4m_frame_numbers(const std::string &path) {
    // Picture by picture through one buffer: the files run to tens of MB, and reading one whole
    // costs more than the bar codes under the sanitizers.
    std::vector<int> numbers;
    std::ifstream in(path, std::ios::binary);
    std::string header;
    if (!std::getline(in, header) || header.compare(0, 9, "YUV4MPEG2") != 0) return numbers;
    int width = 0, height = 0;
    for (size_t at = header.find(' '); at != std::string::npos; at = header.find(' ', at + 1)) {
        if (header[at + 1] == 'W') width = std::atoi(header.c_str() + at + 2);
        if (header[at + 1] == 'H') height = std::atoi(header.c_str() + at + 2);
    }
    if (width <= 0 || height <= 0) return numbers;
    const size_t picture =
        static_cast<size_t>(width) * height + 2 * (static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2));
    // A header that names more than the file holds (a damaged one) has no whole picture.
    std::error_code error;
    const uintmax_t length = std::filesystem::file_size(path, error);
    if (error || picture > length) return numbers;
    std::vector<uint8_t> planes(picture);
    std::string frame;
    while (std::getline(in, frame) && frame.compare(0, 5, "FRAME") == 0) {
        if (!in.read(reinterpret_cast<char *>(planes.data()), static_cast<std::streamsize>(picture))) break;
        numbers.push_back(barcode_frame_number(planes.data(), width, height, width));
    }
    return numbers;
}

double chirp_time(std::span<const double> samples, int rate, Chirp chirp) {
    // Rising zero crossings, placed between samples by linear interpolation.
    double first = -1, last = -1, peak = 0;
    int crossings = 0;
    for (double s : samples) peak = std::max(peak, std::fabs(s));
    if (peak < 1000) return -1;
    std::vector<double> at;
    for (size_t i = 1; i < samples.size(); i++)
        if (samples[i - 1] < 0 && samples[i] >= 0)
            at.push_back(static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));
    crossings = static_cast<int>(at.size());
    if (crossings < 4) return -1;
    first = at.front();
    last = at.back();
    double period = (last - first) / (crossings - 1);
    // A clean tone has evenly spaced crossings; a splice or a click does not.
    for (size_t i = 1; i < at.size(); i++) {
        double gap = at[i] - at[i - 1];
        if (std::fabs(gap - period) > 0.25 * period + 1.0) return -1;
    }
    double frequency = rate / period;
    // The mean pitch between the first and the last crossing is the pitch at their middle.
    double middle = (first + last) / 2, centre = (static_cast<double>(samples.size()) - 1) / 2;
    return (frequency - chirp.f0) / chirp.rise + (centre - middle) / rate;
}

double periodic_distance(double a, double b, double period) {
    const double d = std::fmod(std::fabs(a - b), period);
    return std::min(d, period - d);
}

std::vector<double> s16_channel(const std::string &bytes, int channels, int channel) {
    std::vector<double> out;
    if (channels <= 0 || channel < 0 || channel >= channels) return out;
    const size_t frame = 2 * static_cast<size_t>(channels);
    out.reserve(bytes.size() / frame);
    for (size_t at = 2 * static_cast<size_t>(channel); at + 2 <= bytes.size(); at += frame) {
        int16_t sample;
        std::memcpy(&sample, bytes.data() + at, 2);
        out.push_back(sample);
    }
    return out;
}

std::vector<double> chirp_timeline(const std::vector<double> &played, int rate, Chirp chirp, size_t window) {
    std::vector<double> times;
    for (size_t at = 0; at + window <= played.size(); at += window)
        times.push_back(chirp_time(std::span<const double>(played.data() + at, window), rate, chirp));
    return times;
}

SoundWalk split_sound(const std::vector<double> &times, double window_seconds) {
    SoundWalk walk;
    double previous = -1;
    size_t previous_at = 0;
    for (size_t w = 0; w < times.size(); w++) {
        if (times[w] < 0) continue;
        if (previous >= 0) {
            double expected = previous + static_cast<double>(w - previous_at) * window_seconds;
            if (std::fabs(times[w] - expected) > 0.05) {
                walk.jumps++;
                walk.before = previous + window_seconds / 2;
                walk.jump_at = static_cast<double>(w) * window_seconds;
                // A decoder starting afresh may take a window or two to give the tone cleanly:
                // where the sound goes on is read a little later.
                size_t settled = w + 3;
                while (settled < times.size() && times[settled] < 0) settled++;
                if (settled >= times.size()) break;
                walk.landed =
                    times[settled] - static_cast<double>(settled - w) * window_seconds - window_seconds / 2;
                w = settled;
            }
        }
        previous = times[w];
        previous_at = w;
    }
    walk.last = previous;
    return walk;
}

/*
 * Measures how far decoded pictures and sound lie from a reference, and runs ffmpeg to get such a
 * reference. Measures over two containers stop at the shorter one, so a missing tail does not show
 * in them and lengths need a check of their own.
 */
#include "tests/support/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "tests/support/files.h"

// Ten times the log of 255 squared over the mean squared error: samples that are all off by one
// give about 48.1 dB. A count of 0 has no error and so gives infinity.
double psnr(const uint8_t *a, const uint8_t *b, size_t count) {
    double error = 0;
    for (size_t i = 0; i < count; ++i) {
        double d = static_cast<double>(a[i]) - b[i];
        error += d * d;
    }
    if (error == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(count) / error);
}

double psnr(const std::string &a, const std::string &b) {
    return psnr(reinterpret_cast<const uint8_t *>(a.data()), reinterpret_cast<const uint8_t *>(b.data()),
                std::min(a.size(), b.size()));
}

double snr_db(const std::vector<int16_t> &reference, const std::vector<int16_t> &decoded) {
    size_t count = std::min(reference.size(), decoded.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < count; ++i) {
        double d = static_cast<double>(decoded[i]) - reference[i];
        signal += static_cast<double>(reference[i]) * reference[i];
        noise += d * d;
    }
    // Avoids the division by zero and also covers empty input. A silent reference with any noise
    // gives minus infinity instead.
    if (noise == 0) return 200.0;
    return 10.0 * std::log10(signal / noise);
}

int max_sample_difference(const std::vector<int16_t> &a, const std::vector<int16_t> &b) {
    int worst = 0;
    // The subtraction is done in int, so even 32767 against -32768 gives 65535 without overflow.
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

double min_segmental_snr_db(const std::vector<int16_t> &reference, const std::vector<int16_t> &decoded,
                            size_t block, double min_rms) {
    size_t count = std::min(reference.size(), decoded.size());
    double lowest = 200.0;
    // Whole blocks only: samples after the last full block are not measured. block must be above
    // 0, since it is what moves start on.
    for (size_t start = 0; start + block <= count; start += block) {
        std::vector<int16_t> a(reference.begin() + static_cast<ptrdiff_t>(start),
                               reference.begin() + static_cast<ptrdiff_t>(start + block));
        double energy = 0;
        for (int16_t v : a) energy += static_cast<double>(v) * v;
        if (std::sqrt(energy / static_cast<double>(block)) < min_rms) continue;
        std::vector<int16_t> b(decoded.begin() + static_cast<ptrdiff_t>(start),
                               decoded.begin() + static_cast<ptrdiff_t>(start + block));
        lowest = std::min(lowest, snr_db(a, b));
    }
    return lowest;
}

std::vector<int16_t> s16_samples(const std::string &bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    // The uint8_t casts keep the low byte's sign from spreading into the high one; FF FF becomes
    // 65535 and then -1.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                          static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    return samples;
}

std::vector<int16_t> s16_samples(const std::vector<uint8_t> &bytes) {
    return s16_samples(std::string(bytes.begin(), bytes.end()));
}

std::vector<int16_t> ffmpeg_decode_s16(const std::string &path) {
    return s16_samples(
        run_shell_command("ffmpeg -nostdin -loglevel error -i '" + path + "' -vn -f s16le -").out);
}

std::string ffmpeg_decode_yuv420p(const std::string &path) {
    return run_shell_command("ffmpeg -nostdin -loglevel error -i '" + path +
                             "' -an -f rawvideo -pix_fmt yuv420p -")
        .out;
}

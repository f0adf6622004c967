/*
 * Scores two sample buffers by their mean squared difference on a decibel scale, and gives the
 * size of the pictures such buffers hold.
 */
#include "tests/support/picture_compare.h"

#include <cmath>

double psnr_db(const uint8_t *a, const uint8_t *b, size_t count) {
    double error = 0;
    for (size_t i = 0; i < count; ++i) {
        double d = static_cast<double>(a[i]) - b[i];
        error += d * d;
    }
    // Equal buffers, or a count of 0, would divide by zero below.
    if (error == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(count) / error);
}

size_t yuv420_frame_size(int width, int height) {
    return static_cast<size_t>(width) * height +
           2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
}

#pragma once
// The tns_data() syntax, read alike by the LC core and by BSAC from their own bit readers.

#include <algorithm>
#include <cstdint>

#include "codecs/aac/state.h"

// Reads the filters of one window (a long window) or of eight (short windows); `get(n)` gives
// the next n bits and `top_band` is the window's band count, where the first filter ends.
template <typename GetBits>
void aac_read_tns_data(GetBits &&get, bool short_windows, int top_band, aacplus_tns_window *windows) {
    const int count = short_windows ? 8 : 1;
    for (int w = 0; w < count; ++w) {
        aacplus_tns_window &window = windows[w];
        window = aacplus_tns_window{};
        window.n_filt = static_cast<int32_t>(get(short_windows ? 1 : 2));
        if (window.n_filt == 0) continue;
        window.coef_res = static_cast<int32_t>(get(1)) + 3;
        int top = top_band;
        for (int f = 0; f < window.n_filt; ++f) {
            aacplus_tns_filter &filter = window.filter[f];
            const int length = static_cast<int>(get(short_windows ? 4 : 6));
            filter.order = static_cast<int32_t>(get(short_windows ? 3 : 5));
            filter.top = top;
            // A length past the lowest band would index below the band offsets.
            filter.bottom = std::max(top - length, 0);
            top = filter.bottom;
            if (filter.order == 0) continue;
            filter.direction = static_cast<int32_t>(get(1));
            const int compress = static_cast<int>(get(1));
            const int width = window.coef_res - compress;
            for (int i = 0; i < filter.order; ++i) {
                const auto raw = static_cast<int32_t>(get(width));
                filter.coef[i] = static_cast<int16_t>(raw >= (1 << (width - 1)) ? raw - (1 << width) : raw);
            }
        }
    }
}

#pragma once
// Start codes of H.264 Annex B byte streams.

#include <cstddef>
#include <cstdint>

// Index of the next 00 00 01 at or after `from`, or `size` when there is none.
inline size_t avc_find_start_code(const uint8_t *data, size_t size, size_t from) {
    for (size_t k = from; k + 2 < size; k++) {
        if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) return k;
    }
    return size;
}

// Calls unit(begin, length) for each NAL unit, without its start code and trailing zero bytes.
template <typename F>
void avc_for_each_unit(const uint8_t *data, size_t size, F unit) {
    for (size_t i = avc_find_start_code(data, size, 0); i < size;) {
        size_t begin = i + 3, end = avc_find_start_code(data, size, begin), stop = end;
        while (stop > begin && data[stop - 1] == 0) stop--;
        if (stop > begin) unit(data + begin, stop - begin);
        i = end;
    }
}

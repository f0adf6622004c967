#pragma once
// Finding the VOPs of an MPEG-4 Part 2 packet without decoding it.

#include <cstdint>

// Where the packet's next VOP from `from` starts, or -1 when none does.
inline int mpeg4_vop_start(const uint8_t *data, int length, int from) {
    for (int at = from; at + 4 < length; ++at) {
        if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1 && data[at + 3] == 0xb6) return at;
    }
    return -1;
}

// The coding type of the packet's first VOP (0 I, 1 P, 2 B, 3 S), or -1 when it holds none.
inline int mpeg4_first_vop_type(const uint8_t *data, int length) {
    const int at = mpeg4_vop_start(data, length, 0);
    return at < 0 ? -1 : data[at + 4] >> 6;
}

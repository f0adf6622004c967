#pragma once
// Writes bit fields most significant bit first, for tests that build bitstream syntax by hand.

#include <cstdint>
#include <vector>

struct BitWriter {
    std::vector<uint8_t> bytes;
    int bits = 0;
    void put(uint32_t value, int count) {
        for (int b = count - 1; b >= 0; --b) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> b) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
            ++bits;
        }
    }
};

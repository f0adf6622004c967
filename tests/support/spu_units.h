#pragma once
// DVD sub-picture units built from their layout: size, offset of the first control sequence,
// the RLE data of both fields, then the control sequences chained one after the other.

#include <cstddef>
#include <cstdint>
#include <vector>

struct SpuSequence {
    uint16_t delay;                 // in 1024-tick units
    std::vector<uint8_t> commands;  // without the closing 0xFF
};

struct SpuUnit {
    std::vector<uint8_t> field0, field1;
    std::vector<SpuSequence> sequences;
    std::vector<uint8_t> bytes() const;
};

// The 4 x 3 picture at columns 10 to 13 and rows 20 to 23: colour indices 3, 2, 1, 0, alpha
// 15, 15, 15, 0, field 0 rows coded 0x11 and field 1 rows 0x12.
SpuUnit spu_example();
std::vector<uint8_t> spu_example_unit();

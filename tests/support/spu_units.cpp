/*
 * Lays out a sub-picture unit as bytes: a 4-byte header, both fields, then the control sequences.
 * Offsets are big-endian and count from the start of the unit.
 */
#include "tests/support/spu_units.h"

std::vector<uint8_t> SpuUnit::bytes() const {
    std::vector<uint8_t> out(4);  // the header, filled in at the end
    // Room reserved first: GCC 12 at -O3 takes the growth of the 4-byte vector for a write out
    // of bounds.
    out.reserve(4 + field0.size() + field1.size());
    out.insert(out.end(), field0.begin(), field0.end());
    out.insert(out.end(), field1.begin(), field1.end());
    const size_t first = out.size();
    // Start offsets are worked out before anything is written, since each sequence names the next.
    // Its length is 4 bytes of delay and link, the commands and the closing 0xFF.
    std::vector<size_t> starts;
    size_t at = first;
    for (const SpuSequence &sequence : sequences) {
        starts.push_back(at);
        at += 4 + sequence.commands.size() + 1;
    }
    for (size_t i = 0; i < sequences.size(); i++) {
        // The last sequence links to itself, which ends the chain.
        size_t next = i + 1 < sequences.size() ? starts[i + 1] : starts[i];
        out.push_back(static_cast<uint8_t>(sequences[i].delay >> 8));
        out.push_back(static_cast<uint8_t>(sequences[i].delay));
        out.push_back(static_cast<uint8_t>(next >> 8));
        out.push_back(static_cast<uint8_t>(next));
        out.insert(out.end(), sequences[i].commands.begin(), sequences[i].commands.end());
        out.push_back(0xFF);
    }
    out[0] = static_cast<uint8_t>(out.size() >> 8);
    out[1] = static_cast<uint8_t>(out.size());
    out[2] = static_cast<uint8_t>(first >> 8);
    out[3] = static_cast<uint8_t>(first);
    return out;
}

// The commands hold the field offsets 4 and 6, so a change to field0's length must change them
// too. Control starts at 7 and the unit is 31 bytes long.
SpuUnit spu_example() {
    SpuUnit unit;
    unit.field0 = {0x11, 0x11};
    unit.field1 = {0x12};
    unit.sequences = {{0,
                       {0x03, 0x32, 0x10, 0x04, 0xFF, 0xF0, 0x05, 0x00, 0xA0, 0x0D, 0x01, 0x40, 0x17, 0x06,
                        0x00, 0x04, 0x00, 0x06, 0x01}}};
    return unit;
}

std::vector<uint8_t> spu_example_unit() {
    return spu_example().bytes();
}

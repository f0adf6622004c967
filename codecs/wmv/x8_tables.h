#pragma once
// Code-length families of the X8 intra pictures: for each table kind and quantiser class a family
// of alternatives that the bitstream picks from per picture.

#include <cstdint>

struct wmvdec_x8_family {
    int sel_bits;            // the alternative is read in this many bits
    int nsym;                // symbols per alternative
    const uint8_t *lengths;  // (1 << sel_bits) alternatives of nsym code lengths
};

// AC kinds 0/1 below quantiser 13, at 13 and above; AC kinds 2/3 likewise; orientation; DC.
enum {
    WMVDEC_X8_AC_G0_LT13,
    WMVDEC_X8_AC_G0_GE13,
    WMVDEC_X8_AC_G1_LT13,
    WMVDEC_X8_AC_G1_GE13,
    WMVDEC_X8_ORIENT_LT13,
    WMVDEC_X8_ORIENT_GE13,
    WMVDEC_X8_DC_LT13,
    WMVDEC_X8_DC_GE13,
};
extern const wmvdec_x8_family wmvdec_x8_families[8];

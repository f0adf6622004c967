/*
 * Redirects the library's block kernels by overwriting its global function pointers, so every
 * decoder instance in the process shares the change. It must run again after each global
 * initialisation, which sets those pointers anew.
 */
#include "decode/xvid_kernel_install.h"

#include <cstdint>

#include "codecs/armv6/xvid_kernels.h"
#include "codecs/common/block_helpers.h"

// The library's kernel pointers and its intra-matrix lookup, with the argument lists the kernels
// take; they are symbols of the library's archive, not of its public interface.
extern "C" {
// C linkage carries no argument types, so the linker will not notice a declaration here that
// differs from the library's.
extern uint32_t (*dequant_h263_intra)(int16_t *, const int16_t *, uint32_t, uint32_t, const uint16_t *);
extern uint32_t (*dequant_mpeg_intra)(int16_t *, const int16_t *, uint32_t, uint32_t, const uint16_t *);
extern void (*transfer8x8_copy)(uint8_t *, const uint8_t *, uint32_t);
extern void (*transfer8x4_copy)(uint8_t *, const uint8_t *, uint32_t);
extern void (*interpolate8x8_halfpel_h)(uint8_t *, const uint8_t *, uint32_t, uint32_t);
extern void (*interpolate8x8_halfpel_v)(uint8_t *, const uint8_t *, uint32_t, uint32_t);
extern void (*interpolate8x8_halfpel_hv)(uint8_t *, const uint8_t *, uint32_t, uint32_t);
extern void (*interpolate8x8_halfpel_h_add)(uint8_t *, const uint8_t *, uint32_t, uint32_t);
extern void (*interpolate8x8_halfpel_v_add)(uint8_t *, const uint8_t *, uint32_t, uint32_t);
extern void (*interpolate8x8_halfpel_hv_add)(uint8_t *, const uint8_t *, uint32_t, uint32_t);
const uint16_t *get_intra_matrix(const uint16_t *matrices);
}

// The install function does not read this; its caller must. Clearing it later does not bring back
// pointers already replaced.
std::atomic<bool> xvid_own_kernels{true};

namespace {
// Adapts the unsigned stride of the library's pointer type: 0xFFFFFFE0 arrives as -32.
void copy8x8(uint8_t *dst, const uint8_t *src, uint32_t stride) {
    blk_copy8x8(dst, src, static_cast<int>(stride));
}
void copy8x4(uint8_t *dst, const uint8_t *src, uint32_t stride) {
    blk_copy8x4(dst, src, static_cast<int>(stride));
}
}  // namespace

void armv6_xvid_install_kernels() {
    // Handed over first, so no replaced dequantiser is reachable before its lookup is set.
    armv6_set_intra_matrix_lookup(get_intra_matrix);
    dequant_h263_intra = armv6_dequant_h263_intra;
    dequant_mpeg_intra = armv6_dequant_mpeg_intra;
    transfer8x8_copy = copy8x8;
    transfer8x4_copy = copy8x4;
    interpolate8x8_halfpel_h = armv6_interp8x8_halfpel_h;
    interpolate8x8_halfpel_v = armv6_interp8x8_halfpel_v;
    interpolate8x8_halfpel_hv = armv6_interp8x8_halfpel_hv;
    // The add slots blend into what dst already holds, hence the avg kernels.
    interpolate8x8_halfpel_h_add = armv6_interp8x8_halfpel_h_avg;
    interpolate8x8_halfpel_v_add = armv6_interp8x8_halfpel_v_avg;
    interpolate8x8_halfpel_hv_add = armv6_interp8x8_halfpel_hv_avg;
}

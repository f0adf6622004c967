#pragma once
// Values brought into range the way the WMV decoder's fixed-point stages store them: coefficients
// and residuals wrap to 16 bits, samples saturate to 8 bits.

#include <cstdint>

inline int16_t wmvdec_wrap16(int32_t v) {
    return int16_t(uint16_t(uint32_t(v) & 0xFFFF));
}

inline uint8_t wmvdec_clip_byte(int32_t v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

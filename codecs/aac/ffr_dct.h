#pragma once
// The SBR decoder's transforms: in-place DCT-IV and DST-IV of 32 or 64 values through a complex
// FFT of half the size, all in 32-bit fixed point with Q15 table factors.

#include <cstdint>

// y[k] = (1/N) sum x[n] cos(pi/N (n + 1/2)(k + 1/2)); N is 32 or 64 (other sizes do nothing).
void ffr_dct4(int32_t *data, int n);
// The same with sin.
void ffr_dst4(int32_t *data, int n);
// Forward (direction -1) or inverse complex FFT of n interleaved points, 4 <= n <= 512; with
// `scale` the result carries 1/n.
void ffr_fft(int32_t *data, int n, int direction, bool scale);

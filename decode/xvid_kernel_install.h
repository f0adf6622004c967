#pragma once
// Plugging the system's own block kernels into the MPEG-4 ASP library (xvidcore, linked from its
// static archive so that its kernel pointers are reachable) after each of its global
// initialisations.

#include <atomic>

// Replaces ten of the library's kernel pointers: the half-sample interpolators (plain and
// averaging), the H.263 and MPEG intra dequantisers and the 8x8 and 8x4 block copies.
void armv6_xvid_install_kernels();

// Whether the "mpeg4d" driver installs them; tests turn it off to compare with the library's own.
extern std::atomic<bool> xvid_own_kernels;

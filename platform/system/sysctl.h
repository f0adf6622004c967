#pragma once
// The system-value query of the phone platform. Only "hw.machine" exists here: it answers
// $TOVIMAR_MACHINE, or "i386" (the simulator) since this machine is no phone.

#include <cstddef>

// With old_value null, stores the size the value needs (terminator included) in *old_length.
// Otherwise copies the value when *old_length is large enough. 0 on success, -1 on failure.
int platform_sysctlbyname(const char *name, void *old_value, size_t *old_length);

#pragma once
// The core's bit reader over one frame: the frame's bytes are read in place, and a read that
// passes them continues into the input the caller's input callback delivers.

#include <cstdint>

struct aacplus_state;

// Further input of the frame, staged behind the bytes not yet read so that reads run across.
struct aacplus_input {
    const uint8_t *position;  // the callback's window, from here not yet staged
    const uint8_t *end;
    int32_t ended;  // the callback said there is no more
    uint8_t staging[1024];
};

// Starts the state's reader on the frame's `length` bytes; the bit counter is left as it is.
void aacplus_bits_init(aacplus_state *state, const uint8_t *data, int length);

// The core's bit reader. The callback is asked only when a read really passes the bytes at hand,
// so a frame passed whole never reaches it.

#include "codecs/aac/core_bits.h"

#include <algorithm>
#include <cstring>

#include "codecs/aac/state.h"

namespace {
bool aacplus_refill_bits(aac_bits *bits, void *context) {
    auto *state = static_cast<aacplus_state *>(context);
    aacplus_input &input = state->input;
    if (input.position == input.end) {
        if (input.ended || !state->config.input_callback) return false;
        const uint8_t *data = nullptr;
        int length = 0;
        if ((state->config.input_callback(&data, &length, &state->config) & 0xFF) != 0 || !data ||
            length <= 0) {
            input.ended = 1;
            return false;
        }
        input.position = data;
        input.end = data + length;
    }
    // A read passes the end with fewer than 33 bits left: the unread tail is a few bytes.
    const int64_t first = bits->position >> 3;
    const int64_t tail = (bits->length_bits >> 3) - first;
    constexpr int64_t room = sizeof(input.staging);
    if (tail < 0 || tail >= room) return false;
    if (tail > 0) std::memmove(input.staging, bits->data + first, static_cast<size_t>(tail));
    const int64_t count = std::min<int64_t>(input.end - input.position, room - tail);
    std::memcpy(input.staging + tail, input.position, static_cast<size_t>(count));
    input.position += count;
    bits->data = input.staging;
    bits->length_bits = (tail + count) * 8;
    // Whole bytes were dropped, so byte alignment still counts from the frame's first byte.
    bits->position &= 7;
    return true;
}
}  // namespace

void aacplus_bits_init(aacplus_state *state, const uint8_t *data, int length) {
    aac_bits_init(&state->bits, data, length);
    state->bits.more = aacplus_refill_bits;
    state->bits.more_context = state;
    state->input.position = nullptr;
    state->input.end = nullptr;
    state->input.ended = 0;
}

/*
 * Serves a string as a byte stream, so a test can set how much each read gives, how slow it is and
 * which seeks succeed. scripted_stream_create hangs a ScriptedSource on the stream's priv and
 * installs the hooks, which find it again through scripted_source. File and network reads end in
 * the same scripted_fill, so both share one read position and one set of counters.
 */
#include "tests/support/scripted_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "stream/net_control.h"

namespace {
int scripted_fill(ByteStream *s, unsigned char *buffer, int max_length) {
    ScriptedSource *source = scripted_source(s);
    source->fills++;
    // Only the largest request is kept, in an atomic because a cache's filler makes the request
    // while the test may look at it.
    if (max_length > source->largest_ask.load()) source->largest_ask.store(max_length);
    if (source->delay_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(source->delay_us));
    int64_t left = static_cast<int64_t>(source->data.size()) - source->at;
    // The smallest limit wins: with 10 bytes left, 2048 asked for and a chunk of 4, the fill gives
    // 4, then 4, then 2, and then reports the end with -1.
    int count = static_cast<int>(std::min<int64_t>({left, max_length, source->chunk}));
    if (count <= 0) return -1;
    std::memcpy(buffer, source->data.data() + source->at, static_cast<size_t>(count));
    source->at += count;
    return count;
}

int scripted_seek(ByteStream *s, int64_t position) {
    ScriptedSource *source = scripted_source(s);
    source->seeks.push_back(position);
    if (position < 0 || position > static_cast<int64_t>(source->data.size())) return 0;
    // A count of -1 passes both this test and the decrement below, so it never runs out; a count
    // of 2 serves two seeks and then stays at 0. Refused seeks are recorded too, but use up
    // nothing.
    if (source->seeks_served == 0 || (source->back_only && position > source->at)) return 0;
    if (source->seeks_served > 0) source->seeks_served--;
    source->at = position;
    // The stream's own position has to follow the source, or later reads would be credited to the
    // wrong offset.
    s->pos = position;
    return 1;
}

int scripted_control(ByteStream *s, int command, void *) {
    scripted_source(s)->controls.push_back(command);
    return command == STREAM_CTRL_RESET ? 1 : -1;
}

int scripted_net_read(int, unsigned char *buffer, int length, NetStreamControl *control) {
    return scripted_fill(static_cast<ByteStream *>(control->data), buffer, length);
}

int scripted_net_seek(int, int64_t position, NetStreamControl *control) {
    ScriptedSource *source = scripted_source(static_cast<ByteStream *>(control->data));
    source->seeks.push_back(position);
    return -1;
}

// Frees what scripted_stream_create allocated apart from the stream itself. The source goes last,
// and nothing may call scripted_source on the stream afterwards.
void scripted_close(ByteStream *s) {
    delete s->net_control;
    s->net_control = nullptr;
    delete scripted_source(s);
    s->priv = nullptr;
}
}  // namespace

ByteStream *scripted_stream_create(const std::string &data, const ScriptedStreamSetup &setup) {
    auto *s = new ByteStream;
    auto *source = new ScriptedSource;
    source->data = data;
    source->chunk = setup.chunk;
    source->delay_us = setup.delay_us;
    source->seeks_served = setup.seeks_served;
    source->back_only = setup.back_only;
    s->priv = source;
    s->fd = -1;
    s->type = setup.type;
    s->flags = setup.flags;
    s->end_pos = static_cast<int64_t>(data.size());
    s->fill_buffer = scripted_fill;
    if (setup.seek_hook) s->seek = scripted_seek;
    if (setup.control_hook) s->control = scripted_control;
    s->close = scripted_close;
    if (setup.type == STREAM_TYPE_STREAM) {
        // Forward-only sources read through a network control, as the network drivers do.
        s->net_control = new NetStreamControl;
        // The network hooks receive only the control, so this pointer is their way back to the
        // stream.
        s->net_control->data = s;
        s->net_control->read = scripted_net_read;
        if (setup.net_seek_hook) s->net_control->seek = scripted_net_seek;
    }
    return s;
}

std::string patterned_bytes(size_t n, uint32_t seed) {
    std::string out(n, '\0');
    // Xorshift maps zero to zero, so a zero seed would give nothing but zero bytes; it shares the
    // sequence of seed 1.
    uint32_t x = seed ? seed : 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

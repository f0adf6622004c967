#pragma once
// A byte stream over a string whose hooks count their calls: fills deliver at most `chunk`
// bytes, and the seek and control hooks can be left out to model pipes. A forward-only (type 2)
// stream reads through a network control, like the network drivers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream/stream.h"

struct ScriptedSource {
    std::string data;
    int chunk = STREAM_REFILL_SIZE;
    int delay_us = 0;  // each fill waits this long first, like a slow source
    int64_t at = 0;    // where the next fill reads
    int fills = 0;
    std::atomic<int> largest_ask{0};  // the most bytes one fill was asked for (a cache's filler asks)
    std::vector<int64_t> seeks;       // positions given to the seek hook
    int seeks_served = -1;            // seeks the hook serves before it refuses all; -1 every one
    bool back_only = false;           // seeks ahead of `at` are refused
    std::vector<int> controls;        // commands given to the control hook
};

struct ScriptedStreamSetup {
    int type = STREAM_TYPE_FILE;
    int flags = STREAM_SEEK;
    bool seek_hook = true;
    bool control_hook = true;
    int chunk = STREAM_REFILL_SIZE;
    int delay_us = 0;
    // Type 2 only: the network control has a seek hook, which records the position and refuses.
    bool net_seek_hook = false;
    // The seek hook serves this many seeks and refuses the rest, as a server that serves the first
    // byte ranges asked for and then refuses them; -1 serves every one.
    int seeks_served = -1;
    // Seeks ahead of where the source stands are refused, as the read-ahead of a server that
    // serves no ranges refuses a jump beyond what it holds, however far it has read.
    bool back_only = false;
};

// The stream owns its source; stream_destroy frees both.
ByteStream *scripted_stream_create(const std::string &data, const ScriptedStreamSetup &setup = {});
inline ScriptedSource *scripted_source(ByteStream *s) {
    return static_cast<ScriptedSource *>(s->priv);
}

// Frees a stream at the end of a scope.
struct StreamDeleter {
    void operator()(ByteStream *s) const { stream_destroy(s); }
};
using StreamPtr = std::unique_ptr<ByteStream, StreamDeleter>;

// Bytes 0..n-1 of a fixed pseudo-random sequence, so that every offset is recognisable.
std::string patterned_bytes(size_t n, uint32_t seed = 1);

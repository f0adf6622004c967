// Plays a buffer only when a test says so (the queue holds it back until then).

#include <mutex>

#include "platform/audiotoolbox/audio_sink.h"
#include "platform/audiotoolbox/audio_sinks.h"

namespace {
// The queue's thread adds to the record while a test may read or clear it from another; the sinks
// opened here share this one record.
std::mutex record_lock;
std::vector<uint32_t> played_sizes;
uint64_t played_bytes = 0;

void record(size_t bytes) {
    std::lock_guard<std::mutex> held(record_lock);
    played_sizes.push_back(static_cast<uint32_t>(bytes));
    played_bytes += bytes;
}

class ManualSink : public AudioSink {
  public:
    bool play(const int16_t *, size_t count, AudioSinkWaiter &) override {
        // `count` is in 16-bit samples, all channels together: 1024 samples are recorded as 2048
        // bytes.
        record(count * 2);
        return true;
    }
    bool manual() const override { return true; }
};
}  // namespace

std::unique_ptr<AudioSink> audio_sink_open_manual() {
    return std::make_unique<ManualSink>();
}

std::vector<uint32_t> audio_queue_manual_played_sizes() {
    std::lock_guard<std::mutex> held(record_lock);
    // The copy is made while the lock is held, so a later buffer cannot change what the caller
    // got.
    return played_sizes;
}

uint64_t audio_queue_manual_played_bytes() {
    std::lock_guard<std::mutex> held(record_lock);
    return played_bytes;
}

void audio_queue_manual_clear_record() {
    std::lock_guard<std::mutex> held(record_lock);
    played_sizes.clear();
    played_bytes = 0;
}

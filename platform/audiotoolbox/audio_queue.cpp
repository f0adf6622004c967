#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audiotoolbox/AudioQueue.h"
#include "platform/audiotoolbox/audio_sink.h"
#include "platform/audiotoolbox/audio_sinks.h"
#include "platform/system/clock.h"

struct OpaqueAudioQueue : AudioSinkWaiter {
    struct Queued {
        AudioQueueBuffer *buffer;
        float volume;
        uint64_t clock_us;  // the platform clock when enqueued
    };

    AudioStreamBasicDescription format{};
    AudioQueueOutputCallback callback = nullptr;
    void *user_data = nullptr;
    std::unique_ptr<AudioSink> sink;

    // One lock for everything below, shared by the owner's calls and the queue's thread.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::unique_ptr<AudioQueueBuffer>> buffers;
    std::vector<std::unique_ptr<uint8_t[]>> storage;
    std::vector<Queued> queued;  // oldest first
    float volume = 1.0f;
    bool running = false;
    bool paused = false;
    bool draining = false;
    bool quitting = false;
    // The buffer taken by the thread, until its callback has returned.
    AudioQueueBuffer *playing = nullptr;
    uint64_t stops = 0;
    // The count of stops when the buffer playing was taken: a stop made since cuts it short, also
    // one made between two of the sink's waits.
    uint64_t playing_stops = 0;
    // The clock time the buffer playing waits for (wait_for_clock); 0 before it waits.
    uint64_t clock_end = 0;
    uint64_t playing_queued_us = 0;
    uint64_t played = 0;
    // Frames of the buffers the sink has finished, for a sink that does not tell what it heard.
    std::atomic<uint64_t> finished_frames{0};
    int manual_grants = 0;

    std::thread thread;
    std::thread::id thread_id;
    std::vector<int16_t> scaled;  // the thread's own

    bool ready() const {
        return running && !paused && !queued.empty() && (!sink->manual() || manual_grants > 0 || draining);
    }
    bool on_own_thread() const { return std::this_thread::get_id() == thread_id; }

    bool wait_until(std::chrono::steady_clock::time_point deadline) override {
        std::unique_lock<std::mutex> held(lock);
        changed.wait_until(held, deadline, [&] { return stops != playing_stops || quitting; });
        return stops == playing_stops && !quitting;
    }

    bool wait_for_clock(uint64_t end_us, const std::atomic<bool> &released) override {
        std::unique_lock<std::mutex> held(lock);
        clock_end = end_us;
        changed.notify_all();
        for (;;) {
            if (stops != playing_stops || quitting) return false;
            if (released.load(std::memory_order_relaxed) || platform_clock().now_us() >= end_us) return true;
            // A manual clock's move notifies; a real one is looked at every millisecond.
            changed.wait_for(held, clock_look_interval);
        }
    }

    uint64_t queued_at_us() const override { return playing_queued_us; }

    // Nothing the thread will do changes before the clock moves on from `now`.
    bool settled(uint64_t now) const {
        if (quitting || !running || paused) return true;
        return playing ? clock_end > now : queued.empty();
    }
    // For a sink that keeps the platform clock: what its thread does at once with the buffers it
    // has by `now` is done before the owner looks again, as the tool's own output counts it (a
    // buffer given to a device that holds little comes back at once).
    void settle(std::unique_lock<std::mutex> &held, uint64_t now) {
        if (!sink->keeps_clock() || on_own_thread()) return;
        changed.notify_all();
        changed.wait(held, [&] { return settled(now); });
    }

    void run();
};

namespace {
std::atomic<int> created_count{0};
std::atomic<int> live_count{0};

// The manual queue that audio_queue_manual_complete works on. Held while completing, so the
// queue cannot be freed under it.
std::mutex manual_registry_lock;
OpaqueAudioQueue *manual_queue = nullptr;

// The live queues whose sinks keep the platform clock.
std::mutex clock_registry_lock;
std::vector<OpaqueAudioQueue *> clock_queues;

// Q16 gain so that 1.0 leaves the samples untouched; out-of-range volumes are clamped.
void apply_volume(const int16_t *in, int16_t *out, size_t count, float volume) {
    if (!(volume > 0.0f)) volume = 0.0f;
    if (volume >= 1.0f) {
        std::copy(in, in + count, out);
        return;
    }
    int32_t gain = static_cast<int32_t>(std::lround(volume * 65536.0f));
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>((in[i] * gain) >> 16);
}

bool format_supported(const AudioStreamBasicDescription &format) {
    uint32_t channels = format.mChannelsPerFrame;
    return format.mFormatID == kAudioFormatLinearPCM &&
           (format.mFormatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian)) == 0 &&
           (format.mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0 && format.mBitsPerChannel == 16 &&
           channels >= 1 && channels <= 32 && format.mFramesPerPacket == 1 &&
           format.mBytesPerFrame == 2 * channels && format.mBytesPerPacket == 2 * channels &&
           format.mSampleRate >= 1.0 && format.mSampleRate <= 1e6;
}
}  // namespace

void OpaqueAudioQueue::run() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
        changed.wait(held, [&] { return quitting || ready(); });
        if (!ready()) break;  // quitting
        Queued next = queued.front();
        queued.erase(queued.begin());
        if (sink->manual() && !draining) --manual_grants;
        playing = next.buffer;
        playing_stops = stops;
        playing_queued_us = next.clock_us;
        clock_end = 0;
        held.unlock();

        // The owner leaves an enqueued buffer alone, so its samples are read without the lock.
        size_t count = next.buffer->mAudioDataByteSize / 2;
        apply_volume(static_cast<const int16_t *>(next.buffer->mAudioData), scaled.data(), count,
                     next.volume);
        bool finished = sink->play(scaled.data(), count, *this);

        if (finished) finished_frames.fetch_add(count / format.mChannelsPerFrame, std::memory_order_relaxed);
        held.lock();
        if (finished && stops == playing_stops) {
            held.unlock();
            callback(user_data, this, next.buffer);
            held.lock();
        }
        playing = nullptr;
        sink->played();
        ++played;
        changed.notify_all();
    }
}

OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription *inFormat,
                             AudioQueueOutputCallback inCallbackProc, void *inUserData,
                             void * /*inCallbackRunLoop*/, const void * /*inCallbackRunLoopMode*/,
                             uint32_t inFlags, AudioQueueRef *outAQ) {
    if (!outAQ) return kAudio_ParamError;
    *outAQ = nullptr;
    if (!inFormat || !inCallbackProc || inFlags != 0) return kAudio_ParamError;
    if (!format_supported(*inFormat)) return kAudioFormatUnsupportedDataFormatError;

    auto queue = std::make_unique<OpaqueAudioQueue>();
    queue->format = *inFormat;
    queue->callback = inCallbackProc;
    queue->user_data = inUserData;
    queue->sink = audio_sink_open(*inFormat);
    if (!queue->sink) return kAudioQueueErr_InvalidDevice;

    OpaqueAudioQueue *raw = queue.release();
    {
        // The thread id must be known before any call can ask for it.
        std::lock_guard<std::mutex> held(raw->lock);
        raw->thread = std::thread([raw] { raw->run(); });
        raw->thread_id = raw->thread.get_id();
    }
    if (raw->sink->manual()) {
        std::lock_guard<std::mutex> registry(manual_registry_lock);
        manual_queue = raw;
    }
    if (raw->sink->keeps_clock()) {
        std::lock_guard<std::mutex> registry(clock_registry_lock);
        clock_queues.push_back(raw);
    }
    created_count.fetch_add(1, std::memory_order_relaxed);
    live_count.fetch_add(1, std::memory_order_relaxed);
    *outAQ = raw;
    return 0;
}

OSStatus AudioQueueAllocateBuffer(AudioQueueRef inAQ, uint32_t inBufferByteSize,
                                  AudioQueueBufferRef *outBuffer) {
    if (!outBuffer) return kAudio_ParamError;
    *outBuffer = nullptr;
    if (!inAQ || inBufferByteSize == 0 || inBufferByteSize > (1u << 24)) return kAudio_ParamError;
    auto storage = std::make_unique<uint8_t[]>(inBufferByteSize);
    auto buffer =
        std::make_unique<AudioQueueBuffer>(AudioQueueBuffer{inBufferByteSize, storage.get(), 0, nullptr});
    std::lock_guard<std::mutex> held(inAQ->lock);
    size_t samples = inBufferByteSize / 2;
    if (inAQ->scaled.size() < samples) {
        // The thread's scratch space grows only while the thread is idle, and never while playing.
        if (inAQ->playing || !inAQ->queued.empty()) return kAudioQueueErr_InvalidRunState;
        inAQ->scaled.resize(samples);
    }
    inAQ->queued.reserve(inAQ->buffers.size() + 1);
    *outBuffer = buffer.get();
    inAQ->buffers.push_back(std::move(buffer));
    inAQ->storage.push_back(std::move(storage));
    return 0;
}

OSStatus AudioQueueEnqueueBuffer(AudioQueueRef inAQ, AudioQueueBufferRef inBuffer, uint32_t inNumPacketDescs,
                                 const void * /*inPacketDescs*/) {
    if (!inAQ || !inBuffer || inNumPacketDescs != 0) return kAudio_ParamError;
    std::unique_lock<std::mutex> held(inAQ->lock);
    bool owned = std::any_of(inAQ->buffers.begin(), inAQ->buffers.end(),
                             [&](const auto &buffer) { return buffer.get() == inBuffer; });
    if (!owned || inBuffer->mAudioDataByteSize > inBuffer->mAudioDataBytesCapacity ||
        inBuffer->mAudioDataByteSize % inAQ->format.mBytesPerFrame != 0)
        return kAudioQueueErr_InvalidBuffer;
    bool busy =
        inAQ->playing == inBuffer || std::any_of(inAQ->queued.begin(), inAQ->queued.end(),
                                                 [&](const auto &entry) { return entry.buffer == inBuffer; });
    if (busy) return kAudioQueueErr_BufferInQueue;
    const uint64_t now = platform_clock().now_us();
    inAQ->queued.push_back({inBuffer, inAQ->volume, now});
    inAQ->changed.notify_all();
    inAQ->settle(held, now);
    return 0;
}

OSStatus AudioQueueGetCurrentTime(AudioQueueRef inAQ, void *inTimeline, AudioTimeStamp *outTimeStamp,
                                  bool *outTimelineDiscontinuity) {
    if (!inAQ || inTimeline || !outTimeStamp) return kAudio_ParamError;
    uint64_t heard = 0;
    if (!inAQ->sink->heard_frames(&heard)) heard = inAQ->finished_frames.load(std::memory_order_relaxed);
    *outTimeStamp = AudioTimeStamp{static_cast<double>(heard), 0, kAudioTimeStampSampleTimeValid};
    if (outTimelineDiscontinuity) *outTimelineDiscontinuity = false;
    return 0;
}

OSStatus AudioQueueGetHeldFrames(AudioQueueRef inAQ, int64_t *outQueuedFrames, int64_t *outDeviceFrames) {
    if (!inAQ || !outQueuedFrames || !outDeviceFrames) return kAudio_ParamError;
    std::lock_guard<std::mutex> held(inAQ->lock);
    uint64_t bytes = inAQ->playing ? inAQ->playing->mAudioDataByteSize : 0;
    for (const auto &entry : inAQ->queued) bytes += entry.buffer->mAudioDataByteSize;
    *outQueuedFrames = static_cast<int64_t>(bytes / inAQ->format.mBytesPerFrame);
    *outDeviceFrames = inAQ->sink->held_frames();
    return 0;
}

OSStatus AudioQueueGetDeviceSounding(AudioQueueRef inAQ, bool *outSounding) {
    if (!inAQ || !outSounding) return kAudio_ParamError;
    std::lock_guard<std::mutex> held(inAQ->lock);
    *outSounding = inAQ->sink->sounding();
    return 0;
}

OSStatus AudioQueueSetParameter(AudioQueueRef inAQ, AudioQueueParameterID inParamID,
                                AudioQueueParameterValue inValue) {
    if (!inAQ) return kAudio_ParamError;
    if (inParamID != kAudioQueueParam_Volume) return kAudioQueueErr_InvalidParameter;
    std::lock_guard<std::mutex> held(inAQ->lock);
    inAQ->volume = inValue;
    return 0;
}

OSStatus AudioQueueStart(AudioQueueRef inAQ, const void *inStartTime) {
    if (!inAQ || inStartTime) return kAudio_ParamError;
    std::unique_lock<std::mutex> held(inAQ->lock);
    if (inAQ->paused) {
        inAQ->sink->resume();
        // The buffer playing waits for a time of its own again: not settled before it has one.
        inAQ->clock_end = 0;
    }
    inAQ->running = true;
    inAQ->paused = false;
    inAQ->changed.notify_all();
    inAQ->settle(held, platform_clock().now_us());
    return 0;
}

OSStatus AudioQueuePause(AudioQueueRef inAQ) {
    if (!inAQ) return kAudio_ParamError;
    std::lock_guard<std::mutex> held(inAQ->lock);
    if (inAQ->running && !inAQ->paused) inAQ->sink->pause();
    inAQ->paused = true;
    return 0;
}

OSStatus AudioQueueStop(AudioQueueRef inAQ, bool inImmediate) {
    if (!inAQ) return kAudio_ParamError;
    std::unique_lock<std::mutex> held(inAQ->lock);
    bool own = inAQ->on_own_thread();
    if (!inImmediate && inAQ->running && !inAQ->paused && !own) {
        inAQ->draining = true;
        inAQ->sink->drain();
        inAQ->changed.notify_all();
        inAQ->changed.wait(held, [&] { return inAQ->queued.empty() && inAQ->playing == nullptr; });
        inAQ->draining = false;
    }
    if (inAQ->paused) inAQ->sink->resume();
    inAQ->running = false;
    inAQ->paused = false;
    for (const OpaqueAudioQueue::Queued &entry : inAQ->queued) {
        std::vector<int16_t> samples(entry.buffer->mAudioDataByteSize / 2);
        apply_volume(static_cast<const int16_t *>(entry.buffer->mAudioData), samples.data(), samples.size(),
                     entry.volume);
        inAQ->sink->dropped(samples.data(), samples.size());
    }
    inAQ->queued.clear();
    inAQ->manual_grants = 0;
    ++inAQ->stops;
    inAQ->sink->flush();
    inAQ->changed.notify_all();
    if (!own) inAQ->changed.wait(held, [&] { return inAQ->playing == nullptr; });
    return 0;
}

OSStatus AudioQueueDispose(AudioQueueRef inAQ, bool inImmediate) {
    if (!inAQ) return kAudio_ParamError;
    if (inAQ->on_own_thread()) return kAudioQueueErr_InvalidRunState;
    AudioQueueStop(inAQ, inImmediate);
    {
        std::lock_guard<std::mutex> registry(manual_registry_lock);
        if (manual_queue == inAQ) manual_queue = nullptr;
    }
    {
        std::lock_guard<std::mutex> registry(clock_registry_lock);
        clock_queues.erase(std::remove(clock_queues.begin(), clock_queues.end(), inAQ), clock_queues.end());
    }
    {
        std::lock_guard<std::mutex> held(inAQ->lock);
        inAQ->quitting = true;
        inAQ->changed.notify_all();
    }
    inAQ->thread.join();
    delete inAQ;
    live_count.fetch_sub(1, std::memory_order_relaxed);
    return 0;
}

int audio_queue_manual_complete(int count) {
    std::lock_guard<std::mutex> registry(manual_registry_lock);
    OpaqueAudioQueue *queue = manual_queue;
    if (!queue) return 0;
    std::unique_lock<std::mutex> held(queue->lock);
    int done = 0;
    while (done < count && queue->running && !queue->paused && !queue->queued.empty()) {
        uint64_t target = queue->played + queue->manual_grants + 1;
        uint64_t seen = queue->stops;
        ++queue->manual_grants;
        queue->changed.notify_all();
        // A stop ends the wait, but only once the callback under way has returned.
        queue->changed.wait(held, [&] {
            return queue->played >= target || ((queue->stops != seen || queue->quitting) && !queue->playing);
        });
        if (queue->played < target) break;
        ++done;
    }
    return done;
}

void audio_queue_settle_clock() {
    std::lock_guard<std::mutex> registry(clock_registry_lock);
    const uint64_t now = platform_clock().now_us();
    for (OpaqueAudioQueue *queue : clock_queues) {
        std::unique_lock<std::mutex> held(queue->lock);
        queue->settle(held, now);
    }
}

int audio_queue_created_count() {
    return created_count.load(std::memory_order_relaxed);
}
int audio_queue_live_count() {
    return live_count.load(std::memory_order_relaxed);
}

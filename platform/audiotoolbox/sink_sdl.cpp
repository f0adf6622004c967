// Plays through the sound device with SDL's queued audio. A buffer counts as played once SDL
// holds no more than AudioQueueDeviceAheadFrames ahead of what it plays, so the device never
// runs dry while the queue has buffers. What SDL still holds and what the output holds behind it
// (AudioQueueDeviceHeldFrames) are told to the queue's owner, which counts them in the time until
// the sound it gave is heard.

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/audiotoolbox/AudioQueue.h"
#include "platform/audiotoolbox/audio_sinks.h"
#include "platform/foundation/run_loop.h"

namespace {
constexpr auto poll_interval = std::chrono::milliseconds(2);

// SDL keeps its error text in storage of the calling thread and frees it only for threads SDL
// made: the player threads that open and close sinks would each leave theirs behind. The main
// thread's storage lasts as long as the process and holds the window's state as well: it stays.
void release_thread_storage() {
    if (!ns::isMainThread()) SDL_TLSCleanup();
}

class SdlSink : public AudioSink {
  public:
    SdlSink(SDL_AudioDeviceID device, uint32_t frame_bytes, int rate)
        : device(device),
          frame_bytes(frame_bytes),
          output_frames(AudioQueueDeviceHeldFrames(rate)),
          stepped_frames(static_cast<uint64_t>(AudioQueueSteppedClockHeldFrames(rate))) {}
    ~SdlSink() override {
        SDL_CloseAudioDevice(device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        release_thread_storage();
    }
    bool play(const int16_t *samples, size_t count, AudioSinkWaiter &waiter) override {
        size_t bytes = count * 2;
        {
            // Taken and queued together, so that the time heard never counts it before SDL holds it.
            std::lock_guard<std::mutex> held(counting);
            if (queue_replacing_dropped(samples, static_cast<Uint32>(bytes)) != 0) return false;
            taken += bytes / frame_bytes;
            playing = bytes;
        }
        const uint64_t ahead =
            static_cast<uint64_t>(AudioQueueDeviceAheadFrames(static_cast<int64_t>(bytes / frame_bytes))) *
            frame_bytes;
        bool finished = true;
        while (finished && SDL_GetQueuedAudioSize(device) > ahead) {
            if (!waiter.wait_until(std::chrono::steady_clock::now() + poll_interval)) finished = false;
        }
        return finished;
    }
    void played() override {
        std::lock_guard<std::mutex> held(counting);
        playing = 0;
    }
    void pause() override { SDL_PauseAudioDevice(device, 1); }
    void resume() override { SDL_PauseAudioDevice(device, 0); }
    // What SDL holds when the queue stops at once is dropped as the next sound comes, in one step
    // with queueing it: the device meanwhile plays on from it rather than taking its next buffer
    // (128 ms at 8 kHz) empty as a gap, and goes from it straight to the new sound.
    void flush() override {
        std::lock_guard<std::mutex> held(counting);
        dropped = true;
    }
    bool heard_frames(uint64_t *frames) const override {
        std::lock_guard<std::mutex> held(counting);
        // The figure moves in the device's steps: a clock read by it moves on through each step
        // itself (the movie player's), which counts the device's buffer under way.
        uint64_t unheard = SDL_GetQueuedAudioSize(device) / frame_bytes + stepped_frames;
        *frames = taken > unheard ? taken - unheard : 0;
        return true;
    }
    int64_t held_frames() const override {
        std::lock_guard<std::mutex> held(counting);
        // Sound dropped by a stop is no longer the queue's, though SDL plays it until the next.
        const int64_t queued = dropped ? 0 : static_cast<int64_t>(SDL_GetQueuedAudioSize(device));
        int64_t beyond = queued - static_cast<int64_t>(playing);
        return beyond / static_cast<int64_t>(frame_bytes) + output_frames;
    }
    // What the device holds behind SDL's queue cannot be seen.
    bool sounding() const override { return held_frames() > output_frames; }

  private:
    // Under `counting`.
    int queue_replacing_dropped(const int16_t *samples, Uint32 bytes) {
        if (!dropped) return SDL_QueueAudio(device, samples, bytes);
        // The device takes nothing between the two.
        SDL_LockAudioDevice(device);
        taken -= std::min<uint64_t>(taken, SDL_GetQueuedAudioSize(device) / frame_bytes);
        SDL_ClearQueuedAudio(device);
        const int result = SDL_QueueAudio(device, samples, bytes);
        SDL_UnlockAudioDevice(device);
        dropped = false;
        return result;
    }

    SDL_AudioDeviceID device;
    uint32_t frame_bytes;
    int64_t output_frames;    // held beyond SDL's queue until heard
    uint64_t stepped_frames;  // the same, for a clock that moves on through each step itself
    mutable std::mutex counting;
    uint64_t taken = 0;    // frames handed to SDL
    size_t playing = 0;    // bytes of the buffer being played, until it is back with its owner
    bool dropped = false;  // what SDL holds was dropped by a stop and goes with the next play
};
}  // namespace

// Without a sound card the sound library of the system writes its complaints on the standard
// error while SDL looks for a device; those lines are held back, and the one line that says
// there is no sound comes from the caller. Anything else written meanwhile is passed on.
class QuietLookup {
  public:
    QuietLookup() : held_(lock()) {
        std::fflush(stderr);
        capture_ = std::tmpfile();
        saved_ = capture_ ? dup(STDERR_FILENO) : -1;
        if (saved_ >= 0) dup2(fileno(capture_), STDERR_FILENO);
    }
    ~QuietLookup() {
        if (saved_ < 0) {
            if (capture_) std::fclose(capture_);
            return;
        }
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        std::rewind(capture_);
        char line[1024];
        while (std::fgets(line, sizeof line, capture_)) {
            if (std::strncmp(line, "ALSA lib ", 9) != 0) std::fputs(line, stderr);
        }
        std::fclose(capture_);
    }
    QuietLookup(const QuietLookup &) = delete;
    QuietLookup &operator=(const QuietLookup &) = delete;

  private:
    static std::unique_lock<std::mutex> lock() {
        static std::mutex one_at_a_time;
        return std::unique_lock<std::mutex>(one_at_a_time);
    }
    std::unique_lock<std::mutex> held_;
    std::FILE *capture_ = nullptr;
    int saved_ = -1;
};

static std::unique_ptr<AudioSink> open_failed() {
    release_thread_storage();
    return nullptr;
}

std::unique_ptr<AudioSink> audio_sink_open_sdl(const AudioStreamBasicDescription &format) {
    QuietLookup quiet;
    // SDL turns SIGINT and SIGTERM, where they still have the default action, into a quit event
    // that only a window's loop reads. The programs install their own handlers first, which SDL
    // leaves alone; this matters in a process without them (the tool's "ao-test", the tests),
    // which Ctrl-C would otherwise not stop.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return open_failed();
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(format.mSampleRate);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<Uint8>(format.mChannelsPerFrame);
    wanted.samples = kAudioQueueDeviceBufferFrames;
    // No changes allowed: SDL converts to whatever the device wants.
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return open_failed();
    }
    SDL_PauseAudioDevice(device, 0);
    release_thread_storage();
    return std::make_unique<SdlSink>(device, 2u * wanted.channels, wanted.freq);
}

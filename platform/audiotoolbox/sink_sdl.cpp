// Plays through the sound device with SDL's queued audio. A buffer counts as played once the
// device holds no more than one buffer's worth ahead of it, so the device never runs dry while
// the queue has buffers.

#include <SDL.h>

#include "platform/audiotoolbox/AudioQueue.h"
#include "platform/audiotoolbox/audio_sinks.h"

namespace {
constexpr auto poll_interval = std::chrono::milliseconds(2);

class SdlSink : public AudioSink {
  public:
    explicit SdlSink(SDL_AudioDeviceID device) : device(device) {}
    ~SdlSink() override {
        SDL_CloseAudioDevice(device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    bool play(const int16_t *samples, size_t count, AudioSinkWaiter &waiter) override {
        size_t bytes = count * 2;
        if (SDL_QueueAudio(device, samples, static_cast<Uint32>(bytes)) != 0) return false;
        while (SDL_GetQueuedAudioSize(device) > bytes) {
            if (!waiter.wait_until(std::chrono::steady_clock::now() + poll_interval)) return false;
        }
        return true;
    }
    void pause() override { SDL_PauseAudioDevice(device, 1); }
    void resume() override { SDL_PauseAudioDevice(device, 0); }
    void flush() override { SDL_ClearQueuedAudio(device); }

  private:
    SDL_AudioDeviceID device;
};
}  // namespace

// SDL keeps its error text in storage of the calling thread and frees it only for threads SDL
// made; a failed open on the player thread would leave it behind.
static std::unique_ptr<AudioSink> open_failed() {
    SDL_TLSCleanup();
    return nullptr;
}

std::unique_ptr<AudioSink> audio_sink_open_sdl(const AudioStreamBasicDescription &format) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return open_failed();
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(format.mSampleRate);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<Uint8>(format.mChannelsPerFrame);
    wanted.samples = 1024;
    // No changes allowed: SDL converts to whatever the device wants.
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return open_failed();
    }
    SDL_PauseAudioDevice(device, 0);
    return std::make_unique<SdlSink>(device);
}

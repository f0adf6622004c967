// Plays nothing, in real time, so that the queue keeps the pace of a device.

#include "platform/audiotoolbox/AudioQueue.h"
#include "platform/audiotoolbox/audio_sinks.h"

namespace {
class NullSink : public AudioSink {
  public:
    NullSink(int rate, int channels) : pacer(rate), channels(channels) {}
    bool play(const int16_t *, size_t count, AudioSinkWaiter &waiter) override {
        return pacer.wait_for_frames(count / channels, waiter);
    }
    void resume() override { pacer.restart(); }
    void flush() override { pacer.restart(); }

  private:
    RealTimePacer pacer;
    int channels;
};
}  // namespace

std::unique_ptr<AudioSink> audio_sink_open_null(const AudioStreamBasicDescription &format) {
    return std::make_unique<NullSink>(static_cast<int>(format.mSampleRate),
                                      static_cast<int>(format.mChannelsPerFrame));
}

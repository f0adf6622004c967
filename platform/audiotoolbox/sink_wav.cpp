// Writes the samples to a WAV file, at the pace of a device or of the player's clock. One file
// serves every queue until the choice of sink changes, so that rebuilt queues and later tracks
// go on writing it.

#include <cstdio>
#include <mutex>

#include "platform/audiotoolbox/AudioQueue.h"
#include "platform/audiotoolbox/audio_sinks.h"
#include "platform/audiotoolbox/wav_file.h"

namespace {
std::mutex file_lock;
WavWriter shared_file;
std::string shared_path;
bool write_failed_reported = false;

class WavSink : public AudioSink {
  public:
    WavSink(bool real_time, int rate, int channels)
        : real_time(real_time), pacer(rate), clock_pacer(rate, channels), channels(channels) {}
    bool play(const int16_t *samples, size_t count, AudioSinkWaiter &waiter) override {
        write(samples, count);
        return real_time ? pacer.wait_for_frames(count / channels, waiter)
                         : clock_pacer.wait_for_frames(count / channels, waiter);
    }
    void pause() override {
        if (!real_time) clock_pacer.pause();
    }
    void resume() override {
        pacer.restart();
        clock_pacer.resume();
    }
    void flush() override {
        pacer.restart();
        clock_pacer.flush();
    }
    void drain() override { clock_pacer.release(); }
    // What the device's path holds, as the engine counts it for any other device.
    int64_t held_frames() const override { return real_time ? 0 : clock_pacer.held_frames(); }
    bool sounding() const override { return !real_time && clock_pacer.sounding(); }
    bool keeps_clock() const override { return !real_time; }
    // On the player's clock the file is the record of all the player gave: the sound a seek
    // drops from the queue is in it, as in the tool's own output's file. In real time it is
    // what a device would have played.
    void dropped(const int16_t *samples, size_t count) override {
        if (!real_time) write(samples, count);
    }

  private:
    static void write(const int16_t *samples, size_t count) {
        std::lock_guard<std::mutex> held(file_lock);
        if (!shared_file.write(samples, count) && !write_failed_reported) {
            std::fprintf(stderr, "audio queue: cannot write %s\n", shared_path.c_str());
            write_failed_reported = true;
        }
    }

    bool real_time;
    RealTimePacer pacer;
    // Without a device, the sound keeps the player's clock as a device's path would: written as
    // fast as that clock goes (a manual one goes as fast as the player decodes), it stays beside
    // the pictures, which would otherwise count as late behind a sound that ran ahead, and be
    // dropped; and the player hands it the sound it hands its own output.
    ClockPacer clock_pacer;
    int channels;
};
}  // namespace

std::unique_ptr<AudioSink> audio_sink_open_wav(const std::string &path, bool real_time,
                                               const AudioStreamBasicDescription &format) {
    int rate = static_cast<int>(format.mSampleRate);
    int channels = static_cast<int>(format.mChannelsPerFrame);
    std::lock_guard<std::mutex> held(file_lock);
    if (shared_file.is_open() && shared_path == path) {
        // One file has one format; a track in another one gets no sink rather than noise.
        if (shared_file.rate() != rate || shared_file.channels() != channels) {
            std::fprintf(stderr, "audio queue: %s already holds %d Hz, %d channels\n", path.c_str(),
                         shared_file.rate(), shared_file.channels());
            return nullptr;
        }
    } else if (!shared_file.open(path, rate, channels)) {
        std::fprintf(stderr, "audio queue: cannot create %s\n", path.c_str());
        return nullptr;
    } else {
        shared_path = path;
        write_failed_reported = false;
    }
    return std::make_unique<WavSink>(real_time, rate, channels);
}

void audio_sink_close_wav() {
    std::lock_guard<std::mutex> held(file_lock);
    shared_file.close();
    shared_path.clear();
}

#include "platform/mediaplayer/mp_movie_sound.h"

#include <algorithm>
#include <cstring>

#include "platform/celestial/system_volume.h"

namespace mp {

namespace {
// Buffers of the device's own size keep the queue's reply fine-grained: a sink that cannot tell
// what its device has heard moves its time one buffer (about 23 ms at 44.1 kHz) at a time, and so
// does the device.
constexpr uint32_t buffer_frames = kAudioQueueDeviceBufferFrames;
constexpr int buffer_count = 12;
constexpr std::chrono::milliseconds longest_wait(20);
}  // namespace

MovieSound::MovieSound(std::mutex &lock, std::condition_variable &wake, const std::atomic<bool> &stop)
    : lock_(lock), wake_(wake), stop_(stop) {}

MovieSound::~MovieSound() {
    if (queue_) AudioQueueDispose(queue_, true);
}

bool MovieSound::open(int rate, int channels) {
    if (queue_ || rate < 1 || rate > 1000000 || channels < 1 || channels > 2) return false;
    AudioStreamBasicDescription format{};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    format.mBytesPerPacket = format.mBytesPerFrame = 2 * static_cast<uint32_t>(channels);
    format.mFramesPerPacket = 1;
    format.mChannelsPerFrame = static_cast<uint32_t>(channels);
    format.mBitsPerChannel = 16;
    AudioQueueRef queue = nullptr;
    if (AudioQueueNewOutput(&format, buffer_done, this, nullptr, nullptr, 0, &queue) != 0) return false;
    buffer_bytes_ = buffer_frames * format.mBytesPerFrame;
    std::vector<AudioQueueBufferRef> buffers;
    for (int i = 0; i < buffer_count; i++) {
        AudioQueueBufferRef buffer = nullptr;
        if (AudioQueueAllocateBuffer(queue, buffer_bytes_, &buffer) != 0) {
            AudioQueueDispose(queue, true);
            return false;
        }
        buffers.push_back(buffer);
    }
    {
        std::lock_guard<std::mutex> held(lock_);
        free_ = std::move(buffers);
    }
    queue_ = queue;
    rate_ = rate;
    channels_ = channels;
    return true;
}

void MovieSound::buffer_done(void *user, AudioQueueRef, AudioQueueBufferRef buffer) {
    auto *self = static_cast<MovieSound *>(user);
    {
        std::lock_guard<std::mutex> held(self->lock_);
        self->free_.push_back(buffer);
        self->returns_++;
        if (--self->in_flight_ == 0) self->go_dry();
    }
    self->wake_.notify_all();
}

void MovieSound::append(const int16_t *samples, size_t frames, double at) {
    if (!queue_ || frames == 0) return;
    if (!timed_) {
        // The first samples start the clock where they are heard.
        std::lock_guard<std::mutex> held(lock_);
        anchor_time_ = at;
        anchor_frames_ = given_frames_;
        dry_ = false;
        timed_.store(true);
    }
    if (pending_start_ > 0 && pending_start_ >= pending_.size() / 2) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(pending_start_));
        pending_start_ = 0;
    }
    pending_.insert(pending_.end(), samples, samples + frames * static_cast<size_t>(channels_));
    feed(false);
}

void MovieSound::feed(bool all) {
    if (!queue_) return;
    for (;;) {
        size_t waiting_bytes = (pending_.size() - pending_start_) * 2;
        if (waiting_bytes == 0 || (!all && waiting_bytes < buffer_bytes_)) break;
        AudioQueueBufferRef buffer = nullptr;
        {
            std::lock_guard<std::mutex> held(lock_);
            if (free_.empty()) break;
            buffer = free_.back();
            free_.pop_back();
        }
        uint32_t bytes = static_cast<uint32_t>(std::min<size_t>(waiting_bytes, buffer_bytes_));
        std::memcpy(buffer->mAudioData, pending_.data() + pending_start_, bytes);
        buffer->mAudioDataByteSize = bytes;
        AudioQueueSetParameter(queue_, kAudioQueueParam_Volume,
                               system_volume.load(std::memory_order_relaxed));
        const uint64_t frames = bytes / (2u * static_cast<uint32_t>(channels_));
        {
            // Counted before the queue can hand it back.
            std::lock_guard<std::mutex> held(lock_);
            // The queue runs dry while the device still plays what it took (the first buffer
            // comes back at once): the sound goes on at the time of its frames, counted from the
            // first, and the clock, which never goes back, waits for it where it ran ahead.
            in_flight_++;
            dry_ = false;
            given_frames_ += frames;
        }
        if (AudioQueueEnqueueBuffer(queue_, buffer, 0, nullptr) != 0) {
            std::lock_guard<std::mutex> held(lock_);
            free_.push_back(buffer);
            given_frames_ -= frames;
            if (--in_flight_ == 0) go_dry();
            break;
        }
        pending_start_ += bytes / 2;
        last_frames_ = bytes / (2u * static_cast<uint32_t>(channels_));
        if (!started_) started_ = AudioQueueStart(queue_, nullptr) == 0;
    }
}

void MovieSound::go_dry() {
    // Ran dry (or played out): the clock goes on in real time from here.
    dry_from_ = clock_locked();
    dry_ = true;
    dry_since_ = std::chrono::steady_clock::now();
}

double MovieSound::clock_locked() {
    using Seconds = std::chrono::duration<double>;
    const auto now = std::chrono::steady_clock::now();
    double value;
    if (dry_) {
        value = dry_from_ + Seconds(now - dry_since_).count();
    } else {
        AudioTimeStamp stamp{};
        double heard =
            AudioQueueGetCurrentTime(queue_, nullptr, &stamp, nullptr) == 0 ? stamp.mSampleTime : 0;
        double into = heard - static_cast<double>(anchor_frames_);
        if (into <= 0) {
            // Nothing of this sound heard yet: the clock stands just before it.
            value = anchor_time_ - 1.0 / rate_;
        } else {
            double stepped = anchor_time_ + into / rate_;
            if (stepped != stepped_) {
                stepped_ = stepped;
                stepped_at_ = now;
            }
            // The device takes a buffer's worth at a time, and plays it on meanwhile.
            value = stepped + std::min(Seconds(now - stepped_at_).count(), double(buffer_frames) / rate_);
        }
    }
    told_ = std::max(told_, value);
    return told_;
}

double MovieSound::clock() {
    std::lock_guard<std::mutex> held(lock_);
    return clock_locked();
}

bool MovieSound::wait(std::chrono::steady_clock::duration most) {
    std::unique_lock<std::mutex> held(lock_);
    uint64_t seen = returns_;
    wake_.wait_for(held, std::min<std::chrono::steady_clock::duration>(most, longest_wait),
                   [&] { return stop_.load() || returns_ != seen; });
    return !stop_.load();
}

bool MovieSound::has_room(double seconds) const {
    return !queue_ || static_cast<double>(waiting_frames()) <= rate_ * seconds;
}

bool MovieSound::play_out() {
    for (;;) {
        feed(true);
        if (stop_.load()) return false;
        if (!queue_) return true;
        std::unique_lock<std::mutex> held(lock_);
        if (in_flight_ == 0 && waiting_frames() == 0) {
            // A sink lets a buffer go while a device still holds it and one more of its own:
            // their time passes before the queue is stopped (which empties the device).
            auto tail = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(double(last_frames_ + buffer_frames) / rate_));
            return !wake_.wait_for(held, tail, [this] { return stop_.load(); });
        }
        held.unlock();
        if (!wait(longest_wait)) return false;
    }
}

}  // namespace mp

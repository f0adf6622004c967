#include "output/ao_queue.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/checked.h"
#include "base/log.h"
#include "base/sample_format.h"
#include "output/screen_state.h"
#include "output/video_output.h"
#include "output/visualiser.h"
#include "platform/audiotoolbox/AudioQueue.h"
#include "platform/audiotoolbox/audio_sink.h"
#include "platform/celestial/system_volume.h"

namespace {
constexpr int buffer_count = ao_queue_buffer_count;
constexpr int buffer_bytes = ao_queue_buffer_bytes;
constexpr int decode_buffer_bytes = ao_queue_decode_buffer_bytes;

const OutputDriverInfo queue_info = {"audio output drv", "null", "", ""};

// The player thread owns everything here but the count and the flag, which the queue's
// callback changes as well.
AudioQueueRef queue = nullptr;
AudioQueueBufferRef buffers[buffer_count] = {};
AudioStreamBasicDescription description{};
int ring_index = 0;
int opened_rate = 0;
int opened_channels = 0;
// Whole frames of the opened channels and rate: what play takes at a time, and what a buffer
// holds.
int chunk_bytes = ao_queue_chunk_bytes;
int buffer_fill = buffer_bytes;
std::atomic<int> queued_buffers{0};
std::atomic<int> underrun{0};
// The decoder's format and its bytes per sample; the queue itself always plays signed 16-bit.
int input_format = AF_FORMAT_S16_LE;
int input_sample_bytes = 2;
std::vector<int16_t> converted;

int sample_bytes_of(int format) {
    switch (format) {
        case AF_FORMAT_S8:
        case AF_FORMAT_U8:
            return 1;
        case AF_FORMAT_S16_BE:
        case AF_FORMAT_S16_LE:
            return 2;
        case AF_FORMAT_S24_BE:
        case AF_FORMAT_S24_LE:
            return 3;
        case AF_FORMAT_S32_BE:
        case AF_FORMAT_S32_LE:
        case AF_FORMAT_FLOAT_BE:
        case AF_FORMAT_FLOAT_LE:
            return 4;
        default:
            return 0;
    }
}

// Input bytes for a count of queue (16-bit) bytes, and back; both count whole samples.
int input_bytes(int queue_bytes) {
    return queue_bytes / 2 * input_sample_bytes;
}
int queue_bytes_for(int bytes) {
    return bytes / input_sample_bytes * 2;
}

int16_t to_s16(const uint8_t *sample) {
    const bool little = input_format & 1;
    auto byte = [&](int significance) {
        return sample[little ? significance : input_sample_bytes - 1 - significance];
    };
    switch (input_format) {
        case AF_FORMAT_U8:
            return static_cast<int16_t>((sample[0] - 128) * 256);
        case AF_FORMAT_S8:
            return static_cast<int16_t>(static_cast<int8_t>(sample[0]) * 256);
        case AF_FORMAT_FLOAT_BE:
        case AF_FORMAT_FLOAT_LE: {
            uint32_t bits =
                uint32_t{byte(3)} << 24 | uint32_t{byte(2)} << 16 | uint32_t{byte(1)} << 8 | byte(0);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            if (!(value == value)) return 0;
            return static_cast<int16_t>(std::lrint(std::clamp(value * 32768.0f, -32768.0f, 32767.0f)));
        }
        default:
            // Integer samples keep their two most significant bytes.
            return static_cast<int16_t>(
                static_cast<uint16_t>(byte(input_sample_bytes - 1) << 8 | byte(input_sample_bytes - 2)));
    }
}

// The queue's 16-bit samples for whole input samples.
const uint8_t *to_queue_samples(const uint8_t *data, int length) {
    if (input_format == AF_FORMAT_S16_LE) return data;
    converted.resize(static_cast<size_t>(length / input_sample_bytes));
    for (size_t i = 0; i < converted.size(); i++) converted[i] = to_s16(data + i * input_sample_bytes);
    return reinterpret_cast<const uint8_t *>(converted.data());
}

void buffer_done(void * /*user_data*/, AudioQueueRef /*queue*/, AudioQueueBufferRef /*buffer*/) {
    int count = queued_buffers.load();
    for (;;) {
        if (count == 0) {
            // A reset forgot this buffer.
            underrun.store(1);
            return;
        }
        if (queued_buffers.compare_exchange_weak(count, count - 1)) break;
    }
    if (count == 1) underrun.store(1);
}

void dispose_queue() {
    if (!queue) return;
    AudioQueueDispose(queue, true);
    queue = nullptr;
    std::fill(std::begin(buffers), std::end(buffers), nullptr);
}

bool create_queue(int channels, int rate) {
    dispose_queue();
    description = {};
    description.mSampleRate = rate;
    description.mFormatID = kAudioFormatLinearPCM;
    description.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    description.mBytesPerPacket = 2 * static_cast<uint32_t>(channels);
    description.mFramesPerPacket = 1;
    description.mBytesPerFrame = 2 * static_cast<uint32_t>(channels);
    description.mChannelsPerFrame = static_cast<uint32_t>(channels);
    description.mBitsPerChannel = 16;
    if (AudioQueueNewOutput(&description, buffer_done, nullptr, nullptr, nullptr, 0, &queue) != 0) {
        queue = nullptr;
        return false;
    }
    for (AudioQueueBufferRef &buffer : buffers) {
        if (AudioQueueAllocateBuffer(queue, buffer_bytes, &buffer) != 0) {
            dispose_queue();
            return false;
        }
    }
    underrun.store(0);
    AudioQueueStart(queue, nullptr);
    ring_index = 0;
    queued_buffers.store(0);
    return true;
}

// The queue's device still holds sound of the buffers it gave back. A buffer comes back once the
// device holds its own buffer ahead (128 ms at 8 kHz), so all of them back is no underrun yet.
bool device_still_playing() {
    bool sounding = false;
    return queue && AudioQueueGetDeviceSounding(queue, &sounding) == 0 && sounding;
}

// True when a queue exists afterwards.
bool rebuild_after_underrun() {
    // A flag with buffers still counted comes from a queue that ran dry and was refilled
    // meanwhile; it goes on playing them, and its callback raises the flag again when empty.
    if (!underrun.load() || queued_buffers.load() != 0) return queue != nullptr;
    // A new queue would drop what the device holds and start empty: a gap heard where the sound
    // was only given late.
    if (device_still_playing()) {
        underrun.store(0);
        return true;
    }
    if (queue) AudioQueueStop(queue, true);
    dispose_queue();
    ring_index = 0;
    queued_buffers.store(0);
    return create_queue(opened_channels, opened_rate);
}
}  // namespace

const AudioOutputDriver queue_audio_output = {
    &queue_info,        ao_queue_control, ao_queue_init,      ao_queue_uninit, ao_queue_reset,
    ao_queue_get_space, ao_queue_play,    ao_queue_get_delay, ao_queue_pause,  ao_queue_resume,
};

int ao_queue_control(int /*request*/, void * /*data*/) {
    return -1;
}

int ao_queue_init(int rate, int channels, int format, int /*flags*/) {
    int sample_bytes = sample_bytes_of(format);
    if (sample_bytes == 0) {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_FATAL, "ao_queue: sample format %d not supported", format);
        return 0;
    }
    int bytes_per_second = 0;
    if (rate <= 0 || channels <= 0 || channels > 64 ||
        !checked_mul(rate, channels * sample_bytes, &bytes_per_second))
        return 0;
    if (const char *sink = ao_subdevice(); sink && !audio_queue_set_sink(sink)) {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_FATAL, "ao_queue: unknown sink %s", sink);
        return 0;
    }
    opened_rate = rate;
    opened_channels = channels;
    chunk_bytes = ao_queue_chunk_for(2 * channels, rate);
    buffer_fill = ao_queue_buffer_fill_for(2 * channels, rate);
    input_format = format;
    input_sample_bytes = sample_bytes;
    if (!create_queue(channels, rate)) return 0;
    // Sizes and rates the engine sees are in the decoder's bytes.
    ao_params.buffer_size = input_bytes(decode_buffer_bytes);
    ao_params.bps = bytes_per_second;
    ao_params.chunk_size = input_bytes(chunk_bytes);
    ao_params.rate = rate;
    ao_params.format = format;
    ao_params.channels = channels;
    visualiser_reset();
    return 1;
}

void ao_queue_uninit(int immediate) {
    if (!queue) return;
    AudioQueueStop(queue, (immediate & 0xFF) != 0);
    dispose_queue();
}

void ao_queue_reset() {
    // The sound of the place left is not heard any more: what the queue holds of it is dropped at
    // once, not played out while the new place is read. The same queue then goes on with the new
    // place, so that its device keeps playing: a new device starts empty, after a silence of its
    // own, and takes its time to open on a busy machine.
    if (queue) {
        AudioQueueStop(queue, true);
        AudioQueueStart(queue, nullptr);
    }
    ring_index = 0;
    queued_buffers.store(0);
    // Without a queue the next play tries to make one.
    underrun.store(queue ? 0 : 1);
}

int ao_queue_get_space() {
    return input_bytes((buffer_count - queued_buffers.load()) * buffer_fill);
}

int ao_queue_play(void *data, int length, int /*flags*/) {
    if (!queue || !data || length < 0) return 0;
    const uint8_t *bytes = to_queue_samples(static_cast<const uint8_t *>(data), length);
    // From here on all counts are of the queue's 16-bit bytes.
    length = queue_bytes_for(length);
    int handed = length;
    length -= length % chunk_bytes;
    if (!rebuild_after_underrun()) return 0;

    int taken = 0;
    if (length > 0) {
        if (queued_buffers.load() >= buffer_count) {
            log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_FATAL, "full_buffers \n");
        } else {
            for (;;) {
                int n = std::min(length - taken, buffer_fill);
                AudioQueueBufferRef buffer = buffers[ring_index];
                AudioQueueSetParameter(queue, kAudioQueueParam_Volume,
                                       system_volume.load(std::memory_order_relaxed));
                std::memcpy(buffer->mAudioData, bytes + taken, static_cast<size_t>(n));
                buffer->mAudioDataByteSize = static_cast<uint32_t>(n);
                // Counted first, so that the callback for this buffer always finds it counted.
                queued_buffers.fetch_add(1);
                if (AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr) != 0) {
                    queued_buffers.fetch_sub(1);
                    break;
                }
                taken += n;
                ring_index = (ring_index + 1) & 3;
                if (taken == length) break;
                if (queued_buffers.load() >= buffer_count) {
                    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_FATAL, "full_buffers \n");
                    break;
                }
            }
        }
    }

    uint8_t *frame = screen_buffer.load();
    if (frame && audio_only_mode.load(std::memory_order_relaxed)) {
        const ScreenSize size = screen_buffer_size(frame);
        visualiser_step(frame, size.width, size.height, bytes, handed, taken, opened_rate, opened_channels);
    }
    return input_bytes(taken);
}

float ao_queue_get_delay() {
    // Until the last sound given is heard: the queue's buffers, then what the device holds, read
    // together so that a buffer coming back meanwhile is not counted in both.
    if (!queue || opened_rate <= 0) return 0.0f;
    int64_t queued_frames = 0, device_frames = 0;
    if (AudioQueueGetHeldFrames(queue, &queued_frames, &device_frames) != 0) return 0.0f;
    const int64_t frames = std::max<int64_t>(queued_frames + device_frames, 0);
    return static_cast<float>(static_cast<double>(frames) / opened_rate);
}

void ao_queue_pause() {
    if (queue) AudioQueuePause(queue);
}

void ao_queue_resume() {
    if (queue) AudioQueueStart(queue, nullptr);
}

void ao_queue_dispose() {
    dispose_queue();
}

float ao_queue_bytes_to_ms(int bytes) {
    int64_t frame_bytes = static_cast<int64_t>(opened_rate) * opened_channels * 2;
    if (frame_bytes <= 0) return 0.0f;
    return static_cast<float>(static_cast<double>(bytes) * 1000.0 / static_cast<double>(frame_bytes));
}

int ao_queue_ring_index() {
    return ring_index;
}

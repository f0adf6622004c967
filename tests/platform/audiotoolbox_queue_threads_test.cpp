// The audio queue stand-in: its calls, its callback thread and its sinks.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audiotoolbox/AudioQueue.h"
#include "platform/audiotoolbox/audio_sink.h"
#include "platform/audiotoolbox/audio_sinks.h"
#include "platform/audiotoolbox/wav_file.h"
#include "tests/support/temp_root.h"

namespace {
// One packet holds one frame, so bytes per packet and bytes per frame are the same 2 * channels:
// stereo gives 4 for both. The queue refuses a frame size that disagrees with the channel count,
// so these fields must change together.
AudioStreamBasicDescription pcm16(double rate, uint32_t channels) {
    return {rate,
            kAudioFormatLinearPCM,
            kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
            2 * channels,
            1,
            2 * channels,
            channels,
            16,
            0};
}

// What the callbacks saw, in order.
struct Returns {
    // Guards the two vectors, which the queue's thread fills while the test's thread may be
    // counting. Tests read the vectors directly only where the callbacks they expect have already
    // returned.
    std::mutex lock;
    std::vector<AudioQueueBufferRef> buffers;
    std::vector<std::thread::id> threads;
    // Left null it matches no returned buffer, and the callback then only records.
    AudioQueueBufferRef stop_from_callback = nullptr;  // AudioQueueStop is called when this one returns
    // Starts as the success code, so finding an error here proves that the callback made the call
    // and was refused.
    OSStatus dispose_from_callback = 0;

    // Runs on the queue's thread; user is the Returns passed to AudioQueueNewOutput. The lock is
    // taken only after the calls back into the queue, so it is not held while the queue does its
    // own work.
    static void callback(void *user, AudioQueueRef queue, AudioQueueBufferRef buffer) {
        auto *self = static_cast<Returns *>(user);
        if (buffer == self->stop_from_callback) {
            // Tried before the stop, while the queue still runs. It has to be refused, since the
            // next line goes on using the same queue.
            self->dispose_from_callback = AudioQueueDispose(queue, true);
            AudioQueueStop(queue, true);
        }
        std::lock_guard<std::mutex> held(self->lock);
        self->buffers.push_back(buffer);
        self->threads.push_back(std::this_thread::get_id());
    }
    size_t count() {
        std::lock_guard<std::mutex> held(lock);
        return buffers.size();
    }
};

class AudioQueueTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        // With the manual sink buffers complete only when a test calls
        // audio_queue_manual_complete, so order and counts don't depend on timing. The sink is
        // chosen before a queue is opened, here and in the tests that pick another.
        ASSERT_TRUE(audio_queue_set_sink("manual"));
        // The record of played sizes lives outside the fixture, so an earlier test's entries would
        // otherwise show up in this one.
        audio_queue_manual_clear_record();
    }
    void TearDown() override {
        // The queue holds a pointer to returns, so it must go while the fixture still exists. A
        // test that disposes of the queue itself sets the pointer to null, or it would be disposed
        // of twice here.
        if (queue) AudioQueueDispose(queue, true);
        // The choice of sink outlives the fixture, so it is put back for the tests that follow.
        audio_queue_set_sink("sdl");
        TempRootTest::TearDown();
    }
    // Appends to buffers, so a test that opens a second queue must clear the vector first;
    // otherwise index 0 would still name a buffer of the old queue. A failed assertion here ends
    // only this helper, not the calling test.
    void open(const AudioStreamBasicDescription &format, int buffer_count, uint32_t bytes = 4096) {
        ASSERT_EQ(AudioQueueNewOutput(&format, Returns::callback, &returns, nullptr, nullptr, 0, &queue), 0);
        for (int i = 0; i < buffer_count; ++i) {
            AudioQueueBufferRef buffer = nullptr;
            ASSERT_EQ(AudioQueueAllocateBuffer(queue, bytes, &buffer), 0);
            buffers.push_back(buffer);
        }
    }
    // Samples are counted across channels, two bytes each: {1, 2} fills 4 bytes, which is two mono
    // frames or one stereo frame. The copy comes before the queue checks the size, so the samples
    // must fit the capacity given to open. The status is returned for the caller to check.
    OSStatus enqueue(int index, const std::vector<int16_t> &samples) {
        AudioQueueBufferRef buffer = buffers[static_cast<size_t>(index)];
        std::memcpy(buffer->mAudioData, samples.data(), samples.size() * 2);
        buffer->mAudioDataByteSize = static_cast<uint32_t>(samples.size() * 2);
        return AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
    }

    Returns returns;
    AudioQueueRef queue = nullptr;
    std::vector<AudioQueueBufferRef> buffers;
};

TEST_F(AudioQueueTest, RefusesAllButPacked16BitSignedNativePcm) {
    struct Case {
        const char *what;
        void (*change)(AudioStreamBasicDescription &);
    };
    // Each change spoils one field of a format that is otherwise accepted, so a refusal can only
    // come from that field. The frame size case, for example, claims 3 bytes where 16-bit stereo
    // needs 4.
    const Case cases[] = {
        {"float", [](AudioStreamBasicDescription &f) { f.mFormatFlags |= kAudioFormatFlagIsFloat; }},
        {"big-endian", [](AudioStreamBasicDescription &f) { f.mFormatFlags |= kAudioFormatFlagIsBigEndian; }},
        {"unsigned", [](AudioStreamBasicDescription &f) { f.mFormatFlags = kAudioFormatFlagIsPacked; }},
        {"8-bit", [](AudioStreamBasicDescription &f) { f.mBitsPerChannel = 8; }},
        {"no channels", [](AudioStreamBasicDescription &f) { f.mChannelsPerFrame = 0; }},
        {"frame size", [](AudioStreamBasicDescription &f) { f.mBytesPerFrame = 3; }},
        {"rate 0", [](AudioStreamBasicDescription &f) { f.mSampleRate = 0; }},
        {"not PCM", [](AudioStreamBasicDescription &f) { f.mFormatID = 0x61616320; }},
    };
    for (const Case &c : cases) {
        AudioStreamBasicDescription format = pcm16(44100, 2);
        c.change(format);
        // Starts as a non-null value that is not a queue, so the null check below shows that the
        // failing call cleared it.
        AudioQueueRef refused = reinterpret_cast<AudioQueueRef>(&format);
        EXPECT_EQ(AudioQueueNewOutput(&format, Returns::callback, &returns, nullptr, nullptr, 0, &refused),
                  kAudioFormatUnsupportedDataFormatError)
            << c.what;
        EXPECT_EQ(refused, nullptr) << c.what;
    }
    EXPECT_EQ(audio_queue_live_count(), 0);
}

TEST_F(AudioQueueTest, CallsBackInOrderOnItsOwnThread) {
    open(pcm16(44100, 2), 3);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    // The buffers get different sizes so that the record of played sizes shows the order too:
    // buffer 2 holds 6 samples (12 bytes), buffer 0 holds 2 (4 bytes) and buffer 1 holds 4 (8
    // bytes).
    for (int i : {2, 0, 1}) ASSERT_EQ(enqueue(i, std::vector<int16_t>(static_cast<size_t>(2 + 2 * i), 1)), 0);
    EXPECT_EQ(returns.count(), 0u);

    EXPECT_EQ(audio_queue_manual_complete(2), 2);
    EXPECT_EQ(returns.count(), 2u);
    // Asks for more than is left: one of the three buffers remains, so the count returned is 1,
    // not 5.
    EXPECT_EQ(audio_queue_manual_complete(5), 1);
    EXPECT_EQ(returns.buffers, (std::vector<AudioQueueBufferRef>{buffers[2], buffers[0], buffers[1]}));
    EXPECT_EQ(audio_queue_manual_played_sizes(), (std::vector<uint32_t>{12, 4, 8}));
    EXPECT_NE(returns.threads[0], std::this_thread::get_id());
    EXPECT_EQ(returns.threads[0], returns.threads[2]);
}

TEST_F(AudioQueueTest, EnqueueRefusesBuffersItCannotPlay) {
    open(pcm16(44100, 2), 1);
    AudioQueueRef other = nullptr;
    AudioStreamBasicDescription format = pcm16(44100, 2);
    // Has the same format as the fixture's queue, so the only thing wrong with its buffer is the
    // queue it belongs to.
    ASSERT_EQ(AudioQueueNewOutput(&format, Returns::callback, &returns, nullptr, nullptr, 0, &other), 0);
    AudioQueueBufferRef foreign = nullptr;
    ASSERT_EQ(AudioQueueAllocateBuffer(other, 4096, &foreign), 0);
    foreign->mAudioDataByteSize = 4;

    EXPECT_EQ(AudioQueueEnqueueBuffer(queue, foreign, 0, nullptr), kAudioQueueErr_InvalidBuffer);
    // 4100 bytes is 1025 whole stereo frames, so the size fails only for exceeding the 4096
    // allocated.
    buffers[0]->mAudioDataByteSize = 4097 + 3;
    EXPECT_EQ(AudioQueueEnqueueBuffer(queue, buffers[0], 0, nullptr), kAudioQueueErr_InvalidBuffer);
    buffers[0]->mAudioDataByteSize = 6;  // one and a half frames
    EXPECT_EQ(AudioQueueEnqueueBuffer(queue, buffers[0], 0, nullptr), kAudioQueueErr_InvalidBuffer);
    buffers[0]->mAudioDataByteSize = 8;
    EXPECT_EQ(AudioQueueEnqueueBuffer(queue, buffers[0], 0, nullptr), 0);
    // The manual sink has completed nothing yet, so the buffer is still queued from the line
    // above.
    EXPECT_EQ(AudioQueueEnqueueBuffer(queue, buffers[0], 0, nullptr), kAudioQueueErr_BufferInQueue);
    EXPECT_EQ(AudioQueueSetParameter(queue, 99, 0.5f), kAudioQueueErr_InvalidParameter);
    AudioQueueBufferRef none = nullptr;
    EXPECT_EQ(AudioQueueAllocateBuffer(queue, 0, &none), kAudio_ParamError);
    // TearDown knows only the fixture's queue, so this one is disposed of here.
    EXPECT_EQ(AudioQueueDispose(other, true), 0);
}

TEST_F(AudioQueueTest, EveryCallOnANullQueueIsAParameterError) {
    AudioQueueBufferRef buffer = nullptr;
    EXPECT_EQ(AudioQueueAllocateBuffer(nullptr, 64, &buffer), kAudio_ParamError);
    EXPECT_EQ(AudioQueueEnqueueBuffer(nullptr, nullptr, 0, nullptr), kAudio_ParamError);
    EXPECT_EQ(AudioQueueSetParameter(nullptr, kAudioQueueParam_Volume, 1.0f), kAudio_ParamError);
    EXPECT_EQ(AudioQueueStart(nullptr, nullptr), kAudio_ParamError);
    EXPECT_EQ(AudioQueuePause(nullptr), kAudio_ParamError);
    EXPECT_EQ(AudioQueueStop(nullptr, true), kAudio_ParamError);
    EXPECT_EQ(AudioQueueDispose(nullptr, false), kAudio_ParamError);
}

TEST_F(AudioQueueTest, BuffersWaitUntilStartAndWhilePaused) {
    open(pcm16(8000, 1), 2);
    ASSERT_EQ(enqueue(0, {1, 2}), 0);
    // Queueing before the start is accepted, but the buffer cannot complete until the queue runs.
    EXPECT_EQ(audio_queue_manual_complete(1), 0);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    ASSERT_EQ(AudioQueuePause(queue), 0);
    ASSERT_EQ(enqueue(1, {3, 4}), 0);
    EXPECT_EQ(audio_queue_manual_complete(2), 0);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    // Both come back: the one queued before the first start and the one queued during the pause.
    EXPECT_EQ(audio_queue_manual_complete(2), 2);
}

TEST_F(AudioQueueTest, ImmediateStopDropsWhatIsQueuedAndALaterStopPlaysItOut) {
    open(pcm16(8000, 1), 3);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    ASSERT_EQ(enqueue(0, {1}), 0);
    ASSERT_EQ(enqueue(1, {2}), 0);
    // An immediate stop gives the buffers back without calling the callback, hence the count of 0
    // below.
    ASSERT_EQ(AudioQueueStop(queue, true), 0);
    EXPECT_EQ(audio_queue_manual_complete(2), 0);
    EXPECT_EQ(returns.count(), 0u);

    // Stopped buffers may be queued again; a queue started again plays them.
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    // Buffers 0 and 1 were queued when the stop came; had they still counted as queued, they would
    // be refused with kAudioQueueErr_BufferInQueue.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(enqueue(i, {static_cast<int16_t>(i)}), 0);
    // A stop that is not immediate returns after everything queued has played, even with the
    // manual sink and no call to complete, so the vector can be read straight away.
    ASSERT_EQ(AudioQueueStop(queue, false), 0);
    EXPECT_EQ(returns.buffers, (std::vector<AudioQueueBufferRef>{buffers[0], buffers[1], buffers[2]}));
}

TEST_F(AudioQueueTest, CallbackMayStopButNotDisposeItsQueue) {
    open(pcm16(8000, 1), 2);
    returns.stop_from_callback = buffers[0];
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    ASSERT_EQ(enqueue(0, {1}), 0);
    ASSERT_EQ(enqueue(1, {2}), 0);
    // Two are asked for, but the first one's callback stops the queue and so drops the second.
    EXPECT_EQ(audio_queue_manual_complete(2), 1);
    EXPECT_EQ(returns.dispose_from_callback, kAudioQueueErr_InvalidRunState);
    EXPECT_EQ(returns.count(), 1u);
}

TEST_F(AudioQueueTest, NullSinkKeepsRealTime) {
    ASSERT_TRUE(audio_queue_set_sink("null"));
    // 3200 bytes at 4 bytes a frame is 800 frames, or 100 ms at 8000 Hz.
    open(pcm16(8000, 2), 4, 3200);  // 100 ms each
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(enqueue(i, std::vector<int16_t>(1600, 0)), 0);
    ASSERT_EQ(AudioQueueStop(queue, false), 0);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(returns.count(), 4u);
    // Four buffers last 400 ms; the bound allows 10 ms less.
    EXPECT_GE(elapsed, std::chrono::milliseconds(390));
    EXPECT_LT(elapsed, std::chrono::seconds(5));

    // An immediate stop does not wait for the buffer being played: one of 2 s, so that waiting
    // for it would outlast the bound even on a loaded machine.
    ASSERT_EQ(AudioQueueDispose(queue, true), 0);
    queue = nullptr;
    // Without this, enqueue(0) would pick a buffer of the queue just disposed of.
    buffers.clear();
    open(pcm16(8000, 2), 1, 64000);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    ASSERT_EQ(enqueue(0, std::vector<int16_t>(32000, 0)), 0);
    start = std::chrono::steady_clock::now();
    // Gives the queue's thread time to begin playing, so that the stop falls inside the buffer.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(AudioQueueStop(queue, true), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Still the four from the first queue: the interrupted buffer was dropped without a callback.
    EXPECT_EQ(returns.count(), 4u);
}

TEST_F(AudioQueueTest, WavSinkWritesEachBufferAtItsVolumeAcrossQueues) {
    std::string path = root + "/capture.wav";
    ASSERT_TRUE(audio_queue_set_sink("wav:" + path));
    open(pcm16(22050, 1), 3, 64);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    ASSERT_EQ(enqueue(0, {1000, -1000, 32767, -32768}), 0);
    ASSERT_EQ(AudioQueueSetParameter(queue, kAudioQueueParam_Volume, 0.5f), 0);
    // The same samples at half volume: 32767 becomes 16383, cut towards zero, and -32768 becomes
    // -16384. The first buffer, queued before the change, keeps full volume.
    ASSERT_EQ(enqueue(1, {1000, -1000, 32767, -32768}), 0);
    ASSERT_EQ(AudioQueueSetParameter(queue, kAudioQueueParam_Volume, 7.0f), 0);  // clamped to 1
    ASSERT_EQ(enqueue(2, {5}), 0);
    // Not immediate, so all three buffers reach the file before the queue goes.
    ASSERT_EQ(AudioQueueDispose(queue, false), 0);
    queue = nullptr;
    buffers.clear();

    // A rebuilt queue of the same format goes on writing the same file.
    open(pcm16(22050, 1), 1, 64);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), 0);
    ASSERT_EQ(enqueue(0, {7, 8}), 0);
    ASSERT_EQ(AudioQueueStop(queue, false), 0);

    std::vector<uint8_t> bytes;
    WavPcm pcm;
    std::string error;
    ASSERT_TRUE(wav_read_file(path, 1 << 20, &bytes, &error) && wav_parse_pcm16(bytes, &pcm, &error))
        << error;
    EXPECT_EQ(pcm.rate, 22050);
    EXPECT_EQ(pcm.channels, 1);
    std::vector<int16_t> samples(pcm.data_bytes / 2);
    std::memcpy(samples.data(), bytes.data() + pcm.data_offset, pcm.data_bytes);
    EXPECT_EQ(samples, (std::vector<int16_t>{1000, -1000, 32767, -32768, 500, -500, 16383, -16384, 5, 7, 8}));

    // A queue of another format cannot share the file.
    AudioStreamBasicDescription stereo = pcm16(22050, 2);
    AudioQueueRef refused = nullptr;
    // Both the rate and the sample type match the file; only the channel count differs.
    EXPECT_NE(AudioQueueNewOutput(&stereo, Returns::callback, &returns, nullptr, nullptr, 0, &refused), 0);
    EXPECT_EQ(refused, nullptr);
}

TEST(AudioQueueSink, AcceptsOnlyKnownChoices) {
    for (const char *text : {"", "sdl", "null", "manual", "wav:a.wav", "wav-realtime:/tmp/b.wav"})
        EXPECT_TRUE(audio_queue_set_sink(text)) << text;
    // Every accepted choice replaces the one before, so the last in the list stands.
    EXPECT_EQ(audio_queue_sink(), "wav-realtime:/tmp/b.wav");
    for (const char *text : {"wav:", "wav", "speakers", "null:x", "wav-realtime:", "Manual"})
        EXPECT_FALSE(audio_queue_set_sink(text)) << text;
    // A refused choice leaves the current one as it was.
    EXPECT_EQ(audio_queue_sink(), "wav-realtime:/tmp/b.wav");
    EXPECT_TRUE(audio_queue_set_sink(""));
    EXPECT_EQ(audio_queue_sink(), "sdl");
}
}  // namespace

// A stop or resume restarts the pacer from the owner's thread while the queue's thread paces.
TEST(RealTimePacer, RestartsWhilePacingOnAnotherThread) {
    struct NoWait : AudioSinkWaiter {
        // Returns at once without sleeping, so both loops run at full speed and their calls
        // overlap as often as possible.
        bool wait_until(std::chrono::steady_clock::time_point) override { return true; }
    } waiter;
    RealTimePacer pacer(48000);
    std::thread pacing([&] {
        for (int i = 0; i < 20000; i++) pacer.wait_for_frames(480, waiter);
    });
    for (int i = 0; i < 20000; i++) pacer.restart();
    // From here on the pacer is used by this thread alone, so the deadline measured below is not
    // disturbed.
    pacing.join();
    // Restarted, the next buffer ends a buffer's time from now, not after the earlier ones.
    struct Deadline : AudioSinkWaiter {
        std::chrono::steady_clock::time_point seen;
        // Records the time the pacer would have waited for, so the test can check it without
        // waiting.
        bool wait_until(std::chrono::steady_clock::time_point deadline) override {
            seen = deadline;
            return true;
        }
    } deadline;
    // Ten seconds of buffers paced ahead, so that ending after them would be far beyond the bound.
    for (int i = 0; i < 1000; i++) pacer.wait_for_frames(480, waiter);
    // Without this the next deadline would follow the 1000 buffers of 10 ms paced above, about ten
    // seconds away.
    pacer.restart();
    // Taken after the restart, so the lower bound below also requires the new time to count from
    // the next wait and not from the restart itself.
    auto before = std::chrono::steady_clock::now();
    pacer.wait_for_frames(480, deadline);
    // A buffer lasts 10 ms; the rest is room for a loaded machine.
    EXPECT_GE(deadline.seen - before, std::chrono::milliseconds(10));
    EXPECT_LT(deadline.seen - before, std::chrono::seconds(1));
}

#pragma once
// Stand-in for the platform's audio queue: an output queue of caller-allocated buffers that a
// sink plays in order. Each played buffer goes back to its owner through the buffer-done
// callback, which runs on the queue's own thread. Only 16-bit signed, packed, native-endian
// linear PCM is accepted. Which sink plays the samples is a process-wide choice
// (platform/audiotoolbox/audio_sink.h).

#include <cstdint>

using OSStatus = int32_t;

struct AudioStreamBasicDescription {
    double mSampleRate;
    uint32_t mFormatID;
    uint32_t mFormatFlags;
    uint32_t mBytesPerPacket;
    uint32_t mFramesPerPacket;
    uint32_t mBytesPerFrame;
    uint32_t mChannelsPerFrame;
    uint32_t mBitsPerChannel;
    uint32_t mReserved;
};

constexpr uint32_t kAudioFormatLinearPCM = 0x6C70636D;  // 'lpcm'
constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;

struct AudioQueueBuffer {
    uint32_t mAudioDataBytesCapacity;
    void *mAudioData;
    uint32_t mAudioDataByteSize;  // bytes of mAudioData to play, set by the owner before enqueueing
    void *mUserData;
};
using AudioQueueBufferRef = AudioQueueBuffer *;

struct OpaqueAudioQueue;
using AudioQueueRef = OpaqueAudioQueue *;

using AudioQueueOutputCallback = void (*)(void *inUserData, AudioQueueRef inAQ, AudioQueueBufferRef inBuffer);

using AudioQueueParameterID = uint32_t;
using AudioQueueParameterValue = float;
constexpr AudioQueueParameterID kAudioQueueParam_Volume =
    1;  // 0..1, applied to every buffer enqueued after it

constexpr OSStatus kAudio_ParamError = -50;
constexpr OSStatus kAudioQueueErr_InvalidBuffer = -66687;
constexpr OSStatus kAudioQueueErr_InvalidParameter = -66682;
constexpr OSStatus kAudioQueueErr_InvalidDevice = -66680;
constexpr OSStatus kAudioQueueErr_BufferInQueue = -66679;
constexpr OSStatus kAudioQueueErr_InvalidRunState = -66678;
constexpr OSStatus kAudioFormatUnsupportedDataFormatError = 0x666D743F;  // 'fmt?'

// The run loop arguments are accepted for the platform's signature only: callbacks always run
// on the queue's own thread. 0 on success; *outAQ is null on failure.
OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription *inFormat,
                             AudioQueueOutputCallback inCallbackProc, void *inUserData,
                             void *inCallbackRunLoop, const void *inCallbackRunLoopMode, uint32_t inFlags,
                             AudioQueueRef *outAQ);

// The buffer belongs to the queue and is freed with it.
OSStatus AudioQueueAllocateBuffer(AudioQueueRef inAQ, uint32_t inBufferByteSize,
                                  AudioQueueBufferRef *outBuffer);

// The owner must not touch the buffer again until it comes back through the callback.
OSStatus AudioQueueEnqueueBuffer(AudioQueueRef inAQ, AudioQueueBufferRef inBuffer, uint32_t inNumPacketDescs,
                                 const void *inPacketDescs);

OSStatus AudioQueueSetParameter(AudioQueueRef inAQ, AudioQueueParameterID inParamID,
                                AudioQueueParameterValue inValue);

// Also resumes a paused queue. The start time is not supported and must be null.
OSStatus AudioQueueStart(AudioQueueRef inAQ, const void *inStartTime);

// Buffers stay queued; the buffer being played finishes first.
OSStatus AudioQueuePause(AudioQueueRef inAQ);

// Immediate: drops the queued buffers without calling back, and returns once no callback runs;
// what a device holds ahead of what it plays is dropped as the next buffer reaches it, so that it
// goes straight from the one to the other rather than running dry between them. Otherwise the
// queued buffers are played out first (a paused queue stops at once).
OSStatus AudioQueueStop(AudioQueueRef inAQ, bool inImmediate);

// A time on the queue's timeline: mSampleTime counts the sample frames the device has played
// (heard) since the queue was made.
struct AudioTimeStamp {
    double mSampleTime;
    uint64_t mHostTime;
    uint32_t mFlags;
};
constexpr uint32_t kAudioTimeStampSampleTimeValid = 1u << 0;

// Where the queue's sound stands now: what the sink has played less what its device still holds,
// which moves in the device's steps. The timeline is not supported and must be null; the
// discontinuity flag, when asked for, is always false.
OSStatus AudioQueueGetCurrentTime(AudioQueueRef inAQ, void *inTimeline, AudioTimeStamp *outTimeStamp,
                                  bool *outTimelineDiscontinuity);

// The sound device's own buffer that a queue's device asks for, in frames.
constexpr uint32_t kAudioQueueDeviceBufferFrames = 1024;

// A buffer given to the device counts as played once the device holds no more of the queue's
// sound ahead of what it plays than that buffer, or than its own buffer when the queue's buffer
// is the shorter: a device that takes its buffer at once never runs dry while the queue has
// buffers, whatever the rate.
constexpr int64_t AudioQueueDeviceAheadFrames(int64_t buffer_frames) {
    return buffer_frames > kAudioQueueDeviceBufferFrames ? buffer_frames : kAudioQueueDeviceBufferFrames;
}

// What the output holds of the sound given to the device until a sample of it is heard, for a
// reader at any time in the device's step. Each term is a part of the path with its own unit:
// - Device buffers, in frames (longer in time as the rate falls): the buffer SDL has handed the
//   sound server ahead of what it plays, and of the buffer being played what is not yet heard,
//   half of it on average over the step.
// - The sound server's own latency behind those buffers, in time whatever the rate.
// No term belongs to a single rate. The engine and the headless player's clocked queue count
// this figure; the movie player's clock counts the one below it. Both are measured by
// scripts/avsync.sh against ffplay on an idle machine: a clip that stands D ms after ffplay's
// holds D ms more than counted here (a loaded sound server holds more).
constexpr double kAudioQueueDeviceHeldBuffers = 1.4;
constexpr double kAudioQueueDeviceHeldSeconds = 0.038;
constexpr double AudioQueueBuffersHeldFrames() {
    return kAudioQueueDeviceHeldBuffers * kAudioQueueDeviceBufferFrames;
}
constexpr int64_t AudioQueueDeviceHeldFrames(double rate) {
    return rate <= 0 ? 0
                     : static_cast<int64_t>(AudioQueueBuffersHeldFrames() +
                                            kAudioQueueDeviceHeldSeconds * rate + 0.5);
}
// What a clock that reads the time heard (AudioQueueGetCurrentTime) and moves on through each
// device step by itself, as the movie player's does, counts as held beyond SDL's queue: the
// device buffers above, and half a buffer for the step it runs through on its own; the server's
// latency does not show in it.
constexpr int64_t AudioQueueSteppedClockHeldFrames(double rate) {
    return rate <= 0 ? 0
                     : static_cast<int64_t>(AudioQueueBuffersHeldFrames() +
                                            kAudioQueueDeviceBufferFrames / 2 + 0.5);
}

// What the queue holds until its last frame given is heard, read under the queue's lock so that a
// buffer coming back meanwhile is counted once: *outQueuedFrames, the frames of its buffers not
// yet played out (the one being played included); *outDeviceFrames, what the device holds beyond
// that buffer, less what it has taken of it (negative while it has taken part of it), with what
// the output holds until a sample is heard (AudioQueueDeviceHeldFrames). 0 for a sink without a
// device.
OSStatus AudioQueueGetHeldFrames(AudioQueueRef inAQ, int64_t *outQueuedFrames, int64_t *outDeviceFrames);

// Whether the device still plays sound given to it beyond what the output holds until a sample is
// heard, as far as it can tell: a new queue would start empty and cut it off. False for a sink
// without a device.
OSStatus AudioQueueGetDeviceSounding(AudioQueueRef inAQ, bool *outSounding);

// Stops as AudioQueueStop does, ends the queue's thread and frees the queue with its buffers.
// Not allowed from the queue's own callback.
OSStatus AudioQueueDispose(AudioQueueRef inAQ, bool inImmediate);

#pragma once
// The audio output over the platform's audio queue: four buffers of up to 8192 bytes, refilled
// in turn by play and counted back by the queue's buffer-done callback on the queue's thread.
// When the queue has played out, the next play builds a new one before enqueueing, so that
// no audio is lost.

#include "output/audio_output.h"

// The queue's shape, which the headless player's clocked model of it shares.
constexpr int ao_queue_buffer_count = 4;
constexpr int ao_queue_buffer_bytes = 8192;
constexpr int ao_queue_chunk_bytes = 1024;  // play takes whole chunks
// A buffer holds eight chunks of a time rather than of a byte count: what the queue holds is
// heard after a seek, a pause of the device or a change of volume, and in bytes it would be half
// a second at 8 kHz mono. The time is that of a chunk of 16-bit stereo at 44.1 kHz (5.8 ms).
constexpr int ao_queue_chunk_frames_at_44100 = 256;
constexpr int ao_queue_buffer_chunks = ao_queue_buffer_bytes / ao_queue_chunk_bytes;

// The queue takes whole frames only: for frames of `frame_bytes` (in 16-bit samples) at `rate`
// play takes chunks of the whole frames of the chunk's time, within 1024 bytes, and a buffer
// holds eight of them. At 44.1 kHz stereo both are the sizes above.
constexpr int ao_queue_chunk_for(int frame_bytes, int rate) {
    if (frame_bytes <= 0 || frame_bytes > ao_queue_chunk_bytes || rate <= 0) return 0;
    const long long timed = static_cast<long long>(rate) * ao_queue_chunk_frames_at_44100 / 44100;
    const long long frames = timed < 1 ? 1 : timed;
    const long long room = ao_queue_chunk_bytes / frame_bytes;
    return static_cast<int>((frames < room ? frames : room) * frame_bytes);
}
constexpr int ao_queue_buffer_fill_for(int frame_bytes, int rate) {
    return ao_queue_buffer_chunks * ao_queue_chunk_for(frame_bytes, rate);
}
// The output's buffer size for the engine, which sizes its decoded-sound buffer by it. The delay
// does not count it: that counts what this machine's device really holds.
constexpr int ao_queue_decode_buffer_bytes = 65536;

extern const AudioOutputDriver queue_audio_output;

int ao_queue_control(int request, void *data);
// Takes 8-bit, 16-bit, 24-bit and 32-bit integer and 32-bit float samples of either byte order
// and plays them as signed 16-bit; the engine's sizes, rates and play counts stay in the
// decoder's bytes. 0 for any other format, and when no queue can be made.
int ao_queue_init(int rate, int channels, int format, int flags);
void ao_queue_uninit(int immediate);
void ao_queue_reset();
int ao_queue_get_space();
int ao_queue_play(void *data, int length, int flags);
float ao_queue_get_delay();
void ao_queue_pause();
void ao_queue_resume();
void ao_queue_dispose();
float ao_queue_bytes_to_ms(int bytes);

// The buffer the next play fills, 0..3.
int ao_queue_ring_index();

// "mp3d": MPEG audio layers I to III through libmad. Input gathers in the header's input buffer;
// one frame at a time is decoded from its front, synthesised and written as 16-bit samples.

#include "decode/ad_mp3d.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "decode/audio_decoder.h"
#include "demux/demuxer.h"

extern "C" {
#include <mad.h>
}

namespace {
constexpr int mp3d_input_min_size = 4096;
constexpr int mp3d_output_min_size = 9216;
// One frame of 16-bit stereo: a call stops before the next frame could pass the maximum.
constexpr int max_frame_bytes = 4608;

struct Mp3dState {
    mad_synth synth;
    mad_stream stream;
    mad_frame frame;
    int frame_pending = 0;  // decoded from the input but not yet synthesised
    // The pending frame could not be decoded whole (its bits begin before where reading
    // started): it gives this many samples of silence, so that the sound after it keeps its time.
    int silent_samples = 0;
    bool guard_added = false;
};

Mp3dState *mp3d_state_of(AudioStreamHeader *header) {
    return static_cast<Mp3dState *>(header->driver_context);
}

void start_library(Mp3dState *state) {
    mad_synth_init(&state->synth);
    mad_stream_init(&state->stream);
    mad_frame_init(&state->frame);
}

void finish_library(Mp3dState *state) {
    mad_synth_finish(&state->synth);
    mad_frame_finish(&state->frame);
    mad_stream_finish(&state->stream);
}

void release(AudioStreamHeader *header) {
    Mp3dState *state = mp3d_state_of(header);
    if (!state) return;
    finish_library(state);
    delete state;
    header->driver_context = nullptr;
}

// Decodes the next frame's header and body; true when a frame is pending. Once the demux stream
// has ended, the frames still in the input buffer are decoded before reading fails.
bool read_frame(AudioStreamHeader *header, Mp3dState *state) {
    uint8_t *input = header->input_buffer;
    for (;;) {
        const int room = header->input_buffer_size - header->input_buffer_fill;
        const int got = room > 0 ? dstream_read(header->ds, input + header->input_buffer_fill, room) : 0;
        const bool ended = got <= 0;
        if (!ended) {
            header->input_buffer_fill += got;
        } else if (!state->guard_added && room >= MAD_BUFFER_GUARD) {
            // libmad finishes the last frame only with this many bytes behind it.
            std::memset(input + header->input_buffer_fill, 0, MAD_BUFFER_GUARD);
            header->input_buffer_fill += MAD_BUFFER_GUARD;
            state->guard_added = true;
        }
        if (header->input_buffer_fill == 0) {
            state->frame_pending = 0;
            return false;
        }

        for (;;) {
            mad_stream_buffer(&state->stream, input, static_cast<unsigned long>(header->input_buffer_fill));
            const int result = mad_frame_decode(&state->frame, &state->stream);
            std::ptrdiff_t moved = 0;
            if (state->stream.next_frame) {
                moved = std::clamp<std::ptrdiff_t>(state->stream.next_frame - input, 0,
                                                   header->input_buffer_fill);
                header->input_buffer_fill -= static_cast<int>(moved);
                std::memmove(input, input + moved, static_cast<size_t>(header->input_buffer_fill));
            }
            if (result == 0) {
                state->frame_pending = 1;
                state->silent_samples = 0;
                return true;
            }
            if (state->stream.error == MAD_ERROR_BUFLEN && !ended) break;
            if (state->stream.error == MAD_ERROR_BADDATAPTR && state->frame.header.samplerate > 0 &&
                moved > 0) {
                state->frame_pending = 1;
                state->silent_samples = 32 * static_cast<int>(MAD_NSBSAMPLES(&state->frame.header));
                return true;
            }
            // Too little left of an ended stream; an error libmad cannot step over; or one that
            // left the input where it was and would come back for ever.
            if (state->stream.error == MAD_ERROR_BUFLEN || !MAD_RECOVERABLE(state->stream.error) ||
                moved == 0) {
                state->frame_pending = 0;
                return false;
            }
        }
    }
}

int mp3d_preinit(AudioStreamHeader *header) {
    auto *state = new (std::nothrow) Mp3dState;
    if (!state) return 0;
    start_library(state);
    header->driver_context = state;
    header->output_min_size = mp3d_output_min_size;
    header->input_min_size = mp3d_input_min_size;
    return 1;
}

int mp3d_init(AudioStreamHeader *header) {
    Mp3dState *state = mp3d_state_of(header);
    // A failed init is not followed by uninit: the record goes now.
    if (!state || !read_frame(header, state)) {
        release(header);
        return 0;
    }
    const mad_header &frame = state->frame.header;
    header->channels = frame.mode == MAD_MODE_SINGLE_CHANNEL ? 1 : 2;
    header->sample_rate = static_cast<int>(frame.samplerate);
    header->sample_size = 2;
    header->input_bps = static_cast<int>(frame.bitrate / 8);
    return 1;
}

void mp3d_uninit(AudioStreamHeader *header) {
    release(header);
}

int mp3d_control(AudioStreamHeader *header, int request, void *) {
    Mp3dState *state = mp3d_state_of(header);
    if (!state) return -1;
    switch (request) {
        case ADCTRL_RESYNC:
            state->frame_pending = 0;
            state->silent_samples = 0;
            state->guard_added = false;
            finish_library(state);
            start_library(state);
            return 1;
        case ADCTRL_SKIP_FRAME:
            read_frame(header, state);
            return 1;
        default:
            return -1;
    }
}

void put_sample(uint8_t *out, int16_t sample) {
    out[0] = static_cast<uint8_t>(sample);
    out[1] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
}

int mp3d_decode(AudioStreamHeader *header, uint8_t *buffer, int min_length, int max_length) {
    Mp3dState *state = mp3d_state_of(header);
    if (!state || min_length <= 0 || max_length < max_frame_bytes) return -1;
    const int channels = header->channels == 2 ? 2 : 1;
    int length = 0;
    for (;;) {
        if (!state->frame_pending && !read_frame(header, state)) break;
        state->frame_pending = 0;
        if (state->silent_samples > 0) {
            const int bytes = 2 * channels * state->silent_samples;
            std::memset(buffer + length, 0, static_cast<size_t>(bytes));
            state->silent_samples = 0;
            length += bytes;
            if (length >= min_length || length + max_frame_bytes > max_length) break;
            continue;
        }
        mad_synth_frame(&state->synth, &state->frame);
        const mad_pcm &pcm = state->synth.pcm;
        uint8_t *out = buffer + length;
        // The channel mode may change within a stream; the output keeps the first frame's
        // channels: a mono frame is heard on both, a stereo frame in mono output as their mix.
        const bool mono_frame = pcm.channels < 2;
        for (unsigned i = 0; i < pcm.length; ++i) {
            const mad_fixed_t left = pcm.samples[0][i];
            const mad_fixed_t right = mono_frame ? left : pcm.samples[1][i];
            if (channels == 2) {
                put_sample(out, mp3d_sample_to_s16(left));
                put_sample(out + 2, mp3d_sample_to_s16(right));
                out += 4;
            } else {
                put_sample(out, mp3d_sample_to_s16(mono_frame ? left : left / 2 + right / 2));
                out += 2;
            }
        }
        length += 2 * channels * static_cast<int>(pcm.length);
        if (length >= min_length || length + max_frame_bytes > max_length) break;
    }
    return length > 0 ? length : -1;
}

const DecoderDriverInfo mp3d_info = {"mpeg3 decoder", "mp3d", "", "", ""};
}  // namespace

int16_t mp3d_sample_to_s16(int32_t sample) {
    // Rounded at the 16th bit and clamped to just under +-1.0.
    int64_t value = int64_t{sample} + (int64_t{1} << (MAD_F_FRACBITS - 16));
    value = std::clamp<int64_t>(value, -MAD_F_ONE, MAD_F_ONE - 1);
    return static_cast<int16_t>(value >> (MAD_F_FRACBITS + 1 - 16));
}

extern const AudioDecoderDriver ad_mp3d = {&mp3d_info,  mp3d_preinit, mp3d_init,
                                           mp3d_uninit, mp3d_control, mp3d_decode};

// "aacd": AAC through the AAC decoder's FAAD2-style calls, either from whole access units with a
// decoder configuration (raw mode, MP4 and Matroska) or from a self-synchronising ADTS or ADIF
// byte stream gathered in the input buffer (stream mode). The decoder is process-wide: one AAC
// track is decoded at a time.

#include "decode/ad_aacd.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/timestamp.h"
#include "codecs/aac/headers.h"
#include "decode/audio_decoder.h"
#include "decode/channel_mix.h"
#include "demux/demuxer.h"

const AacDecoderApi *aacd_decoder = &aacd_own;

int output_channel_limit = 2;

namespace {
constexpr int aacd_input_min_size = 4608;
constexpr int aacd_output_min_size = 49152;
constexpr int default_input_bps = 16000;
// Decode errors a call skips past, byte by byte, before it gives up.
constexpr int max_errors = 10;

// Samples per channel, at the doubled rate, by which the SBR filterbank delays what it upsamples.
// A stream that carries SBR data keeps that delay, part of its sound at the doubled rate; one that
// does not is upsampled by the decoder alone, and its sound starts as at its own rate, without it.
constexpr int filterbank_delay = 962;

AacdHandle aacd_handle = nullptr;
AacdFrameInfo aacd_frame_info;
// Until a fresh decoder's first frame is decoded, and until its first samples are given: the
// first frame may give nothing (FAAD2), the first samples may lead with the filterbank's delay.
bool first_frame_pending = true;
bool first_samples_pending = true;
// Bytes by which the samples of each packet after the one that gave the dropped lead begin
// before that packet's own sound: the filterbank's delay, once it is no longer given, which holds
// the end of the packet before.
int dropped_lead_bytes = 0;
// A packet's time steps away from where the sound before it ends beyond this: more than the
// wobble muxers stamp (one packet in ten 15 ms late in Matroska).
constexpr double packet_step_min = 0.02;

bool raw_mode(const AudioStreamHeader *header) {
    return !header->codec_data.empty();
}

void remove_front(AudioStreamHeader *header, long count) {
    int fill = header->input_buffer_fill;
    int removed = count >= fill ? fill : static_cast<int>(std::max(count, 0L));
    std::memmove(header->input_buffer, header->input_buffer + removed, static_cast<size_t>(fill - removed));
    header->input_buffer_fill = fill - removed;
}

void top_up(AudioStreamHeader *header) {
    int room = header->input_buffer_size - header->input_buffer_fill;
    if (room <= 0) return;
    int got = dstream_read(header->ds, header->input_buffer + header->input_buffer_fill, room);
    if (got > 0) header->input_buffer_fill += got;
}

// Whether an ADTS or ADIF header starts `at` bytes into the input (at least 4 bytes left).
bool header_at(const AudioStreamHeader *header, int at) {
    const uint8_t *bytes = header->input_buffer + at;
    return (bytes[0] == 0xFF && (bytes[1] & 0xF6) == 0xF0) || std::memcmp(bytes, "ADIF", 4) == 0;
}

// Whether the input starts a real ADTS or ADIF stream: "ADIF", or an ADTS header whose frame
// length leads to the next header (raw frames may hold the sync bits by chance).
bool stream_at_start(const AudioStreamHeader *header) {
    const int fill = header->input_buffer_fill;
    if (fill < 4 || !header_at(header, 0)) return false;
    const uint8_t *bytes = header->input_buffer;
    if (bytes[0] != 0xFF || fill < 7) return true;
    const int length = (bytes[3] & 3) << 11 | bytes[4] << 3 | bytes[5] >> 5;
    // A frame is at most a few kilobytes: one beyond a full input is no frame.
    return length >= 7 && (length <= fill - 4 ? header_at(header, length) : fill < header->input_buffer_size);
}

// Drops the bytes before the first ADTS or ADIF header; true when it dropped any.
bool sync_to_header(AudioStreamHeader *header) {
    for (int at = 0; at <= header->input_buffer_fill - 4; ++at) {
        if (!header_at(header, at)) continue;
        if (at == 0) return false;
        remove_front(header, at);
        return true;
    }
    return false;
}

void *decode_input_buffer(AudioStreamHeader *header) {
    void *samples = aacd_decoder->decode(aacd_handle, &aacd_frame_info, header->input_buffer,
                                         static_cast<unsigned long>(header->input_buffer_fill));
    unsigned long used = aacd_frame_info.bytesconsumed;
    remove_front(header, used >= static_cast<unsigned long>(LONG_MAX) ? LONG_MAX : static_cast<long>(used));
    return samples;
}

// Samples per channel of one frame as the decoder gives it from whole access units: 1024 at the
// configuration's rate, twice that where the decoder gives it out at twice the rate. (FAAD2's
// report of a frame it keeps to itself does not say.)
int64_t output_frame_length(const AudioStreamHeader *header) {
    aac_asc asc{};
    aac_read_asc(header->codec_data.data(),
                 static_cast<int>(std::min<size_t>(header->codec_data.size(), INT_MAX)), &asc);
    return asc.sample_rate > 0 && header->sample_rate >= 2 * static_cast<int64_t>(asc.sample_rate) ? 2048
                                                                                                   : 1024;
}

// Places the sound of the packet at `pts` about to be decoded on the times. Its samples begin with
// the lead dropped at the start, the end of the packet before: a packet that goes on from that one
// keeps its time from its first sample, so its times read as the packets before it did; one whose
// time steps away from it (a hole or an overlap in the times) keeps it from its own sound, after
// that lead, which belongs before the step.
void place_packet(AudioStreamHeader *header, double pts) {
    const double bytes_per_second = header->output_bps;
    const double lead = bytes_per_second > 0 ? dropped_lead_bytes / bytes_per_second : 0;
    const bool steps =
        lead > 0 && header->pts != no_pts_value &&
        std::fabs(pts - lead - (header->pts + header->pts_bytes / bytes_per_second)) > packet_step_min;
    header->pts = steps ? pts : pts - lead;
    header->pts_bytes = steps ? -dropped_lead_bytes : 0;
}

void close_decoder() {
    if (aacd_handle) aacd_decoder->close(aacd_handle);
    aacd_handle = nullptr;
}

// Sets a fresh decoder up from the track's decoder configuration.
bool configure_raw(AacdConfiguration *config, AudioStreamHeader *header, unsigned long *sample_rate,
                   unsigned char *channels) {
    if (config) {
        if (output_channel_limit <= 2) config->downMatrix = 1;
        aacd_decoder->set_configuration(aacd_handle, config);
    }
    char result =
        aacd_decoder->init2(aacd_handle, header->codec_data.data(),
                            static_cast<unsigned long>(header->codec_data.size()), sample_rate, channels);
    return static_cast<signed char>(result) >= 0;
}

int aacd_preinit(AudioStreamHeader *header) {
    header->input_min_size = aacd_input_min_size;
    header->output_min_size = aacd_output_min_size;
    return 1;
}

// A wave format (AVI, ASF) may carry the decoder configuration after its fixed fields: the track
// is then decoded from whole access units.
void take_wave_format_configuration(AudioStreamHeader *header) {
    if (raw_mode(header) || header->wave_format.size() < wave_format_size) return;
    size_t extra = header->wave_format[16] | header->wave_format[17] << 8;
    extra = std::min(extra, header->wave_format.size() - wave_format_size);
    header->codec_data.assign(
        header->wave_format.begin() + wave_format_size,
        header->wave_format.begin() + static_cast<std::ptrdiff_t>(wave_format_size + extra));
}

// Sets a fresh decoder up from the ADTS or ADIF header that starts the byte stream, and takes the
// header's bytes.
bool configure_stream(AacdConfiguration *config, AudioStreamHeader *header, unsigned long *sample_rate,
                      unsigned char *channels) {
    if (config) {
        if (header->sample_rate) config->defSampleRate = static_cast<unsigned long>(header->sample_rate);
        if (output_channel_limit <= 2) config->downMatrix = 1;
        if (header->sample_size == 3) {
            config->outputFormat = AACD_FMT_24BIT;
        } else if (header->sample_size == 4) {
            config->outputFormat = AACD_FMT_32BIT;
        } else {
            header->sample_size = 2;
            config->outputFormat = AACD_FMT_16BIT;
        }
        aacd_decoder->set_configuration(aacd_handle, config);
    }
    top_up(header);
    if (sync_to_header(header)) top_up(header);
    long used =
        aacd_decoder->init(aacd_handle, header->input_buffer,
                           static_cast<unsigned long>(header->input_buffer_fill), sample_rate, channels);
    // Raw frames come with a decoder configuration from the container; without one, only a
    // stream of ADTS or ADIF headers can be decoded, and bytes that merely look like one give no
    // rate.
    const bool no_header =
        used < 0 ? header->input_buffer_fill > 0 && !stream_at_start(header) : *sample_rate == 0;
    if (no_header) adec_refuse("the sound's AAC header is missing");
    if (used < 0 || no_header) return false;
    remove_front(header, used);
    return true;
}

int aacd_init(AudioStreamHeader *header) {
    first_frame_pending = first_samples_pending = true;
    dropped_lead_bytes = 0;
    header->sound_ahead_seconds = 0;
    aacd_handle = aacd_decoder->open();
    if (!aacd_handle) return 0;
    take_wave_format_configuration(header);

    unsigned long sample_rate = 0;
    unsigned char channels = 0;
    AacdConfiguration *config = aacd_decoder->get_configuration(aacd_handle);
    const bool configured = raw_mode(header) ? configure_raw(config, header, &sample_rate, &channels)
                                             : configure_stream(config, header, &sample_rate, &channels);
    if (!configured || sample_rate > INT_MAX) {
        close_decoder();
        return 0;
    }

    // A decoder reports a mono configuration as two channels, and FAAD2 counts a layout its own
    // way: the configuration tells how many the stream has.
    if (raw_mode(header)) {
        if (const int counted = aac_asc_channels(header->codec_data.data(), header->codec_data.size()))
            channels = static_cast<unsigned char>(counted);
    }
    header->channels = channels;
    if (output_channel_limit <= 2) header->channels = channels <= 1 ? 1 : 2;
    if (header->input_bps == 0) header->input_bps = default_input_bps;
    header->sample_rate = static_cast<int>(sample_rate);
    header->sample_size = 2;
    return 1;
}

void aacd_uninit(AudioStreamHeader *) {
    close_decoder();
}

int aacd_control(AudioStreamHeader *header, int request, void *) {
    if (request != ADCTRL_RESYNC) return -1;
    if (!raw_mode(header)) {
        top_up(header);
        sync_to_header(header);
        return 1;
    }
    // The decoder's overlap holds the end of the sound before the seek: a fresh decoder keeps it
    // from playing after it.
    if (!aacd_handle) return 1;
    close_decoder();
    first_frame_pending = first_samples_pending = true;
    dropped_lead_bytes = 0;
    header->sound_ahead_seconds = 0;
    aacd_handle = aacd_decoder->open();
    unsigned long sample_rate = 0;
    unsigned char channels = 0;
    if (!aacd_handle ||
        !configure_raw(aacd_decoder->get_configuration(aacd_handle), header, &sample_rate, &channels)) {
        close_decoder();
        return 0;
    }
    return 1;
}

// What one call of aacd_decode has given so far, into a buffer of `max_length` bytes.
struct DecodeOutput {
    uint8_t *buffer;
    int max_length;
    int length = 0;
    int last_chunk = 1;  // the bytes the last frame gave; 0 ends the call
};

// What becomes of a frame just read: its samples are given, the call goes on to the next frame,
// or the call ends.
enum class FrameStep { give, next, stop };

// Adds `bytes` just written to the output, on the sound's times too.
void take_output(AudioStreamHeader *header, DecodeOutput *out, int bytes) {
    out->last_chunk = bytes;
    out->length += bytes;
    header->pts_bytes += bytes;
}

// A decoder that keeps the first frame's sound to itself gives it as silence: the sound after it
// then stands at its time from the track's first packet on, where the playback starts it, and a
// container's discard of the priming takes it off.
FrameStep give_kept_frame_as_silence(AudioStreamHeader *header, DecodeOutput *out) {
    first_frame_pending = false;
    const int64_t frame_bytes = int64_t{header->sample_size} * header->channels;
    const int64_t silence = output_frame_length(header) * frame_bytes;
    if (silence > out->max_length - out->length) return FrameStep::stop;
    std::memset(out->buffer + out->length, 0, static_cast<size_t>(silence));
    take_output(header, out, static_cast<int>(silence));
    return FrameStep::next;
}

// Decodes the next packet of a track of whole access units.
FrameStep decode_packet(AudioStreamHeader *header, DecodeOutput *out, void **samples) {
    uint8_t *data = nullptr;
    double pts = no_pts_value;
    const int count = dstream_get_packet_pts(header->ds, &data, &pts);
    if (count < 0) return FrameStep::stop;
    if (pts != no_pts_value) place_packet(header, pts);
    if (count == 0) return FrameStep::next;
    *samples = aacd_decoder->decode(aacd_handle, &aacd_frame_info, data, static_cast<unsigned long>(count));
    if (aacd_frame_info.error) return FrameStep::next;
    if (first_frame_pending && aacd_frame_info.samples == 0 && header->channels > 0)
        return give_kept_frame_as_silence(header, out);
    first_frame_pending = false;
    return FrameStep::give;
}

// After a frame of the byte stream failed, decodes on from the next header until a frame decodes;
// false when the input ran out or too many resynchronisations were needed.
bool decode_past_errors(AudioStreamHeader *header, int *errors, void **samples) {
    while (aacd_frame_info.error) {
        if (header->input_buffer_fill == 0) {
            *errors = max_errors;
            return false;
        }
        // A decoder that took the failed frame's bytes stands at the next frame: that frame
        // decodes at once, with its first byte. One that took nothing is moved on by a byte, and
        // only such resynchronisations count against the call.
        const bool skipped_frame = aacd_frame_info.bytesconsumed > 0;
        if (!skipped_frame) remove_front(header, 1);
        top_up(header);
        sync_to_header(header);
        if (!skipped_frame && ++*errors >= max_errors) return false;
        *samples = decode_input_buffer(header);
    }
    return true;
}

// Decodes the next frame of an ADTS or ADIF byte stream.
FrameStep decode_stream_frame(AudioStreamHeader *header, int *errors, void **samples) {
    top_up(header);
    *samples = decode_input_buffer(header);
    const bool took_bytes = aacd_frame_info.bytesconsumed > 0;
    if (!decode_past_errors(header, errors, samples)) return FrameStep::stop;
    // A pass that took nothing and gave nothing would be repeated for ever.
    if (!took_bytes && aacd_frame_info.samples == 0) return FrameStep::stop;
    return FrameStep::give;
}

// The frames to drop from the start of the first samples: the filterbank's delay, where the
// decoder upsampled a stream without SBR data, so that the sound starts where the stream's does,
// as at its own rate.
int64_t first_samples_lead(AudioStreamHeader *header, int64_t frames, int64_t out_frame_bytes) {
    if (!first_samples_pending) return 0;
    first_samples_pending = false;
    if (aacd_frame_info.sbr != AACD_NO_SBR_UPSAMPLED) return 0;
    const int64_t lead = std::min<int64_t>(frames, filterbank_delay);
    // Packet times read before the decoder gives its own time count the lead too.
    header->sound_ahead_seconds =
        header->sample_rate > 0 ? static_cast<double>(lead) / header->sample_rate : 0;
    if (raw_mode(header)) dropped_lead_bytes = static_cast<int>(lead * out_frame_bytes);
    return lead;
}

// The decoder's channels, mixed down to the output's. A frame larger than the room left is cut to
// whole sample frames.
FrameStep give_samples(AudioStreamHeader *header, const void *samples, DecodeOutput *out) {
    const int in_channels = aacd_frame_info.channels > 0 ? aacd_frame_info.channels : header->channels;
    const int out_channels = std::max(header->channels, 1);
    if (in_channels <= 0) return FrameStep::next;
    const int64_t out_frame_bytes = int64_t{header->sample_size} * out_channels;
    int64_t frames =
        static_cast<int64_t>(std::min<unsigned long>(aacd_frame_info.samples, INT_MAX)) / in_channels;
    const int64_t lead = first_samples_lead(header, frames, out_frame_bytes);
    frames -= lead;
    if (frames == 0) return FrameStep::next;
    frames = std::min<int64_t>(frames, (out->max_length - out->length) / out_frame_bytes);
    if (frames <= 0) return FrameStep::stop;
    channel_mix(static_cast<const int16_t *>(samples) + lead * in_channels, in_channels,
                aacd_frame_info.channel_position, frames,
                reinterpret_cast<int16_t *>(out->buffer + out->length), out_channels);
    take_output(header, out, static_cast<int>(frames * out_frame_bytes));
    return FrameStep::next;
}

int aacd_decode(AudioStreamHeader *header, uint8_t *buffer, int min_length, int max_length) {
    if (!aacd_handle) return -1;  // a decoder that could not start again after a seek
    DecodeOutput out{buffer, max_length};
    int errors = 0;
    while (out.length < min_length && out.last_chunk > 0 && errors < max_errors) {
        void *samples = nullptr;
        FrameStep step = raw_mode(header) ? decode_packet(header, &out, &samples)
                                          : decode_stream_frame(header, &errors, &samples);
        if (step == FrameStep::give && aacd_frame_info.samples > 0 && samples)
            step = give_samples(header, samples, &out);
        if (step == FrameStep::stop) break;
    }
    return out.length;
}

const DecoderDriverInfo aacd_info = {"AAC", "aacd", "", "", ""};
}  // namespace

extern const AudioDecoderDriver ad_aacd = {&aacd_info,  aacd_preinit, aacd_init,
                                           aacd_uninit, aacd_control, aacd_decode};

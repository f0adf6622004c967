// "wmad": Windows Media Audio tracks through the WMA decoder kit. For an ASF file the kit is made
// at the first decode, once the demuxer has copied this file's header for it; for a track of
// another container at init, from its own wave format, so that one the kit refuses is refused
// as the track's decoder.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/timestamp.h"
#include "decode/audio_decoder.h"
#include "decode/wma_glue.h"
#include "demux/demuxer.h"

namespace {
constexpr int min_input_size = 8192;
constexpr int output_min_size = 65536;
constexpr size_t wave_format_fields = 16;  // tag, channels, rate, bytes per second, block align, bits
constexpr uint32_t wma_pro_tag = 0x162;
constexpr uint32_t wma_lossless_tag = 0x163;

bool first_decode = true;
// The sound's time is counted by the samples given from the first packet's time: the kit takes
// whole packets of several frames ahead of what it gives, so the bytes taken from the track
// would put the sound being heard up to a packet late.
bool clock_pending = true;

void start_clock(AudioStreamHeader *header) {
    clock_pending = true;
    header->pts = no_pts_value;
    header->pts_bytes = 0;
}

void count_samples(AudioStreamHeader *header, int bytes) {
    if (clock_pending) {
        clock_pending = false;
        const double first = wmaglue_first_pts();
        if (first == no_pts_value) return;
        header->pts = first;
        header->pts_bytes = 0;
    }
    if (header->pts == no_pts_value) return;
    // The count is folded into the time before it could overflow, on tracks of hours.
    if (header->pts_bytes > (1 << 30) && header->output_bps > 0) {
        header->pts += static_cast<double>(header->pts_bytes) / header->output_bps;
        header->pts_bytes = 0;
    }
    header->pts_bytes += bytes;
}

uint32_t wave_field(const AudioStreamHeader *header, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | header->wave_format[at + static_cast<size_t>(i)];
    return value;
}

// The kit will give nothing more: take what is left of the track so that it ends, and with it
// a file that has no other track.
void drain(AudioStreamHeader *header) {
    if (!header->ds) return;
    while (dstream_next_packet(header->ds)) {
    }
}

int wmad_preinit(AudioStreamHeader *header) {
    if (header->wave_format.size() < wave_format_fields) return 0;
    // The kit decodes WMA 1 and 2: Pro and Lossless are named as what no decoder takes, without
    // the kit trying their headers first.
    const uint32_t tag = wave_field(header, 0, 2);
    if (tag == wma_pro_tag || tag == wma_lossless_tag) return 0;
    wmaglue_set_track(header);
    header->input_bps = static_cast<int>(wave_field(header, 8, 4));
    header->channels = static_cast<int>(wave_field(header, 2, 2));
    header->sample_rate = static_cast<int>(wave_field(header, 4, 4));
    header->sample_size = 2;
    header->input_min_size = 4 * static_cast<int>(wave_field(header, 12, 2));
    if (header->input_min_size < min_input_size) header->input_min_size = min_input_size;
    header->output_min_size = output_min_size;
    first_decode = true;
    start_clock(header);
    return 1;
}

int wmad_init(AudioStreamHeader *header) {
    // A track of another container, wrapped as ASF by the glue: the kit is made now, so that one
    // it refuses is refused as the track's decoder.
    if (wmaglue_wrapped()) {
        first_decode = false;
        if (wmaglue_open() == 0) return 1;
        wmaglue_close();
        return 0;
    }
    // An ASF file's header is read by the kit itself, at the first decode. One it cannot read is
    // said now, at the track's opening, instead of the sound going without a word: the kit is
    // tried on the header alone (no packet of the track is taken) and closed again.
    DemuxStream *ds = header->ds;
    header->ds = nullptr;
    wmaglue_set_track(header);
    const bool readable = wmaglue_open() == 0;
    wmaglue_close();
    header->ds = ds;
    wmaglue_set_track(header);
    // WMA 1 and 2 carry one or two channels; another count is left to the output's own check,
    // which names it.
    if (readable || header->channels < 1 || header->channels > 2) return 1;
    adec_refuse("the sound's header cannot be read");
    return 0;
}

void wmad_uninit(AudioStreamHeader *) {
    wmaglue_close();
}

int wmad_control(AudioStreamHeader *header, int request, void *) {
    if (request != ADCTRL_RESYNC) return -1;
    // The kit keeps sound read before a seek: it starts afresh, from the file's header, so that
    // none of it plays after the seek.
    wmaglue_close();
    wmaglue_set_track(header);
    first_decode = true;
    start_clock(header);
    return 1;
}

// Silence in front of the first samples for as long as the decoder gave nothing: the sound then
// starts at the first packet's time, where the playback starts it, with its first samples at
// the time of the packet they came out of.
int lead_with_silence(AudioStreamHeader *header, uint8_t *buffer, int n, int max_length) {
    const int frame = 2 * std::max(header->channels, 1);
    const double seconds = wmaglue_output_offset();
    int64_t silence = static_cast<int64_t>(std::llround(seconds * header->sample_rate)) * frame;
    const int64_t room = max_length - n;
    silence = std::clamp<int64_t>(silence, 0, room - room % frame);
    if (silence == 0) return n;
    std::memmove(buffer + silence, buffer, static_cast<size_t>(n));
    std::memset(buffer, 0, static_cast<size_t>(silence));
    return n + static_cast<int>(silence);
}

int wmad_decode(AudioStreamHeader *header, uint8_t *buffer, int, int max_length) {
    if (first_decode) {
        first_decode = false;
        wmaglue_open();
    }
    int n = wmaglue_decode(buffer);
    if (n > 0) {
        if (clock_pending) n = lead_with_silence(header, buffer, n, max_length);
        count_samples(header, n);
        return n;
    }
    if (wmaglue_failed()) drain(header);
    return -1;
}

const DecoderDriverInfo wmad_info = {"Window Media Audio", "wmad", "", "", ""};
}  // namespace

extern const AudioDecoderDriver ad_wmad;
const AudioDecoderDriver ad_wmad = {
    &wmad_info, wmad_preinit, wmad_init, wmad_uninit, wmad_control, wmad_decode,
};

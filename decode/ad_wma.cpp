// "wmad": Windows Media Audio tracks through the WMA decoder kit. For an ASF file the kit is made
// at the first decode, once the demuxer has copied this file's header for it; for a track of
// another container at init, from its own wave format, so that one the kit refuses is refused
// as the track's decoder.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/audio_formats.h"
#include "base/timestamp.h"
#include "decode/audio_decoder.h"
#include "decode/wma_glue.h"
#include "demux/demuxer.h"
#include "demux/wave_format.h"

namespace {
constexpr int min_input_size = 8192;
constexpr int output_min_size = 65536;
// How far the sound given may run past the time of the last packet served: the kit holds no
// more than that packet's frames, which at the lowest rates come to a second or so.
constexpr double sound_past_packets = 2.0;

bool first_decode = true;
// The sound's bytes a second as the container measured them from its data, where it counts the
// sound's times from the bytes before each packet; the header's byte rate may be any.
int counted_bytes_per_second = 0;
// The sound ran past its packets: the packets are no frames the kit decodes, and the track ends.
bool track_given_up = false;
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

// The kit will give nothing more: take what is left of the track so that it ends, and with it
// a file that has no other track.
void drain(AudioStreamHeader *header) {
    if (!header->ds) return;
    while (dstream_next_packet(header->ds)) {
    }
}

int wmad_preinit(AudioStreamHeader *header) {
    if (header->wave_format.size() < wave_format_fields_size) return 0;
    const WaveFormatFields wave = wave_format_fields(header->wave_format);
    // The kit decodes WMA 1 and 2: Pro and Lossless are named as what no decoder takes, without
    // the kit trying their headers first.
    if (wave.tag == audio_format_wma_pro || wave.tag == audio_format_wma_lossless) return 0;
    // WMA 1 and 2 carry one or two channels. The kit refuses a header that gives more, with a
    // line of its own that says nothing of why, at every try: the count is named here instead.
    if (wave.channels > 2) {
        adec_refuse(std::to_string(wave.channels) + " audio channels: the WMA decoder takes at most 2");
        return 0;
    }
    wmaglue_set_track(header);
    counted_bytes_per_second = header->input_bps;
    header->input_bps = static_cast<int>(wave.bytes_per_second);
    header->channels = wave.channels;
    header->sample_rate = static_cast<int>(wave.rate);
    header->sample_size = 2;
    header->input_min_size = 4 * static_cast<int>(wave.block_align);
    if (header->input_min_size < min_input_size) header->input_min_size = min_input_size;
    header->output_min_size = output_min_size;
    first_decode = true;
    track_given_up = false;
    start_clock(header);
    return 1;
}

// A Matroska frame is one of the coder's packets, whole superframes of the block size (an AVI
// chunk is a run of bytes of any length): the kit cuts every packet by it, and one cut into
// pieces that are no superframes decodes as loud noise, many times the track's length. The
// refusal is said; false when it is.
bool packets_fit_block_size(AudioStreamHeader *header) {
    const uint32_t block_size = wave_format_fields(header->wave_format).block_align;
    DemuxStream *ds = header->ds;
    if (block_size == 0 || !ds || !ds->demuxer || ds->demuxer->type != DEMUXER_TYPE_MATROSKA) return true;
    int length = 0;
    if (ds->current && ds->read_pos < ds->current_length)
        length = ds->current_length;
    else if (dstream_peek_next_pts(ds), ds->first)
        length = ds->first->length;
    if (length <= 0 || static_cast<uint32_t>(length) % block_size == 0) return true;
    adec_refuse("the sound's block size (" + std::to_string(block_size) +
                " bytes) disagrees with its packets (" + std::to_string(length) + " bytes)");
    return false;
}

int wmad_init(AudioStreamHeader *header) {
    // A track of another container, wrapped as ASF by the glue: the kit is made now, so that one
    // it refuses is refused as the track's decoder.
    if (wmaglue_wrapped()) {
        if (!packets_fit_block_size(header)) return 0;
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
    // No channels at all is left to the output's own check, which names it.
    if (readable || header->channels < 1) return 1;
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

// The time the packets served so far reach. Where the container counts it from the bytes before
// each packet in blocks of the header's block size, which may be any, the bytes served at the
// rate the container measured from its data stand for it.
double packets_time(const AudioStreamHeader *header) {
    const Demuxer *demuxer = header->ds ? header->ds->demuxer : nullptr;
    if (!demuxer_sound_times_counted(demuxer)) return wmaglue_last_pts();
    const double first = wmaglue_first_pts();
    if (first == no_pts_value || counted_bytes_per_second <= 0) return no_pts_value;
    return first + static_cast<double>(wmaglue_bytes_served()) / counted_bytes_per_second;
}

// The bytes of `n` decoded ones that stay within the time of the packets served so far, in
// whole sample frames: whatever the kit makes of a packet, the track gives no more sound than its
// packets' times hold.
int within_packets(const AudioStreamHeader *header, int n) {
    const double last = packets_time(header);
    if (last == no_pts_value || header->pts == no_pts_value || header->output_bps <= 0) return n;
    const double allowed = (last + sound_past_packets - header->pts) * header->output_bps - header->pts_bytes;
    if (allowed >= n) return n;
    const int frame = 2 * std::max(header->channels, 1);
    const int kept = static_cast<int>(std::max(allowed, 0.0));
    return kept - kept % frame;
}

// Sound that runs past its packets comes of packets the kit cuts into pieces that are no frames
// (a block size the header gives wrong): what it makes of them is noise or silence, never the
// track's sound. Said, and the track ends.
void give_up(AudioStreamHeader *header) {
    track_given_up = true;
    adec_give_up(header, "the sound's packets do not decode at its block size (" +
                             std::to_string(wave_format_fields(header->wave_format).block_align) + " bytes)");
}

int wmad_decode(AudioStreamHeader *header, uint8_t *buffer, int, int max_length) {
    if (track_given_up) return -1;
    if (first_decode) {
        first_decode = false;
        wmaglue_open();
    }
    int n = wmaglue_decode(buffer);
    if (n <= 0) {
        if (wmaglue_failed()) drain(header);
        return -1;
    }
    if (clock_pending) {
        n = lead_with_silence(header, buffer, n, max_length);
        count_samples(header, 0);  // the clock starts at the first packet's time
    }
    const int kept = within_packets(header, n);
    if (kept < n) give_up(header);
    if (kept == 0) return -1;
    count_samples(header, kept);
    return kept;
}

const DecoderDriverInfo wmad_info = {"Window Media Audio", "wmad", "", "", ""};
}  // namespace

extern const AudioDecoderDriver ad_wmad;
const AudioDecoderDriver ad_wmad = {
    &wmad_info, wmad_preinit, wmad_init, wmad_uninit, wmad_control, wmad_decode,
};

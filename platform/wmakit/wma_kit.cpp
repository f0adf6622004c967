// The kit's instance operations over libavcodec's WMA version 1 and 2 decoders: the header and
// the data packets come through the caller's pull callback, the stream's media objects are cut
// into superframes of the block size and decoded, and the float output is handed out as 16-bit
// planar samples, at most 4096 per channel a call, with the rest kept for the next call.

#include "platform/wmakit/wma_kit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "platform/wmakit/wma_kit_asf.h"
#include "platform/wmakit/wma_kit_samples.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>

#include "base/byte_order.h"
}

namespace {
constexpr uint32_t state_made = 0x574D414B;  // "WMAK": the state is constructed in the block

struct KitState {
    AVCodecContext *codec = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    WmaKitStream stream;
    WmaKitAssembler *assembler = nullptr;
    std::vector<uint8_t> input;  // bytes pulled and not yet parsed
    bool input_ended = false;
    bool flushed = false;  // the decoder was sent the end of data
    bool decoder_done = false;
    bool failed = false;
    int block_align = 0;
    int channels = 0;
    std::vector<uint8_t> object;  // the object being cut into superframes
    size_t object_at = 0;
    uint32_t object_time = 0;
    // The time of the first object sent to the decoder, which the output's times count from.
    int64_t first_time = -1;
    std::vector<int16_t> fifo[2];  // decoded samples not handed out yet
    size_t fifo_at = 0;
    // The time of the sample at fifo_at, in ms; negative while unknown. A decoder gives nothing
    // for its first superframes, so this is taken from the frames it gives, not from the objects
    // it was sent.
    double fifo_time = -1;

    ~KitState() {
        delete assembler;
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }
};

KitState *state_of(WMAInstance *instance) {
    if (!instance || instance->kit_word != state_made || !instance->mem.block) return nullptr;
    return static_cast<KitState *>(instance->mem.block);
}

// Pulls until `want` bytes are waiting; false at the end of data first.
bool pull(WMAInstance *instance, KitState *state, size_t want) {
    while (state->input.size() < want) {
        if (state->input_ended || !instance->input) return false;
        const uint8_t *data = nullptr;
        uint32_t length = 0;
        if (instance->input(&data, &length, instance, nullptr) != 0) {
            state->input_ended = true;
            return false;
        }
        if (data && length > 0) state->input.insert(state->input.end(), data, data + length);
    }
    return true;
}

bool open_decoder(KitState *state) {
    const std::vector<uint8_t> &wave = state->stream.wave_format;
    const uint32_t tag = read_le16(wave.data());
    const int channels = static_cast<int>(read_le16(wave.data() + 2));
    const uint32_t rate = read_le32(wave.data() + 4);
    const uint32_t bytes_per_second = read_le32(wave.data() + 8);
    const int block_align = static_cast<int>(read_le16(wave.data() + 12));
    const size_t extra = std::min<size_t>(read_le16(wave.data() + 16), wave.size() - 18);
    // WMA Pro and Lossless may carry more channels than the output takes.
    AVCodecID id = tag == 0x160 ? AV_CODEC_ID_WMAV1 : tag == 0x161 ? AV_CODEC_ID_WMAV2 : AV_CODEC_ID_NONE;
    if (id == AV_CODEC_ID_NONE || channels < 1 || channels > 2 || rate == 0 || rate > 0xFFFF) return false;
    const AVCodec *codec = avcodec_find_decoder(id);
    if (!codec) return false;
    state->codec = avcodec_alloc_context3(codec);
    state->packet = av_packet_alloc();
    state->frame = av_frame_alloc();
    if (!state->codec || !state->packet || !state->frame) return false;
    AVCodecContext *c = state->codec;
    c->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&c->ch_layout, channels);
    c->bit_rate = static_cast<int64_t>(bytes_per_second) * 8;
    c->block_align = block_align;
    if (extra > 0) {
        c->extradata = static_cast<uint8_t *>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) return false;
        std::memcpy(c->extradata, wave.data() + 18, extra);
        c->extradata_size = static_cast<int>(extra);
    }
    if (avcodec_open2(c, codec, nullptr) < 0) return false;
    state->block_align = block_align;
    state->channels = channels;
    return true;
}

size_t fifo_samples(const KitState *state) {
    return state->fifo[0].size() - state->fifo_at;
}

// Appends a decoded frame to the FIFO as 16-bit samples.
void store_frame(KitState *state, const AVFrame *frame) {
    if (fifo_samples(state) == 0 && frame->pts != AV_NOPTS_VALUE)
        state->fifo_time = static_cast<double>(frame->pts);
    const int channels = std::min(frame->ch_layout.nb_channels, state->channels);
    const bool planar_float = frame->format == AV_SAMPLE_FMT_FLTP && channels > 0;
    const size_t count = frame->nb_samples > 0 ? static_cast<size_t>(frame->nb_samples) : 0;
    for (int ch = 0; ch < state->channels; ch++) {
        std::vector<int16_t> &fifo = state->fifo[ch];
        const size_t at = fifo.size();
        fifo.resize(at + count);
        int16_t *out = fifo.data() + at;
        if (!planar_float) continue;  // silence
        const float *in = reinterpret_cast<const float *>(frame->extended_data[std::min(ch, channels - 1)]);
        wma_kit_samples_s16(in, out, count);
    }
}

// One step towards more samples: take decoded frames, else send a superframe, else parse the
// next data packet, else end the data. False once nothing more can come.
bool advance(WMAInstance *instance, KitState *state) {
    int got = avcodec_receive_frame(state->codec, state->frame);
    if (got == 0) {
        store_frame(state, state->frame);
        av_frame_unref(state->frame);
        return true;
    }
    if (got == AVERROR_EOF) {
        state->decoder_done = true;
        return false;
    }
    if (state->flushed) return false;

    if (state->object_at < state->object.size()) {
        size_t length = state->object.size() - state->object_at;
        if (state->block_align > 0) length = std::min(length, static_cast<size_t>(state->block_align));
        if (av_new_packet(state->packet, static_cast<int>(length)) < 0) return false;
        std::memcpy(state->packet->data, state->object.data() + state->object_at, length);
        // Each frame comes out with the time of the superframe that gave it; only an object's
        // first superframe has a time of its own.
        state->packet->pts = state->object_at == 0 ? state->object_time : AV_NOPTS_VALUE;
        if (state->first_time < 0) state->first_time = state->object_time;
        int sent = avcodec_send_packet(state->codec, state->packet);
        av_packet_unref(state->packet);
        if (sent == AVERROR(EAGAIN) && got != AVERROR(EAGAIN)) {
            // The decoder neither takes input nor gives output: start it afresh.
            avcodec_flush_buffers(state->codec);
            sent = 0;
        }
        // A superframe the decoder refuses is skipped; the ones after it still decode.
        if (sent != AVERROR(EAGAIN)) state->object_at += length;
        return true;
    }
    if (!state->assembler->ready().empty()) {
        state->object = std::move(state->assembler->ready().front().bytes);
        state->object_time = state->assembler->ready().front().time_ms;
        state->assembler->ready().pop_front();
        state->object_at = 0;
        // A short tail of an object is not a whole superframe.
        if (state->block_align > 0 && state->object.size() % state->block_align)
            state->object.resize(state->object.size() / state->block_align * state->block_align);
        return true;
    }
    const size_t packet_size = state->stream.packet_size;
    if (pull(instance, state, packet_size)) {
        state->assembler->add_packet(state->input.data());
        state->input.erase(state->input.begin(), state->input.begin() + static_cast<long>(packet_size));
        return true;
    }
    state->assembler->finish();
    state->flushed = true;
    avcodec_send_packet(state->codec, nullptr);
    return true;
}
}  // namespace

int WMAInstQueryMemory(WMAInstance *instance) {
    if (!instance) return -1;
    instance->mem_count = 1;
    instance->mem.size = sizeof(KitState);
    instance->mem.kind = 0;
    return 0;
}

int WMAInstInit(WMAInstance *instance, WMAPcmFormat *format, int, int) {
    if (!instance || !format || !instance->mem.block || instance->mem.size < sizeof(KitState)) return -1;
    WMAInstRelease(instance);
    auto *state = new (instance->mem.block) KitState;
    instance->kit_word = state_made;
    if (!pull(instance, state, wmakit_header_head_size)) return -1;
    uint64_t span = wmakit_header_span(state->input.data(), state->input.size());
    if (span == 0 || !pull(instance, state, span)) return -1;
    if (!wmakit_parse_header(state->input.data(), span, instance->stream_number, &state->stream)) return -1;
    state->input.erase(state->input.begin(), state->input.begin() + static_cast<long>(span));
    if (!open_decoder(state)) return -1;
    state->assembler = new WmaKitAssembler(state->stream);
    format->f[1] = static_cast<uint16_t>(state->codec->sample_rate);
    format->f[2] = static_cast<uint16_t>(state->channels);
    format->f[6] = 0;
    instance->pcm_time_ms = -1;
    return 0;
}

int WMAInstDecode(WMAInstance *instance, WMAPcmFormat *format, int16_t *pcm, int max_samples) {
    KitState *state = state_of(instance);
    if (!state || !state->assembler || state->failed || !format || !pcm) return -1;
    const size_t most = static_cast<size_t>(std::clamp(max_samples, 0, WMA_PCM_CHANNEL_STRIDE));
    while (fifo_samples(state) == 0) {
        if (!advance(instance, state)) {
            state->failed = true;
            return 1;
        }
    }
    const size_t count = std::min(fifo_samples(state), most);
    instance->pcm_time_ms = state->fifo_time >= 0 && state->first_time >= 0
                                ? state->fifo_time - static_cast<double>(state->first_time)
                                : -1;
    if (state->fifo_time >= 0)
        state->fifo_time += static_cast<double>(count) * 1000.0 / state->codec->sample_rate;
    for (int ch = 0; ch < state->channels; ch++)
        std::memcpy(pcm + ch * WMA_PCM_CHANNEL_STRIDE, state->fifo[ch].data() + state->fifo_at,
                    count * sizeof(int16_t));
    state->fifo_at += count;
    if (fifo_samples(state) == 0) {
        for (int ch = 0; ch < state->channels; ch++) state->fifo[ch].clear();
        state->fifo_at = 0;
    }
    format->f[6] = static_cast<uint16_t>(count);
    return 0;
}

void WMAInstRelease(WMAInstance *instance) {
    KitState *state = state_of(instance);
    if (!state) return;
    state->~KitState();
    instance->kit_word = 0;
}

#include "platform/mediaplayer/mp_movie_decoder.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "platform/mediaplayer/mp_movie_sound.h"

namespace mp {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
using Format = std::unique_ptr<AVFormatContext, FormatCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecCloser>;

// A stop request ends a blocking read (network content).
int interrupted(void *decoder_stop) {
    return static_cast<std::atomic<bool> *>(decoder_stop)->load() ? 1 : 0;
}

std::string error_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

bool is_network(const std::string &location) {
    return location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0;
}

Format open_content(const std::string &location, std::atomic<bool> *stop, std::string *why = nullptr) {
    // The player tells why content fails in its own one line: the libraries' lines would come
    // before it, and their complaints about content that plays all the same are no news.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    AVDictionary *options = nullptr;
    if (is_network(location)) {
        static std::once_flag network_ready;
        std::call_once(network_ready, [] { avformat_network_init(); });
        // What a server sends (a playlist, a redirect) must not reach local files.
        av_dict_set(&options, "protocol_whitelist", "http,https,tls,tcp,crypto", 0);
    }
    AVFormatContext *raw = avformat_alloc_context();
    if (!raw) {
        av_dict_free(&options);
        return nullptr;
    }
    if (stop) raw->interrupt_callback = {interrupted, stop};
    int opened = avformat_open_input(&raw, location.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        if (why) *why = error_text(opened);
        return nullptr;
    }
    Format context(raw);
    if (int found = avformat_find_stream_info(context.get(), nullptr); found < 0) {
        if (why) *why = "its streams cannot be read: " + error_text(found);
        return nullptr;
    }
    return context;
}

Codec open_decoder(const AVStream *stream) {
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    Codec context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0 ||
        avcodec_open2(context.get(), codec, nullptr) < 0)
        return nullptr;
    return context;
}

constexpr size_t max_pictures_ahead = 24;
constexpr size_t max_picture_bytes_ahead = 32u << 20;

uint8_t clamp_byte(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// Planar YUV of 8 to 16 bits in the machine's order, whatever its chroma sampling: the movie
// files carry 4:2:0, and encoders fed RGB write 4:4:4 (10-bit and 4:2:2 come from other makers).
const AVPixFmtDescriptor *showable_layout(int format) {
    const AVPixFmtDescriptor *layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (!layout || layout->nb_components < 3) return nullptr;
    const uint64_t unwanted = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                              AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER;
    if (!(layout->flags & AV_PIX_FMT_FLAG_PLANAR) || (layout->flags & unwanted)) return nullptr;
    const int depth = layout->comp[0].depth;
    if (depth < 8 || depth > 16 || layout->log2_chroma_w > 2 || layout->log2_chroma_h > 2) return nullptr;
    const bool big_endian = (layout->flags & AV_PIX_FMT_FLAG_BE) != 0;
    if (depth > 8 && big_endian != (std::endian::native == std::endian::big)) return nullptr;
    for (int i = 0; i < 3; i++) {
        const AVComponentDescriptor &c = layout->comp[i];
        if (c.plane != i || c.depth != depth || c.shift != 0 || c.step != (depth > 8 ? 2 : 1)) return nullptr;
    }
    return layout;
}

bool showable(int format) {
    return showable_layout(format) != nullptr;
}

// One sample of a plane, brought to 8 bits.
int sample8(const uint8_t *row, int x, int depth) {
    if (depth == 8) return row[x];
    uint16_t wide;
    std::memcpy(&wide, row + 2 * static_cast<ptrdiff_t>(x), 2);
    return wide >> (depth - 8);
}

// BT.601 studio range.
bool picture_to_bitmap(const AVFrame *frame, cg::Bitmap *bitmap) {
    const AVPixFmtDescriptor *layout = showable_layout(frame->format);
    if (!layout) return false;
    if (frame->width <= 0 || frame->height <= 0 || frame->width > 8192 || frame->height > 8192) return false;
    const int depth = layout->comp[0].depth, cw = layout->log2_chroma_w, ch = layout->log2_chroma_h;
    *bitmap = cg::Bitmap(frame->width, frame->height);
    for (int y = 0; y < frame->height; y++) {
        const uint8_t *luma = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        const uint8_t *cb = frame->data[1] + static_cast<ptrdiff_t>(y >> ch) * frame->linesize[1];
        const uint8_t *cr = frame->data[2] + static_cast<ptrdiff_t>(y >> ch) * frame->linesize[2];
        for (int x = 0; x < frame->width; x++) {
            int c = 298 * (sample8(luma, x, depth) - 16), d = sample8(cb, x >> cw, depth) - 128,
                e = sample8(cr, x >> cw, depth) - 128;
            uint8_t red = clamp_byte((c + 409 * e + 128) >> 8);
            uint8_t green = clamp_byte((c - 100 * d - 208 * e + 128) >> 8);
            uint8_t blue = clamp_byte((c + 516 * d + 128) >> 8);
            bitmap->at(x, y) = 0xFF000000u | cg::rgb(red, green, blue);
        }
    }
    return true;
}

// A stereo mix of more than two channels: each side takes its own channels, the centre ones go
// to both at -3 dB and the low-frequency ones are left out; each side is scaled by the sum of
// its weights so that the mix cannot clip. Channels in no known order: the first two are taken.
struct Mix {
    std::vector<float> left, right;
};

Mix stereo_mix(const AVChannelLayout &layout) {
    int count = layout.nb_channels;
    Mix mix{std::vector<float>(count, 0.0f), std::vector<float>(count, 0.0f)};
    constexpr float side = 0.70710678f;
    bool known = layout.order == AV_CHANNEL_ORDER_NATIVE || layout.order == AV_CHANNEL_ORDER_CUSTOM;
    for (int i = 0; known && i < count; i++) {
        switch (av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(i))) {
            case AV_CHAN_FRONT_LEFT:
            case AV_CHAN_STEREO_LEFT:
                mix.left[i] = 1.0f;
                break;
            case AV_CHAN_FRONT_RIGHT:
            case AV_CHAN_STEREO_RIGHT:
                mix.right[i] = 1.0f;
                break;
            case AV_CHAN_BACK_LEFT:
            case AV_CHAN_SIDE_LEFT:
            case AV_CHAN_FRONT_LEFT_OF_CENTER:
            case AV_CHAN_WIDE_LEFT:
            case AV_CHAN_SURROUND_DIRECT_LEFT:
            case AV_CHAN_TOP_FRONT_LEFT:
            case AV_CHAN_TOP_BACK_LEFT:
            case AV_CHAN_TOP_SIDE_LEFT:
                mix.left[i] = side;
                break;
            case AV_CHAN_BACK_RIGHT:
            case AV_CHAN_SIDE_RIGHT:
            case AV_CHAN_FRONT_RIGHT_OF_CENTER:
            case AV_CHAN_WIDE_RIGHT:
            case AV_CHAN_SURROUND_DIRECT_RIGHT:
            case AV_CHAN_TOP_FRONT_RIGHT:
            case AV_CHAN_TOP_BACK_RIGHT:
            case AV_CHAN_TOP_SIDE_RIGHT:
                mix.right[i] = side;
                break;
            case AV_CHAN_FRONT_CENTER:
            case AV_CHAN_BACK_CENTER:
            case AV_CHAN_TOP_CENTER:
            case AV_CHAN_TOP_FRONT_CENTER:
            case AV_CHAN_TOP_BACK_CENTER:
                mix.left[i] = mix.right[i] = side;
                break;
            default:
                break;
        }
    }
    float left = 0, right = 0;
    for (int i = 0; i < count; i++) left += mix.left[i], right += mix.right[i];
    if (left <= 0 || right <= 0) {
        std::fill(mix.left.begin(), mix.left.end(), 0.0f);
        std::fill(mix.right.begin(), mix.right.end(), 0.0f);
        mix.left[0] = 1.0f;
        mix.right[1] = 1.0f;
        return mix;
    }
    for (int i = 0; i < count; i++) mix.left[i] /= left, mix.right[i] /= right;
    return mix;
}

// A frame's sample layout, looked up once per frame rather than per sample.
struct SampleLayout {
    enum AVSampleFormat packed;
    bool planar;
};

// One sample on the 16-bit scale (not yet clipped), of any of libavcodec's sample formats.
float sample_at(const AVFrame *frame, SampleLayout layout, int channel, int index) {
    int channels = frame->ch_layout.nb_channels;
    const uint8_t *data = frame->extended_data[layout.planar ? channel : 0];
    size_t at = layout.planar ? static_cast<size_t>(index) : static_cast<size_t>(index) * channels + channel;
    switch (layout.packed) {
        case AV_SAMPLE_FMT_U8:
            return (data[at] - 128) * 256.0f;
        case AV_SAMPLE_FMT_S16:
            return reinterpret_cast<const int16_t *>(data)[at];
        case AV_SAMPLE_FMT_S32:
            return reinterpret_cast<const int32_t *>(data)[at] / 65536.0f;
        case AV_SAMPLE_FMT_S64:
            return static_cast<float>(reinterpret_cast<const int64_t *>(data)[at] / 281474976710656.0);
        case AV_SAMPLE_FMT_FLT:
            return reinterpret_cast<const float *>(data)[at] * 32768.0f;
        case AV_SAMPLE_FMT_DBL:
            return static_cast<float>(reinterpret_cast<const double *>(data)[at] * 32768.0);
        default:
            return 0.0f;
    }
}

int16_t to_s16(float value) {
    if (!(value > -32768.0f)) return -32768;  // NaN too
    if (value >= 32767.0f) return 32767;
    return static_cast<int16_t>(std::lrintf(value));
}

// The frame's samples as interleaved 16-bit ones, in `out_channels` (1 or 2) channels.
bool frame_to_s16(const AVFrame *frame, int out_channels, std::vector<int16_t> *out) {
    int channels = frame->ch_layout.nb_channels;
    auto format = static_cast<enum AVSampleFormat>(frame->format);
    if (channels < 1 || frame->nb_samples <= 0 || av_get_bytes_per_sample(format) == 0) return false;
    const SampleLayout layout{av_get_packed_sample_fmt(format), av_sample_fmt_is_planar(format) != 0};
    size_t frames = static_cast<size_t>(frame->nb_samples);
    out->resize(frames * static_cast<size_t>(out_channels));
    if (channels <= 2) {
        for (size_t i = 0; i < frames; i++)
            for (int c = 0; c < out_channels; c++)
                (*out)[i * out_channels + c] =
                    to_s16(sample_at(frame, layout, std::min(c, channels - 1), static_cast<int>(i)));
        return true;
    }
    Mix mix = stereo_mix(frame->ch_layout);
    for (size_t i = 0; i < frames; i++) {
        float left = 0, right = 0;
        for (int c = 0; c < channels; c++) {
            float value = sample_at(frame, layout, c, static_cast<int>(i));
            left += mix.left[c] * value;
            right += mix.right[c] * value;
        }
        (*out)[i * 2] = to_s16(left);
        (*out)[i * 2 + 1] = to_s16(right);
    }
    return true;
}

// Why the reading of content ended before the content did, or "" when it reached the end: a
// read that failed, or an index whose samples lie past the end of the bytes (a file cut short,
// whose reading ends as at its end).
std::string ended_early(AVFormatContext *context, int read_result, std::initializer_list<int> streams) {
    if (read_result != AVERROR_EOF) return "its media data cannot be read: " + error_text(read_result);
    const int64_t size = context->pb ? avio_size(context->pb) : -1;
    if (size <= 0) return "";
    // Said at the first sample past the end, as the engine's MP4 reader says it; a sample that
    // the end cuts in two when none lies wholly past it.
    int64_t past = -1, cut = -1;
    for (int index : streams) {
        if (index < 0) continue;
        AVStream *stream = context->streams[index];
        const int count = avformat_index_get_entries_count(stream);
        for (int i = 0; i < count; i++) {
            const AVIndexEntry *entry = avformat_index_get_entry(stream, i);
            if (!entry || entry->pos + entry->size <= size) continue;
            int64_t &first = entry->pos >= size ? past : cut;
            if (first < 0 || entry->pos < first) first = entry->pos;
        }
    }
    if (past < 0 && cut < 0) return "";
    return "the data cannot be read from byte " + std::to_string(past >= 0 ? past : cut) + " on";
}
}  // namespace

std::string MovieDecoder::cannotLoad(const std::string &location, std::atomic<bool> *stop) {
    std::string why;
    Format context = open_content(location, stop, &why);
    if (!context) return why;
    bool decodable = false;
    for (unsigned i = 0; i < context->nb_streams; i++) {
        enum AVMediaType type = context->streams[i]->codecpar->codec_type;
        if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) &&
            avcodec_find_decoder(context->streams[i]->codecpar->codec_id))
            decodable = true;
    }
    if (!decodable) return "no picture or sound it can decode";
    // Pictures in another layout would never be shown: the movie is refused, not played blind.
    const int video = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0) {
        const AVCodecParameters *picture = context->streams[video]->codecpar;
        if (picture->format != AV_PIX_FMT_NONE && !showable(picture->format)) {
            const char *name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture->format));
            return std::string("its pictures (") + (name ? name : "an unknown layout") + ") cannot be shown";
        }
    }
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!packet) return "out of memory";
    if (int read = av_read_frame(context.get(), packet.get()); read < 0) {
        // Such a server can send only what follows the index, not go back to the media data.
        if (context->pb && !(context->pb->seekable & AVIO_SEEKABLE_NORMAL))
            return "its media data cannot be reached: the server sends no byte ranges";
        return "its media data cannot be read: " + error_text(read);
    }
    return "";
}

MovieDecoder::MovieDecoder(std::string location, std::function<void(cg::Bitmap)> on_picture,
                           std::function<void(const std::string &)> on_end)
    : location_(std::move(location)), on_picture_(std::move(on_picture)), on_end_(std::move(on_end)) {
    thread_ = std::thread([this] { run(); });
}

MovieDecoder::~MovieDecoder() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true);
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void MovieDecoder::run() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto seconds_since_start = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };

    std::string why;
    Format context = open_content(location_, &stop_, &why);
    int video = context ? av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    int audio = context ? av_find_best_stream(context.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
    Codec decoder = video >= 0 ? open_decoder(context->streams[video]) : nullptr;
    Codec sound_decoder = audio >= 0 ? open_decoder(context->streams[audio]) : nullptr;
    // Declared after everything the queue's callback could reach, so that it goes first.
    MovieSound sound(mutex_, wake_, stop_);
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    bool ok = context && packet && frame;

    // Pictures are decoded ahead of their time so that the sound read beside them keeps the
    // queue full.
    struct Picture {
        double at;
        cg::Bitmap bitmap;
    };
    std::deque<Picture> pictures;
    size_t picture_bytes = 0;
    double last_picture = 0, first_picture = 0, last_packet = 0;
    bool any_picture = false, ended = false, sound_failed = false;
    std::vector<int16_t> samples;

    // Seconds until a picture is due: against the sound's clock once the sound has begun, else
    // in real time from the first picture (a slow start, as of a server, takes nothing off).
    // While the sound may still come, as reading goes on, the pictures wait for it.
    Clock::time_point first_picture_decoded{};
    auto until_due = [&](double at) {
        if (sound.is_timed()) return at - sound.clock();
        if (sound_decoder && !sound_failed && !ended && pictures.size() < max_pictures_ahead &&
            picture_bytes < max_picture_bytes_ahead)
            return 0.02;
        return at - first_picture -
               std::chrono::duration<double>(Clock::now() - first_picture_decoded).count();
    };
    auto wait = [&](double seconds) {
        auto most = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::max(seconds, 0.0)));
        if (sound.is_open()) return sound.wait(most);
        std::unique_lock<std::mutex> lock(mutex_);
        return !wake_.wait_for(lock, most, [this] { return stop_.load(); });
    };

    // Decoded sound goes to the queue; the first frame's rate and channels choose its format,
    // and frames in another format (a stream that changes) are left out.
    auto take_sound = [&](const AVPacket *sent) {
        if (avcodec_send_packet(sound_decoder.get(), sent) < 0 && sent) return;
        while (!stop_.load() && avcodec_receive_frame(sound_decoder.get(), frame.get()) == 0) {
            int channels = std::min(frame->ch_layout.nb_channels, 2);
            if (!sound.is_open() && !sound_failed) sound_failed = !sound.open(frame->sample_rate, channels);
            if (sound.is_open() && frame->sample_rate == sound.rate() && channels == sound.channels() &&
                frame_to_s16(frame.get(), channels, &samples)) {
                int64_t pts = frame->best_effort_timestamp;
                double at = pts == AV_NOPTS_VALUE ? 0 : pts * av_q2d(context->streams[audio]->time_base);
                sound.append(samples.data(), samples.size() / static_cast<size_t>(channels), at);
            }
            av_frame_unref(frame.get());
        }
    };
    auto take_pictures = [&](const AVPacket *sent) {
        if (avcodec_send_packet(decoder.get(), sent) < 0 && sent) return;
        while (!stop_.load() && avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            int64_t pts = frame->best_effort_timestamp;
            double at =
                pts == AV_NOPTS_VALUE ? last_picture : pts * av_q2d(context->streams[video]->time_base);
            if (!any_picture) {
                first_picture = at;
                first_picture_decoded = Clock::now();
            }
            any_picture = true;
            last_picture = at;
            cg::Bitmap bitmap;
            if (picture_to_bitmap(frame.get(), &bitmap)) {
                picture_bytes += bitmap.pixels.size() * sizeof(uint32_t);
                pictures.push_back({at, std::move(bitmap)});
            }
            av_frame_unref(frame.get());
        }
    };
    auto read_one = [&] {
        if (const int read = av_read_frame(context.get(), packet.get()); read < 0) {
            // The end: the decoders are drained, and the content played to its end or not.
            if (sound_decoder) take_sound(nullptr);
            if (decoder) take_pictures(nullptr);
            ended = true;
            if (!stop_.load()) why = ended_early(context.get(), read, {video, audio});
            return;
        }
        if (packet->stream_index == video) {
            if (decoder) take_pictures(packet.get());
        } else {
            // Content with no picture and no sound played lasts as long as its packets say.
            if (packet->pts != AV_NOPTS_VALUE)
                last_packet = std::max(
                    last_packet, packet->pts * av_q2d(context->streams[packet->stream_index]->time_base));
            if (sound_decoder && packet->stream_index == audio) take_sound(packet.get());
        }
        av_packet_unref(packet.get());
    };

    while (ok && !stop_.load()) {
        while (!pictures.empty() && until_due(pictures.front().at) <= 0) {
            picture_bytes -= pictures.front().bitmap.pixels.size() * sizeof(uint32_t);
            on_picture_(std::move(pictures.front().bitmap));
            pictures.pop_front();
        }
        sound.feed();
        if (!ended && pictures.size() < max_pictures_ahead && picture_bytes < max_picture_bytes_ahead &&
            sound.has_room()) {
            read_one();
            continue;
        }
        if (ended && pictures.empty()) break;
        if (!wait(pictures.empty() ? 0.02 : until_due(pictures.front().at))) break;
    }
    // The natural end comes once the sound has played out.
    if (ok && !stop_.load()) {
        if (sound.is_open())
            sound.play_out();
        else if (!decoder)
            wait(last_packet - seconds_since_start());
    }
    if (!stop_.load()) on_end_(ok ? why : why.empty() ? "out of memory" : why);
}

}  // namespace mp

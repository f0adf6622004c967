#include "platform/mediaplayer/mp_movie_decoder.h"

#include <algorithm>
#include <array>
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
#include <libswscale/swscale.h>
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

bool is_network_location(const std::string &location) {
    return location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0;
}

Format open_content(const std::string &location, std::atomic<bool> *stop, std::string *why = nullptr) {
    // The player tells why content fails in its own one line: the libraries' lines would come
    // before it, and their complaints about content that plays all the same are no news.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    AVDictionary *options = nullptr;
    if (is_network_location(location)) {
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

// Read ahead for the pictures: the sound's own room paces the reading while it plays, and the
// picture packets waiting beyond these are a picture thread fallen behind.
constexpr size_t picture_packets_ahead = 24;
constexpr size_t most_picture_packets = 1024;
constexpr size_t most_picture_bytes = 32u << 20;
// Sound read ahead only for the pictures' sake (a file whose pictures lie far behind its sound).
constexpr double most_sound_ahead = 8.0;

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
    if (!sws_isSupportedInput(static_cast<AVPixelFormat>(format))) return nullptr;
    for (int i = 0; i < 3; i++) {
        const AVComponentDescriptor &c = layout->comp[i];
        if (c.plane != i || c.depth != depth || c.shift != 0 || c.step != (depth > 8 ? 2 : 1)) return nullptr;
    }
    return layout;
}

bool showable(int format) {
    return showable_layout(format) != nullptr;
}

// Turns decoded pictures into bitmaps of the part the screen shows, at the size it is shown at,
// in one pass of libswscale; its set-up is kept while the pictures keep their size and layout.
class PictureScaler {
  public:
    PictureScaler() = default;
    ~PictureScaler() { sws_freeContext(context_); }
    PictureScaler(const PictureScaler &) = delete;
    PictureScaler &operator=(const PictureScaler &) = delete;

    // BT.601 studio range, whatever range the picture names.
    bool convert(const AVFrame *frame, const PictureBox &box, cg::Bitmap *bitmap) {
        const AVPixFmtDescriptor *layout = showable_layout(frame->format);
        if (!layout) return false;
        if (frame->width <= 0 || frame->height <= 0 || frame->width > 8192 || frame->height > 8192)
            return false;
        const int cw = layout->log2_chroma_w, ch = layout->log2_chroma_h;
        const ShownPart part = shown_part(frame->width, frame->height, box, 1 << cw, 1 << ch);
        const std::array<int, 5> key{part.width, part.height, frame->format, part.shown_width,
                                     part.shown_height};
        if (!context_ || key != key_) {
            sws_freeContext(context_);
            context_ = sws_getContext(part.width, part.height, static_cast<AVPixelFormat>(frame->format),
                                      part.shown_width, part.shown_height, AV_PIX_FMT_RGB32,
                                      SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                      nullptr);
            if (!context_) return false;
            const int *bt601 = sws_getCoefficients(SWS_CS_ITU601);
            sws_setColorspaceDetails(context_, bt601, 0, bt601, 1, 0, 1 << 16, 1 << 16);
            key_ = key;
        }
        const int bytes = layout->comp[0].depth > 8 ? 2 : 1;
        const uint8_t *planes[4] = {};
        int strides[4] = {};
        for (int p = 0; p < 3; p++) {
            const int x = p ? part.x >> cw : part.x, y = p ? part.y >> ch : part.y;
            planes[p] = frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p] +
                        static_cast<ptrdiff_t>(x) * bytes;
            strides[p] = frame->linesize[p];
        }
        *bitmap = cg::Bitmap(part.shown_width, part.shown_height);
        uint8_t *out[4] = {reinterpret_cast<uint8_t *>(bitmap->pixels.data())};
        int out_strides[4] = {part.shown_width * 4};
        if (sws_scale(context_, planes, strides, 0, part.height, out, out_strides) != part.shown_height)
            return false;
        // A picture's own transparency is not shown: the movie is opaque.
        for (uint32_t &pixel : bitmap->pixels) pixel |= 0xFF000000u;
        return true;
    }

  private:
    SwsContext *context_ = nullptr;
    std::array<int, 5> key_{};
};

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

ShownPart shown_part(int width, int height, const PictureBox &box, int align_x, int align_y) {
    ShownPart part{0, 0, width, height, width, height};
    if (box.width <= 0 || box.height <= 0 || width <= 0 || height <= 0) return part;
    double sx = static_cast<double>(box.width) / width, sy = static_cast<double>(box.height) / height;
    switch (box.mode) {
        case ui::UIViewContentMode::ScaleToFill:
            break;
        case ui::UIViewContentMode::ScaleAspectFit:
            sx = sy = std::min(sx, sy);
            break;
        case ui::UIViewContentMode::ScaleAspectFill:
            sx = sy = std::max(sx, sy);
            break;
        default:  // at its own size, as the image view draws the other modes
            sx = sy = 1;
            break;
    }
    // Along one side: the whole picture when the box holds it, else the middle the box shows,
    // from where the image view would place the picture's edge (half the overhang, rounded down).
    auto side = [](int size, int room, double scale, int align, int *at, int *taken, int *shown) {
        const double scaled = size * scale;
        if (scaled < room + 0.5) {
            *shown = std::clamp(static_cast<int>(std::lround(scaled)), 1, room);
            return;
        }
        const double from = -std::floor((room - scaled) / 2) / scale;
        *at = std::clamp(static_cast<int>(from) / align * align, 0, size - 1);
        *taken = std::clamp(static_cast<int>(std::lround(room / scale)), 1, size - *at);
        *shown = room;
    };
    side(width, box.width, sx, std::max(align_x, 1), &part.x, &part.width, &part.shown_width);
    side(height, box.height, sy, std::max(align_y, 1), &part.y, &part.height, &part.shown_height);
    return part;
}

MovieDecoder::MovieDecoder(std::string location, std::function<void(cg::Bitmap)> on_picture,
                           std::function<void(const std::string &)> on_end, PictureBox box)
    : location_(std::move(location)),
      on_picture_(std::move(on_picture)),
      on_end_(std::move(on_end)),
      box_(box) {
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
    using Packet = std::unique_ptr<AVPacket, PacketFreer>;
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
    Packet packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    bool ok = context && packet && frame;

    // Handed from the reading thread to the pictures' thread, under mutex_.
    struct {
        std::deque<Packet> packets;
        size_t bytes = 0;
        bool ended = false;    // the last packet is in
        bool restart = false;  // packets were left out: the decoder starts again at a key picture
        bool sound_coming = false;
    } shared;
    shared.sound_coming = sound_decoder != nullptr;
    // Set once the sound cannot be opened.
    std::atomic<bool> sound_failed{false};
    bool ended = false, skip_to_key = false;
    double last_packet = 0;
    std::vector<int16_t> samples;

    auto wait = [&](double seconds) {
        auto most = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::max(seconds, 0.0)));
        if (sound.is_open()) return sound.wait(most);
        std::unique_lock<std::mutex> lock(mutex_);
        return !wake_.wait_for(lock, most, [this] { return stop_.load(); });
    };

    // The pictures' thread: decodes the picture packets, leaves out the pictures already late
    // (and, while it is behind, the pictures no other one refers to), turns the others into
    // bitmaps and hands each on at its time.
    // Taken before the reading begins, which may change the stream's fields.
    const AVRational time_base = video >= 0 ? context->streams[video]->time_base : AVRational{0, 1};
    const AVRational rate =
        video >= 0 ? av_guess_frame_rate(context.get(), context->streams[video], nullptr) : AVRational{0, 1};
    // A picture is late once the next one is due.
    const double interval = rate.num > 0 && rate.den > 0 ? std::min(av_q2d(av_inv_q(rate)), 0.5) : 0.04;
    auto show_pictures = [&] {
        std::unique_ptr<AVFrame, FrameFreer> picture(av_frame_alloc());
        PictureScaler scaler;
        double first_picture = 0, last_picture = 0;
        bool any_picture = false, any_shown = false;
        Clock::time_point first_picture_decoded{};
        // Seconds until a picture is due: against the sound's clock once the sound has begun,
        // else in real time from the first picture (a slow start, as of a server, takes nothing
        // off). While the sound may still come, as reading goes on, the pictures wait for it.
        auto until_due = [&](double at) {
            if (sound.is_timed()) return at - sound.clock();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (shared.sound_coming && !sound_failed.load()) return 0.02;
            }
            return at - first_picture -
                   std::chrono::duration<double>(Clock::now() - first_picture_decoded).count();
        };
        auto pause = [&](double seconds) {
            std::unique_lock<std::mutex> lock(mutex_);
            auto most = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(std::clamp(seconds, 0.0, 0.02)));
            return !wake_.wait_for(lock, most, [this] { return stop_.load(); });
        };
        auto take = [&](const AVPacket *sent) {
            if (avcodec_send_packet(decoder.get(), sent) < 0 && sent) return;
            while (!stop_.load() && avcodec_receive_frame(decoder.get(), picture.get()) == 0) {
                int64_t pts = picture->best_effort_timestamp;
                double at = pts == AV_NOPTS_VALUE ? last_picture : pts * av_q2d(time_base);
                if (!any_picture) {
                    first_picture = at;
                    first_picture_decoded = Clock::now();
                }
                any_picture = true;
                last_picture = at;
                cg::Bitmap bitmap;
                // The first picture is shown however late, so that the movie never shows nothing.
                const bool late = any_shown && until_due(at) < -interval;
                decoder->skip_frame = late ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
                if (!late && scaler.convert(picture.get(), box_, &bitmap)) {
                    double due;
                    while ((due = until_due(at)) > 0 && pause(due)) {
                    }
                    if (stop_.load()) return;
                    on_picture_(std::move(bitmap));
                    any_shown = true;
                }
                av_frame_unref(picture.get());
            }
        };
        while (!stop_.load()) {
            Packet next;
            bool drain = false;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stop_.load() || !shared.packets.empty() || shared.ended; });
                if (stop_.load()) return;
                if (shared.restart) {
                    avcodec_flush_buffers(decoder.get());
                    shared.restart = false;
                }
                if (shared.packets.empty()) {
                    drain = true;
                } else {
                    next = std::move(shared.packets.front());
                    shared.packets.pop_front();
                    shared.bytes -= static_cast<size_t>(next->size);
                }
            }
            wake_.notify_all();
            if (drain) {
                take(nullptr);
                return;
            }
            take(next.get());
        }
    };

    // Decoded sound goes to the queue; the first frame's rate and channels choose its format,
    // and frames in another format (a stream that changes) are left out.
    auto take_sound = [&](const AVPacket *sent) {
        if (avcodec_send_packet(sound_decoder.get(), sent) < 0 && sent) return;
        while (!stop_.load() && avcodec_receive_frame(sound_decoder.get(), frame.get()) == 0) {
            int channels = std::min(frame->ch_layout.nb_channels, 2);
            if (!sound.is_open() && !sound_failed.load())
                sound_failed.store(!sound.open(frame->sample_rate, channels));
            if (sound.is_open() && frame->sample_rate == sound.rate() && channels == sound.channels() &&
                frame_to_s16(frame.get(), channels, &samples)) {
                int64_t pts = frame->best_effort_timestamp;
                double at = pts == AV_NOPTS_VALUE ? 0 : pts * av_q2d(context->streams[audio]->time_base);
                sound.append(samples.data(), samples.size() / static_cast<size_t>(channels), at);
            }
            av_frame_unref(frame.get());
        }
    };
    // A picture packet for the pictures' thread. Packets pile up only while it is behind: past
    // the limits, those before the last key picture waiting are left out, or all of them and
    // the packets up to the next key picture, rather than the reading waiting for them.
    auto queue_picture = [&](Packet &sent) {
        const bool key = (sent->flags & AV_PKT_FLAG_KEY) != 0;
        if (skip_to_key && !key) return;
        skip_to_key = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            shared.bytes += static_cast<size_t>(sent->size);
            shared.packets.push_back(std::move(sent));
            if (shared.packets.size() > most_picture_packets || shared.bytes > most_picture_bytes) {
                auto last_key =
                    std::find_if(shared.packets.rbegin(), shared.packets.rend(),
                                 [](const Packet &p) { return (p->flags & AV_PKT_FLAG_KEY) != 0; });
                auto keep =
                    last_key == shared.packets.rend() ? shared.packets.end() : std::prev(last_key.base());
                for (auto it = shared.packets.begin(); it != keep; ++it)
                    shared.bytes -= static_cast<size_t>((*it)->size);
                shared.packets.erase(shared.packets.begin(), keep);
                skip_to_key = shared.packets.empty();
                shared.restart = true;
            }
            // Pictures that have waited this long for the sound go by real time.
            if (!sound.is_timed() && shared.packets.size() >= picture_packets_ahead)
                shared.sound_coming = false;
        }
        wake_.notify_all();
        sent.reset(av_packet_alloc());
    };
    auto read_one = [&] {
        if (const int read = av_read_frame(context.get(), packet.get()); read < 0) {
            // The end: the decoders are drained, and the content played to its end or not.
            if (sound_decoder) take_sound(nullptr);
            ended = true;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                shared.ended = true;
                shared.sound_coming = false;
            }
            wake_.notify_all();
            if (!stop_.load()) why = ended_early(context.get(), read, {video, audio});
            return;
        }
        if (packet->stream_index == video) {
            if (decoder) {
                queue_picture(packet);
                if (!packet) {
                    ok = false;
                    why = "out of memory";
                    return;
                }
            }
        } else {
            // Content with no picture and no sound played lasts as long as its packets say.
            if (packet->pts != AV_NOPTS_VALUE)
                last_packet = std::max(
                    last_packet, packet->pts * av_q2d(context->streams[packet->stream_index]->time_base));
            if (sound_decoder && packet->stream_index == audio) take_sound(packet.get());
        }
        av_packet_unref(packet.get());
    };
    // Reading goes on while the sound has room, or the pictures want packets and the sound read
    // ahead for them is not too long: never waiting for the pictures to be shown.
    auto may_read = [&] {
        if (!decoder && !sound_decoder) return true;
        std::lock_guard<std::mutex> lock(mutex_);
        // Before the sound begins, it is looked for until the pictures have waited long enough.
        const bool sound_wants = sound_decoder && !sound_failed.load() &&
                                 (sound.is_open() ? sound.has_room() : shared.sound_coming);
        if (sound_wants) return true;
        return decoder && sound.has_room(most_sound_ahead) && shared.packets.size() < picture_packets_ahead;
    };

    std::thread pictures;
    if (ok && decoder) pictures = std::thread(show_pictures);
    while (ok && !stop_.load()) {
        sound.feed();
        if (!ended && may_read()) {
            read_one();
            continue;
        }
        if (ended) break;
        if (!wait(0.02)) break;
    }
    if (!ok) {
        // The pictures' thread ends with the reading.
        std::lock_guard<std::mutex> lock(mutex_);
        shared.ended = true;
        shared.packets.clear();
    }
    wake_.notify_all();
    // The natural end comes once the sound has played out and the last picture was shown.
    if (ok && !stop_.load()) {
        if (sound.is_open())
            sound.play_out();
        else if (!decoder)
            wait(last_packet - seconds_since_start());
    }
    if (pictures.joinable()) pictures.join();
    if (!stop_.load()) on_end_(ok ? why : why.empty() ? "out of memory" : why);
}

}  // namespace mp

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
#include <utility>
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

namespace {
using Clock = std::chrono::steady_clock;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;

Clock::duration seconds_to_duration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
}

// What the reading thread hands to the pictures' thread: the picture packets and the news of the
// reading, under the hand-over lock (the decoder's, which a stop takes too, so that its wake-up
// reaches every wait here). Nothing outside this class is called while that lock is held.
class PictureHandOver {
  public:
    PictureHandOver(std::mutex &lock, std::condition_variable &wake, const std::atomic<bool> &stop,
                    bool sound_coming)
        : lock_(lock), wake_(wake), stop_(stop), sound_coming_(sound_coming) {}

    // The reading thread's side. `put` queues a picture packet. Packets pile up only while the
    // pictures' thread is behind: past the limits, those before the last key picture waiting are
    // left out, or all of them, and then (true) the packets up to the next key picture as well,
    // rather than the reading waiting for them. Pictures that have waited for the sound this
    // long (it has not begun) go by real time.
    bool put(Packet sent, bool sound_timed) {
        bool all_left_out = false;
        {
            std::lock_guard<std::mutex> lock(lock_);
            bytes_ += static_cast<size_t>(sent->size);
            packets_.push_back(std::move(sent));
            if (packets_.size() > most_picture_packets || bytes_ > most_picture_bytes) {
                auto last_key = std::find_if(packets_.rbegin(), packets_.rend(), [](const Packet &p) {
                    return (p->flags & AV_PKT_FLAG_KEY) != 0;
                });
                auto keep = last_key == packets_.rend() ? packets_.end() : std::prev(last_key.base());
                for (auto it = packets_.begin(); it != keep; ++it) bytes_ -= static_cast<size_t>((*it)->size);
                packets_.erase(packets_.begin(), keep);
                all_left_out = packets_.empty();
                restart_ = true;
            }
            if (!sound_timed && packets_.size() >= picture_packets_ahead) sound_coming_ = false;
        }
        wake_.notify_all();
        return all_left_out;
    }
    // The last packet is in; after a failure the packets waiting are left out too.
    void end(bool failed) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            ended_ = true;
            sound_coming_ = false;
            if (failed) packets_.clear();
        }
        wake_.notify_all();
    }
    // Fewer packets wait than the pictures read ahead.
    bool wants_packets() {
        std::lock_guard<std::mutex> lock(lock_);
        return packets_.size() < picture_packets_ahead;
    }

    // Both sides: the pictures wait for the sound while it may still come, and the reading looks
    // for it as long.
    bool sound_coming() {
        std::lock_guard<std::mutex> lock(lock_);
        return sound_coming_;
    }
    // Waits `seconds` or until a stop; false at a stop.
    bool wait(double seconds) {
        std::unique_lock<std::mutex> lock(lock_);
        return !wake_.wait_for(lock, seconds_to_duration(seconds), [this] { return stop_.load(); });
    }

    // The pictures' thread's side: waits for the next packet, or for the end (then `packet` is
    // null and the decoder is drained); false at a stop. `restart`: packets were left out, and
    // the decoder starts again at a key picture.
    struct Next {
        Packet packet;
        bool restart = false;
    };
    bool take(Next *next) {
        {
            std::unique_lock<std::mutex> lock(lock_);
            wake_.wait(lock, [this] { return stop_.load() || !packets_.empty() || ended_; });
            if (stop_.load()) return false;
            next->restart = std::exchange(restart_, false);
            next->packet.reset();
            if (!packets_.empty()) {
                next->packet = std::move(packets_.front());
                packets_.pop_front();
                bytes_ -= static_cast<size_t>(next->packet->size);
            }
        }
        wake_.notify_all();
        return true;
    }

  private:
    std::mutex &lock_;
    std::condition_variable &wake_;
    const std::atomic<bool> &stop_;
    // Under lock_.
    std::deque<Packet> packets_;
    size_t bytes_ = 0;
    bool ended_ = false;
    bool restart_ = false;
    bool sound_coming_;
};

// The pictures' thread: decodes the picture packets, leaves out the pictures already late (and,
// while it is behind, the pictures no other one refers to), turns the others into bitmaps and
// hands each on at its time.
class PictureShow {
  public:
    // `decoder` is this thread's alone from the start of `run` on.
    PictureShow(AVCodecContext *decoder, AVRational time_base, AVRational rate, PictureHandOver &hand_over,
                MovieSound &sound, const std::atomic<bool> &sound_failed, const std::atomic<bool> &stop,
                const PictureBox &box, const std::function<void(cg::Bitmap)> &on_picture)
        : decoder_(decoder),
          time_base_(time_base),
          // A picture is late once the next one is due.
          interval_(rate.num > 0 && rate.den > 0 ? std::min(av_q2d(av_inv_q(rate)), 0.5) : 0.04),
          hand_over_(hand_over),
          sound_(sound),
          sound_failed_(sound_failed),
          stop_(stop),
          box_(box),
          on_picture_(on_picture) {}

    void run() {
        PictureHandOver::Next next;
        while (hand_over_.take(&next)) {
            if (next.restart) avcodec_flush_buffers(decoder_);
            if (!next.packet) {
                take(nullptr);
                return;
            }
            take(next.packet.get());
        }
    }

  private:
    void take(const AVPacket *sent) {
        if (avcodec_send_packet(decoder_, sent) < 0 && sent) return;
        while (!stop_.load() && avcodec_receive_frame(decoder_, picture_.get()) == 0) {
            if (!show_picture()) return;
            av_frame_unref(picture_.get());
        }
    }

    // False at a stop.
    bool show_picture() {
        int64_t pts = picture_->best_effort_timestamp;
        double at = pts == AV_NOPTS_VALUE ? last_picture_ : pts * av_q2d(time_base_);
        if (!any_picture_) {
            first_picture_ = at;
            first_picture_decoded_ = Clock::now();
        }
        any_picture_ = true;
        last_picture_ = at;
        cg::Bitmap bitmap;
        // The first picture is shown however late, so that the movie never shows nothing.
        const bool late = any_shown_ && until_due(at) < -interval_;
        decoder_->skip_frame = late ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        if (late || !scaler_.convert(picture_.get(), box_, &bitmap)) return true;
        double due;
        while ((due = until_due(at)) > 0 && hand_over_.wait(std::min(due, 0.02))) {
        }
        if (stop_.load()) return false;
        on_picture_(std::move(bitmap));
        any_shown_ = true;
        return true;
    }

    // Seconds until a picture is due: against the sound's clock once the sound has begun, else
    // in real time from the first picture (a slow start, as of a server, takes nothing off).
    // While the sound may still come, as reading goes on, the pictures wait for it.
    double until_due(double at) {
        if (sound_.is_timed()) return at - sound_.clock();
        if (hand_over_.sound_coming() && !sound_failed_.load()) return 0.02;
        return at - first_picture_ -
               std::chrono::duration<double>(Clock::now() - first_picture_decoded_).count();
    }

    // This thread's own.
    AVCodecContext *decoder_;
    const AVRational time_base_;
    const double interval_;
    Frame picture_{av_frame_alloc()};
    PictureScaler scaler_;
    double first_picture_ = 0, last_picture_ = 0;
    bool any_picture_ = false, any_shown_ = false;
    Clock::time_point first_picture_decoded_{};
    // Shared with the reading thread: the hand-over, and the sound's clock and failure.
    PictureHandOver &hand_over_;
    MovieSound &sound_;
    const std::atomic<bool> &sound_failed_;
    const std::atomic<bool> &stop_;
    const PictureBox &box_;
    const std::function<void(cg::Bitmap)> &on_picture_;
};

// The reading thread: reads the content, decodes the sound and feeds it to the queue, and hands
// the picture packets to the pictures' thread, never waiting for the pictures to be shown.
class MovieReading {
  public:
    MovieReading(const std::string &location, std::atomic<bool> &stop, std::mutex &hand_over_lock,
                 std::condition_variable &hand_over_wake, std::mutex &sound_lock,
                 std::condition_variable &sound_wake)
        : stop_(stop),
          context_(open_content(location, &stop, &why_)),
          video_(context_ ? av_find_best_stream(context_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1),
          audio_(context_ ? av_find_best_stream(context_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1),
          picture_decoder_(video_ >= 0 ? open_decoder(context_->streams[video_]) : nullptr),
          sound_decoder_(audio_ >= 0 ? open_decoder(context_->streams[audio_]) : nullptr),
          sound_(sound_lock, sound_wake, stop),
          hand_over_(hand_over_lock, hand_over_wake, stop, sound_decoder_ != nullptr) {}

    // Plays the content to its end, a failure or a stop; why it failed, or "" at its end.
    std::string play(const PictureBox &box, const std::function<void(cg::Bitmap)> &on_picture) {
        bool ok = context_ && packet_ && frame_;
        std::unique_ptr<PictureShow> show;
        std::thread pictures;
        if (ok && picture_decoder_) {
            // Taken before the reading begins, which may change the stream's fields.
            AVStream *stream = context_->streams[video_];
            show = std::make_unique<PictureShow>(picture_decoder_.get(), stream->time_base,
                                                 av_guess_frame_rate(context_.get(), stream, nullptr),
                                                 hand_over_, sound_, sound_failed_, stop_, box, on_picture);
            pictures = std::thread([&show] { show->run(); });
        }
        while (ok && !stop_.load()) {
            sound_.feed();
            if (!ended_ && may_read()) {
                ok = read_one();
                continue;
            }
            if (ended_ || !wait(0.02)) break;
        }
        // The pictures' thread ends with the reading.
        if (!ok) hand_over_.end(true);
        // The natural end comes once the sound has played out and the last picture was shown.
        if (ok && !stop_.load()) {
            if (sound_.is_open())
                sound_.play_out();
            else if (!picture_decoder_)
                wait(last_packet_ - std::chrono::duration<double>(Clock::now() - start_).count());
        }
        if (pictures.joinable()) pictures.join();
        return ok ? why_ : why_.empty() ? "out of memory" : why_;
    }

  private:
    // Reads a packet and hands it on; false when out of memory.
    bool read_one() {
        if (const int read = av_read_frame(context_.get(), packet_.get()); read < 0) {
            // The end: the decoders are drained, and the content played to its end or not.
            if (sound_decoder_) take_sound(nullptr);
            ended_ = true;
            hand_over_.end(false);
            if (!stop_.load()) why_ = ended_early(context_.get(), read, {video_, audio_});
            return true;
        }
        if (packet_->stream_index == video_) {
            if (picture_decoder_ && !queue_picture()) {
                why_ = "out of memory";
                return false;
            }
        } else {
            // Content with no picture and no sound played lasts as long as its packets say.
            if (packet_->pts != AV_NOPTS_VALUE)
                last_packet_ = std::max(
                    last_packet_, packet_->pts * av_q2d(context_->streams[packet_->stream_index]->time_base));
            if (sound_decoder_ && packet_->stream_index == audio_) take_sound(packet_.get());
        }
        av_packet_unref(packet_.get());
        return true;
    }

    // Hands the packet read to the pictures' thread, and takes a new one; false when out of memory.
    bool queue_picture() {
        const bool key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        if (skip_to_key_ && !key) return true;
        skip_to_key_ = hand_over_.put(std::move(packet_), sound_.is_timed());
        packet_.reset(av_packet_alloc());
        return packet_ != nullptr;
    }

    // Decoded sound goes to the queue; the first frame's rate and channels choose its format,
    // and frames in another format (a stream that changes) are left out.
    void take_sound(const AVPacket *sent) {
        if (avcodec_send_packet(sound_decoder_.get(), sent) < 0 && sent) return;
        while (!stop_.load() && avcodec_receive_frame(sound_decoder_.get(), frame_.get()) == 0) {
            int channels = std::min(frame_->ch_layout.nb_channels, 2);
            if (!sound_.is_open() && !sound_failed_.load())
                sound_failed_.store(!sound_.open(frame_->sample_rate, channels));
            if (sound_.is_open() && frame_->sample_rate == sound_.rate() && channels == sound_.channels() &&
                frame_to_s16(frame_.get(), channels, &samples_)) {
                int64_t pts = frame_->best_effort_timestamp;
                double at = pts == AV_NOPTS_VALUE ? 0 : pts * av_q2d(context_->streams[audio_]->time_base);
                sound_.append(samples_.data(), samples_.size() / static_cast<size_t>(channels), at);
            }
            av_frame_unref(frame_.get());
        }
    }

    // Reading goes on while the sound has room, or the pictures want packets and the sound read
    // ahead for them is not too long: never waiting for the pictures to be shown.
    bool may_read() {
        if (!picture_decoder_ && !sound_decoder_) return true;
        // Before the sound begins, it is looked for until the pictures have waited long enough.
        if (sound_decoder_ && !sound_failed_.load() &&
            (sound_.is_open() ? sound_.has_room() : hand_over_.sound_coming()))
            return true;
        return picture_decoder_ && sound_.has_room(most_sound_ahead) && hand_over_.wants_packets();
    }

    // Waits for a played buffer (or `seconds` without sound) or a stop; false at a stop.
    bool wait(double seconds) {
        return sound_.is_open() ? sound_.wait(seconds_to_duration(seconds)) : hand_over_.wait(seconds);
    }

    const Clock::time_point start_ = Clock::now();
    std::atomic<bool> &stop_;
    // Opened before the threads start. The pictures' decoder is then the pictures' thread's
    // alone; the rest is the reading's.
    std::string why_;
    Format context_;
    const int video_, audio_;
    Codec picture_decoder_;
    Codec sound_decoder_;
    Packet packet_{av_packet_alloc()};
    Frame frame_{av_frame_alloc()};
    std::vector<int16_t> samples_;
    bool ended_ = false, skip_to_key_ = false;
    double last_packet_ = 0;
    // Shared with the pictures' thread: the sound's clock (the rest of the sound is the
    // reading's), whether the sound failed to open, and the hand-over.
    MovieSound sound_;
    std::atomic<bool> sound_failed_{false};
    PictureHandOver hand_over_;
};
}  // namespace

MovieDecoder::MovieDecoder(std::string location, std::function<void(cg::Bitmap)> on_picture,
                           std::function<void(const std::string &)> on_end, PictureBox box)
    : location_(std::move(location)),
      on_picture_(std::move(on_picture)),
      on_end_(std::move(on_end)),
      box_(box) {
    thread_ = std::thread([this] { run(); });
}

MovieDecoder::~MovieDecoder() {
    // Each lock is taken before its waits are woken, so that none of them, having looked at the
    // flag before it was set, misses the wake-up.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true);
    }
    wake_.notify_all();
    { std::lock_guard<std::mutex> lock(sound_lock_); }
    sound_wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void MovieDecoder::run() {
    MovieReading reading(location_, stop_, mutex_, wake_, sound_lock_, sound_wake_);
    const std::string why = reading.play(box_, on_picture_);
    if (!stop_.load()) on_end_(why);
}

}  // namespace mp

#include "tools/tool_play_outputs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <numeric>
#include <vector>

#include "base/checked.h"
#include "base/sample_format.h"
#include "decode/codec_tables.h"
#include "demux/demuxer.h"
#include "engine/play_file.h"
#include "engine/player_state.h"
#include "output/vo_screen.h"
#include "platform/audiotoolbox/AudioQueue.h"
#include "platform/system/clock.h"
#include "tools/clocked_audio_queue.h"

namespace {
// "out.y4m" with n = 2 gives "out-2.y4m".
std::string numbered(const std::string &path, int n) {
    if (n <= 1) return path;
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

std::mutex failures_lock;
std::vector<std::string> failures;

// A stdio call on `file` failed (or left its error mark): the file is given up.
void give_up(std::FILE *&file, const std::string &path) {
    tool_output_failed(path, std::strerror(errno));
    if (file) std::fclose(file);
    file = nullptr;
}

// Closes a file; when what it held could not all be written, the output is counted as failed
// (tool_output_failed), to be said with the run's end.
void close_file(std::FILE *&file, const std::string &path) {
    if (!file) return;
    const bool written = !std::ferror(file) && std::fflush(file) == 0;
    const int error = errno;
    if (std::fclose(file) != 0 || !written) tool_output_failed(path, std::strerror(written ? errno : error));
    file = nullptr;
}

bool is_planar_420(uint32_t format) {
    return format == fourcc("YV12") || format == fourcc("I420") || format == fourcc("IYUV");
}

// The y4m header's rate for the pictures' frame rate: whole numbers and the NTSC rates (30000:1001)
// exactly, others to a thousandth. A rate the container does not give (ASF's placeholder of 1000,
// nothing) is written as 25, the rate a file without one is shown at.
struct Y4mRate {
    long num;
    long den;
};

Y4mRate y4m_rate(double fps) {
    if (!(fps >= 1 && fps <= 240)) return {25, 1};
    const double whole = std::round(fps);
    if (std::fabs(fps - whole) < 1e-3) return {static_cast<long>(whole), 1};
    const double ntsc = std::round(fps * 1001 / 1000);
    if (std::fabs(fps - ntsc * 1000 / 1001) < 1e-3) return {static_cast<long>(ntsc) * 1000, 1001};
    const long thousandths = std::lround(fps * 1000);
    const long divisor = std::gcd(thousandths, 1000L);
    return {thousandths / divisor, 1000 / divisor};
}

// Pictures stamped to the millisecond (ASF) tell their rate only over many of them: the gaps
// of 29.97 and 30 pictures a second round to the same 33 and 34 ms, and drift apart by a
// millisecond only every thirty pictures. Two seconds of times part every pair of common rates.
constexpr int64_t rate_span_ms = 2000;

// How well pictures whose times are `times_ms` (ascending) stand at `rate`: the spread of each
// time less its place at the rate, below a millisecond when the times are that rate's rounded to
// the millisecond (either way). Infinite when two pictures take one place, or when more than one
// place in ten holds no picture (a rate twice as fast fits with every other place empty).
double spread_at_rate(const std::vector<int64_t> &times_ms, Y4mRate rate) {
    const double period = 1000.0 * static_cast<double>(rate.den) / static_cast<double>(rate.num);
    double lowest = 0, highest = 0;
    int64_t place = 0;
    for (size_t i = 1; i < times_ms.size(); i++) {
        const double since = static_cast<double>(times_ms[i] - times_ms[0]);
        const int64_t next_place = std::llround(since / period);
        if (next_place <= place) return HUGE_VAL;
        place = next_place;
        const double off = since - static_cast<double>(place) * period;
        lowest = std::min(lowest, off);
        highest = std::max(highest, off);
    }
    const int64_t places = place + 1;
    if (10 * (places - static_cast<int64_t>(times_ms.size())) > places) return HUGE_VAL;
    return highest - lowest;
}

// The rate of pictures stamped to the millisecond: the common rate whose times, rounded to the
// millisecond, are theirs (the closest fit where a few pictures fit two); else their mean rate.
// `fps` stands for fewer than two pictures.
Y4mRate y4m_rate_of_times(const std::vector<int64_t> &times_ms, double fps) {
    if (times_ms.size() < 2) return y4m_rate(fps);
    static constexpr Y4mRate common_rates[] = {{10, 1},       {12, 1}, {15, 1},       {20, 1},
                                               {24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                               {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
    const Y4mRate *closest = nullptr;
    double closest_spread = 1;
    for (const Y4mRate &rate : common_rates) {
        const double spread = spread_at_rate(times_ms, rate);
        if (spread < closest_spread) {
            closest = &rate;
            closest_spread = spread;
        }
    }
    if (closest) return *closest;
    const double span = static_cast<double>(times_ms.back() - times_ms.front());
    return y4m_rate(static_cast<double>(times_ms.size() - 1) * 1000 / span);
}

void put_le(std::FILE *file, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) std::fputc(static_cast<int>(value >> (8 * i) & 0xFF), file);
}

struct PictureFile {
    std::string base;
    std::string path;  // of the file open
    std::FILE *file = nullptr;
    bool given_up = false;
    int files = 0;
    int width = 0;
    int height = 0;
    int handed = 0;
    int lost = 0;  // handed while the file could not take them: not opened, or given up
    // Pictures stamped to the millisecond wait, the file's header unwritten, until their times
    // tell the rate: their bytes, each a whole picture's planes, and their times.
    bool rate_pending = false;
    std::vector<std::vector<uint8_t>> held;
    size_t held_bytes = 0;
    std::vector<int64_t> times_ms;
    double fps = 0;  // the stream's own rate when the last of them was handed
    // Told of each file after the first, which a y4m file's single size makes.
    std::function<void(const std::string &)> say;
} pictures;

// The stdio buffer of the picture file: glibc takes a size only together with a buffer of the
// caller's. Static storage, so that it outlives a file that only the exit flushes.
char picture_buffer[1 << 18];

// Each row of a picture's three planes, in the file's order.
template <typename Take>
void for_each_row(uint8_t *planes[], const int strides[], int width, int height, Take take) {
    for (int plane = 0; plane < 3; plane++) {
        const int plane_width = plane == 0 ? width : (width + 1) / 2;
        const int plane_height = plane == 0 ? height : (height + 1) / 2;
        for (int row = 0; row < plane_height; row++)
            take(planes[plane] + static_cast<ptrdiff_t>(row) * strides[plane],
                 static_cast<size_t>(plane_width));
    }
}

// What the pictures held may take before the rate is settled on the times already seen.
constexpr size_t most_held_bytes = size_t{64} << 20;

void write_header(Y4mRate rate) {
    std::fprintf(pictures.file, "YUV4MPEG2 W%d H%d F%ld:%ld Ip A1:1 C420jpeg\n", pictures.width,
                 pictures.height, rate.num, rate.den);
}

double header_frame_rate() {
    const VideoStreamHeader *header = player_ctx.video_header;
    return header ? header->frame_rate : 0;
}

// The rate is known: the header, then the pictures held.
void settle_rate() {
    if (!pictures.rate_pending) return;
    pictures.rate_pending = false;
    write_header(y4m_rate_of_times(pictures.times_ms, pictures.fps));
    for (const std::vector<uint8_t> &picture : pictures.held) {
        std::fputs("FRAME\n", pictures.file);
        // In pieces of the buffer's size, as the rows of a picture not held are written.
        for (size_t at = 0; at < picture.size(); at += sizeof picture_buffer)
            std::fwrite(picture.data() + at, 1, std::min(sizeof picture_buffer, picture.size() - at),
                        pictures.file);
    }
    pictures.held.clear();
    pictures.held_bytes = 0;
    pictures.times_ms.clear();
}

void close_picture_file() {
    if (pictures.file) settle_rate();
    close_file(pictures.file, pictures.path);
}

// Takes the time of the picture handed; false once the times collected tell the rate (enough of
// them, or a time that does not follow: a seek's).
bool collect_time(int64_t time_ms) {
    const std::vector<int64_t> &times_ms = pictures.times_ms;
    if (times_ms.empty()) return true;
    if (time_ms <= times_ms.back() || time_ms - times_ms.back() > 1000) return false;
    return time_ms - times_ms.front() < rate_span_ms && pictures.held_bytes < most_held_bytes;
}

int picture_preinit(const char *) {
    return 0;
}

int picture_config(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char *, uint32_t format) {
    if (!is_planar_420(format)) return 1;
    audio_only_mode.store(0);
    return 0;
}

int picture_control(uint32_t request, void *data) {
    if (request == VOCTRL_QUERY_FORMAT) return is_planar_420(*static_cast<uint32_t *>(data)) ? 1 : 0;
    return VO_NOTIMPL;
}

int picture_draw_frame(uint8_t *[]) {
    return 0;
}

// A new file for pictures of a new size, its header written once the rate is known.
void open_picture_file(int width, int height) {
    close_picture_file();
    pictures.path = numbered(pictures.base, ++pictures.files);
    pictures.file = std::fopen(pictures.path.c_str(), "wb");
    if (!pictures.file) {
        pictures.given_up = true;
        give_up(pictures.file, pictures.path);
        return;
    }
    // About a picture per write, not one system call per 4 KiB (writes of a whole MiB made
    // the kernel's copy into a just truncated file several times slower).
    std::setvbuf(pictures.file, picture_buffer, _IOFBF, sizeof picture_buffer);
    pictures.width = width;
    pictures.height = height;
    if (pictures.files > 1 && pictures.say)
        pictures.say("pictures of " + std::to_string(width) + "x" + std::to_string(height) +
                     " from picture " + std::to_string(pictures.handed) + " on go to " + pictures.path);
    const Demuxer *demuxer = player_ctx.demuxer;
    pictures.rate_pending = demuxer && demuxer->detected_type == DEMUXER_TYPE_ASF;
    if (!pictures.rate_pending) write_header(y4m_rate(header_frame_rate()));
}

int picture_draw_slice(uint8_t *planes[], int strides[], int width, int height, int, int) {
    pictures.handed++;
    if (pictures.base.empty() || width <= 0 || height <= 0) return 0;
    if (!pictures.given_up && (!pictures.file || width != pictures.width || height != pictures.height))
        open_picture_file(width, height);
    if (!pictures.file) {
        pictures.lost++;
        return 0;
    }
    if (pictures.rate_pending) {
        const int64_t time_ms = std::llround(player_ctx.picture_times.last * 1000);
        // The file may be over, its header gone, before the pictures held are written.
        pictures.fps = header_frame_rate();
        if (collect_time(time_ms)) {
            pictures.times_ms.push_back(time_ms);
            std::vector<uint8_t> &picture = pictures.held.emplace_back();
            // The planes' size at once: grown row by row, a picture is copied again at each doubling.
            const size_t chroma =
                static_cast<size_t>((width + 1) / 2) * static_cast<size_t>((height + 1) / 2);
            picture.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) + 2 * chroma);
            for_each_row(planes, strides, width, height, [&](const uint8_t *row, size_t length) {
                picture.insert(picture.end(), row, row + length);
            });
            pictures.held_bytes += picture.size();
            return 0;
        }
        settle_rate();
    }
    std::fputs("FRAME\n", pictures.file);
    for_each_row(planes, strides, width, height,
                 [](const uint8_t *row, size_t length) { std::fwrite(row, 1, length, pictures.file); });
    if (std::ferror(pictures.file)) {
        pictures.given_up = true;
        pictures.lost++;
        give_up(pictures.file, pictures.path);
    }
    return 0;
}

void picture_nothing() {}

const OutputDriverInfo picture_info = {"pictures to a y4m file", "y4m", "", "developer tools only"};

// The data of a WAV file, written in the file's own form from the decoder's samples.
struct WavData {
    std::FILE *file = nullptr;
    std::string path;
    int format = 0;
    uint32_t data_bytes = 0;
    std::vector<uint8_t> converted;  // bytes of a sample not yet written in the file's form
};

struct SoundFile {
    std::string base;
    int files = 0;
    int rate = 0;
    int channels = 0;
    WavData wav;
    int64_t taken = 0;

    ClockedAudioQueue queue;
    // The bytes queued and not yet played out, for the file of what was heard.
    std::deque<uint8_t> unplayed;
    int64_t played_seen = 0;  // the queue's played bytes already written to that file
} sound;

// What was played out, on the clock, to its own WAV file; and a line at each picture shown.
struct HeardFile {
    std::string path;
    bool opened = false;  // once a run
    WavData wav;
    int64_t played = 0;  // bytes played out since the run began, across files and seeks
    std::function<void(const std::string &)> say;
} heard;

int bytes_per_sample(int format) {
    return (format >> 3 & 7) + 1;
}

// A WAV file holds little-endian samples, and 8-bit ones unsigned: other forms are written in
// those, sample for sample.
bool stored_as_is(int format) {
    return format == AF_FORMAT_U8 || (format != AF_FORMAT_S8 && (format & 1) != 0);
}
void write_samples(WavData &wav, const uint8_t *data, int length) {
    if (!wav.file) return;
    if (stored_as_is(wav.format)) {
        if (std::fwrite(data, 1, static_cast<size_t>(length), wav.file) != static_cast<size_t>(length))
            give_up(wav.file, wav.path);
        wav.data_bytes += static_cast<uint32_t>(length);
        return;
    }
    // The queue's pieces need not end on a sample: the rest waits for the next piece.
    const int sample = bytes_per_sample(wav.format);
    std::vector<uint8_t> &stored = wav.converted;
    stored.insert(stored.end(), data, data + length);
    const size_t whole = stored.size() - stored.size() % static_cast<size_t>(sample);
    for (size_t at = 0; at < whole; at += static_cast<size_t>(sample)) {
        if (sample == 1)
            stored[at] ^= 0x80;
        else
            std::reverse(stored.begin() + static_cast<std::ptrdiff_t>(at),
                         stored.begin() + static_cast<std::ptrdiff_t>(at) + sample);
    }
    if (std::fwrite(stored.data(), 1, whole, wav.file) != whole) give_up(wav.file, wav.path);
    wav.data_bytes += static_cast<uint32_t>(whole);
    stored.erase(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(whole));
}

void finish_wav_header(WavData &wav) {
    std::FILE *file = wav.file;
    if (!file) return;
    long end = std::ftell(file);
    std::fseek(file, 4, SEEK_SET);
    put_le(file, 36 + wav.data_bytes, 4);
    std::fseek(file, 40, SEEK_SET);
    put_le(file, wav.data_bytes, 4);
    std::fseek(file, end, SEEK_SET);
    if (std::fflush(file) != 0 || std::ferror(file)) give_up(wav.file, wav.path);
}

void finish_sound_header() {
    finish_wav_header(sound.wav);
    finish_wav_header(heard.wav);
}

void close_sound_file() {
    finish_sound_header();
    close_file(sound.wav.file, sound.wav.path);
}

void put_wav_header(std::FILE *file, int rate, int channels, int format) {
    int sample = bytes_per_sample(format);
    std::fputs("RIFF", file);
    put_le(file, 36, 4);
    std::fputs("WAVEfmt ", file);
    put_le(file, 16, 4);
    put_le(file, format == 28 || format == 29 ? 3 : 1, 2);
    put_le(file, static_cast<uint32_t>(channels), 2);
    put_le(file, static_cast<uint32_t>(rate), 4);
    put_le(file, static_cast<uint32_t>(rate * channels * sample), 4);
    put_le(file, static_cast<uint32_t>(channels * sample), 2);
    put_le(file, static_cast<uint32_t>(8 * sample), 2);
    std::fputs("data", file);
    put_le(file, 0, 4);
}

void open_sound_file(int rate, int channels, int format) {
    close_sound_file();
    std::string path = numbered(sound.base, ++sound.files);
    sound.wav = WavData{std::fopen(path.c_str(), "wb"), path, format, 0, {}};
    if (!sound.wav.file) {
        give_up(sound.wav.file, path);
        return;
    }
    sound.rate = rate;
    sound.channels = channels;
    put_wav_header(sound.wav.file, rate, channels, format);
}

void drain() {
    sound.queue.drain(ao_params.bps);
    int64_t played = sound.queue.played_bytes - sound.played_seen;
    sound.played_seen = sound.queue.played_bytes;
    if (played <= 0) return;
    heard.played += played;
    size_t n = std::min(sound.unplayed.size(), static_cast<size_t>(played));
    if (heard.wav.file) {
        std::vector<uint8_t> bytes(sound.unplayed.begin(),
                                   sound.unplayed.begin() + static_cast<std::ptrdiff_t>(n));
        write_samples(heard.wav, bytes.data(), static_cast<int>(bytes.size()));
    }
    sound.unplayed.erase(sound.unplayed.begin(), sound.unplayed.begin() + static_cast<std::ptrdiff_t>(n));
}

// Whatever was queued is gone without being heard. The queue plays out by bytes: a sample
// frame it was part way through counts as heard whole, so that what follows stays on frames.
void forget_unplayed() {
    const int64_t frame = ao_params.rate > 0 ? std::max(ao_params.bps / ao_params.rate, 1) : 1;
    int64_t rest = (frame - heard.played % frame) % frame;
    heard.played += rest;
    while (rest-- > 0) {
        uint8_t byte = 0;
        if (!sound.unplayed.empty()) {
            byte = sound.unplayed.front();
            sound.unplayed.pop_front();
        }
        write_samples(heard.wav, &byte, 1);
    }
    sound.unplayed.clear();
}

// The picture last handed goes on the screen now, with the sound played out so far.
void picture_flip() {
    if (!heard.say) return;
    drain();
    char line[96];
    std::snprintf(line, sizeof line, "shown %d %llu %lld", pictures.handed,
                  static_cast<unsigned long long>(platform_clock().now_us()),
                  static_cast<long long>(heard.played));
    heard.say(line);
}

int sound_control(int, void *) {
    return -1;
}

int sound_init(int rate, int channels, int format, int) {
    static constexpr int pcm_formats[] = {1, 3, 8, 9, 16, 17, 24, 25, 28, 29};
    if (std::find(std::begin(pcm_formats), std::end(pcm_formats), format) == std::end(pcm_formats)) return 0;
    int frame = 0, bps = 0;
    // As many channels as the audio-queue output takes.
    if (rate <= 0 || channels <= 0 || channels > 64 ||
        !checked_mul(channels, bytes_per_sample(format), &frame) || !checked_mul(frame, rate, &bps))
        return 0;
    // A file given up (files counted, none open) is not started again.
    if (!sound.base.empty() && (sound.files == 0 || sound.wav.file) &&
        (!sound.wav.file || rate != sound.rate || channels != sound.channels || format != sound.wav.format))
        open_sound_file(rate, channels, format);
    ao_params.rate = rate;
    ao_params.channels = channels;
    ao_params.format = format;
    ao_params.bps = bps;
    // As the audio-queue output and its sound device hold it: the queue's 16-bit sizes in the
    // decoder's samples, and what its device holds in frames.
    const int sample = bytes_per_sample(format);
    sound.queue.shape(rate, channels, sample);
    ao_params.chunk_size = sound.queue.chunk;
    ao_params.buffer_size = ao_queue_decode_buffer_bytes / 2 * sample;
    sound.queue.start();
    sound.played_seen = sound.queue.played_bytes;
    forget_unplayed();
    // What is heard is written in the form the first output took; a run whose form changes
    // writes only the first file's.
    if (!heard.path.empty() && !heard.opened) {
        heard.opened = true;
        heard.wav = WavData{std::fopen(heard.path.c_str(), "wb"), heard.path, format, 0, {}};
        if (heard.wav.file)
            put_wav_header(heard.wav.file, rate, channels, format);
        else
            give_up(heard.wav.file, heard.path);
    }
    return 1;
}

// All that was queued is heard: a stop that is not immediate plays it out, as the sink does.
void play_out_unplayed() {
    if (sound.unplayed.empty()) return;
    heard.played += static_cast<int64_t>(sound.unplayed.size());
    const std::vector<uint8_t> bytes(sound.unplayed.begin(), sound.unplayed.end());
    if (heard.wav.file) write_samples(heard.wav, bytes.data(), static_cast<int>(bytes.size()));
    sound.unplayed.clear();
}

void sound_uninit(int immediate) {
    drain();
    if (!immediate) play_out_unplayed();
    sound.queue.open = false;
    sound.queue.clear();
    forget_unplayed();
    finish_sound_header();
}

void sound_reset() {
    drain();
    sound.queue.clear();
    forget_unplayed();
}

int sound_get_space() {
    drain();
    return sound.queue.space();
}

int sound_play(void *data, int length, int) {
    drain();
    int taken =
        sound.queue.enqueue(static_cast<const uint8_t *>(data), length, [](const uint8_t *piece, int n) {
            if (heard.wav.file) sound.unplayed.insert(sound.unplayed.end(), piece, piece + n);
            write_samples(sound.wav, piece, n);
        });
    sound.taken += taken;
    return taken;
}

float sound_get_delay() {
    drain();
    return sound.queue.delay(ao_params);
}

void sound_pause() {
    drain();
    sound.queue.paused = true;
}

void sound_resume() {
    drain();
    sound.queue.paused = false;
}

const OutputDriverInfo sound_info = {"sound to a WAV file", "wav", "", "developer tools only"};
}  // namespace

const VideoOutputDriver tool_picture_output = {
    &picture_info,      picture_preinit,    picture_config, picture_control, picture_draw_frame,
    picture_draw_slice, vo_screen_draw_osd, picture_flip,   picture_nothing, picture_nothing};

const AudioOutputDriver tool_sound_output = {&sound_info, sound_control,   sound_init, sound_uninit,
                                             sound_reset, sound_get_space, sound_play, sound_get_delay,
                                             sound_pause, sound_resume};

void tool_picture_output_to(const std::string &path, std::function<void(const std::string &)> say) {
    close_picture_file();
    pictures = PictureFile{};
    pictures.base = path;
    pictures.say = std::move(say);
}

void tool_sound_output_to(const std::string &path) {
    close_sound_file();
    sound = SoundFile{};
    sound.base = path;
}

void tool_heard_sound_to(const std::string &path, std::function<void(const std::string &)> say) {
    close_file(heard.wav.file, heard.wav.path);
    heard = HeardFile{};
    heard.path = path;
    heard.say = std::move(say);
}

void tool_outputs_close() {
    close_picture_file();
    close_sound_file();
    close_file(heard.wav.file, heard.wav.path);
    heard.say = nullptr;
}

void tool_output_failed(const std::string &path, const std::string &why) {
    std::lock_guard<std::mutex> lock(failures_lock);
    const std::string prefix = path + ": ";
    for (const std::string &line : failures)
        if (line.compare(0, prefix.size(), prefix) == 0) return;
    failures.push_back(prefix + why);
}

std::vector<std::string> tool_output_failures() {
    std::lock_guard<std::mutex> lock(failures_lock);
    return failures;
}

int tool_pictures_handed() {
    return pictures.handed - pictures.lost;
}

int64_t tool_sound_bytes_taken() {
    return sound.taken;
}

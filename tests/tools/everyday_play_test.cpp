// Every everyday file (../shared/everyday/make.sh, made by the test set-up into media/everyday,
// and the few of tests/media/everyday.list) played end to end through "tovimar-tool play" on a slow device
// model (7) and a fast one (3), its pictures and sound held to ffmpeg's decode of the same file.
//
// Rows can be run alone: TOVIMAR_EVERYDAY=NAME[,NAME...] keeps the files whose name contains one
// of the NAMEs, TOVIMAR_EVERYDAY_MODELS=7 keeps one model; each row prints its figures.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "output/ao_queue.h"
#include "tests/support/aac_noise_frames.h"
#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/lavf_packets.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"
#include "tests/support/reference_frames.h"

namespace {

// What ffprobe says of the file's first video and audio streams.
struct Probe {
    std::string format;  // the container as ffprobe names it ("mov,mp4,m4a,3gp,3g2,mj2", "mp3", ...)
    std::string video, profile;
    int width = 0, height = 0;
    double fps = 0;
    std::string frame_types;  // picture types in display order (MPEG-4 Part 2 only)
    std::string audio;
    int rate = 0, channels = 0;
    double audio_start = 0;  // what ffmpeg skips at the start (an MP3 file's encoder delay)
    double edit_skip = 0;    // seconds of the sound track an MP4/MOV edit list skips at its start
    // How long before the edits' start the first sound packet the demuxing library reads lies
    // (it reads only some of what the edits skip).
    double first_packet_lead = 0;
    bool quarter_sample = false;          // MPEG-4 Part 2 with quarter-sample motion
    int aac_configuration_channels = -1;  // channelConfiguration of an AAC decoder configuration
    // What ffmpeg decodes for the reference pictures: the file, or its video elementary stream.
    std::string reference_path;
};

struct Row {
    std::string file;  // name in the index
    std::string path;
    int model = 0;
    Probe probe;
    // ffmpeg's pictures, decoded once for the file's rows.
    const std::vector<std::vector<uint8_t>> *pictures = nullptr;
};

bool h264_baseline(const Probe &p) {
    return p.profile == "Baseline" || p.profile == "Constrained Baseline";
}
bool slow_model(int model) {
    return model != 3 && model != 6;
}
bool mov_family(const Probe &p) {
    return p.format.find("mp4") != std::string::npos;
}
bool matroska(const Probe &p) {
    return p.format.find("matroska") != std::string::npos;
}

// The one table of exceptions: what the player does differently from ffmpeg by design, each
// with its reason. Nothing else may differ.
enum Allowance {
    b_vops_skipped,
    h264_not_baseline,
    own_h264_chroma,
    own_mpeg4_quarter_sample,
    whole_chunks,
    mp3_info_frame,
    mkv_discard_padding,
    aac_upsampled,
    aac_noise_bands,
    aac_more_channels,
    allowance_count
};

struct Exception {
    Allowance id;
    const char *what;
    const char *reason;
    bool (*applies)(const Row &);
};

const Exception exceptions[] = {
    {b_vops_skipped, "MPEG-4 Part 2 on the slow models: no B picture, the last reference never",
     "the own MPEG-4 decoder behind the codec library's \"mpeg4\" never decodes B-VOPs and, when B-VOPs "
     "may follow, hands each reference out one reference late",
     [](const Row &r) { return r.probe.video == "mpeg4" && slow_model(r.model); }},
    {h264_not_baseline, "no picture of H.264 Main or High on the slow models",
     "the own H.264 decoder refuses a sequence parameter set above Baseline; the codec library's "
     "log callback prints nothing",
     [](const Row &r) { return r.probe.video == "h264" && !h264_baseline(r.probe) && slow_model(r.model); }},
    {own_h264_chroma, "H.264 chroma planes not compared on the slow models",
     "the own H.264 decoder leaves the chroma planes unfiltered; its luma is held bit-exact",
     [](const Row &r) { return r.probe.video == "h264" && slow_model(r.model); }},
    {own_mpeg4_quarter_sample, "no picture of quarter-sample MPEG-4 Part 2 on the slow models",
     "the own MPEG-4 decoder does not decode quarter-sample motion; its adapter refuses the stream in one "
     "line",
     [](const Row &r) { return r.probe.quarter_sample && slow_model(r.model); }},
    {whole_chunks,
     "sound cut to whole chunks of the output (the time of 256 frames at 44.1 kHz, within 1024 bytes of "
     "16-bit sound)",
     "the audio output takes whole chunks of its chunk size; the last part chunk is not played",
     [](const Row &r) { return !r.probe.audio.empty(); }},
    {mp3_info_frame,
     "MP3 files: one frame of silence first, and the encoder delay and padding ffmpeg cuts "
     "(-flags2 +skip_manual)",
     "the audio-file demuxer hands the Xing/LAME information frame to the decoder like any frame and "
     "reads no gapless information",
     [](const Row &r) { return r.probe.format == "mp3" && r.probe.audio_start > 0; }},
    {mkv_discard_padding,
     "MP3 in Matroska: the encoder's padding that the last block's DiscardPadding names plays (held "
     "to ffmpeg's decode with -flags2 +skip_manual)",
     "the Matroska demuxer reads no DiscardPadding element; ffmpeg drops that many samples at the end",
     [](const Row &r) { return matroska(r.probe) && r.probe.audio == "mp3"; }},
    {aac_upsampled, "AAC at 24 kHz or below held to faad's decode at twice the rate",
     "the decoder doubles a rate at or below 24000 Hz (spectral band replication's output rate) and "
     "upsamples; ffmpeg does not, faad does, and the decoder's own tests hold it to faad",
     [](const Row &r) { return r.probe.audio == "aac" && r.probe.rate <= 24000; }},
    {aac_noise_bands,
     "AAC blocks that a noise band reaches (its own and the next) held to loudness and to the spread "
     "of two own noise draws, not to the reference's samples",
     "noise substitution fills those bands with random values, which no two decoders share; the "
     "decoder's own noise test holds their loudness",
     [](const Row &r) { return r.probe.audio == "aac" && r.probe.channels <= 2; }},
    {aac_more_channels,
     "AAC of more than two channels held to ffmpeg's stereo mix (-ac 2) by its SNR, not sample for sample",
     "the decoder hands such streams to FAAD2, whose decode rounds otherwise than ffmpeg's; the player "
     "mixes the channels with the weights ffmpeg's mix has",
     [](const Row &r) { return r.probe.audio == "aac" && r.probe.channels > 2; }},
};

bool allowed(const Row &row, Allowance id) {
    for (const Exception &e : exceptions)
        if (e.id == id) return e.applies(row);
    return false;
}

// The bar each decoder has in its own tests.
struct PictureBar {
    const char *decoder;
    bool exact;  // every compared plane bit-exact
    double mean_luma, worst_luma, worst_chroma;
};

PictureBar picture_bar(const Row &row) {
    const std::string &v = row.probe.video;
    if (v == "h264")
        return slow_model(row.model) ? PictureBar{"own H.264", true, 0, 0, 0}
                                     : PictureBar{"libavcodec H.264", true, 0, 0, 0};
    if (v == "mpeg4")
        return slow_model(row.model) ? PictureBar{"own MPEG-4 Part 2", false, 42, 38, 32}
                                     : PictureBar{"xvidcore", false, 0, 40, 0};
    if (v == "wmv1") return {"own WMV (WMV1, another IDCT)", false, 50, 45, 45};
    if (v == "wmv2") return {"own WMV (WMV2)", true, 0, 0, 0};
    if (v == "flv1") return {"libavcodec FLV1", true, 0, 0, 0};
    return {"unknown", true, 0, 0, 0};
}

// ffmpeg's options for its reference pictures of a file. WMV7 and WMV8 P pictures alternate the
// rounding of their half-sample averages; ffmpeg's default x86 decode averages 8-sample-wide
// blocks that round down (the chroma blocks) with a faster approximation that is sometimes 1 off
// the exact average those versions define. Its bit-exact mode computes that average, as do its
// plain C kernels, and the WMV decoder's own tests hold it to that decode.
std::string reference_options(const Probe &p) {
    return p.video == "wmv1" || p.video == "wmv2" || p.video == "wmv3" ? "-flags +bitexact" : "";
}

struct SoundBar {
    const char *decoder;
    bool exact;
    double min_snr, min_segmental;  // dB; segmental over blocks of 1024 per channel, RMS from 1000
    int max_difference;             // per sample, when not negative
};

SoundBar sound_bar(const Row &row) {
    const std::string &a = row.probe.audio;
    if (a.compare(0, 4, "pcm_") == 0) return {"pcm", true, 0, 0, -1};
    if (a == "aac") {
        if (allowed(row, aac_more_channels)) return {"aacd (FAAD2, mixed down)", false, 60, 0, -1};
        if (allowed(row, aac_upsampled)) return {"aacd (upsampled)", false, 60, 0, -1};
        return {"aacd", false, 80, 60, -1};
    }
    if (a == "mp3") return {"mp3d (libmad)", false, 80, 0, -1};
    if (a == "wmav1" || a == "wmav2") return {"wmad (porting kit)", false, 0, 0, 1};
    return {"unknown", true, 0, 0, -1};
}

// ---------------------------------------------------------------------------------------------

std::string shell_word(const std::string &s) {
    return "'" + s + "'";
}

std::vector<std::string> split(const std::string &s, char at) {
    std::vector<std::string> parts;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, at);) parts.push_back(part);
    return parts;
}

// Where the first sound packet ffprobe lists lies on the timeline with the file's edits, against
// where it lies without them: how much of the track the edits skip at its start.
double edit_skip(const std::string &path, double *first_packet_lead) {
    auto packets = [&](const std::string &options) {
        return output_lines(run_shell_command("ffprobe -v error" + options +
                                              " -select_streams a:0 -show_entries packet=pts_time,pos "
                                              "-of csv=p=0 " +
                                              shell_word(path))
                                .out);
    };
    const std::vector<std::string> edited = packets(""), plain = packets(" -ignore_editlist 1");
    if (edited.empty()) return 0;
    const std::vector<std::string> first = split(edited[0], ',');
    if (first.size() < 2) return 0;
    *first_packet_lead = std::max(0.0, -std::atof(first[0].c_str()));
    for (const std::string &line : plain) {
        const std::vector<std::string> fields = split(line, ',');
        if (fields.size() >= 2 && fields[1] == first[1])
            return std::atof(fields[0].c_str()) - std::atof(first[0].c_str());
    }
    return 0;
}

Probe probe_file(const std::string &path, const std::string &scratch) {
    Probe p;
    p.format = run_shell_command("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 " +
                                 shell_word(path))
                   .out;
    while (!p.format.empty() && p.format.back() == '\n') p.format.pop_back();
    for (const std::string &line :
         output_lines(run_shell_command("ffprobe -v error -show_entries "
                                        "stream=codec_type,codec_name,profile,width,height,r_frame_rate,"
                                        "sample_rate,channels,start_time -of compact=p=0 " +
                                        shell_word(path))
                          .out)) {
        std::string type, name, profile, fps, start;
        int width = 0, height = 0, rate = 0, channels = 0;
        for (const std::string &field : split(line, '|')) {
            size_t eq = field.find('=');
            if (eq == std::string::npos) continue;
            std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            if (key == "codec_type") type = value;
            if (key == "codec_name") name = value;
            if (key == "profile") profile = value;
            if (key == "width") width = std::atoi(value.c_str());
            if (key == "height") height = std::atoi(value.c_str());
            if (key == "r_frame_rate") fps = value;
            if (key == "sample_rate") rate = std::atoi(value.c_str());
            if (key == "channels") channels = std::atoi(value.c_str());
            if (key == "start_time") start = value;
        }
        if (type == "video" && p.video.empty()) {
            p.video = name;
            p.profile = profile;
            p.width = width;
            p.height = height;
            int num = 0, den = 1;
            if (std::sscanf(fps.c_str(), "%d/%d", &num, &den) == 2 && den > 0) p.fps = double(num) / den;
        } else if (type == "audio" && p.audio.empty()) {
            p.audio = name;
            p.rate = rate;
            p.channels = channels;
            p.audio_start = std::atof(start.c_str());
        }
    }
    if (mov_family(p) && !p.audio.empty()) p.edit_skip = edit_skip(path, &p.first_packet_lead);
    if (p.audio == "aac" && p.format != "aac") {
        // AudioSpecificConfig: object type (5 bits, 6 more after 31), rate index (4, 24 more
        // after 15), channel configuration (4).
        const std::vector<uint8_t> config = lavf_read_track(path, 'a').extradata;
        size_t bit = 0;
        auto read = [&](int n) {
            int v = 0;
            for (; n > 0; --n, ++bit)
                v = v << 1 | (bit / 8 < config.size() ? config[bit / 8] >> (7 - bit % 8) & 1 : 0);
            return v;
        };
        if (config.size() >= 2) {
            if (read(5) == 31) read(6);
            if (read(4) == 15) read(24);
            p.aac_configuration_channels = read(4);
        }
    }
    p.reference_path = path;
    if (p.video == "mpeg4") {
        std::string pictures = run_shell_command("ffmpeg -nostdin -v debug -debug 1 -i " + shell_word(path) +
                                                 " -map 0:v:0 -frames:v 1 -f null - 2>&1")
                                   .out;
        p.quarter_sample = pictures.find(" qpel ") != std::string::npos;
        // Packed B-frames put a reference and the B-VOP shown before it in one packet. ffmpeg
        // shows that B-VOP only when the next packet comes and not when the file ends there, so
        // a file whose last packet holds a B-VOP loses a coded picture. Every coded VOP is a
        // picture: the reference is ffmpeg's decode of the elementary stream, one VOP at a time.
        if (pictures.find("packed B-frames") != std::string::npos) {
            std::string elementary = scratch + "/" + std::filesystem::path(path).filename().string() + ".m4v";
            run_shell_command("ffmpeg -nostdin -v error -y -i " + shell_word(path) +
                              " -map 0:v:0 -c copy -f m4v " + shell_word(elementary));
            p.reference_path = elementary;
        }
        std::string types = run_shell_command(
                                "ffprobe -v error -select_streams v:0 -show_entries frame=pict_type "
                                "-of default=nw=1:nk=1 " +
                                shell_word(p.reference_path))
                                .out;
        for (char c : types)
            if (c != '\n') p.frame_types += c;
    }
    return p;
}

// ---------------------------------------------------------------------------------------------
// One run of the player and what it left.

struct Sound {
    bool present = false;
    int tag = 0, channels = 0, rate = 0, bits = 0;
    std::string data;
};

Sound read_wav(const std::string &bytes) {
    Sound s;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "fmt ") == 0 && at + 24 <= bytes.size()) {
            uint16_t tag = 0, channels = 0, bits = 0;
            uint32_t rate = 0;
            std::memcpy(&tag, bytes.data() + at + 8, 2);
            std::memcpy(&channels, bytes.data() + at + 10, 2);
            std::memcpy(&rate, bytes.data() + at + 12, 4);
            std::memcpy(&bits, bytes.data() + at + 22, 2);
            s.tag = tag, s.channels = channels, s.rate = static_cast<int>(rate), s.bits = bits;
        }
        if (bytes.compare(at, 4, "data") == 0) {
            s.present = true;
            // A header written while streaming (faad's) gives the size 0: the data runs to the end.
            size_t rest = bytes.size() - at - 8;
            s.data = bytes.substr(at + 8, size == 0 ? rest : std::min<size_t>(size, rest));
            return s;
        }
        at += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return s;
}

// ffmpeg's raw sample format for a WAV of this form.
std::string raw_format(const Sound &s) {
    if (s.tag == 3) return "f32le";
    if (s.bits == 8) return "u8";
    return "s" + std::to_string(s.bits) + "le";
}

std::vector<double> raw_samples(const std::string &raw, const std::string &format) {
    std::vector<double> out;
    out.reserve(raw.size() / (format == "u8" ? 1 : format == "s16le" ? 2 : format == "s24le" ? 3 : 4));
    const auto *b = reinterpret_cast<const uint8_t *>(raw.data());
    if (format == "u8") {
        for (size_t i = 0; i < raw.size(); ++i) out.push_back((b[i] - 128) * 256.0);
    } else if (format == "s16le") {
        for (size_t i = 0; i + 2 <= raw.size(); i += 2) out.push_back(int16_t(b[i] | b[i + 1] << 8));
    } else if (format == "s24le") {
        for (size_t i = 0; i + 3 <= raw.size(); i += 3)
            out.push_back(int32_t(uint32_t(b[i] << 8 | b[i + 1] << 16 | b[i + 2] << 24)) / 65536.0);
    } else if (format == "s32le") {
        for (size_t i = 0; i + 4 <= raw.size(); i += 4)
            out.push_back(
                int32_t(uint32_t(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | uint32_t(b[i + 3]) << 24)) /
                65536.0);
    } else if (format == "f32le") {
        for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
            float f = 0;
            std::memcpy(&f, b + i, 4);
            out.push_back(f * 32768.0);
        }
    }
    return out;
}

double snr(const std::vector<double> &reference, const std::vector<double> &decoded, size_t from, size_t to) {
    double signal = 0, noise = 0;
    for (size_t i = from; i < to; ++i) {
        double d = decoded[i] - reference[i];
        signal += reference[i] * reference[i];
        noise += d * d;
    }
    if (noise == 0) return 200;
    return 10 * std::log10(signal / noise);
}

struct Result {
    std::vector<std::string> failures;
    std::string figures;
};

class Checker {
  public:
    Checker(const Row &row, const std::string &dir) : row_(row), dir_(dir) {}

    Result run() {
        play();
        if (!result_.failures.empty()) return result_;
        check_pictures();
        check_sound();
        return result_;
    }

  private:
    void fail(const std::string &what) { result_.failures.push_back(what); }
    void figure(const std::string &what) { result_.figures += (result_.figures.empty() ? "" : ", ") + what; }

    void play() {
        std::filesystem::create_directories(dir_ + "/root/Applications/tovimar.app");
        std::filesystem::create_directories(dir_ + "/root/private/var/mobile/.tovimar");
        // One process per file, with a time limit: a run that does not end is a failure.
        std::string command = "cd " + shell_word(dir_) + " && TOVIMAR_ROOT=" + shell_word(dir_ + "/root") +
                              " timeout -k 5 " + std::to_string(time_limit) + " " + TOVIMAR_TOOL_PATH +
                              " play --model " + std::to_string(row_.model) +
                              " --vo y4m:out.y4m --ao wav:out.wav " + shell_word(row_.path) +
                              " > stdout.txt 2> stderr.txt";
        CommandOutput out = run_shell_command(command);
        int status = WIFEXITED(out.status) ? WEXITSTATUS(out.status) : 128 + WTERMSIG(out.status);
        std::string errors = read_file(dir_ + "/stderr.txt");
        std::vector<std::string> lines = output_lines(read_file(dir_ + "/stdout.txt"));
        if (status == 124 || status == 128 + 9) {
            fail("did not end within " + std::to_string(time_limit) + " s");
            return;
        }
        for (const char *report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                   "runtime error:", "AddressSanitizer:DEADLYSIGNAL"}) {
            size_t at = errors.find(report);
            if (at != std::string::npos) {
                std::string what = errors.substr(at, 400);
                fail("sanitizer report: " + what);
                return;
            }
        }
        for (const std::string &line : lines) {
            if (line.compare(0, 9, "pictures ") == 0) pictures_handed_ = std::atoi(line.c_str() + 9);
            if (line.compare(0, 12, "audio bytes ") == 0) sound_bytes_ = std::atoll(line.c_str() + 12);
        }
        read_pictures();
        sound_ = read_wav(read_file(dir_ + "/out.wav"));
        // The outputs hold what the tool says it was handed.
        if (pictures_handed_ != static_cast<int>(pictures_.size()))
            fail("the y4m file holds " + std::to_string(pictures_.size()) + " pictures, the tool says " +
                 std::to_string(pictures_handed_));
        if (sound_bytes_ != static_cast<long long>(sound_.data.size()))
            fail("the WAV file holds " + std::to_string(sound_.data.size()) + " bytes, the tool says " +
                 std::to_string(sound_bytes_));
        bool produced = !pictures_.empty() || !sound_.data.empty();
        figure("exit " + std::to_string(status));
        if (status != 0 && produced)
            fail("exit status " + std::to_string(status) + " though it produced output");
        if (status == 0 && !produced) fail("exit status 0 though it produced neither a picture nor a sample");
        if (status != 0) {
            std::string said;
            for (const std::string &line : output_lines(errors))
                if (!line.empty()) said += (said.empty() ? "" : " / ") + line;
            fail("produced nothing; it said: " + (said.empty() ? std::string("(nothing)") : said));
        }
    }

    void read_pictures() {
        for (int n = 1;; ++n) {
            std::string name = dir_ + (n == 1 ? "/out.y4m" : "/out-" + std::to_string(n) + ".y4m");
            if (!file_exists(name)) break;
            std::string video = read_file(name);
            size_t at = video.find('\n');
            int width = 0, height = 0;
            if (at == std::string::npos ||
                std::sscanf(video.c_str(), "YUV4MPEG2 W%d H%d", &width, &height) != 2)
                break;
            if (n > 1)
                fail("picture size changed to " + std::to_string(width) + "x" + std::to_string(height));
            width_ = width, height_ = height;
            const size_t frame = size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2);
            for (at += 1; at + 6 + frame <= video.size(); at += 6 + frame)
                pictures_.push_back(video.substr(at + 6, frame));
        }
    }

    void check_pictures() {
        const Probe &p = row_.probe;
        if (p.video.empty()) {
            if (!pictures_.empty()) fail("pictures from a file without video");
            return;
        }
        const std::vector<std::vector<uint8_t>> &reference = *row_.pictures;
        const size_t count = reference.size();
        figure("pictures " + std::to_string(pictures_.size()) + " of ffmpeg's " + std::to_string(count));
        const bool refused = allowed(row_, h264_not_baseline) || allowed(row_, own_mpeg4_quarter_sample);
        if (pictures_.empty()) {
            if (!refused) fail("no picture of ffmpeg's " + std::to_string(count));
            return;
        }
        if (refused) fail("pictures shown of a stream the decoder refuses");
        if (width_ != p.width || height_ != p.height) {
            fail("picture size " + std::to_string(width_) + "x" + std::to_string(height_) + ", ffmpeg's " +
                 std::to_string(p.width) + "x" + std::to_string(p.height));
            return;
        }
        const PictureBar bar = picture_bar(row_);
        const bool luma_only = allowed(row_, own_h264_chroma);
        const size_t luma = size_t(p.width) * p.height;
        const size_t compared = luma_only ? luma : reference[0].size();
        // Each picture shown is the next reference frame whose luma it matches: equal, or within
        // the worst bar. Only the own MPEG-4 adapter shows a picture again (at a not-coded VOP).
        std::vector<bool> shown(count, false);
        double sum_luma = 0, worst_luma = 99, worst_chroma = 99;
        size_t exact = 0, next = 0, repeats = 0;
        std::string first_inexact;
        for (size_t i = 0; i < pictures_.size(); ++i) {
            const auto *picture = reinterpret_cast<const uint8_t *>(pictures_[i].data());
            auto fits = [&](size_t j) {
                if (bar.exact) return std::memcmp(picture, reference[j].data(), luma) == 0;
                return psnr(picture, reference[j].data(), luma) >= bar.worst_luma;
            };
            size_t k = next;
            while (k < count && !fits(k)) ++k;
            if (k == count && next > 0 && fits(next - 1) && allowed(row_, b_vops_skipped)) {
                k = next - 1;
                ++repeats;
            }
            if (k == count) {
                double best = 0;
                size_t best_at = 0;
                for (size_t j = 0; j < count; ++j) {
                    double y = psnr(picture, reference[j].data(), luma);
                    if (y > best) best = y, best_at = j;
                }
                fail("picture " + std::to_string(i) + " matches no later frame of ffmpeg's (after frame " +
                     std::to_string(next) + "; nearest frame " + std::to_string(best_at) + " at luma " +
                     std::to_string(best).substr(0, 5) + " dB)");
                return;
            }
            shown[k] = true;
            next = k + 1;
            double y = psnr(picture, reference[k].data(), luma);
            double c =
                luma_only ? 99 : psnr(picture + luma, reference[k].data() + luma, reference[k].size() - luma);
            bool same = std::memcmp(picture, reference[k].data(), compared) == 0;
            exact += same;
            if (!same && first_inexact.empty())
                first_inexact = "picture " + std::to_string(i) + " (frame " + std::to_string(k) + "): luma " +
                                std::to_string(std::min(y, 99.0)).substr(0, 5) + " dB, chroma " +
                                std::to_string(std::min(c, 99.0)).substr(0, 5) + " dB";
            sum_luma += std::min(y, 99.0);
            worst_luma = std::min(worst_luma, y);
            worst_chroma = std::min(worst_chroma, c);
        }
        const double mean_luma = sum_luma / double(pictures_.size());
        figure(std::to_string(exact) + " exact" +
               (repeats ? ", " + std::to_string(repeats) + " repeated" : "") + ", luma mean " +
               std::to_string(mean_luma).substr(0, 5) + " worst " +
               std::to_string(std::min(worst_luma, 99.0)).substr(0, 5) + " dB, chroma worst " +
               std::to_string(std::min(worst_chroma, 99.0)).substr(0, 5) + " dB (" + bar.decoder + ")");
        if (bar.exact && exact != pictures_.size())
            fail(std::to_string(pictures_.size() - exact) + " of " + std::to_string(pictures_.size()) +
                 " pictures not bit-exact, first " + first_inexact);
        if (!bar.exact) {
            if (mean_luma < bar.mean_luma) fail("luma mean " + std::to_string(mean_luma) + " dB");
            if (worst_chroma < bar.worst_chroma) fail("chroma worst " + std::to_string(worst_chroma) + " dB");
        }
        // Every frame not shown must be one the exception table names.
        std::vector<std::string> unexplained;
        for (size_t k = 0; k < count; ++k) {
            if (shown[k]) continue;
            if (k < p.frame_types.size() && p.frame_types[k] == 'B' && allowed(row_, b_vops_skipped))
                continue;
            // The adapter hands references out one late: the last one stays.
            if (allowed(row_, b_vops_skipped) && k + 1 == count) continue;
            unexplained.push_back(std::to_string(k));
        }
        if (!unexplained.empty()) {
            std::string list;
            for (size_t i = 0; i < unexplained.size() && i < 12; ++i) list += (i ? " " : "") + unexplained[i];
            fail(std::to_string(unexplained.size()) + " of ffmpeg's " + std::to_string(count) +
                 " pictures missing (frames " + list + (unexplained.size() > 12 ? " ..." : "") + ")");
        }
    }

    // Where the player's sound starts in the track, in its samples per channel: the edits' start.
    size_t player_start() const {
        return static_cast<size_t>(std::lround(row_.probe.edit_skip * sound_.rate));
    }

    // faad's decode leaves out the first frame. The player's sound starts at the edits' start:
    // before it, the player's first samples are the `lead` faad lacks; after it, faad's first
    // samples are left out.
    std::vector<double> after_first_frame(std::vector<double> faad, size_t *lead) const {
        const size_t frame = noise_block_length(), start = player_start(), channels = size_t(sound_.channels);
        if (start <= frame) {
            *lead = (frame - start) * channels;
            return faad;
        }
        faad.erase(faad.begin(), faad.begin() + long(std::min((start - frame) * channels, faad.size())));
        return faad;
    }

    // ffmpeg's (or faad's) decode of the file in the WAV's form.
    // `lead`: samples the player delivers first that the reference leaves out.
    std::vector<double> reference_sound(std::string *how, size_t *lead) {
        const Probe &p = row_.probe;
        const std::string format = raw_format(sound_);
        if (allowed(row_, aac_upsampled)) {
            // faad writes two channels for a mono stream.
            std::string adts = dir_ + "/audio.aac";
            run_shell_command("ffmpeg -v error -nostdin -y -i " + shell_word(row_.path) +
                              " -map 0:a:0 -c:a copy -f adts " + shell_word(adts));
            *how = "faad";
            Sound faad = read_wav(run_shell_command("faad -q -w " + shell_word(adts) + " 2>/dev/null").out);
            std::vector<double> all = raw_samples(faad.data, "s16le");
            if (sound_.channels == 1 && faad.channels == 2) {
                std::vector<double> left;
                for (size_t i = 0; i < all.size(); i += 2) left.push_back(all[i]);
                all.swap(left);
            }
            std::vector<double> reference = after_first_frame(std::move(all), lead);
            // The player leaves out the delay of the decoder's filter bank at the doubled rate
            // (962 samples a channel) at its start, which faad keeps.
            const size_t delay = 962 * size_t(sound_.channels);
            if (*lead >= delay) {
                *lead -= delay;
            } else {
                reference.erase(reference.begin(),
                                reference.begin() + long(std::min(delay - *lead, reference.size())));
                *lead = 0;
            }
            return reference;
        }
        std::string options;
        if (allowed(row_, mp3_info_frame) || allowed(row_, mkv_discard_padding))
            options += " -flags2 +skip_manual";
        std::string command =
            "ffmpeg -v error -nostdin" + options + " -i " + shell_word(row_.path) + " -map 0:a:0";
        if (p.channels != sound_.channels) command += " -ac " + std::to_string(sound_.channels);
        if (p.rate != sound_.rate) command += " -ar " + std::to_string(sound_.rate);
        command += " -f " + format + " -acodec pcm_" + format + " - 2>/dev/null";
        *how = "ffmpeg" + options;
        std::vector<double> reference = raw_samples(run_shell_command(command).out, format);
        if (allowed(row_, mp3_info_frame)) {
            const size_t frame = p.rate >= 32000 ? 1152 : 576;
            reference.insert(reference.begin(), frame * size_t(sound_.channels), 0.0);
        }
        *lead += static_cast<size_t>(wma_lead_samples(row_.path));
        return reference;
    }

    void check_sound() {
        const Probe &p = row_.probe;
        if (p.audio.empty()) {
            if (!sound_.data.empty()) fail("sound from a file without audio");
            return;
        }
        if (sound_.data.empty()) {
            fail("no sound");
            return;
        }
        const int expected_channels = p.channels > 2 ? 2 : p.channels;
        const int expected_rate = allowed(row_, aac_upsampled) ? 2 * p.rate : p.rate;
        if (sound_.rate != expected_rate)
            fail("sample rate " + std::to_string(sound_.rate) + ", expected " +
                 std::to_string(expected_rate));
        if (sound_.channels != expected_channels)
            fail("channels " + std::to_string(sound_.channels) + ", expected " +
                 std::to_string(expected_channels));
        std::string how;
        size_t lead = 0;
        const std::vector<double> reference = reference_sound(&how, &lead);
        const std::string format = raw_format(sound_);
        std::vector<double> decoded = raw_samples(sound_.data, format);
        decoded.erase(decoded.begin(), decoded.begin() + long(std::min(lead, decoded.size())));
        const size_t frame_bytes = size_t(sound_.channels) * size_t(sound_.bits / 8);
        const size_t reference_bytes = (reference.size() + lead) * (sound_.bits / 8);
        const size_t chunk =
            size_t(ao_queue_chunk_for(2 * sound_.channels, sound_.rate) / 2) * size_t(sound_.bits / 8);
        const size_t whole = allowed(row_, whole_chunks) ? reference_bytes / chunk * chunk : reference_bytes;
        const size_t played = sound_.data.size();
        figure("sound " + std::to_string(played / frame_bytes) + " of " +
               std::to_string(reference_bytes / frame_bytes) + " samples (" + how + ")");
        if (played != whole)
            fail("sound " + std::to_string(played) + " bytes, the reference's whole chunks " +
                 std::to_string(whole));
        const size_t common = std::min(reference.size(), decoded.size());
        const SoundBar bar = sound_bar(row_);
        if (common == 0) return;
        if (bar.exact) {
            size_t differ = 0;
            for (size_t i = 0; i < common; ++i) differ += reference[i] != decoded[i];
            figure(std::to_string(differ) + " samples differ (" + bar.decoder + ")");
            if (differ) fail(std::to_string(differ) + " of " + std::to_string(common) + " samples differ");
            return;
        }
        // Blocks a noise band reaches are random by nature: they are held to loudness, the rest to
        // the samples.
        std::vector<double> spread;
        const std::vector<bool> noisy = noise_blocks(lead, &spread);
        const size_t channels = size_t(sound_.channels);
        const size_t frame = noise_block_length() * channels;
        auto is_noisy = [&](size_t i) { return i / frame < noisy.size() && noisy[i / frame]; };
        double signal = 0, error = 0, worst_difference = 0, lowest_block = 200;
        double noise_signal = 0, noise_error = 0;
        size_t noisy_blocks = 0, clean_samples = 0;
        // Per channel too: a fault in one channel of a loud pair hides in the whole's figure.
        std::vector<double> channel_signal(channels), channel_error(channels);
        for (size_t i = 0; i < common; ++i) {
            const double d = decoded[i] - reference[i];
            if (is_noisy(i)) {
                noise_signal += reference[i] * reference[i];
                noise_error += d * d;
                continue;
            }
            signal += reference[i] * reference[i];
            error += d * d;
            channel_signal[i % channels] += reference[i] * reference[i];
            channel_error[i % channels] += d * d;
            ++clean_samples;
            worst_difference = std::max(worst_difference, std::fabs(d));
        }
        const double whole_snr = error == 0 ? 200 : 10 * std::log10(signal / error);
        const size_t block = 1024 * channels;
        for (size_t at = 0; at + block <= common; at += block) {
            if (is_noisy(at) || is_noisy(at + block - 1)) continue;
            double energy = 0;
            for (size_t i = at; i < at + block; ++i) energy += reference[i] * reference[i];
            if (std::sqrt(energy / double(block)) < 1000) continue;
            lowest_block = std::min(lowest_block, snr(reference, decoded, at, at + block));
        }
        for (bool n : noisy) noisy_blocks += n;
        std::string per_channel;
        double lowest_channel = 200;
        for (size_t c = 0; c < channels; ++c) {
            const double c_snr =
                channel_error[c] == 0 ? 200 : 10 * std::log10(channel_signal[c] / channel_error[c]);
            lowest_channel = std::min(lowest_channel, c_snr);
            if (c) per_channel += '/';
            per_channel += std::to_string(c_snr).substr(0, 6);
        }
        figure("SNR " + std::to_string(whole_snr).substr(0, 6) + " dB (channels " + per_channel +
               "), segmental " + std::to_string(lowest_block).substr(0, 6) + " dB, largest difference " +
               std::to_string(worst_difference) + " (" + bar.decoder + ")");
        if (!noisy.empty())
            figure(std::to_string(noisy_blocks) + " of " + std::to_string(noisy.size()) +
                   " blocks reached by noise bands, held to loudness (their SNR " +
                   std::to_string(noise_error == 0 ? 200 : 10 * std::log10(noise_signal / noise_error))
                       .substr(0, 5) +
                   " dB)");
        if (bar.max_difference >= 0) {
            if (worst_difference > bar.max_difference)
                fail("largest sample difference " + std::to_string(worst_difference));
            return;
        }
        if (whole_snr < bar.min_snr)
            fail("SNR " + std::to_string(whole_snr) + " dB, bar " + std::to_string(bar.min_snr));
        if (lowest_channel < bar.min_snr)
            fail("a channel's SNR " + std::to_string(lowest_channel) + " dB, bar " +
                 std::to_string(bar.min_snr));
        if (bar.min_segmental > 0 && lowest_block < bar.min_segmental)
            fail("segmental SNR " + std::to_string(lowest_block) + " dB, bar " +
                 std::to_string(bar.min_segmental));
        check_noise_loudness(reference, decoded, common, noisy);
        check_noise_spread(reference, decoded, common, noisy, spread,
                           clean_samples ? std::min(1.0, error / double(clean_samples)) : 0);
    }

    // Samples per channel of one AAC block in the player's output (twice 1024 when upsampled).
    size_t noise_block_length() const { return allowed(row_, aac_upsampled) ? 2048 : 1024; }

    // Per block of the compared sound: whether a noise band reaches it. The decoder's own LC core
    // reads the track; a block's output holds the second half of the previous block's transform
    // (the upsampling filter bank's delay stays within that). Empty when the row's sound is not
    // AAC of one or two channels.
    std::vector<bool> noise_blocks(size_t lead, std::vector<double> *spread) {
        if (!allowed(row_, aac_noise_bands)) return {};
        const AacNoiseFrames frames = aac_noise_frames(row_.path);
        if (!frames.read) {
            fail("the AAC core did not read every block of the track");
            return {};
        }
        // The first compared sample's place among the blocks the core reads (from the demuxing
        // library's first packet), rounded up to the block it reaches.
        const size_t block_length = noise_block_length();
        const size_t start = static_cast<size_t>(std::lround(row_.probe.first_packet_lead * sound_.rate)) +
                             lead / size_t(sound_.channels);
        const size_t skipped = (start + block_length - 1) / block_length;
        std::vector<bool> noisy;
        // A compared block that starts inside one of the core's reaches into the next as well.
        const bool straddles = start % block_length != 0;
        for (size_t block = skipped; block < frames.noise.size(); ++block) {
            noisy.push_back(frames.noise[block] || (block > 0 && frames.noise[block - 1]) ||
                            (straddles && block > 1 && frames.noise[block - 2]));
            spread->push_back(frames.spread[block]);
        }
        return noisy;
    }

    // Noise blocks differ from the reference by two noise draws, no more: their mean square
    // difference stays near what two draws of the own decoder differ by (plus what the blocks
    // without noise differ by, at most one step squared), so a fault in the other bands of those
    // blocks still shows.
    void check_noise_spread(const std::vector<double> &reference, const std::vector<double> &decoded,
                            size_t common, const std::vector<bool> &noisy, const std::vector<double> &spread,
                            double clean) {
        const size_t frame = noise_block_length() * size_t(sound_.channels);
        double error = 0, draws = 0, count = 0;
        for (size_t b = 0; b < noisy.size() && (b + 1) * frame <= common; ++b) {
            if (!noisy[b]) continue;
            for (size_t i = b * frame; i < (b + 1) * frame; ++i)
                error += (decoded[i] - reference[i]) * (decoded[i] - reference[i]);
            draws += spread[b] * double(frame);
            count += double(frame);
        }
        if (count == 0) return;
        const double ratio = 10 * std::log10((error / count + 1e-9) / (draws / count + clean + 1e-9));
        figure("noise blocks differ " + std::to_string(ratio).substr(0, 5) + " dB more than two own draws");
        // One pair of draws is one sample of a random figure: with few noise lines it strays by a few dB.
        if (ratio > 6)
            fail("noise blocks differ " + std::to_string(ratio) + " dB more than two own noise draws, bar 6");
    }

    // The bar of the decoder's own noise test: each channel's RMS over the noise blocks within
    // 0.5 dB of the reference's, and over every such block louder than -60 dBFS within 1.5 dB.
    void check_noise_loudness(const std::vector<double> &reference, const std::vector<double> &decoded,
                              size_t common, const std::vector<bool> &noisy) {
        const size_t channels = size_t(sound_.channels);
        const size_t frame = noise_block_length() * channels;
        const double quiet = 20 * std::log10(32768.0) - 60;
        auto db = [](double energy, double count) { return 10 * std::log10(energy / count + 1e-9); };
        double worst_block = 0, worst_whole = 0;
        size_t worst_at = 0, worst_channel = 0;
        for (size_t ch = 0; ch < channels; ++ch) {
            double want_all = 0, got_all = 0, count_all = 0;
            for (size_t b = 0; b < noisy.size() && (b + 1) * frame <= common; ++b) {
                if (!noisy[b]) continue;
                double want = 0, got = 0, count = 0;
                for (size_t i = b * frame + ch; i < (b + 1) * frame; i += channels) {
                    want += reference[i] * reference[i];
                    got += decoded[i] * decoded[i];
                    ++count;
                }
                want_all += want, got_all += got, count_all += count;
                if (db(want, count) < quiet) continue;
                const double off = db(got, count) - db(want, count);
                if (std::fabs(off) > std::fabs(worst_block))
                    worst_block = off, worst_at = b, worst_channel = ch;
            }
            if (count_all == 0) continue;
            const double off = db(got_all, count_all) - db(want_all, count_all);
            if (std::fabs(off) > std::fabs(worst_whole)) worst_whole = off;
            if (std::fabs(off) > 0.5)
                fail("noise blocks of channel " + std::to_string(ch) + ": RMS " + std::to_string(off) +
                     " dB off the reference's, bar 0.5");
        }
        if (std::fabs(worst_block) > 1.5)
            fail("noise block " + std::to_string(worst_at) + " channel " + std::to_string(worst_channel) +
                 ": RMS " + std::to_string(worst_block) + " dB off the reference's, bar 1.5");
        if (std::find(noisy.begin(), noisy.end(), true) != noisy.end())
            figure("noise RMS off by " + std::to_string(worst_whole).substr(0, 5) + " dB, worst block " +
                   std::to_string(worst_block).substr(0, 5) + " dB");
    }

    static constexpr int time_limit = 60;
    const Row &row_;
    std::string dir_;
    Result result_;
    int pictures_handed_ = -1;
    long long sound_bytes_ = -1;
    std::vector<std::string> pictures_;
    int width_ = 0, height_ = 0;
    Sound sound_;
};

// Cores this process may run on, at most TOVIMAR_JOBS.
unsigned worker_count() {
    cpu_set_t set;
    unsigned cores = 2;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
    if (const char *jobs = std::getenv("TOVIMAR_JOBS"))
        cores = std::min(cores, unsigned(std::max(1, std::atoi(jobs))));
    return std::max(1u, cores);
}

bool wanted(const std::string &file, int model) {
    if (const char *names = std::getenv("TOVIMAR_EVERYDAY")) {
        bool any = false;
        for (const std::string &name : split(names, ','))
            if (!name.empty() && file.find(name) != std::string::npos) any = true;
        if (!any) return false;
    }
    if (const char *models = std::getenv("TOVIMAR_EVERYDAY_MODELS")) {
        bool any = false;
        for (const std::string &m : split(models, ','))
            if (std::atoi(m.c_str()) == model) any = true;
        if (!any) return false;
    }
    return true;
}

}  // namespace

TEST(EverydayPlay, EveryFilePlaysLikeFfmpegsDecodeOnASlowAndAFastModel) {
    const std::string dir = test_media_path("everyday");
    const std::string index = read_file(dir + "/index.tsv");
    if (index.empty()) GTEST_SKIP() << "no everyday media (../shared/everyday absent): " << dir;
    char pattern[] = "/tmp/tovimar-everyday-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string scratch = pattern;

    std::vector<Row> rows;
    auto add = [&](const std::string &file, const std::string &path) {
        for (int model : {7, 3})
            if (wanted(file, model)) rows.push_back({file, path, model, {}});
    };
    for (const std::string &line : output_lines(index)) {
        std::string file = line.substr(0, line.find('\t'));
        if (!file.empty()) add(file, dir + "/" + file);
    }
    // The files this repository's own recipes add to the set.
    for (const std::string &line :
         output_lines(read_file(std::string(TOVIMAR_SOURCE_DIR) + "/tests/media/everyday.list"))) {
        if (line.empty() || line[0] == '#') continue;
        const std::string name = line.substr(0, line.find(' '));
        add(name, test_media_path(name));
    }
    ASSERT_FALSE(rows.empty());
    std::vector<Result> results(rows.size());
    // A file at a time: its probe and ffmpeg's pictures serve both models' runs.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < rows.size();) {
            if (i > 0 && rows[i - 1].file == rows[i].file) continue;
            Probe probe = probe_file(rows[i].path, scratch);
            std::vector<std::vector<uint8_t>> pictures;
            if (!probe.video.empty())
                pictures = ffmpeg_i420_frames(probe.reference_path, probe.width, probe.height,
                                              reference_options(probe));
            for (size_t j = i; j < rows.size() && rows[j].file == rows[i].file; ++j) {
                rows[j].probe = probe;
                rows[j].pictures = &pictures;
                std::string run_dir = scratch + "/" + rows[j].file + ".m" + std::to_string(rows[j].model);
                results[j] = Checker(rows[j], run_dir).run();
                rows[j].pictures = nullptr;
            }
        }
    };
    std::vector<std::thread> workers;
    for (unsigned n = std::min<size_t>(worker_count(), rows.size()); n > 0; --n) workers.emplace_back(work);
    for (std::thread &worker : workers) worker.join();

    for (size_t i = 0; i < rows.size(); ++i) {
        std::printf("%-26s model %d: %s\n", rows[i].file.c_str(), rows[i].model, results[i].figures.c_str());
        for (const std::string &failure : results[i].failures)
            ADD_FAILURE() << rows[i].file << " on model " << rows[i].model << ": " << failure;
    }
    std::error_code ignored;
    if (!std::getenv("TOVIMAR_EVERYDAY_KEEP")) std::filesystem::remove_all(scratch, ignored);
}

// The sound of files whose sound packets' times step ahead and come back (a recorder that
// stalled stamped some packets late, several with one time; a live recorder stamping on the
// pictures' grid; a busy machine's clock jumping ahead) or step ahead and stay there (a gap that
// stands), played by the tool to a WAV on the manual clock against ffmpeg's decode of the sound:
// times that come back leave the sound as decoded, a gap that stands is heard as silence of its
// length where it begins, and nothing is cut after it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/packet_listing.h"
#include "tests/support/timed_media.h"
#include "tests/support/tool_run.h"

namespace {
constexpr int sound_rate = 48000;

class PlaySoundStall : public ::testing::Test {
  protected:
    // 12 s of pictures and a chirp in AAC at 48 kHz (no stretch of it is like another, so what is
    // heard is found in ffmpeg's decode at one place only), in FLV, and copies of it with the
    // sound's times moved by setts.
    static void SetUpTestSuite() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovimar-stall-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        make("plain.flv",
             "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
             "\"aevalsrc=0.5*sin(2*PI*(200+100*t)*t):s=48000\" -t 12 -c:v libx264 -g 25 -c:a aac -b:a 128k "
             "-ac 2");
        // A stall every 5 s, at 4.5 and 9.5 s: the sound's times from there stand at 4.645 s (up
        // to 145 ms late, five packets with one time), from 4.6 s at 4.712 s, then are back on the
        // count. Matroska keeps the stamps; MP4 moves each of a bunch on by a tick.
        const std::string stall =
            "if(between(mod(T\\,5000)\\,4500\\,4599)\\,T-mod(T\\,5000)+4645\\,if(between(mod(T\\,5000)\\,"
            "4600\\,4711)\\,T-mod(T\\,5000)+4712\\,T))";
        auto with = [](std::string expression, const char *stamp) {
            for (size_t at = expression.find('T'); at != std::string::npos; at = expression.find('T', at + 3))
                expression.replace(at, 1, stamp);
            return expression;
        };
        make("stall.flv", "-i " + path("plain.flv") + " -c copy -bsf:a \"setts=pts=" + with(stall, "PTS") +
                              ":dts=" + with(stall, "DTS") + "\"");
        make("stall.mkv", "-i " + path("stall.flv") + " -c copy");
        make("stall.mp4", "-i " + path("stall.flv") + " -c copy");
        // A live recorder's FLV with MP3 at 44.1 kHz beside 30 pictures a second: for 0.45 s every 4 s the
        // sound's times stand on the pictures' grid, 15 to 48 ms ahead of the count, a time given
        // twice now and then, then come back.
        make("live.flv",
             "-f lavfi -i testsrc2=size=160x120:rate=30 -f lavfi -i "
             "\"aevalsrc=0.5*sin(2*PI*(200+100*t)*t):s=44100\" -t 12 -c:v libx264 -g 30 -c:a libmp3lame "
             "-b:a 128k -ac 2");
        const std::string grid =
            "if(between(mod(T\\,4000)\\,1500\\,1949)\\,round(ceil((T+15)*0.03)/0.03)\\,T)";
        // Never before the time given last, as the recorder's muxer keeps them.
        auto on_grid = [&](const char *stamp) {
            return "max(" + with(grid, stamp) + "\\,PREV_OUT" + stamp + ")";
        };
        make("grid.flv", "-i " + path("live.flv") + " -c copy -bsf:a \"setts=pts=" + on_grid("PTS") +
                             ":dts=" + on_grid("DTS") + "\"");
        // A source stamping its own buffers, at the start, from 5 s and in the last 1.6 s: two
        // times on the count, then 63 and 137 ms ahead, easing back to the count over 1.4 s, on
        // the pictures' grid (a time given twice now and then).
        std::string own = "T";
        for (const int from : {10400, 5000, 0}) {
            const std::string into = "(T-" + std::to_string(from) + ")";
            own = "if(between(T\\," + std::to_string(from) + "\\," + std::to_string(from + 1499) +
                  ")\\,round(ceil((T+if(lt(" + into + "\\,50)\\,0\\,if(lt(" + into +
                  "\\,75)\\,63\\,137*(1500-" + into + ")/1420)))*0.03)/0.03)\\," + own + ")";
        }
        auto own_stamped = [&](const char *stamp) {
            return "max(" + with(own, stamp) + "\\,PREV_OUT" + stamp + ")";
        };
        make("own.flv", "-i " + path("live.flv") + " -c copy -bsf:a \"setts=pts=" + own_stamped("PTS") +
                            ":dts=" + own_stamped("DTS") + "\"");
        // A capture stamping packets as they come, 28 or 40 ms late, that stalls 0.3 s at 3 s and
        // catches up with packets 8 ms apart; after, they are 0 or 6 ms late: the lateness eased.
        const std::string caught =
            "if(lt(T\\,3000)\\,T+if(mod(N\\,2)\\,28\\,40)\\,max(T+if(mod(N\\,2)\\,0\\,6)\\,round(3300+8*(T-"
            "3000)/"
            "21.333)))";
        make("caught.flv", "-i " + path("plain.flv") + " -c copy -bsf:a \"setts=pts=" + with(caught, "PTS") +
                               ":dts=" + with(caught, "DTS") + "\"");
        // The grid's file with its last 1.2 s on the pictures' grid too, 13 to 46 ms ahead.
        const std::string grid_end = "if(gte(T\\,10800)\\,round(ceil((T+13)*0.03)/0.03)\\,T)";
        auto on_grid_end = [&](const char *stamp) {
            return "max(" + with(grid_end, stamp) + "\\,PREV_OUT" + stamp + ")";
        };
        make("grid_end.flv", "-i " + path("grid.flv") + " -c copy -bsf:a \"setts=pts=" + on_grid_end("PTS") +
                                 ":dts=" + on_grid_end("DTS") + "\"");
        // The sound's times 1.66 s ahead from 5 s, coming back to the count evenly over 2 s, as
        // a busy machine's clock stamps a capture.
        const std::string jump = "if(between(T\\,5000\\,6999)\\,T+round(1660*(1-(T-5000)/2000))\\,T)";
        make("jump.flv", "-i " + path("plain.flv") + " -c copy -bsf:a \"setts=pts=" + with(jump, "PTS") +
                             ":dts=" + with(jump, "DTS") + "\"");
        make("jump.mkv", "-i " + path("jump.flv") + " -c copy");
        // Every time from 9.5 s on 30 or 100 ms ahead: a gap that stands.
        for (const char *gap : {"30", "100"})
            make(std::string("gap") + gap + ".flv", "-i " + path("plain.flv") +
                                                        " -c copy -bsf:a \"setts=pts=PTS+gte(PTS\\,9500)*" +
                                                        gap + ":dts=DTS+gte(DTS\\,9500)*" + gap + "\"");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }

    static std::string path(const std::string &name) { return folder + "/" + name; }
    static void make(const std::string &name, const std::string &arguments) {
        int status = -1;
        run_command("ffmpeg -nostdin -v error -y " + arguments + " " + path(name), &status);
        ASSERT_EQ(status, 0) << name;
    }

    static std::string folder;
};
std::string PlaySoundStall::folder;

// One channel of the sound heard and of ffmpeg's decode.
struct HeardAndDecoded {
    std::vector<double> heard, decoded;
    int rate = sound_rate;
};

HeardAndDecoded play_and_decode(const std::string &file, const std::string &wav, int rate = sound_rate) {
    HeardAndDecoded sounds;
    sounds.rate = rate;
    const ToolRun run = run_tool("", "play --vo null --ao wav:" + wav + " " + file);
    EXPECT_EQ(run.status, 0);
    int status = -1;
    sounds.heard = s16_channel(wav_data_chunk(read_file(wav)), 2, 0);
    sounds.decoded =
        s16_channel(run_command("ffmpeg -nostdin -v error -i " + file + " -map 0:a:0 -f s16le -ac 2 -ar " +
                                    std::to_string(rate) + " -",
                                &status),
                    2, 0);
    EXPECT_EQ(status, 0);
    return sounds;
}

// The silent runs between the first and the last sound heard, longer than a millisecond: where
// each starts (in samples) and how long it is.
struct SilentRun {
    size_t at, length;
};
std::vector<SilentRun> silent_runs(const std::vector<double> &heard, int rate = sound_rate) {
    auto loud = [](double v) { return std::fabs(v) > 1000; };
    const size_t first = static_cast<size_t>(std::find_if(heard.begin(), heard.end(), loud) - heard.begin());
    const size_t last = static_cast<size_t>(heard.rend() - std::find_if(heard.rbegin(), heard.rend(), loud));
    std::vector<SilentRun> runs;
    for (size_t i = first; i < last;) {
        size_t end = i;
        while (end < last && std::fabs(heard[end]) < 50) end++;
        if (end - i > static_cast<size_t>(rate / 1000)) runs.push_back({i, end - i});
        i = std::max(end, i + 1);
    }
    return runs;
}

// Where the `window` samples of `heard` from `at` lie in `decoded`, searched over all of it at
// the best match; -1 where none matches closely (a tenth of the window's energy).
long find_block(const std::vector<double> &decoded, const std::vector<double> &heard, size_t at,
                size_t window) {
    if (at + window > heard.size()) return -1;
    double energy = 0;
    for (size_t i = 0; i < window; i++) energy += heard[at + i] * heard[at + i];
    long best = -1;
    double best_error = energy / 10;
    for (size_t from = 0; from + window <= decoded.size(); from++) {
        double error = 0;
        for (size_t i = 0; i < window && error < best_error; i++) {
            const double d = heard[at + i] - decoded[from + i];
            error += d * d;
        }
        if (error < best_error) {
            best_error = error;
            best = static_cast<long>(from);
        }
    }
    return best;
}

// How the sound heard lines up with ffmpeg's, its silent runs left out: every block of 10 ms is
// looked for in ffmpeg's decode; a block found away from where the one before it leads is a
// cut (or a repeat).
struct LineUp {
    int blocks = 0;     // found
    int missing = 0;    // not found (outside the sound decoded)
    std::string jumps;  // where the heard sound jumps against ffmpeg's
};
LineUp line_up(const HeardAndDecoded &sounds) {
    std::vector<double> heard = sounds.heard;
    // Silence left out: only what of ffmpeg's sound is heard, and in what order.
    const std::vector<SilentRun> runs = silent_runs(heard, sounds.rate);
    for (auto run = runs.rbegin(); run != runs.rend(); ++run)
        heard.erase(heard.begin() + static_cast<long>(run->at),
                    heard.begin() + static_cast<long>(run->at + run->length));
    LineUp alignment;
    const size_t rate = static_cast<size_t>(sounds.rate), block = rate / 100;
    long expected = -1;
    // From 0.1 s to 0.1 s before the end: the ends differ by the decoders' delays and the
    // output's last piece.
    for (size_t at = rate / 10; at + block + rate / 10 <= heard.size(); at += block) {
        // Near where the block before leads first; over all the decode where it is not there.
        long found = -1;
        if (expected >= 0) {
            const size_t from = static_cast<size_t>(std::max(0L, expected - 2));
            const size_t to = std::min(sounds.decoded.size(), static_cast<size_t>(expected) + 2 + block);
            const std::vector<double> near(sounds.decoded.begin() + static_cast<long>(from),
                                           sounds.decoded.begin() + static_cast<long>(to));
            const long there = find_block(near, heard, at, block);
            if (there >= 0) found = static_cast<long>(from) + there;
        }
        if (found < 0) found = find_block(sounds.decoded, heard, at, block);
        if (found < 0) {
            alignment.missing++;
            continue;
        }
        alignment.blocks++;
        if (expected >= 0 && std::labs(found - expected) > 2)
            alignment.jumps += " at " + std::to_string(static_cast<double>(at) / sounds.rate) + " s by " +
                               std::to_string(static_cast<double>(found - expected) / sounds.rate) + " s;";
        expected = found + static_cast<long>(block);
    }
    return alignment;
}

// The sound heard is ffmpeg's decode: no silence put in, nothing cut, as long within 30 ms.
void expect_as_decoded(const HeardAndDecoded &sounds) {
    const int rate = sounds.rate;
    ASSERT_GT(sounds.heard.size(), static_cast<size_t>(11 * rate));
    std::string runs;
    for (const SilentRun &run : silent_runs(sounds.heard, rate))
        runs += " " + std::to_string(run.length * 1000 / rate) + " ms at " +
                std::to_string(static_cast<double>(run.at) / rate) + " s;";
    EXPECT_EQ(runs, "") << "silence put in";
    const LineUp alignment = line_up(sounds);
    EXPECT_EQ(alignment.jumps, "") << "sound cut";
    EXPECT_EQ(alignment.missing, 0);
    EXPECT_GT(alignment.blocks, 1150);
    EXPECT_NEAR(static_cast<double>(sounds.heard.size()) / rate,
                static_cast<double>(sounds.decoded.size()) / rate, 0.03);
}

TEST_F(PlaySoundStall, AStallsLateTimesThatComeBackLeaveTheSoundAsDecoded) {
    for (const char *name : {"stall.flv", "stall.mkv", "stall.mp4"}) {
        SCOPED_TRACE(name);
        expect_as_decoded(play_and_decode(path(name), path(std::string(name) + ".wav")));
    }
}

// Times ahead of the count for a while, judged by the packets read ahead: on the pictures' grid
// for 0.45 s (MP3, whose decoder keeps no time), and in the file's last 1.2 s, which has less
// than 2 s left to judge by; 1.66 s ahead and back over 2 s (AAC, whose decoder does); a stall
// caught up, after which the times step back by less than they were late.
TEST_F(PlaySoundStall, TimesThatComeBackWithinTwoSecondsLeaveTheSoundAsDecoded) {
    const struct {
        const char *name;
        int rate;
    } files[] = {{"grid.flv", 44100},
                 {"grid_end.flv", 44100},
                 {"jump.flv", sound_rate},
                 {"jump.mkv", sound_rate},
                 {"caught.flv", sound_rate}};
    for (const auto &file : files) {
        SCOPED_TRACE(file.name);
        expect_as_decoded(play_and_decode(path(file.name), path(std::string(file.name) + ".wav"), file.rate));
    }
}

// A live recording whose source stamps its own buffers: its times run ahead and come back at its
// start, in its middle and in its last seconds.
TEST_F(PlaySoundStall, ASourceStampingItsOwnBuffersPlaysAsDecoded) {
    expect_as_decoded(play_and_decode(path("own.flv"), path("own.flv.wav"), 44100));
}

TEST_F(PlaySoundStall, AGapThatStandsIsHeardAsSilenceOfItsLengthWhereItBegins) {
    for (const int gap : {30, 100}) {
        const std::string name = "gap" + std::to_string(gap) + ".flv";
        SCOPED_TRACE(name);
        const HeardAndDecoded sounds = play_and_decode(path(name), path(name + ".wav"));
        const std::vector<SilentRun> runs = silent_runs(sounds.heard);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_NEAR(static_cast<double>(runs[0].length) / sound_rate, gap / 1000.0, 0.0015);
        EXPECT_NEAR(static_cast<double>(runs[0].at) / sound_rate, 9.5, 0.05);
        // Nothing cut after it: the silence left out, the sound is ffmpeg's.
        const LineUp alignment = line_up(sounds);
        EXPECT_EQ(alignment.jumps, "");
        EXPECT_EQ(alignment.missing, 0);
        EXPECT_GT(alignment.blocks, 1150);
    }
}
}  // namespace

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
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/packet_listing.h"
#include "tests/support/timed_media.h"
#include "tests/support/tool_run.h"

namespace {
constexpr int sound_rate = 48000;

// A folder of the files ffmpeg makes for one suite, removed after it.
template <class Test>
class MadeFiles : public Test {
  protected:
    static void make_folder(const std::string &prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }

    static std::string path(const std::string &name) { return folder + "/" + name; }
    static void make(const std::string &name, const std::string &arguments) {
        int status = -1;
        run_command("ffmpeg -nostdin -v error -y " + arguments + " " + path(name), &status);
        ASSERT_EQ(status, 0) << name;
    }

    static inline std::string folder;
};

class PlaySoundStall : public MadeFiles<::testing::Test> {
  protected:
    // 12 s of pictures and a chirp in AAC at 48 kHz (no stretch of it is like another, so what is
    // heard is found in ffmpeg's decode at one place only), in FLV, and copies of it with the
    // sound's times moved by setts.
    static void SetUpTestSuite() {
        make_folder("tovimar-stall");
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
        // A source stamping its own buffers in runs, one in every 40 packets: times given twice and
        // late (5.340, 5.340, 5.373, 5.381, 5.440, 5.440, 5.507, 5.507, 5.512 s where the count is
        // at 5.303 s), back on the count within 0.2 s; and a hole of 3 s from 6 s.
        // The run's lateness for the packet numbered `index` in it.
        auto run_late = [](const std::string &index) {
            std::string late_by = "0";
            const int late[] = {37, 11, 18, 0, 32, 6, 47, 21, 0};
            for (int n = 8; n >= 0; n--)
                late_by = "if(eq(" + index + "\\," + std::to_string(n) + ")\\," + std::to_string(late[n]) +
                          "\\," + late_by + ")";
            return late_by;
        };
        auto own_runs = [&](const char *stamp) {
            return std::string(stamp) + "+" + run_late("mod(N+30\\,40)") + "+gte(" + stamp + "\\,6000)*3000";
        };
        make("own_runs_hole.flv", "-i " + path("live.flv") + " -c copy -bsf:a \"setts=pts=" +
                                      own_runs("PTS") + ":dts=" + own_runs("DTS") + "\"");
        // The same with the last three packets before the hole 23 ms late, less than the runs were.
        auto late_before_hole = [&](const char *stamp) {
            return own_runs(stamp) + "+between(" + stamp + "\\,5920\\,5999)*23";
        };
        make("late_before_hole.flv", "-i " + path("live.flv") + " -c copy -bsf:a \"setts=pts=" +
                                         late_before_hole("PTS") + ":dts=" + late_before_hole("DTS") + "\"");
        // A live capture whose sound starts 2 s after its pictures with the same run (at 2.037,
        // 2.037, 2.070 ... 2.209 s), then on the count, and has a hole of 3 s after 4 s of it.
        make("late_sound.flv",
             "-f lavfi -i testsrc2=size=160x120:rate=30 -f lavfi -t 10 -i "
             "\"aevalsrc=0.5*sin(2*PI*(200+100*t)*t):s=44100\" -t 16 -c:v libx264 -g 30 -c:a libmp3lame "
             "-b:a 128k -ac 2");
        auto own_first = [&](const char *stamp) {
            return std::string(stamp) + "+2000+" + run_late("N") + "+gte(" + stamp + "\\,4000)*3000";
        };
        make("own_first_hole.flv", "-i " + path("late_sound.flv") + " -c copy -bsf:a \"setts=pts=" +
                                       own_first("PTS") + ":dts=" + own_first("DTS") + "\"");
        // The same capture's first four packets 77 ms late and the next three stamped with the
        // fourth's time, as a capture's first buffers come in a bunch; then on the count.
        auto bunch_first = [&](const char *stamp) {
            return std::string(stamp) +
                   "+2000+if(lt(N\\,4)\\,77\\,if(lt(N\\,7)\\,77-(N-3)*26.122\\,0))+gte(" + stamp +
                   "\\,4000)*3000";
        };
        make("bunch_first_hole.flv", "-i " + path("late_sound.flv") + " -c copy -bsf:a \"setts=pts=" +
                                         bunch_first("PTS") + ":dts=" + bunch_first("DTS") + "\"");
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
        // A capture that stalled at 4 s: the sound's times jump ahead (2.7 s with AAC, 3.5 s with
        // MP3), then the packets held meanwhile come in a bunch, stamped about a millisecond apart,
        // until the times meet the count again, 2.8 and 3.6 s of sound later, more than is read
        // ahead of it: the sound is whole.
        for (const auto &[source, name, jump] : {std::tuple{"plain.flv", "caught_bunch_aac", 2700},
                                                 std::tuple{"live.flv", "caught_bunch_mp3", 3500}}) {
            const std::string bunch =
                "max(T\\,if(gte(T\\,4000)\\,round(" + std::to_string(4000 + jump) + "+(T-4000)/25)\\,T))";
            make(std::string(name) + ".flv", "-i " + path(source) + " -c copy -bsf:a \"setts=pts=" +
                                                 with(bunch, "PTS") + ":dts=" + with(bunch, "DTS") + "\"");
            for (const char *container : {".mkv", ".mp4"})
                make(name + std::string(container), "-i " + path(std::string(name) + ".flv") + " -c copy");
        }
        // Every time from 9.5 s on 30 or 100 ms ahead: a gap that stands.
        for (const char *gap : {"30", "100"})
            make(std::string("gap") + gap + ".flv", "-i " + path("plain.flv") +
                                                        " -c copy -bsf:a \"setts=pts=PTS+gte(PTS\\,9500)*" +
                                                        gap + ":dts=DTS+gte(DTS\\,9500)*" + gap + "\"");
    }
};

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
    // The block at `at` looked for within `reach` samples of where the block before leads.
    auto find_near = [&](size_t at, long expected, long reach) -> long {
        const size_t from = static_cast<size_t>(std::max(0L, expected - reach));
        const size_t to = std::min(sounds.decoded.size(), static_cast<size_t>(expected + reach) + block);
        if (from >= to) return -1;
        const std::vector<double> near(sounds.decoded.begin() + static_cast<long>(from),
                                       sounds.decoded.begin() + static_cast<long>(to));
        const long there = find_block(near, heard, at, block);
        return there >= 0 ? static_cast<long>(from) + there : -1;
    };
    for (size_t at = rate / 10; at + block + rate / 10 <= heard.size(); at += block) {
        // Near where the block before leads first; then within a second of it (a sound that
        // repeats itself, as a chirp that starts again every few seconds, matches at each repeat:
        // a cut or a repeat is the nearest); over all the decode where it is not there.
        long found = -1;
        if (expected >= 0) found = find_near(at, expected, 2);
        if (expected >= 0 && found < 0) found = find_near(at, expected, static_cast<long>(rate));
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

// A stall caught up by a bunch of packets longer than what is read ahead, in each container, with
// AAC and with MP3: no silence, nothing cut.
TEST_F(PlaySoundStall, AStallCaughtUpByABunchLeavesTheSoundAsDecoded) {
    for (const auto &[name, rate] :
         {std::pair{"caught_bunch_aac", sound_rate}, std::pair{"caught_bunch_mp3", 44100}})
        for (const char *container : {".flv", ".mkv", ".mp4"}) {
            const std::string file = path(name + std::string(container));
            SCOPED_TRACE(file);
            expect_as_decoded(play_and_decode(file, file + ".wav", rate));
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

// Runs of late times that come back within 0.2 s, beside a hole of 3 s: silence only in the hole,
// nothing cut; so too with times less late just before the hole, and where the run or a bunch are
// the sound's first times, after pictures alone.
// The decoder of MP3 tells no time for its first packet: the count starts at the second's, which
// the run has 11 ms late, within the bound, and the hole is heard that much shorter.
TEST_F(PlaySoundStall, RunsOfLateOwnStampsBesideAHoleCutNothing) {
    const struct {
        const char *name;
        double hole_at;  // where the hole's silence is heard
        double near;     // how near its length is to the hole's
    } files[] = {{"own_runs_hole.flv", 6.0, 0.0015},
                 {"late_before_hole.flv", 6.0, 0.0015},
                 {"own_first_hole.flv", 6.04, 0.0125},
                 {"bunch_first_hole.flv", 6.08, 0.0015}};
    for (const auto &file : files) {
        SCOPED_TRACE(file.name);
        HeardAndDecoded sounds =
            play_and_decode(path(file.name), path(std::string(file.name) + ".wav"), 44100);
        const std::vector<SilentRun> runs = silent_runs(sounds.heard, 44100);
        std::string silences;
        for (const SilentRun &run : runs)
            silences += " " + std::to_string(run.length * 1000 / 44100) + " ms at " +
                        std::to_string(static_cast<double>(run.at) / 44100) + " s;";
        ASSERT_EQ(runs.size(), 1u) << silences;
        EXPECT_NEAR(static_cast<double>(runs[0].length) / 44100, 3.0, file.near);
        EXPECT_NEAR(static_cast<double>(runs[0].at) / 44100, file.hole_at, 0.05);
        // The pictures alone before the sound are no part of it.
        sounds.heard.erase(sounds.heard.begin(), std::find_if(sounds.heard.begin(), sounds.heard.end(),
                                                              [](double v) { return std::fabs(v) > 1000; }));
        const LineUp alignment = line_up(sounds);
        EXPECT_EQ(alignment.jumps, "");
        EXPECT_EQ(alignment.missing, 0);
    }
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

namespace {
// A minute of tiny bar-coded pictures beside a mono chirp in AAC at 22.05 kHz whose pitch rises
// from 200 to 1200 Hz over 5 s and starts again (its phase runs on: no click at the turn), so that
// the sound heard with each picture tells where in its 5 s it stands; and copies of it with the
// sound's stamps reshaped by setts, in Matroska (milliseconds).
constexpr int shape_rate = 22050;
constexpr double shape_seconds = 60;
constexpr double chirp_period = 5;
const Chirp shape_chirp{200, 200};
// The chirp, for ffmpeg's aevalsrc (its length to be added).
const std::string shape_sound = "aevalsrc=0.5*sin(2*PI*(200*t+100*mod(t\\,5)*mod(t\\,5))):s=22050";

struct StampShape {
    const char *name;
    const char *setts;  // the bitstream filter's arguments, on times in milliseconds
    // Where the sound whose stamp is `time` lies in the chirp as made (seconds); -1 where no
    // packet is stamped so.
    double (*source)(double time);
    // What a listener hears against ffmpeg's decode: silence put in (ms, at s), sound cut.
    int silence_ms;
    double cut;
    const char *container = "mkv";
};

void PrintTo(const StampShape &shape, std::ostream *out) {
    *out << shape.name;
}

// The sound as made at its stamps: times that come back to the count leave it there.
double on_the_count(double t) {
    return t;
}
// From 20 s the sound's times jump `jump` ms ahead, then the packets held meanwhile come in a
// bunch a millisecond apart until they meet the count again: a capture's stall caught up.
#define STALL_CAUGHT_UP(jump) \
    "setts=ts=max(TS\\,if(gte(TS\\,20000)\\,round(20000+" #jump "+(TS-20000)/46)\\,TS))"
// The first four packets all stamped at 0.2 s (the first 0.2 s late, the fourth on time), then
// every stamp within 10 ms of its place.
constexpr const char *first_four_at_200ms = "setts=ts=if(lt(N\\,4)\\,200\\,TS+round(10*sin(N*2.7)))";

const StampShape stamp_shapes[] = {
    // A recorder's clock 0.1 % and 0.5 % fast and slow against its sound card's: no hole, no
    // overlap, the sound plays as decoded.
    {"drift_fast_0_1", "setts=ts=round(TS*1.001)", [](double t) { return t / 1.001; }, 0, 0},
    {"drift_slow_0_1", "setts=ts=round(TS*0.999)", [](double t) { return t / 0.999; }, 0, 0},
    {"drift_fast_0_5", "setts=ts=round(TS*1.005)", [](double t) { return t / 1.005; }, 0, 0},
    {"drift_slow_0_5", "setts=ts=round(TS*0.995)", [](double t) { return t / 0.995; }, 0, 0},
    // A capture whose stamps fall behind for 6 s from 20 s (0.6 s by then) and catch up at once.
    {"stall_behind_6s", "setts=ts=if(between(TS\\,20000\\,25999)\\,round(TS-(TS-20000)*0.1)\\,TS)",
     [](double t) { return t < 20     ? t
                           : t < 25.4 ? 20 + (t - 20) / 0.9
                           : t < 26   ? -1
                                      : t; }, 0, 0},
    // The controls: a gap of 100 ms that stands from 20 s; times stepping back 200 ms there.
    {"gap_100ms", "setts=ts=TS+gte(TS\\,20000)*100",
     [](double t) { return t < 20     ? t
                           : t < 20.1 ? -1
                                      : t - 0.1; }, 100, 0},
    {"overlap_200ms", "setts=pts=PTS-gte(PTS\\,20000)*200:dts=DTS-200",
     [](double t) { return t < 20 ? t : t + 0.2; }, 0, 0.2},
    // Holes in the sound at 20 s while the pictures go on, up to the longest gap and beyond it:
    // silence of their length, then the sound with the pictures of its stamps.
    {"hole_9_9s", "setts=ts=TS+gte(TS\\,20000)*9900",
     [](double t) { return t < 20     ? t
                           : t < 29.9 ? -1
                                      : t - 9.9; }, 9900, 0},
    {"hole_10_5s", "setts=ts=TS+gte(TS\\,20000)*10500",
     [](double t) { return t < 20     ? t
                           : t < 30.5 ? -1
                                      : t - 10.5; }, 10500, 0},
    {"hole_30s", "setts=ts=TS+gte(TS\\,20000)*30000",
     [](double t) { return t < 20   ? t
                           : t < 50 ? -1
                                    : t - 30; }, 30000, 0},
    // A stall caught up, 2.7 s and 3.8 s ahead, in each container: the sound as decoded, with the
    // pictures of its stamps after the bunch.
    {"stall_caught_up_2_7s", STALL_CAUGHT_UP(2700), on_the_count, 0, 0},
    {"stall_caught_up_3_8s_flv", STALL_CAUGHT_UP(3800), on_the_count, 0, 0, "flv"},
    {"stall_caught_up_2_7s_mp4", STALL_CAUGHT_UP(2700), on_the_count, 0, 0, "mp4"},
    // The first sound packets stamped late, then wobbling: with the pictures of their place.
    {"first_late_bunch", first_four_at_200ms, on_the_count, 0, 0},
    {"first_late_bunch_flv", first_four_at_200ms, on_the_count, 0, 0, "flv"},
};

// The sounds of the files with short holes: their names, how the AAC is coded again, and the
// containers that hold them.
struct HoleSound {
    const char *name, *coding;
    std::vector<const char *> containers;
};
const HoleSound hole_sounds[] = {{"", nullptr, {"flv", "mkv", "mp4"}},
                                 {"pcm_", "pcm_s16le", {"flv", "mkv"}},
                                 {"mp3_", "libmp3lame -b:a 64k", {"flv", "mkv", "mp4", "mov"}},
                                 {"mp3lo_", "libmp3lame -b:a 32k -ar 32000", {"mkv", "mov"}}};
std::string short_hole_file(const HoleSound &sound, int hole_ms, const std::string &container) {
    return std::string("short_hole_") + sound.name + std::to_string(hole_ms) + "." + container;
}

std::string shape_file(const StampShape &shape) {
    return std::string(shape.name) + "." + shape.container;
}

class PlaySoundStampShapes : public ::testing::TestWithParam<StampShape> {
  protected:
    static void SetUpTestSuite() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovimar-shapes-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        run("-f lavfi -t 60 -i \"testsrc2=size=96x64:rate=25,format=yuv420p," + std::string(barcode_filter) +
                "\" -f lavfi -i \"" + shape_sound +
                ":d=60\" "
                "-c:v libx264 -bf 0 -g 25 -c:a aac -b:a 64k -ac 1",
            "plain.mkv");
        // Restamped in Matroska (milliseconds), then put in the shape's own container.
        for (const StampShape &shape : stamp_shapes) {
            const std::string mkv = std::string(shape.name) + ".mkv";
            run("-i " + path("plain.mkv") + " -c copy -bsf:a \"" + shape.setts + "\"", mkv);
            if (std::string(shape.container) != "mkv") run("-i " + path(mkv) + " -c copy", shape_file(shape));
        }
        // A hole of 3 s in the sound's times at 21.04 s, as a recorder that dropped sound writes it:
        // in MP4 the sample before it lasts 3 s longer.
        run("-i " + path("plain.mkv") + " -c copy -bsf:a \"setts=ts=TS+gte(TS\\,21000)*3000\"", "hole.mkv");
        run("-i " + path("hole.mkv") + " -c copy", "hole.mp4");
        run("-i " + path("hole.mkv") + " -c copy", "hole.flv");
        // A hole of 10.5 s there, longer than the longest gap, while the pictures go on.
        run("-i " + path("plain.mkv") + " -c copy -bsf:a \"setts=ts=TS+gte(TS\\,21000)*10500\"",
            "long_hole.mkv");
        run("-i " + path("long_hole.mkv") + " -c copy", "long_hole.mp4");
        run("-i " + path("long_hole.mkv") + " -c copy", "long_hole.flv");
        // 12 s of it with every picture a key frame, its sound also as MP3, with stamps up to 30 ms
        // late (as a recorder stamps packets as they come) after the first three stamped 55 ms
        // late, or only the first, with AAC and MP3.
        run("-i " + path("plain.mkv") + " -t 12 -c:v libx264 -bf 0 -g 1 -c:a copy", "keys.mkv");
        run("-i " + path("keys.mkv") + " -c:v copy -c:a libmp3lame -b:a 64k", "keys_mp3.mkv");
        auto wobbling = [](const char *first) {
            return std::string("setts=ts=TS+if(") + first + "\\,55\\,round(15+15*sin(N*2.7)))";
        };
        run("-i " + path("keys.mkv") + " -c copy -bsf:a \"" + wobbling("lt(N\\,3)") + "\"",
            "wobbling_aac.mkv");
        run("-i " + path("keys_mp3.mkv") + " -c copy -bsf:a \"" + wobbling("lt(N\\,3)") + "\"",
            "wobbling_mp3.mkv");
        run("-i " + path("wobbling_aac.mkv") + " -c copy", "wobbling_aac.flv");
        run("-i " + path("keys.mkv") + " -c copy -bsf:a \"" + wobbling("eq(N\\,0)") + "\"",
            "wobbling_one_aac.mkv");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }
    static std::string path(const std::string &name) { return folder + "/" + name; }
    static void run(const std::string &arguments, const std::string &name) {
        int status = -1;
        run_command("ffmpeg -nostdin -v error -y " + arguments + " " + path(name), &status);
        ASSERT_EQ(status, 0) << name;
    }
    static std::string folder;
};
std::string PlaySoundStampShapes::folder;

// A picture shown: its bar code and where in the chirp the sound heard then stands.
struct ShownWithSound {
    int frame;
    double sound;
};
struct ShapeRun {
    int status = -1;
    std::vector<double> heard;  // the sound heard, one channel, at `rate`
    int rate = shape_rate;
    std::vector<ShownWithSound> shown;
};

// The first channel of a WAV the tool wrote, at its rate (AAC at 22.05 kHz is decoded at twice
// its rate); answers its channels.
int read_heard(const std::string &bytes, std::vector<double> *heard, int *rate) {
    auto byte = [&](size_t at) { return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0; };
    const int channels = std::max(byte(22) + 0, 1);
    *rate = byte(24) | byte(25) << 8 | byte(26) << 16;
    *heard = s16_channel(wav_data_chunk(bytes), channels, 0);
    return channels;
}

ShapeRun play_shape(const std::string &file) {
    const std::string y4m = file + ".y4m", wav = file + ".wav";
    const ToolRun run = run_tool("", "play --model 3 --vo y4m:" + y4m + " --heard " + wav + " " + file);
    ShapeRun result;
    result.status = run.status;
    const std::string bytes = read_file(wav);
    const int channels = read_heard(bytes, &result.heard, &result.rate);
    const std::vector<int> frames = y4m_frame_numbers(y4m);
    constexpr size_t half_window = 512;
    for (const std::string &line : run.starting_with("shown ")) {
        long long picture = 0, at_us = 0, heard_bytes = 0;
        std::istringstream(line) >> picture >> at_us >> heard_bytes;
        const size_t sample = static_cast<size_t>(heard_bytes) / (2 * static_cast<size_t>(channels));
        if (picture < 1 || static_cast<size_t>(picture) > frames.size() || sample < half_window ||
            sample + half_window > result.heard.size())
            continue;
        result.shown.push_back(
            {frames[static_cast<size_t>(picture) - 1],
             chirp_time(std::span<const double>(result.heard.data() + sample - half_window, 2 * half_window),
                        result.rate, shape_chirp)});
    }
    std::remove(y4m.c_str());
    std::remove(wav.c_str());
    return result;
}

// The distance between two places in the chirp, which starts again every period.
double chirp_distance(double a, double b) {
    return periodic_distance(a, b, chirp_period);
}

// The sound is heard as decoded but for the shape's own silence and cut, and each picture comes
// with the sound whose stamp is the picture's time, within 20 ms (the chirp's reading resolves a
// few milliseconds).
TEST_P(PlaySoundStampShapes, TheSoundPlaysAsDecodedWithThePicturesOfItsStamps) {
    const StampShape &shape = GetParam();
    const std::string file = path(shape_file(shape));
    const ShapeRun run = play_shape(file);
    ASSERT_EQ(run.status, 0);
    int status = -1;
    HeardAndDecoded sounds;
    sounds.rate = run.rate;
    sounds.heard = run.heard;
    sounds.decoded =
        s16_channel(run_command("ffmpeg -nostdin -v error -i " + file + " -map 0:a:0 -f s16le -ac 1 -ar " +
                                    std::to_string(run.rate) + " -",
                                &status),
                    1, 0);
    ASSERT_EQ(status, 0);
    std::string runs;
    for (const SilentRun &silent : silent_runs(sounds.heard, run.rate))
        runs += " " + std::to_string(silent.length * 1000 / static_cast<size_t>(run.rate)) + " ms at " +
                std::to_string(static_cast<double>(silent.at) / run.rate) + " s;";
    const std::vector<SilentRun> silent = silent_runs(sounds.heard, run.rate);
    if (shape.silence_ms == 0) {
        EXPECT_EQ(runs, "") << "silence put in";
    } else {
        ASSERT_EQ(silent.size(), 1u) << runs;
        EXPECT_NEAR(static_cast<double>(silent[0].length) / run.rate, shape.silence_ms / 1000.0, 0.002)
            << runs;
        EXPECT_NEAR(static_cast<double>(silent[0].at) / run.rate, 20, 0.05) << runs;
    }
    // The chirp repeats itself every period: a jump is known up to whole periods.
    const LineUp alignment = line_up(sounds);
    std::vector<std::pair<double, double>> jumps;  // where, by how much
    std::istringstream listed(alignment.jumps);
    // Each reads " at SECONDS s by SECONDS s;".
    for (std::string at, when, s1, by, how_much, s2; listed >> at >> when >> s1 >> by >> how_much >> s2;)
        jumps.emplace_back(std::atof(when.c_str()), std::atof(how_much.c_str()));
    if (shape.cut == 0) {
        EXPECT_EQ(alignment.jumps, "") << "sound cut";
    } else {
        ASSERT_EQ(jumps.size(), 1u) << alignment.jumps;
        EXPECT_NEAR(jumps[0].first, 20, 0.05) << alignment.jumps;
        // Against ffmpeg's decode of a file whose decoding times it finds out of order, which
        // reads 10 ms apart there whatever is played.
        EXPECT_LT(chirp_distance(jumps[0].second, shape.cut), 0.012) << alignment.jumps;
    }
    // Each picture with the sound of its time, all through.
    int checked = 0, off = 0, with_sound = 0;
    std::string bad;
    for (const ShownWithSound &shown : run.shown) {
        const double time = shown.frame / 25.0, wanted = shape.source(time);
        if (shown.frame >= 0 && wanted >= 0) with_sound++;
        if (shown.frame < 0 || shown.sound < 0 || wanted < 0) continue;
        // The chirp read across its turn or across the shape's own step reads neither side.
        if (chirp_distance(wanted, 0) < 0.05 || std::fabs(time - 20) < 0.3 || std::fabs(time - 26) < 0.3)
            continue;
        checked++;
        if (chirp_distance(shown.sound, wanted) <= 0.02) continue;
        if (++off <= 5)
            bad += " picture " + std::to_string(shown.frame) + " with the sound of " +
                   std::to_string(shown.sound) + " s, its own " + std::to_string(std::fmod(wanted, 5)) + ";";
    }
    // Most pictures that have sound are checked: those left out stand at the chirp's turns and
    // the shape's steps (about 60 of the minute's 1500) or have no sound heard around them. Four
    // fifths of them is the 1200 of 1500 that a file without a hole was always held to, and holds
    // a file with a hole alike, whose pictures across the hole have no sound to check.
    EXPECT_GT(checked, with_sound * 4 / 5);
    EXPECT_EQ(off, 0) << bad;
}

// A seek at `seek_at` s of the output to `seek`: the sound heard (one channel), the picture landed
// on (its bar code) and where in the output the sound heard with it starts.
struct SoundAfterSeek {
    std::vector<double> heard;
    int rate = 0;
    int landed_frame = -1;
    double landing_heard = -1;
};

SoundAfterSeek play_with_seek(const std::string &file, const std::string &seek, double seek_at,
                              double quit_at, const std::string &before = "") {
    const std::string wav = file + ".wav", y4m = file + ".y4m";
    char at[16];
    std::snprintf(at, sizeof at, "%.3f", seek_at);
    const ToolRun run =
        run_tool("", "play --model 3 --vo y4m:" + y4m + " --heard " + wav + before + " --at " + at +
                         " \"seek " + seek + " 2\" --at " + std::to_string(quit_at) + " quit " + file);
    EXPECT_EQ(run.status, 0);
    SoundAfterSeek result;
    const int channels = read_heard(read_file(wav), &result.heard, &result.rate);
    std::remove(wav.c_str());
    const std::vector<int> frames = y4m_frame_numbers(y4m);
    std::remove(y4m.c_str());
    // The landing: the first picture after the seek was asked for that does not go on from those
    // before it (one already on its way may still be shown).
    bool sought = false;
    int before = -2;
    for (const std::string &line : run.lines) {
        sought = sought || line.rfind(std::string("at ") + at, 0) == 0;
        if (line.rfind("shown ", 0) != 0) continue;
        long long picture = 0, at_us = 0, heard_bytes = 0;
        std::istringstream(line.substr(6)) >> picture >> at_us >> heard_bytes;
        if (picture < 1 || static_cast<size_t>(picture) > frames.size() || result.rate <= 0) continue;
        const int frame = frames[static_cast<size_t>(picture) - 1];
        if (!sought || frame == before + 1) {
            before = frame;
            continue;
        }
        result.landed_frame = frame;
        result.landing_heard = static_cast<double>(heard_bytes) / (2.0 * channels * result.rate);
        break;
    }
    return result;
}

// After a seek into a hole of the sound's times, at its start, just before its end, just after
// it and well after it, in each container, the sound heard is that of the place landed on:
// silence up to the hole's end, then the sound stamped there, none of it lost to the seek. So
// for a hole longer than the longest gap, which the pictures go on across, and after a seek back
// across it.
TEST_F(PlaySoundStampShapes, ASeekNearAHoleIsHeardFromThePlaceLandedOn) {
    // The hole's start on the chirp's own time, which the sound's stamps stand 46 ms after (the
    // coder's delay): the last packet stamped before 21 s ends at 21.04 s.
    constexpr double hole_from = 21.0, edge = 0.06;
    struct HoleSeek {
        const char *file;
        double hole;
        const char *seek;
        bool back;  // from well past the hole, back across it
    };
    // Key frames stand every second: 24 lands 37 ms before the 3 s hole's end, 21 just before
    // the hole.
    const HoleSeek seeks[] = {{"hole", 3, "22", false},         {"hole", 3, "24", false},
                              {"hole", 3, "24.4", false},       {"hole", 3, "25", false},
                              {"hole", 3, "30.4", false},       {"long_hole", 10.5, "21", false},
                              {"long_hole", 10.5, "26", false}, {"long_hole", 10.5, "31.6", false},
                              {"long_hole", 10.5, "20", true}};
    constexpr double seek_at = 5;
    for (const char *container : {"mp4", "mkv", "flv"}) {
        for (const HoleSeek &c : seeks) {
            const std::string file = path(std::string(c.file) + "." + container);
            SCOPED_TRACE(file + " seek " + c.seek);
            const SoundAfterSeek run = play_with_seek(file, c.seek, seek_at, seek_at + (c.back ? 15 : 4),
                                                      c.back ? " --at 0.5 \"seek 40 2\"" : "");
            const double landing = run.landed_frame / 25.0;
            ASSERT_GT(landing, c.back ? 10 : 20) << "no picture after the seek";
            ASSERT_GT(run.landing_heard, seek_at - 0.1);
            // Each 20 ms from 0.1 s after the seek (it is heard by then) on: silence where the
            // stamp of that moment is in the hole, else the chirp made at that stamp (the sound
            // after the hole was made as much before its stamps).
            const size_t window = static_cast<size_t>(run.rate / 50);
            const std::vector<double> times = chirp_timeline(run.heard, run.rate, shape_chirp, window);
            int checked = 0, wrong = 0;
            std::string bad;
            const double hole_end = hole_from + c.hole, until = c.back ? hole_end + 1.5 : landing + 3.4;
            for (size_t w = static_cast<size_t>((seek_at + 0.1) * 50);; w++) {
                const double stamp = landing + (static_cast<double>(w) + 0.5) / 50 - run.landing_heard;
                if (stamp > until) break;
                ASSERT_LT(w, times.size()) << "the sound ends early";
                if (std::fabs(stamp - hole_from) < edge || std::fabs(stamp - hole_end) < edge) continue;
                checked++;
                std::string heard_there;
                if (stamp > hole_from && stamp < hole_end) {
                    double peak = 0;
                    for (size_t i = w * window; i < (w + 1) * window; i++)
                        peak = std::max(peak, std::fabs(run.heard[i]));
                    if (peak < 300) continue;
                    heard_there = "sound where the hole is";
                } else {
                    const double made = stamp < hole_from ? stamp : stamp - c.hole;
                    // Across the chirp's turn the window reads neither side.
                    if (chirp_distance(made, 0) < 0.03) continue;
                    if (times[w] >= 0 && chirp_distance(times[w], made) < 0.025) continue;
                    heard_there =
                        times[w] < 0 ? "no chirp" : "the chirp of " + std::to_string(times[w]) + " s";
                    heard_there += " where " + std::to_string(std::fmod(made, chirp_period)) + " s was made";
                }
                if (++wrong <= 4) bad += " at " + std::to_string(stamp) + " s: " + heard_there + ";";
            }
            EXPECT_GT(checked, 150);
            EXPECT_EQ(wrong, 0) << "landed at " << landing << ":" << bad;
        }
    }
}

// Each 20 ms from 0.3 to 0.9 s after the landing of `run` on the picture stamped `landing`: the
// chirp heard against where `made(stamp)` says the sound of that moment's stamp was made (below 0:
// not checked). Answers how many stand further off than `within`, the first few told in `bad`.
int chirp_off_after_landing(const SoundAfterSeek &run, double landing,
                            const std::function<double(double)> &made, double within, std::string *bad) {
    const size_t window = static_cast<size_t>(run.rate / 50);
    const std::vector<double> times = chirp_timeline(run.heard, run.rate, shape_chirp, window);
    int wrong = 0;
    for (size_t w = static_cast<size_t>((run.landing_heard + 0.3) * 50);
         w < static_cast<size_t>((run.landing_heard + 0.9) * 50) && w < times.size(); w++) {
        const double there = made(landing + (static_cast<double>(w) + 0.5) / 50 - run.landing_heard);
        // Across the chirp's turn the window reads neither side.
        if (there < 0 || chirp_distance(there, 0) < 0.03 || chirp_distance(times[w], there) < within)
            continue;
        if (++wrong <= 3)
            *bad += " the chirp of " + std::to_string(times[w]) + " s where " + std::to_string(there) + ";";
    }
    return wrong;
}

// Seeks landing before, inside, 30 ms before the end of and just past a hole of the sound's times
// at 8 s in `file`, `hole_ms` long (the pictures are all key frames): the silence heard is the
// hole's part after the landing, where the stamps put it, within 20 ms, and the sound after it is
// that of its stamps.
void check_seeks_near_a_short_hole(const std::string &file, int hole_ms) {
    // The stamps: the hole ends at the first sound packet stamped from 8 s on.
    double hole_end = -1;
    std::vector<double> pictures;
    for (const ListedPacket &packet : ffprobe_packets(file)) {
        if (packet.kind == 'v') pictures.push_back(packet.pts);
        if (packet.kind == 'a' && hole_end < 0 && packet.pts >= 8) hole_end = packet.pts;
    }
    ASSERT_GT(hole_end, 8);
    const double hole = hole_ms / 1000.0, hole_from = hole_end - hole;
    for (const double seek : {hole_from - 0.1, hole_from + hole / 2, hole_end - 0.03, hole_end + 0.031}) {
        const std::string target = std::to_string(seek);
        SCOPED_TRACE(file + " seek " + target);
        const SoundAfterSeek run = play_with_seek(file, target, 3, 5);
        ASSERT_GE(run.landed_frame, 0) << "no picture after the seek";
        ASSERT_LT(static_cast<size_t>(run.landed_frame), pictures.size());
        const double landing = pictures[static_cast<size_t>(run.landed_frame)];
        ASSERT_GT(run.landing_heard, 3 - 0.1);
        // The silence heard from the landing to 1 s after it, at its start too.
        const size_t from = static_cast<size_t>(run.landing_heard * run.rate);
        const size_t to = std::min(from + static_cast<size_t>(run.rate), run.heard.size());
        ASSERT_GT(to, from);
        std::vector<double> after(1, 30000.0);
        after.insert(after.end(), run.heard.begin() + static_cast<std::ptrdiff_t>(from),
                     run.heard.begin() + static_cast<std::ptrdiff_t>(to));
        double silence = 0, silence_from = -1;
        for (const SilentRun &silent : silent_runs(after, run.rate)) {
            silence += static_cast<double>(silent.length) / run.rate;
            if (silence_from < 0) silence_from = static_cast<double>(silent.at - 1) / run.rate;
        }
        const double heard_silence = std::max(hole_end - std::max(landing, hole_from), 0.0);
        EXPECT_NEAR(silence, heard_silence, 0.02) << "landed at " << landing;
        // Where the hole begins, after the sound stamped before it.
        if (heard_silence > 0) {
            EXPECT_NEAR(silence_from, std::max(hole_from - landing, 0.0), 0.02) << "landed at " << landing;
        }
        // 0.3 to 0.9 s after the landing: the chirp of the stamps heard then (which stand after
        // the chirp's own time by the pictures' first stamp).
        std::string bad;
        const int wrong = chirp_off_after_landing(
            run, landing,
            [&](double stamp) {
                if (stamp > hole_from - 0.03 && stamp < hole_end + 0.03) return -1.0;
                return stamp - pictures.front() - (stamp > hole_end ? hole : 0);
            },
            0.025, &bad);
        EXPECT_EQ(wrong, 0) << "landed at " << landing << ":" << bad;
    }
}

// A sound of the short holes' files in one container.
struct ShortHoles {
    const HoleSound *sound;
    const char *container;
};
void PrintTo(const ShortHoles &holes, std::ostream *out) {
    *out << (*holes.sound->name ? holes.sound->name : "aac_") << holes.container;
}
std::vector<ShortHoles> every_short_holes() {
    std::vector<ShortHoles> all;
    for (const HoleSound &sound : hole_sounds)
        for (const char *container : sound.containers) all.push_back({&sound, container});
    return all;
}

// Each sound in each container its own test, so that the many plays split over entries.
class PlaySoundShortHoles : public MadeFiles<::testing::TestWithParam<ShortHoles>> {
  protected:
    // 12 s of the shapes' film with every picture a key frame.
    static void SetUpTestSuite() {
        make_folder("tovimar-holes");
        make("keys.mkv", "-f lavfi -t 12 -i \"testsrc2=size=96x64:rate=25,format=yuv420p," +
                             std::string(barcode_filter) + "\" -f lavfi -i \"" + shape_sound +
                             ":d=12\" -c:v libx264 -bf 0 -g 1 -c:a aac -b:a 64k -ac 1");
    }
    // The film's sound coded as this test's (PCM, MP3, MP3 of 32 kbit/s at 32 kHz, whose frames
    // take their data from further back), with holes of 0.1 to 0.3 s at 8 s, in its container.
    void SetUp() override {
        const HoleSound &sound = *GetParam().sound;
        const std::string keys = sound.coding ? std::string("keys_") + sound.name + ".mkv" : "keys.mkv";
        if (sound.coding && !std::filesystem::exists(path(keys)))
            make(keys, "-i " + path("keys.mkv") + " -c:v copy -c:a " + sound.coding);
        for (const int hole : {100, 200, 300}) {
            const std::string mkv = short_hole_file(sound, hole, "mkv");
            if (!std::filesystem::exists(path(mkv)))
                make(mkv, "-i " + path(keys) + " -c copy -bsf:a \"setts=ts=TS+gte(TS\\,8000)*" +
                              std::to_string(hole) + "\"");
            const std::string file = short_hole_file(sound, hole, GetParam().container);
            if (!std::filesystem::exists(path(file))) make(file, "-i " + path(mkv) + " -c copy");
        }
    }
};

// In AAC (whose decoder gives the end of each packet with the next one, after a delay of its
// own), in each container; in PCM; and in MP3, whose frames take part of their data from the
// frames before them.
TEST_P(PlaySoundShortHoles, ASeekNearOneHearsOnlyItsPartAfterTheLanding) {
    for (const int hole_ms : {100, 200, 300})
        check_seeks_near_a_short_hole(path(short_hole_file(*GetParam().sound, hole_ms, GetParam().container)),
                                      hole_ms);
}

INSTANTIATE_TEST_SUITE_P(Sounds, PlaySoundShortHoles, ::testing::ValuesIn(every_short_holes()),
                         [](const ::testing::TestParamInfo<ShortHoles> &info) {
                             const std::string sound = info.param.sound->name;
                             return (sound.empty() ? "aac_" : sound) + info.param.container;
                         });

// Ten seeks in files whose sound stamps wobble up to 30 ms late after their first three stamped
// 55 ms late (or only the first), in Matroska with AAC and MP3 and in FLV with AAC: after
// each the sound heard is that of the pictures' stamps within 20 ms, as in plain play.
TEST_F(PlaySoundStampShapes, AfterEachSeekInWobblingStampsTheSoundIsInStepWithThePictures) {
    for (const char *name :
         {"wobbling_aac.mkv", "wobbling_mp3.mkv", "wobbling_aac.flv", "wobbling_one_aac.mkv"}) {
        const std::string file = path(name);
        std::vector<double> pictures;
        for (const ListedPacket &packet : ffprobe_packets(file))
            if (packet.kind == 'v') pictures.push_back(packet.pts);
        ASSERT_FALSE(pictures.empty()) << name;
        for (int i = 0; i < 10; i++) {
            const std::string target = std::to_string(1.3 + 0.83 * i);
            SCOPED_TRACE(std::string(name) + " seek " + target);
            const SoundAfterSeek run = play_with_seek(file, target, 1, 2.2);
            ASSERT_GE(run.landed_frame, 0) << "no picture after the seek";
            ASSERT_LT(static_cast<size_t>(run.landed_frame), pictures.size());
            const double landing = pictures[static_cast<size_t>(run.landed_frame)];
            std::string bad;
            EXPECT_EQ(chirp_off_after_landing(
                          run, landing, [&](double stamp) { return stamp - pictures.front(); }, 0.02, &bad),
                      0)
                << "landed at " << landing << ":" << bad;
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Shapes, PlaySoundStampShapes, ::testing::ValuesIn(stamp_shapes),
                         [](const ::testing::TestParamInfo<StampShape> &info) { return info.param.name; });
}  // namespace

// The headless player as a developer runs it: a playlist of "testfmt" files and a missing
// path walked with the player screen's buttons, and what its outputs hold.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/audiotoolbox/AudioQueue.h"
#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"
#include "tests/support/temp_root.h"
#include "tests/support/timed_media.h"

namespace {
using Lines = std::vector<std::string>;

class ToolPlay : public TempRootTest {
  protected:
    // Standard output of the tool, line by line; its exit status in *status.
    Lines run(const std::string &arguments, int *status) {
        std::string command =
            "TOVIMAR_ROOT=" + root + " " + TOVIMAR_TOOL_PATH + " play " + arguments + " 2>/dev/null";
        CommandOutput run = run_shell_command(command);
        *status = run.status;
        return output_lines(run.out);
    }

    // A clip of `seconds`: "testvd" pictures at 25 a second and "testad" sound, interleaved.
    std::string write_clip(const std::string &name, double seconds) {
        std::ostringstream text;
        text << "TESTFMT\ntrack v 0 format TSTV fps 25\ntrack a 1 format TSTA\n";
        int frames = static_cast<int>(seconds * 25 + 0.5);
        int64_t audio = static_cast<int64_t>(seconds * 176400) / 1024 * 1024;
        int64_t at = 0;
        for (int i = 0; i < frames; i++) {
            text << "packet v 0 " << (i ? std::to_string(i * 0.04) : "none") << " 64 1\n";
            for (; at < audio && static_cast<double>(at) / 176400 < (i + 1) * 0.04; at += 4096)
                text << "packet a 1 " << static_cast<double>(at) / 176400 << " "
                     << std::min<int64_t>(4096, audio - at) << " 1\n";
        }
        std::string path = root + "/" + name;
        write_file(path, text.str());
        return path;
    }

    static Lines starting_with(const Lines &lines, const std::string &prefix) {
        Lines found;
        for (const std::string &line : lines)
            if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line.substr(prefix.size()));
        return found;
    }

    static std::string read_all(const std::string &path) { return read_file(path); }

    // The bytes of a WAV file's data chunk.
    static std::string data_chunk(const std::string &wav) {
        for (size_t at = 12; at + 8 <= wav.size();) {
            uint32_t size = 0;
            std::memcpy(&size, wav.data() + at + 4, 4);
            if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, size);
            at += 8 + size + (size & 1);
        }
        return "";
    }
};

TEST_F(ToolPlay, WalksAPlaylistWithThePlayerScreensButtons) {
    std::string a = write_clip("a.tfm", 2), b = write_clip("b.tfm", 2), c = write_clip("c.tfm", 2);
    std::string missing = root + "/missing.tfm";
    int status = -1;
    auto started = std::chrono::steady_clock::now();
    Lines out = run("--at 1 next --at 1.5 repeat --at 2.5 prev --at 4 random --at 9 stop " + a + " " + b +
                        " " + missing + " " + c,
                    &status);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(status, 0);
    // Next from a; repeat on; previous from b back to a, which then ends on its own; the random
    // picks follow the tool's fixed sequence, the missing entry among them; stop.
    EXPECT_EQ(starting_with(out, "play "), (Lines{a, b, a, missing, b, c, a}));
    EXPECT_EQ(starting_with(out, "at "),
              (Lines{"1.000 next", "1.500 repeat", "2.500 prev", "4.000 random", "9.000 stop"}));
    // The buttons end their file at once, a file that ends on its own lets the sound play out.
    EXPECT_EQ(
        starting_with(out, "uninit audio output "),
        (Lines{"immediate=1", "immediate=1", "immediate=0", "immediate=0", "immediate=0", "immediate=1"}));
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(Lines(out.end() - 5, out.end() - 1),
              (Lines{"end hook", "rotate 90", "dismiss player of run 1", "pictures 231"}));
    // The sound given is that of the pictures shown, and of each file at most what the output
    // held when it ended: its four buffers and what the device holds until heard.
    const Lines sound = starting_with(out, "audio bytes ");
    ASSERT_EQ(sound.size(), 1u);
    const double sound_seconds = std::atof(sound[0].c_str()) / 176400, shown_seconds = 231 / 25.0;
    const double held = 4 * 8192 / 176400.0 + static_cast<double>(AudioQueueDeviceHeldFrames(44100)) / 44100;
    EXPECT_EQ(std::atoll(sound[0].c_str()) % 4, 0) << "whole sample frames";
    EXPECT_GE(sound_seconds, shown_seconds);
    EXPECT_LE(sound_seconds, shown_seconds + 7 * held) << "seven files played";
    EXPECT_LT(seconds, 10.0) << "nine seconds of playback on the manual clock";
}

TEST_F(ToolPlay, TearsDownInOrderAndTheMissingFileOnlyStartsAndEnds) {
    std::string a = write_clip("a.tfm", 0.5);
    std::string missing = root + "/missing.tfm";
    int status = -1;
    Lines out = run(missing + " " + a, &status);
    // The walk ends at the missing file, so nothing played: the run failed.
    ASSERT_NE(status, 0);
    EXPECT_EQ(out, (Lines{"play " + missing, "end hook", "dismiss player of run 1", "pictures 0",
                          "audio bytes 0"}));

    out = run(a, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(
        out, (Lines{"play " + a, "start hook", "uninit audio decoder", "uninit video decoder", "free demuxer",
                    "destroy stream", "uninit video output", "uninit audio output immediate=0", "end hook",
                    "rotate 90", "dismiss player of run 1",
                    // Every picture of the clip's 13.
                    "pictures 13", "audio bytes 88064"}));
}

TEST_F(ToolPlay, OutputsHoldEveryPictureAndByteHandedToThem) {
    std::string a = write_clip("a.tfm", 1);
    std::string y4m = root + "/out.y4m", wav = root + "/out.wav";
    int status = -1;
    Lines out = run("--vo y4m:" + y4m + " --ao wav:" + wav + " --at 0.5 \"seek 0.2 2\" " + a, &status);
    ASSERT_EQ(status, 0);
    Lines pictures = starting_with(out, "pictures ");
    Lines bytes = starting_with(out, "audio bytes ");
    ASSERT_EQ(pictures.size(), 1u);
    ASSERT_EQ(bytes.size(), 1u);

    std::string video = read_all(y4m);
    const std::string header = "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n";
    ASSERT_EQ(video.compare(0, header.size(), header), 0);
    const size_t frame = 6 + 64 * 48 * 3 / 2;
    ASSERT_EQ((video.size() - header.size()) % frame, 0u);
    EXPECT_EQ((video.size() - header.size()) / frame, std::stoul(pictures[0]));
    // Each picture's planes hold its packet's first byte (the packet's index in the file) + 0, 1, 2.
    size_t first = header.size() + 6;
    EXPECT_EQ(static_cast<uint8_t>(video[first + 64 * 48]), static_cast<uint8_t>(video[first]) + 1);

    std::string sound = data_chunk(read_all(wav));
    EXPECT_EQ(sound.size(), std::stoul(bytes[0]));
    EXPECT_EQ(sound.size() % 1024, 0u);
}

TEST_F(ToolPlay, AWavFileThroughPcmGivesItsDataChunkExactly) {
    std::string input = test_media_path("pcm_s16le.wav");
    std::string wav = root + "/out.wav";
    int status = -1;
    Lines out = run("--ao wav:" + wav + " " + input, &status);
    ASSERT_EQ(status, 0);
    if (starting_with(out, "start hook").empty()) GTEST_SKIP() << "no container takes WAV files yet";
    EXPECT_EQ(data_chunk(read_all(wav)), data_chunk(read_all(input)));
}

TEST_F(ToolPlay, ARunThatGivesNothingFailsAndSaysWhy) {
    struct Case {
        const char *script;
        const char *why;
    } cases[] = {
        {"TESTFMT\ntrack v 0 format TSTV fps 25\n", "the demuxer gave no video packet"},
        {"TESTFMT\ntrack v 0 format TSTV fps 25\npacket v 0 none 0 1\npacket v 0 0.04 0 1\n",
         "no picture from 2 video packets"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        std::string path = root + "/nothing.tfm";
        write_file(path, c.script);
        CommandOutput run = run_shell_command("TOVIMAR_ROOT=" + root + " " + TOVIMAR_TOOL_PATH + " play " +
                                              path + " 2>&1 >/dev/null");
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.out.find("play: the run gave no picture and no sound"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(path + ": " + c.why), std::string::npos) << run.out;
    }
    // A file that gave something before the one that gives nothing: that file did not play, so
    // the run failed all the same.
    int status = -1;
    run("--at 0.1 next " + write_clip("a.tfm", 0.2) + " " + root + "/nothing.tfm", &status);
    EXPECT_NE(status, 0);
}

// Without a sound device each file opens the audio queue to no device; the line saying so
// comes once in the session. The manual clock times the buttons, so a slow start on a loaded
// machine cannot bring both before the first file plays.
TEST_F(ToolPlay, NoSoundDeviceIsSaidOnceForAWholeRun) {
    std::string a = write_clip("a.tfm", 0.3), b = write_clip("b.tfm", 0.3), c = write_clip("c.tfm", 0.3);
    CommandOutput run = run_shell_command(
        "SDL_AUDIODRIVER=no_such_driver TOVIMAR_ROOT=" + root + " " + TOVIMAR_TOOL_PATH +
        " play --ao queue:sdl --at 0.1 next --at 0.2 next " + a + " " + b + " " + c + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(starting_with(output_lines(run.out), "play ").size(), 3u) << run.out;
    int lines = 0;
    for (const std::string &line : output_lines(run.out))
        if (line.find("no sound device") != std::string::npos) lines++;
    EXPECT_EQ(lines, 1) << run.out;
}

// Through a sound device (SDL's dummy one), each file's queue opens and closes the device on the
// player thread, and the sound library's storage for that thread goes with it: the run ends
// without a leak.
TEST_F(ToolPlay, PlaybackThroughTheSoundDeviceLeavesNothingBehind) {
    std::string a = write_clip("a.tfm", 0.3), b = write_clip("b.tfm", 0.3);
    CommandOutput run = run_shell_command(
        "SDL_AUDIODRIVER=dummy TOVIMAR_ROOT=" + root + " " + TOVIMAR_TOOL_PATH +
        " play --realtime --vo null --ao queue:sdl --at 0.15 next " + a + " " + b + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(starting_with(output_lines(run.out), "play ").size(), 2u) << run.out;
    EXPECT_EQ(run.out.find("no sound device"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("leaked"), std::string::npos) << run.out;
}

TEST_F(ToolPlay, RefusesWhatItCannotDo) {
    for (const char *arguments : {"", "--vo x11 a.tfm", "--at soon next a.tfm", "--at 1 dance a.tfm",
                                  "--snapshot-every 1 /tmp a.tfm", "--model 9 a.tfm"}) {
        int status = -1;
        run(arguments, &status);
        EXPECT_NE(status, 0) << arguments;
    }
}
}  // namespace

namespace {
TEST_F(ToolPlay, FlvPicturesAreTheReferenceDecodersFramesInOrder) {
    std::string input = test_media_path("flv1_mp3.flv");
    std::string y4m = root + "/out.y4m";
    int status = -1;
    Lines out = run("--vo y4m:" + y4m + " " + input, &status);
    ASSERT_EQ(status, 0);
    if (starting_with(out, "start hook").empty()) GTEST_SKIP() << "no container or decoder for FLV yet";

    const size_t frame = 320 * 240 * 3 / 2;
    std::string expected = ffmpeg_decode_yuv420p(input);
    ASSERT_FALSE(expected.empty());
    std::string video = read_all(y4m);
    size_t at = video.find('\n') + 1;
    ASSERT_EQ(video.compare(0, at, "YUV4MPEG2 W320 H240 F25:1 Ip A1:1 C420jpeg\n"), 0);
    // Every picture shown is the next or a later frame of the reference decode: late frames may
    // be dropped, none is shown twice or out of order.
    size_t next = 0, shown = 0;
    for (; at + 6 + frame <= video.size(); at += 6 + frame, shown++) {
        std::string picture = video.substr(at + 6, frame);
        while (next * frame < expected.size() && expected.compare(next * frame, frame, picture) != 0) next++;
        ASSERT_LT(next * frame, expected.size()) << "picture " << shown << " is no later reference frame";
        next++;
    }
    EXPECT_EQ(at, video.size());
    EXPECT_GE(shown * 10, expected.size() / frame * 8) << "at most a fifth dropped";
}
}  // namespace

namespace {
// The y4m file gives the movie's own rate, which a player of it runs it at: whole rates and the
// NTSC ones exactly, whatever the container; ASF, which stamps its pictures to the millisecond,
// the common rate its times stand for.
TEST_F(ToolPlay, Y4mHeaderGivesTheMoviesRate) {
    const struct {
        const char *file;
        const char *rate;
    } cases[] = {
        {"rate_30.avi", "F30:1"},         {"rate_ntsc.avi", "F30000:1001"}, {"rate_ntsc.mkv", "F30000:1001"},
        {"rate_ntsc.mp4", "F30000:1001"}, {"rate_12_5.avi", "F25:2"},       {"avi_seek_mp3.avi", "F25:1"},
        {"mpeg4_wmav2.asf", "F25:1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string y4m = root + "/out.y4m";
        int status = -1;
        run("--vo y4m:" + y4m + " --ao null " + test_media_path(c.file), &status);
        ASSERT_EQ(status, 0);
        const std::string video = read_all(y4m);
        const std::string header = video.substr(0, video.find('\n'));
        EXPECT_EQ(header, "YUV4MPEG2 W160 H120 " + std::string(c.rate) + " Ip A1:1 C420jpeg");
    }
}

// ASF stamps its pictures to the millisecond: the rate the y4m header gives is the one ffprobe
// reads from their times, the slow common rates and 29.97 beside 30 (whose gaps both round to
// 33 and 34 ms) included; also when a seek cuts the pictures' times short after half a second or less.
TEST_F(ToolPlay, Y4mHeaderOfAWmvGivesTheRateFfprobeReads) {
    const struct {
        const char *file;
        const char *commands;
    } cases[] = {
        {"rate_10.wmv", ""},
        {"rate_12.wmv", ""},
        {"rate_15.wmv", ""},
        {"rate_20.wmv", ""},
        {"rate_ntsc.wmv", ""},
        {"rate_30.wmv", ""},
        {"rate_ntsc.wmv", " --at 0.5 \"seek 2 2\""},
        {"rate_30.wmv", " --at 0.5 \"seek 2 2\""},
        // The pictures before a seek at 0.3 s fit 29.97 as well as 30: the closer fit is taken.
        {"rate_30.wmv", " --at 0.3 \"seek 2 2\""},
        {"rate_ntsc.wmv", " --at 0.3 \"seek 2 2\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + c.commands);
        const std::string path = test_media_path(c.file);
        std::string rate = ffprobe_stream_value(path, "v:0", "r_frame_rate");
        ASSERT_NE(rate.find('/'), std::string::npos) << rate;
        rate.replace(rate.find('/'), 1, ":");
        const std::string y4m = root + "/out.y4m";
        int status = -1;
        run("--vo y4m:" + y4m + " --ao null" + c.commands + " " + path, &status);
        ASSERT_EQ(status, 0);
        const std::string video = read_all(y4m);
        EXPECT_EQ(video.substr(0, video.find('\n')), "YUV4MPEG2 W160 H120 F" + rate + " Ip A1:1 C420jpeg");
        // The pictures held until the rate was known are written, every one in its order.
        const std::vector<int> numbers = y4m_frame_numbers(y4m);
        if (*c.commands) {
            ASSERT_FALSE(numbers.empty());
            for (size_t i = 1; i < numbers.size(); i++) EXPECT_GT(numbers[i], numbers[i - 1]) << i;
            continue;
        }
        size_t pictures = 0;
        for (const ListedPacket &packet : ffprobe_packets(path)) pictures += packet.kind == 'v';
        ASSERT_EQ(numbers.size(), pictures);
        for (size_t i = 0; i < numbers.size(); i++) EXPECT_EQ(numbers[i], static_cast<int>(i));
    }
}

// A WMV of one picture tells no rate by its times: the header takes the stream's own rate as it
// stood when the picture was handed (30 forced by a ".ts" name), not what is left once the file is
// over (nothing: 25).
TEST_F(ToolPlay, APictureHeldForTheRateKeepsTheRateItWasHandedWith) {
    const std::string path = root + "/one.ts", y4m = root + "/out.y4m";
    ASSERT_EQ(::symlink(test_media_path("one_picture.wmv").c_str(), path.c_str()), 0);
    int status = -1;
    Lines out = run("--vo y4m:" + y4m + " --ao null " + path, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(starting_with(out, "pictures "), Lines{"1"});
    const std::string video = read_all(y4m);
    EXPECT_EQ(video.substr(0, video.find('\n')), "YUV4MPEG2 W160 H120 F30:1 Ip A1:1 C420jpeg");
}

// The rate of 30 pictures a second forced for the mobile TV input's transport stream holds for a
// file whose name ends in ".ts" only, not for ".ts" elsewhere in its path: the 100th picture of a
// 25 fps AVI shows at 4 s under any other name.
TEST_F(ToolPlay, OnlyANameEndingInTsForcesThirtyPicturesASecond) {
    const struct {
        const char *name;
        double hundredth_at;
    } cases[] = {
        {"plain.avi", 4.0},
        {"holiday.tshirt.avi", 4.0},
        {"my.ts.folder/plain.avi", 4.0},
        {"plain.ts", 100 / 30.0},
    };
    ASSERT_EQ(::mkdir((root + "/my.ts.folder").c_str(), 0755), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root + "/" + c.name;
        ASSERT_EQ(::symlink(test_media_path("avi_seek_mp3.avi").c_str(), path.c_str()), 0);
        int status = -1;
        Lines out = run("--vo null --ao null --heard " + root + "/heard.wav " + path, &status);
        ASSERT_EQ(status, 0);
        double at = -1;
        for (const std::string &shown : starting_with(out, "shown 100 ")) at = std::atof(shown.c_str()) / 1e6;
        EXPECT_NEAR(at, c.hundredth_at, 0.02);
    }
}
}  // namespace

namespace {
// The heard file ends where the listener's sound ends: a stop at the end of the file plays out
// what the output still holds, as the sound device does. Sound alone, and sound that outlasts
// the pictures, each against ffmpeg's decode of it.
TEST_F(ToolPlay, TheHeardFileHoldsTheWholeSound) {
    const struct {
        const char *name, *make;
    } cases[] = {
        {"sound.wav", "-f lavfi -i sine=f=440:d=6 -c:a pcm_s16le"},
        {"longer_sound.mkv",
         "-f lavfi -i testsrc2=size=64x48:rate=25:d=3 -f lavfi -i sine=f=440:d=6 -c:v libx264 -c:a "
         "pcm_s16le"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root + "/" + c.name, heard = root + "/heard.wav";
        ASSERT_EQ(run_shell_command("ffmpeg -nostdin -v error -y " + std::string(c.make) + " " + path).status,
                  0);
        int status = -1;
        run("--vo null --heard " + heard + " " + path, &status);
        ASSERT_EQ(status, 0);
        const CommandOutput decoded = run_shell_command("ffmpeg -nostdin -v error -i " + path +
                                                        " -map 0:a:0 -f s16le -ac 1 -ar 44100 -");
        ASSERT_EQ(decoded.status, 0);
        const std::string wav = read_all(heard);
        ASSERT_GE(wav.size(), 44u);
        const double channels = std::max<unsigned char>(static_cast<unsigned char>(wav[22]), 1);
        const double rate = static_cast<unsigned char>(wav[24]) | static_cast<unsigned char>(wav[25]) << 8 |
                            static_cast<unsigned char>(wav[26]) << 16;
        ASSERT_GT(rate, 0);
        // Within the output's last chunk, which it takes whole or not at all.
        EXPECT_NEAR(static_cast<double>(data_chunk(wav).size()) / (2 * channels * rate),
                    static_cast<double>(decoded.out.size()) / (2 * 44100), 0.01);
    }
}
}  // namespace

// probe and dump as a developer runs them on a "testfmt" text file, and on media of every
// container beside what ffprobe reads of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"
#include "tests/support/temp_root.h"

namespace {
class ToolDemux : public TempRootTest {
  protected:
    // Standard output of the tool, and its exit status in *status.
    std::string run(const std::string &arguments, int *status) {
        std::string command =
            "TOVIMAR_ROOT=" + root + " " + TOVIMAR_TOOL_PATH + " " + arguments + " 2>/dev/null";
        CommandOutput run = run_shell_command(command);
        if (run.status != -1) *status = run.status;
        return run.out;
    }

    std::string write_input(const std::string &contents) {
        std::string path = root + "/clip.testfmt";
        write_file(path, contents);
        return path;
    }
};

const char *const clip =
    "TESTFMT\n"
    "# a movie with a subtitle track\n"
    "track v 0 format XVID fps 25 bps 1000\n"
    "track a 1 format 0x55 bps 16000\n"
    "track s 2\n"
    "packet v 0 0.04 1200 1\n"
    "packet a 1 none 400 0\n"
    "packet s 2 1.5 12 0\n"
    "packet v 0 0.08 300 0\n"
    "packet a 1 0.05 400 0\n"
    "packet v 0 none 200 0\n"
    "length 2.5\n";
}  // namespace

TEST_F(ToolDemux, ProbePrintsTheFormatAndTheTracks) {
    int status = -1;
    std::string out = run("probe " + write_input(clip), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out,
              "demuxer \"testfmt\" name \"testfmt\" type 45 detected 45 seekable 1\n"
              "video 0 id 0 format XVID size 0x0 fps 25.000 bytes/s 1000 selected\n"
              "audio 1 id 1 format 0x0055 rate 0 channels 0 bytes/s 16000 selected\n"
              "sub 2 id 2 kind t selected\n"
              "length 2.500000\n");
}

// A packet without a time shows none, but for a track's first, whose time the track starts at: 0.
TEST_F(ToolDemux, DumpPrintsEveryPacketInInputOrder) {
    int status = -1;
    std::string out = run("dump " + write_input(clip), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out,
              "v 0 0.040000 1200 1\n"
              "a 1 0.000000 400 0\n"
              "s 2 1.500000 12 0\n"
              "v 0 0.080000 300 0\n"
              "a 1 0.050000 400 0\n"
              "v 0 none 200 0\n");
}

TEST_F(ToolDemux, InputsNoFormatTakesFail) {
    int status = -1;
    EXPECT_EQ(run("probe " + write_input("TESTFMT\npacket x 0 1 1 1\n"), &status), "");
    EXPECT_NE(status, 0);
    EXPECT_EQ(run("dump " + write_input("not a container\n"), &status), "");
    EXPECT_NE(status, 0);
    EXPECT_EQ(run("dump " + root + "/absent", &status), "");
    EXPECT_NE(status, 0);
}

// The key column says what ffprobe's key flags say, packet for packet of each track, in every
// container: B-frames (Matroska, MP4), sound that is all key frames, key frames every half second.
// Where the packets are not ffprobe's (an MP3 file's Xing or Info frame, which ffprobe leaves out;
// a WAV file's seconds of sound) the marks are, all key.
TEST_F(ToolDemux, DumpMarksTheKeyFramesFfprobeMarks) {
    // One key mark a packet; empty packets (an AVI's dropped pictures) are not listed by ffprobe.
    auto keys = [](const std::vector<ListedPacket> &packets, char kind) {
        std::string marks;
        for (const ListedPacket &packet : packets)
            if (packet.kind == kind && packet.size > 0) marks += packet.key ? 'K' : '_';
        return marks;
    };
    const struct {
        const char *file;
        bool packet_for_packet;
    } cases[] = {
        {"keys.avi", true},        {"keys.mkv", true},        {"keys.mp4", true},
        {"keys.mov", true},        {"keys.wmv", true},        {"keys.flv", true},
        {"mode_stereo.mp3", true}, {"audio_tone.mp3", false}, {"audio_tone.wav", false},
        {"pcm_u8.wav", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = test_media_path(c.file);
        const std::vector<ListedPacket> ours = tool_dump_packets(path), theirs = ffprobe_packets(path);
        // The marks that occur, each once.
        auto kinds_of_mark = [](std::string marks) {
            std::sort(marks.begin(), marks.end());
            marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
            return marks;
        };
        for (char kind : {'v', 'a'}) {
            const std::string our_keys = keys(ours, kind), their_keys = keys(theirs, kind);
            const bool sound_alone = kind == 'v' && c.file[0] != 'k';
            EXPECT_EQ(their_keys.empty(), sound_alone) << kind;
            if (c.packet_for_packet) {
                if (!sound_alone) {
                    EXPECT_GT(their_keys.size(), 20u) << kind;
                }
                EXPECT_EQ(our_keys, their_keys) << kind;
            } else {
                EXPECT_EQ(kinds_of_mark(our_keys), kinds_of_mark(their_keys)) << kind;
            }
        }
    }
    // PCM in MP4 is read a chunk at a time, where ffprobe cuts it smaller: every chunk is a key
    // frame, as every piece of ffprobe's is.
    const std::string pcm = test_media_path("keys_pcm.mov");
    const std::string our_sound = keys(tool_dump_packets(pcm), 'a'),
                      their_sound = keys(ffprobe_packets(pcm), 'a');
    EXPECT_GT(our_sound.size(), 20u);
    EXPECT_EQ(our_sound, std::string(our_sound.size(), 'K'));
    EXPECT_EQ(their_sound, std::string(their_sound.size(), 'K'));
}

// Each track's first packet has ffprobe's time, 0 given as such; ASF's times count from the
// file's start, the preroll (3.1 s as ffmpeg writes it) included, where ffprobe subtracts it.
TEST_F(ToolDemux, DumpGivesEachTracksFirstTimeFfprobeGives) {
    const struct {
        const char *file;
        double later;  // how much later than ffprobe's the dump's times are
    } cases[] = {
        {"keys.avi", 0},        {"keys.flv", 0},       {"keys.wmv", 3.1}, {"audio_tone.mp3", 0},
        {"mode_stereo.mp3", 0}, {"audio_tone.wav", 0}, {"pcm_u8.wav", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = test_media_path(c.file);
        const std::vector<ListedPacket> ours = tool_dump_packets(path), theirs = ffprobe_packets(path);
        for (char kind : {'v', 'a'}) {
            auto first = [kind](const std::vector<ListedPacket> &packets) {
                const auto found = std::find_if(packets.begin(), packets.end(),
                                                [kind](const ListedPacket &p) { return p.kind == kind; });
                return found == packets.end() ? nullptr : &*found;
            };
            const ListedPacket *our_first = first(ours), *their_first = first(theirs);
            ASSERT_EQ(our_first == nullptr, their_first == nullptr) << kind;
            if (!our_first) continue;
            ASSERT_TRUE(their_first->timed) << kind;
            EXPECT_TRUE(our_first->timed) << kind;
            EXPECT_NEAR(our_first->pts, their_first->pts + c.later, 0.0005) << kind;
        }
    }
}

// probe names the library's demuxer by the format it found, gives the video format a container
// leaves in its bitmap header, and the rate and channels of sound files (ADTS frames, MP3 frames,
// a WAV file's wave format) as their own headers give them.
TEST_F(ToolDemux, ProbeGivesWhatFfprobeReads) {
    auto rate_and_channels = [](const char *file) {
        const std::string path = test_media_path(file);
        return "rate " + ffprobe_stream_value(path, "a:0", "sample_rate") + " channels " +
               ffprobe_stream_value(path, "a:0", "channels");
    };
    const struct {
        const char *file;
        std::string line;  // a line probe prints
    } cases[] = {
        {"keys.flv", "demuxer \"" + ffprobe_format_value(test_media_path("keys.flv"), "format_name") +
                         " parser\" name \"flv\" type 44 detected 44 seekable 1"},
        {"keys.avi",
         "format " + ffprobe_stream_value(test_media_path("keys.avi"), "v:0", "codec_tag_string")},
        {"keys.wmv",
         "format " + ffprobe_stream_value(test_media_path("keys.wmv"), "v:0", "codec_tag_string")},
        {"aac_noise.aac", rate_and_channels("aac_noise.aac")},
        {"mode_mono.mp3", rate_and_channels("mode_mono.mp3")},
        {"pcm_u8.wav", rate_and_channels("pcm_u8.wav")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        int status = -1;
        const std::string out = run("probe " + test_media_path(c.file), &status);
        EXPECT_EQ(status, 0);
        EXPECT_NE(out.find(c.line), std::string::npos) << "no \"" << c.line << "\" in\n" << out;
    }
}

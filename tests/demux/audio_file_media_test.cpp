// The audio-file demuxer on ffmpeg-made files, through "tovimar-tool dump" and "probe",
// compared with ffprobe.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/damaged_input.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"

namespace {
// A file that cannot be examined gives -1, which no sum of packet sizes equals, so the comparison
// fails instead of matching an empty listing.
long long file_size(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

long long total_size(const std::vector<ListedPacket> &packets) {
    long long total = 0;
    for (const ListedPacket &p : packets) total += p.size;
    return total;
}
}  // namespace

// The Xing/Info frame comes out as the first packet here, so packet i of ffprobe is compared with
// packet i + 1, and its time is one frame later: 1152 / 44100, about 26.1 ms. The .mp2 file has no
// such frame and is compared one to one.
TEST(AudioFileMedia, MpegDumpMatchesFfprobe) {
    struct Case {
        const char *name;
        int info_frames;  // the Xing/Info frame ffprobe does not show as a packet
        double frame_seconds;
    };
    const Case cases[] = {
        {"audio_tone.mp3", 1, 1152.0 / 44100},
        {"audio_tone22.mp3", 1, 576.0 / 22050},
        {"audio_tone.mp2", 0, 1152.0 / 44100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = test_media_path(c.name);
        std::vector<ListedPacket> ours = tool_dump_packets(path), theirs = ffprobe_packets(path);
        ASSERT_FALSE(theirs.empty());
        // Has to stop the test on a mismatch, since the loop indexes our list by the length of the
        // other one.
        ASSERT_EQ(ours.size(), theirs.size() + c.info_frames);
        for (size_t i = 0; i < theirs.size(); i++) {
            const ListedPacket &our = ours[i + c.info_frames];
            EXPECT_EQ(our.kind, 'a');
            EXPECT_EQ(our.size, theirs[i].size) << i;
            EXPECT_NEAR(our.pts, theirs[i].pts + c.info_frames * c.frame_seconds, 2e-6) << i;
        }
    }
}

// A variable-rate file's length is what its header's frame count gives, as ffprobe reads it.
TEST(AudioFileMedia, VbrLengthIsTheFrameCounts) {
    const std::string path = test_media_path("seek_chirp_vbr.mp3");
    int status = -1;
    const std::string out = run_command(std::string(TOVIMAR_TOOL_PATH) + " probe '" + path + "'", &status);
    ASSERT_EQ(status, 0);
    // The newline ties the match to the start of a line, so "length" inside another line is not
    // taken. The 8 added below skips the newline, the word and the space, and the number's parsing
    // stops at the first character that does not belong to it.
    const size_t at = out.find("\nlength ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NEAR(std::stod(out.substr(at + 8)), std::stod(ffprobe_format_value(path, "duration")), 0.1);
}

// WAV packets hold one second, 176,400 bytes, so 2.5 s give two full packets and one of 88,200,
// starting at 0, 1 and 2 s. Only the total is compared with ffprobe, which may cut the same data
// into other packets.
TEST(AudioFileMedia, WavAndFlacPacketsCarryAllTheData) {
    std::string wav = test_media_path("audio_tone.wav");
    std::vector<ListedPacket> ours = tool_dump_packets(wav);
    ASSERT_EQ(ours.size(), 3u);  // 2.5 s
    for (size_t i = 0; i < ours.size(); i++) {
        EXPECT_EQ(ours[i].size, i < 2 ? 176400 : 88200);
        EXPECT_DOUBLE_EQ(ours[i].pts, static_cast<double>(i));
    }
    EXPECT_EQ(total_size(ours), total_size(ffprobe_packets(wav)));

    std::string flac = test_media_path("audio_tone.flac");
    ours = tool_dump_packets(flac);
    ASSERT_GE(ours.size(), 2u);
    // The last packet is left out because it holds just the remainder; the sum below accounts for
    // it.
    for (size_t i = 0; i + 1 < ours.size(); i++) EXPECT_EQ(ours[i].size, 65535);
    EXPECT_EQ(total_size(ours), file_size(flac));  // the data start at the marker
}

TEST(AudioFileMedia, ProbeShowsTheTags) {
    struct Case {
        const char *name;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"audio_tone.mp3",
         {"demuxer \"Audio parser\" name \"audio\" type 17 detected 17",
          "audio 0 id 0 format 0x0055 rate 44100 channels 1 bytes/s 16000 selected", "info Title: Tone",
          "info Artist: Tester", "info Track: 7"}},
        {"audio_tone.flac",
         {"demuxer \"Audio parser\" name \"audio\" type 17 detected 17", "audio 0 id 0 format fLaC",
          "info Title: Tone", "info Track: 7"}},
        {"audio_tone.wav", {"audio 0 id 0 format 0x0001 rate 44100 channels 2 bytes/s 176400 selected"}},
        {"audio_tone.aac", {"demuxer \"AAC parser\" name \"\" type 39 detected 39"}},
        // A sine in 16-bit samples passes the ADTS header test often enough to fool that check.
        {"s16.wav", {"demuxer \"Audio parser\" name \"audio\" type 17 detected 17"}},
    };
    // Each expected text is looked for anywhere in the output, so neither the order of the lines
    // nor what follows on the same line matters.
    for (const Case &c : cases) {
        int status = -1;
        std::string out =
            run_command(std::string(TOVIMAR_TOOL_PATH) + " probe '" + test_media_path(c.name) + "'", &status);
        EXPECT_EQ(status, 0) << c.name;
        for (const std::string &line : c.lines)
            EXPECT_NE(out.find(line), std::string::npos) << c.name << ": " << line;
    }
}

// The damage comes from demux_damaged_copies. Asking that at least one copy opened keeps the test
// from passing when each is refused at once and no packet reading is tried.
TEST(AudioFileMedia, DamagedCopiesDoNotCrash) {
    for (const char *name : {"audio_tone.mp3", "audio_tone.mp2", "audio_tone.wav", "audio_tone.flac"}) {
        std::string data = read_whole_file(test_media_path(name));
        ASSERT_FALSE(data.empty()) << name;
        EXPECT_GT(demux_damaged_copies(data, 20).opened, 0) << name;
    }
}

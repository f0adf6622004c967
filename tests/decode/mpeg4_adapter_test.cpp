// The own MPEG-4 Part 2 decoder on the engine's playback path (device model 7, where the codec
// library's "mpeg4" is that decoder): the size of the pictures shown, and container sizes the
// decoder refuses.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/fourcc.h"
#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/lavf_packets.h"
#include "tests/support/m4v_streams.h"
#include "tests/support/media.h"
#include "tests/support/temp_root.h"

namespace {

struct Played {
    int status = -1;
    int width = 0, height = 0;
    std::vector<std::string> pictures;
    std::string errors;  // standard error: the tool's complaints and sanitizer reports
};

class Mpeg4Playback : public TempRootTest {
  protected:
    Played play(const std::string &input) {
        const std::string y4m = root + "/out.y4m", errors = root + "/errors.txt";
        std::remove(y4m.c_str());
        CommandOutput run =
            run_shell_command("TOVIMAR_ROOT=" + root + " " + TOVIMAR_TOOL_PATH +
                              " play --model 7 --vo y4m:" + y4m + " --ao null " + input + " 2>" + errors);
        Played played;
        played.status = run.status;
        played.errors = read_file(errors);
        std::string video = read_file(y4m);
        size_t at = video.find('\n');
        if (at == std::string::npos ||
            std::sscanf(video.c_str(), "YUV4MPEG2 W%d H%d", &played.width, &played.height) != 2)
            return played;
        const size_t frame = yuv_frame_size(played.width, played.height);
        for (at += 1; at + 6 + frame <= video.size(); at += 6 + frame)
            played.pictures.push_back(video.substr(at + 6, frame));
        EXPECT_EQ(at, video.size()) << "a picture cut short";
        return played;
    }
};

// Pictures whose size is not a multiple of 16 are shown at their own size: what the decoder
// hands out for the same packets, cut to the picture, and near ffmpeg's decoding.
TEST_F(Mpeg4Playback, PicturesOfSizesBetweenMacroblocksAreShownAtTheirOwnSize) {
    struct Case {
        const char *name;
        int width, height;
    };
    for (const Case &c : {Case{"m4v_odd_mpeg4.avi", 322, 182}, Case{"m4v_odd_xvid.avi", 250, 146}}) {
        const std::string file = test_media_path(c.name);
        Played played = play(file);
        ASSERT_EQ(played.status, 0) << c.name;
        EXPECT_EQ(played.width, c.width) << c.name;
        EXPECT_EQ(played.height, c.height) << c.name;

        LavfTrack track = lavf_read_track(file, 'v');
        ASSERT_TRUE(track.found) << c.name;
        M4vOutput own = m4v_decode_via_adapter(track.packets, c.width, c.height);
        std::vector<std::string> expected;
        for (const std::vector<uint8_t> &picture : own.pictures)
            expected.emplace_back(picture.begin(), picture.end());
        EXPECT_EQ(played.pictures, expected) << c.name;

        const std::string reference = read_file(test_media_path(std::string(c.name) + ".yuv"));
        const size_t frame = yuv_frame_size(c.width, c.height);
        ASSERT_EQ(reference.size(), frame * played.pictures.size()) << c.name;
        for (size_t i = 0; i < played.pictures.size(); ++i) {
            PlanesPsnr p =
                yuv_psnr(reinterpret_cast<const uint8_t *>(played.pictures[i].data()),
                         reinterpret_cast<const uint8_t *>(reference.data() + i * frame), c.width, c.height);
            EXPECT_GE(p.y, 42.0) << c.name << " picture " << i;
        }
    }
}

// ffmpeg's and mkvmerge's Matroska files keep the VOL header in the track's codec data alone:
// with it the decoder shows ffmpeg's pictures, through the adapter and in the player.
TEST_F(Mpeg4Playback, TheConfigurationKeptApartFromThePacketsReachesTheDecoder) {
    const std::string file = test_media_path("e2e_mpeg4_mp3.mkv");
    const int width = 176, height = 144;
    LavfTrack track = lavf_read_track(file, 'v');
    ASSERT_TRUE(track.found);
    ASSERT_FALSE(track.extradata.empty());
    const uint32_t mp4v = fourcc("mp4v");
    EXPECT_TRUE(m4v_decode_via_adapter(track.packets, width, height, mp4v).pictures.empty())
        << "the packets carry a VOL header: the file does not show the fault";
    M4vOutput own = m4v_decode_via_adapter(track.packets, width, height, mp4v, track.extradata);
    const std::string reference = read_file(test_media_path("e2e_mpeg4_mp3.mkv.yuv"));
    const size_t frame = yuv_frame_size(width, height);
    ASSERT_EQ(own.pictures.size() * frame, reference.size());
    std::vector<std::string> decoded;
    for (size_t i = 0; i < own.pictures.size(); ++i) {
        decoded.emplace_back(own.pictures[i].begin(), own.pictures[i].end());
        PlanesPsnr p =
            yuv_psnr(own.pictures[i].data(), reinterpret_cast<const uint8_t *>(reference.data() + i * frame),
                     width, height);
        EXPECT_GE(p.y, 42.0) << "picture " << i;
    }

    // The player shows those pictures in order (the start's frame-drop may leave some out).
    Played played = play(file);
    ASSERT_EQ(played.status, 0);
    EXPECT_EQ(played.width, width);
    EXPECT_EQ(played.height, height);
    EXPECT_GE(played.pictures.size(), decoded.size() / 2);
    size_t next = 0;
    for (size_t i = 0; i < played.pictures.size(); ++i) {
        while (next < decoded.size() && decoded[next] != played.pictures[i]) ++next;
        ASSERT_LT(next, decoded.size()) << "picture " << i << " is none of the decoder's, in order";
        ++next;
    }
}

// A stream header's size far beyond what the decoder takes (width 0x7FFFFFFF, height 0x80000000)
// is refused when the decoder opens, before any size is computed from it: the file is reported
// as one whose pictures no decoder takes, without undefined behaviour.
TEST_F(Mpeg4Playback, ContainerSizesBeyondTheDecodersAreRefusedInOrder) {
    const std::string original = read_file(test_media_path("m4v_mpeg4.avi"));
    const size_t strf = original.find("strf");
    ASSERT_NE(strf, std::string::npos);
    struct Case {
        const char *what;
        size_t field;  // offset in the bitmap header
        uint32_t value;
    };
    for (const Case &c : {Case{"width", 4, 0x7fffffff}, Case{"height", 8, 0x80000000}}) {
        std::string edited = original;
        for (int i = 0; i < 4; ++i) edited[strf + 8 + c.field + i] = static_cast<char>(c.value >> (8 * i));
        const std::string path = root + "/oversized.avi";
        ASSERT_TRUE(::write_file(path, edited));
        Played played = play(path);
        EXPECT_EQ(played.errors.find("runtime error"), std::string::npos) << c.what << "\n" << played.errors;
        EXPECT_EQ(played.errors.find("Sanitizer"), std::string::npos) << c.what << "\n" << played.errors;
        EXPECT_NE(played.errors.find("no decoder on this device model takes the pictures (MPEG-4 Part 2)"),
                  std::string::npos)
            << c.what;
        EXPECT_NE(played.status, 0) << c.what;  // the only file of the list could not be played
        EXPECT_TRUE(played.pictures.empty()) << c.what;
    }
}

}  // namespace

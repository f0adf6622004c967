// Baseline H.264 whose size is no whole number of macroblocks, played through the headless player
// on device model 7, where the codec library's "h264" is the system's own decoder: the pictures
// shown have the stream's cropped size and ffmpeg's luma (the decoder leaves chroma unfiltered).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/temp_root.h"

namespace {

struct Shown {
    int width = 0, height = 0;
    std::vector<std::string> luma;  // of each picture, in output order
};

class H264CroppedPlay : public TempRootTest {
  protected:
    Shown play(const std::string &input) {
        const std::string y4m = root + "/out.y4m";
        std::string command = "TOVIMAR_ROOT=" + root + " " + TOVIMAR_TOOL_PATH +
                              " play --model 7 --vo y4m:" + y4m + " --ao null " + input + " >/dev/null 2>&1";
        Shown shown;
        EXPECT_EQ(run_shell_command(command).status, 0);
        std::string video = read_file(y4m);
        size_t at = video.find('\n');
        if (at == std::string::npos ||
            std::sscanf(video.c_str(), "YUV4MPEG2 W%d H%d", &shown.width, &shown.height) != 2)
            return shown;
        const size_t luma = static_cast<size_t>(shown.width * shown.height), frame = luma * 3 / 2;
        for (at += 1; at + 6 + frame <= video.size(); at += 6 + frame)
            shown.luma.push_back(video.substr(at + 6, luma));
        EXPECT_EQ(at, video.size()) << "a picture cut short";
        return shown;
    }
};

}  // namespace

TEST_F(H264CroppedPlay, PicturesHaveTheCroppedSizeAndFfmpegsLuma) {
    struct Case {
        const char *file;
        int width, height;
    } cases[] = {{"e2e_h264bp_322x182.avi", 322, 182}, {"e2e_h264bp_250x146.flv", 250, 146}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Shown shown = play(test_media_path(c.file));
        EXPECT_EQ(shown.width, c.width);
        EXPECT_EQ(shown.height, c.height);
        ASSERT_FALSE(shown.luma.empty());
        // The sync may drop leading pictures while the clocks settle: each picture shown is a
        // later frame of ffmpeg's decoding, and the last one is its last.
        const std::string reference = read_file(test_media_path(std::string(c.file) + ".yuv"));
        const size_t luma = static_cast<size_t>(c.width * c.height), frame = luma * 3 / 2;
        const size_t frames = reference.size() / frame;
        size_t next = 0;
        for (size_t i = 0; i < shown.luma.size(); i++) {
            while (next < frames && reference.compare(next * frame, luma, shown.luma[i]) != 0) next++;
            ASSERT_LT(next, frames) << "picture " << i << " is no later frame's luma";
            next++;
        }
        EXPECT_EQ(next, frames);
    }
}

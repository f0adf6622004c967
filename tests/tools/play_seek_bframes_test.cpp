// What is shown after a seek in video with B-frames (tests/media/seek_bframes.list), on the two
// device models whose decoders differ: model 3 (MPEG-4 through xvidcore, H.264 through the codec
// library) and model 7 (the system's own MPEG-4 decoder; its own H.264 decoder takes no High
// profile stream such as this one). Every picture after the seek must be one of ffmpeg's, in
// order, starting at a key frame: never the picture the decoder held back from before the seek,
// never a B-picture that refers to the group before the key frame.
//
// Where the seek falls among the pictures comes from the same run with "quit" in place of the
// seek: on the tool's manual clock both take the command at the same pass.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/support/media.h"
#include "tests/support/timed_media.h"
#include "tests/support/tool_run.h"

namespace {
// The bar codes of the pictures a run showed.
std::vector<int> shown(int model, const std::string &input, const std::string &at,
                       const std::string &command) {
    const std::string y4m = ::testing::TempDir() + "/play_seek_bframes_" + std::to_string(getpid()) + ".y4m";
    ToolRun run = run_tool("TOVIMAR_ROOT=" + ::testing::TempDir(),
                           "play --model " + std::to_string(model) + " --vo y4m:" + y4m + " --ao null --at " +
                               at + " \"" + command + "\" " + input);
    EXPECT_EQ(run.status, 0) << command;
    std::vector<int> numbers = y4m_frame_numbers(y4m);
    std::remove(y4m.c_str());
    return numbers;
}

std::string listed(const std::vector<int> &numbers, size_t from) {
    std::string text;
    for (size_t i = from; i < numbers.size(); i++) text += std::to_string(numbers[i]) + " ";
    return text;
}

enum Direction { back = -1, forward = 1 };

struct Case {
    const char *file;
    int model;
    const char *at;
    const char *command;
    Direction direction;
    // The decoder shows every picture; the own MPEG-4 decoder skips B-pictures.
    bool every_picture;
};

class PlaySeekBFrames : public ::testing::TestWithParam<Case> {};

TEST_P(PlaySeekBFrames, PicturesAfterTheSeekStartAtTheKeyFrameInOrder) {
    const Case &c = GetParam();
    const std::string input = test_media_path(c.file);
    const std::vector<int> reference = y4m_frame_numbers(input + ".y4m");
    const std::vector<int> keys = y4m_frame_numbers(input + ".keys.y4m");
    ASSERT_GT(reference.size(), 100u);
    ASSERT_GT(keys.size(), 2u);
    const std::set<int> ffmpegs(reference.begin(), reference.end());

    const std::vector<int> before = shown(c.model, input, c.at, "quit");
    const std::vector<int> seen = shown(c.model, input, c.at, c.command);
    SCOPED_TRACE(std::string(c.file) + " model " + std::to_string(c.model) + " --at " + c.at + " \"" +
                 c.command + "\": after the seek " + listed(seen, before.size()));
    ASSERT_FALSE(before.empty());
    ASSERT_GT(seen.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), seen.begin())) << "the run before the seek differs";

    const int landed = seen[before.size()];
    EXPECT_NE(std::find(keys.begin(), keys.end(), landed), keys.end()) << landed << " is not a key frame";
    if (c.direction == forward)
        EXPECT_GT(landed, before.back());
    else
        EXPECT_LT(landed, before.back());
    for (size_t i = before.size(); i < seen.size(); i++) {
        EXPECT_TRUE(ffmpegs.count(seen[i])) << "picture " << i << " reads " << seen[i];
        if (i == before.size()) continue;
        if (c.every_picture)
            EXPECT_EQ(seen[i], seen[i - 1] + 1) << "picture " << i;
        else
            EXPECT_GT(seen[i], seen[i - 1]) << "picture " << i;
    }
}

constexpr const char *mpeg4 = "seek_bframes_mpeg4.avi";
constexpr const char *h264 = "seek_bframes_h264.avi";
// Its last picture is a key frame (147, at 5.88 s).
constexpr const char *mpeg4_end = "seek_bframes_mpeg4_end.mkv";
// Xvid's packed B-frames: a placeholder after the key frame stands for it.
constexpr const char *xvid_packed = "seek_bframes_xvid.avi";

const Case cases[] = {
    {mpeg4, 3, "1.5", "seek 2 0", forward, true},
    {mpeg4, 3, "4.5", "seek -2 0", back, true},
    {mpeg4, 3, "1.5", "seek 4 2", forward, true},
    {mpeg4, 3, "4.5", "seek 1 2", back, true},
    {mpeg4, 3, "4.5", "seek 0 2", back, true},
    {mpeg4, 7, "1.5", "seek 2 0", forward, false},
    {mpeg4, 7, "4.5", "seek -2 0", back, false},
    {mpeg4, 7, "1.5", "seek 4 2", forward, false},
    {mpeg4, 7, "4.5", "seek 1 2", back, false},
    {mpeg4, 7, "4.5", "seek 0 2", back, false},
    {h264, 3, "1.5", "seek 2 0", forward, true},
    {h264, 3, "4.5", "seek -2 0", back, true},
    // Onto the last key frame: the stream ends behind it, and it must still come out.
    {mpeg4_end, 3, "2", "seek 5.7 2", forward, true},
    {mpeg4_end, 7, "2", "seek 5.7 2", forward, false},
    {xvid_packed, 3, "1.5", "seek 2 0", forward, true},
    {xvid_packed, 3, "4.5", "seek -2 0", back, true},
    {xvid_packed, 3, "4.5", "seek 0 2", back, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlaySeekBFrames, ::testing::ValuesIn(cases));

// Played through, every picture ffmpeg decodes is shown on model 3, and every I- and P-picture
// (ffprobe's count less the B-pictures the own decoder leaves out) on model 7, the last too: a
// decoder that holds a reference back for the B-pictures before it gives it out at the end.
TEST(PlayBFramesToTheEnd, EveryPictureTheDecoderShowsComesOutTheLastIncluded) {
    struct Case {
        const char *file;
        int model;
        const char *reference;  // ffmpeg's decode of the pictures the model shows
    } cases[] = {
        {mpeg4, 3, ".y4m"},
        {mpeg4, 7, ".refs.y4m"},
        {mpeg4_end, 3, ".y4m"},
        {mpeg4_end, 7, ".refs.y4m"},
    };
    for (const Case &c : cases) {
        const std::string input = test_media_path(c.file);
        const std::vector<int> reference = y4m_frame_numbers(input + c.reference);
        ASSERT_GT(reference.size(), 40u);
        const std::vector<int> seen = shown(c.model, input, "1000", "quit");
        SCOPED_TRACE(std::string(c.file) + " model " + std::to_string(c.model) + ": " + listed(seen, 0));
        // Each once, in order.
        EXPECT_EQ(seen, reference);
    }
}
}  // namespace

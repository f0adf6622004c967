// Streams whose picture size changes part way (two recordings joined without re-encoding, each
// with its own sequence header): the pictures of the new size are shown whole at their size, as
// ffmpeg decodes them, on the models of the own decoders and of the libraries alike; the y4m
// file, which keeps one size, goes on in a second file, and the run says so.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/reference_frames.h"
#include "tests/support/temp_root.h"
#include "tests/support/tool_run.h"

namespace {
// The pictures of a y4m file of `width` x `height`; none when its header gives another size.
std::vector<std::string> y4m_pictures_sized(const std::string &y4m, int width, int height) {
    const std::string head = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " ";
    if (y4m.compare(0, head.size(), head) != 0) return {};
    return y4m_pictures_of_size(y4m, static_cast<size_t>(width) * height +
                                         2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2));
}

struct JoinedPart {
    int width, height;
    const char *coding = "";  // the encoder's options for this part alone
};
constexpr JoinedPart joined_sizes[] = {{320, 240}, {640, 480}};
constexpr int part_pictures = 10;

// What a run should show of each part: its first pictures, as ffmpeg decodes them.
struct PartsShown {
    const char *model;
    int pictures[2];
};
constexpr PartsShown both_parts_whole[] = {{"1", {10, 10}}, {"3", {10, 10}}};

class PlaySizeChange : public TempRootTest {
  protected:
    // Each part encoded alone with its sequence header in its packets (`coding` for all,
    // `part_extension` the container they are made in), then the parts joined into each container
    // as they are.
    void make(const std::string &name, const std::string &coding, const std::string &part_extension,
              std::span<const JoinedPart> parts = joined_sizes,
              const std::vector<const char *> &extensions = {".avi", ".mkv", ".mp4"}) {
        std::string list;
        for (size_t p = 0; p < parts.size(); ++p) {
            const JoinedPart &part = parts[p];
            const std::string path = root + "/" + name + "-" + std::to_string(p) + part_extension;
            ASSERT_EQ(run_shell_command("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" +
                                        std::to_string(part.width) + "x" + std::to_string(part.height) +
                                        ":rate=25 -frames:v " + std::to_string(part_pictures) + " " + coding +
                                        " " + part.coding + " '" + path + "'")
                          .status,
                      0);
            list += "file '" + path + "'\n";
            references.push_back(ffmpeg_i420_frames(path, part.width, part.height));
            ASSERT_EQ(references.back().size(), static_cast<size_t>(part_pictures));
        }
        write_file(root + "/" + name + ".txt", list);
        for (const char *extension : extensions)
            ASSERT_EQ(run_shell_command("ffmpeg -nostdin -loglevel error -y -f concat -safe 0 -i '" + root +
                                        "/" + name + ".txt' -c copy '" + root + "/" + name + extension + "'")
                          .status,
                      0);
    }

    // Plays the joined file (of two joined_sizes) of each container on each model: the pictures of each
    // size in a file of their own, each as ffmpeg's at its place.
    void check_played(const std::string &name, std::span<const PartsShown> runs = both_parts_whole,
                      std::vector<const char *> extensions = {".avi", ".mkv", ".mp4"}) {
        for (const char *extension : extensions) {
            for (const PartsShown &expected : runs) {
                SCOPED_TRACE(name + extension + " on model " + expected.model);
                const std::string out = root + "/out.y4m", second = root + "/out-2.y4m";
                std::remove(out.c_str());
                std::remove(second.c_str());
                const ToolRun run =
                    run_tool("TOVIMAR_ROOT=" + root + " timeout 120",
                             std::string("play --model ") + expected.model + " --vo y4m:" + out +
                                 " --ao null " + root + "/" + name + extension);
                EXPECT_EQ(run.status, 0);
                const int first = expected.pictures[0], total = first + expected.pictures[1];
                EXPECT_EQ(run.starting_with("pictures of "),
                          std::vector<std::string>{"640x480 from picture " + std::to_string(first + 1) +
                                                   " on go to " + second});
                EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "pictures " + std::to_string(total)),
                          1);
                const std::string files[] = {out, second};
                for (size_t p = 0; p < std::size(joined_sizes); ++p) {
                    const std::vector<std::string> shown = y4m_pictures_sized(
                        read_file(files[p]), joined_sizes[p].width, joined_sizes[p].height);
                    EXPECT_EQ(shown.size(), static_cast<size_t>(expected.pictures[p])) << files[p];
                    for (size_t i = 0; i < std::min(shown.size(), references[p].size()); ++i) {
                        const std::string reference(references[p][i].begin(), references[p][i].end());
                        // The own H.264 decoder's chroma, left unfiltered, is the furthest off.
                        EXPECT_GT(psnr(shown[i], reference), 40.0) << files[p] << " picture " << i;
                    }
                }
            }
        }
    }

    std::vector<std::vector<std::vector<uint8_t>>> references;
};

TEST_F(PlaySizeChange, Mpeg4PicturesOfANewVolSizeShowWhole) {
    make("mpeg4", "-c:v mpeg4 -vtag xvid -g 10 -q:v 3", ".avi");
    check_played("mpeg4");
}

TEST_F(PlaySizeChange, H264PicturesOfANewSequenceSizeShowWhole) {
    make("h264", "-c:v libx264 -profile:v baseline -g 10", ".ts");
    check_played("h264");
}

// With B-frames the decoders hold a reference back, which the change of size loses: the first
// part's last picture is not shown, and nothing is shown in its place. (The own decoder's model
// leaves the B-frames out.)
TEST_F(PlaySizeChange, AReferenceHeldAtTheChangeIsLostNotShownAsAnother) {
    make("bframes", "-c:v mpeg4 -vtag xvid -g 10 -bf 1 -q:v 3", ".avi", joined_sizes, {".avi"});
    constexpr PartsShown runs[] = {{"3", {9, 10}}};
    check_played("bframes", runs, {".avi"});
}

// A stream that turns part way to what the own decoder does not decode (quarter-sample motion,
// pictures larger than it takes): its model shows the pictures before the change and says where
// they stop; xvidcore's shows them all.
TEST_F(PlaySizeChange, WhatTheOwnDecoderLacksPartWayIsSaid) {
    struct Case {
        const char *name;
        JoinedPart later;
        const char *what;  // as the line names it
    } cases[] = {
        {"qpel", {320, 240, "-flags +qpel"}, "quarter-sample motion"},
        {"large", {1024, 576}, "pictures larger than 1008x1008"},
    };
    for (const Case &c : cases) {
        const JoinedPart parts[] = {{320, 240}, c.later};
        make(c.name, "-c:v mpeg4 -vtag xvid -g 10 -q:v 3", ".avi", parts, {".avi"});
        for (const char *model : {"1", "3"}) {
            SCOPED_TRACE(std::string(c.name) + " on model " + model);
            const std::string path = root + "/" + c.name + ".avi";
            const ToolRun run = run_tool("TOVIMAR_ROOT=" + root + " timeout 120",
                                         std::string("play --model ") + model + " --ao null " + path, true);
            EXPECT_EQ(run.status, 0);
            const bool own = model == std::string("1");
            EXPECT_EQ(run.starting_with("pictures "), std::vector<std::string>{own ? "10" : "20"});
            const std::string said = "play: " + path + ": MPEG-4 Part 2 with " + c.what +
                                     " does not decode on this device model; the pictures stop at 0.36 s";
            EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), said), own ? 1 : 0) << join(run.lines);
        }
    }
}
}  // namespace

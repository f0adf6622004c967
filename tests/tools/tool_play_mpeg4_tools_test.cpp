// MPEG-4 Part 2 with the coding tools the system's own decoder does not decode (quarter-sample
// motion, GMC, interlacing, data partitioning; tests/media/mpeg4_tools.list) on the device models:
// the own decoder's models refuse the pictures in one line that names the tool and play the
// sound; the fast ones (xvidcore) show the pictures as ffmpeg does, those and Xvid's packed
// B-frames alike, but refuse data partitioning, which xvidcore does not decode either.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/reference_frames.h"
#include "tests/support/tool_run.h"

namespace {
struct ToolFile {
    const char *file;
    const char *tool;  // as the line names it
    bool fast_models_refuse = false;
};

const ToolFile tool_files[] = {
    {"tools_xvid_qpel.avi", "quarter-sample motion"},
    // The VOL header in the container's configuration record, not in the first packet.
    {"tools_mpeg4_qpel.mp4", "quarter-sample motion"},
    {"tools_xvid_gmc.avi", "global motion compensation (GMC)"},
    {"tools_mpeg4_interlaced.avi", "interlaced coding"},
    {"tools_mpeg4_partitioned.avi", "data partitioning", true},
};

// The 4:2:0 pictures of the y4m file the tool wrote, each `size` bytes.
std::vector<std::string> y4m_pictures_of_size(const std::string &y4m, size_t size) {
    std::vector<std::string> pictures;
    const std::string mark = "FRAME\n";
    for (size_t at = y4m.find('\n'); at != std::string::npos && at + 1 + mark.size() + size <= y4m.size();
         at += mark.size() + size) {
        if (y4m.compare(at + 1, mark.size(), mark) != 0) break;
        pictures.push_back(y4m.substr(at + 1 + mark.size(), size));
    }
    return pictures;
}

// The sound's bytes as ffmpeg decodes the file to 16-bit samples.
size_t reference_sound_bytes(const std::string &path) {
    return ffmpeg_decode_s16(path).size() * 2;
}
}  // namespace

TEST(ToolPlayMpeg4Tools, WhatTheDecoderLacksIsRefusedInOneLineAndTheSoundPlays) {
    for (const ToolFile &f : tool_files) {
        const std::string path = test_media_path(f.file);
        const size_t sound = reference_sound_bytes(path);
        ASSERT_GT(sound, 100000u) << f.file;
        const std::string line = "play: " + path + ": MPEG-4 Part 2 with " + f.tool +
                                 " does not decode on this device model; "
                                 "playing the sound only";
        // The default model (7) and another that has the own decoder, and the fast ones (xvidcore)
        // where they refuse the file too; a seek back and one forward.
        const std::string seeks = " --at 0.4 'seek 0.1 2' --at 0.6 'seek 1.5 2'";
        std::vector<std::string> runs = {"", "--model 1" + seeks};
        if (f.fast_models_refuse) runs.insert(runs.end(), {"--model 3", "--model 6" + seeks});
        for (const std::string &options : runs) {
            SCOPED_TRACE(std::string(f.file) + " " + options);
            const ToolRun run = run_tool("", "play " + options + " --vo null --ao null " + path, true);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.starting_with(line).size(), 1u);
            EXPECT_EQ(run.starting_with("pictures "), std::vector<std::string>{"0"});
            const std::vector<std::string> bytes = run.starting_with("audio bytes ");
            ASSERT_EQ(bytes.size(), 1u);
            if (options.find("seek") == std::string::npos) {
                // The whole sound but the output's last part chunk.
                EXPECT_GT(std::stoll(bytes[0]), static_cast<long long>(sound) - 8192);
                EXPECT_LE(std::stoll(bytes[0]), static_cast<long long>(sound));
            } else {
                EXPECT_GT(std::stoll(bytes[0]), 0);
            }
        }
    }
}

// Pictures alone: nothing plays, and the failure names the tool.
TEST(ToolPlayMpeg4Tools, RefusedPicturesAloneFailNamingTheTool) {
    struct Case {
        const char *file;
        const char *model;
        const char *tool;
    };
    const Case cases[] = {
        {"tools_xvid_qpel_alone.avi", "7", "quarter-sample motion"},
        // The VOL header in the container's configuration record.
        {"tools_mpeg4_partitioned_alone.mp4", "3", "data partitioning"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = test_media_path(c.file);
        const ToolRun run =
            run_tool("", "play --model " + std::string(c.model) + " --vo null --ao null " + path, true);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.starting_with("play: " + path + ": MPEG-4 Part 2 with " + c.tool +
                                    " does not decode on this device model")
                      .size(),
                  1u);
    }
}

// A list: the refusal is the refused file's alone; the files after it play as they would alone.
TEST(ToolPlayMpeg4Tools, TheFilesAfterARefusedOneAreNotRefused) {
    const std::vector<std::string> files = {test_media_path("tools_xvid_qpel.avi"),
                                            test_media_path("keys.avi"),
                                            test_media_path("e2e_h264_bframes_10fps.mkv")};
    const ToolRun run = run_tool(
        "",
        "play --vo null --ao null --at 0.5 next --at 1 next " + files[0] + " " + files[1] + " " + files[2],
        true);
    ASSERT_EQ(run.starting_with("play " + files[2]).size(), 1u);
    EXPECT_EQ(run.starting_with("play: " + files[0] + ": MPEG-4 Part 2 with quarter-sample motion").size(),
              1u);
    EXPECT_EQ(run.starting_with("play: " + files[1] + ":").size(), 0u);
    // H.264 High, which the own H.264 decoder refuses, named as such.
    EXPECT_EQ(
        run.starting_with("play: " + files[2] + ": no H.264 picture decodes on this device model").size(),
        1u);
    const std::vector<std::string> pictures = run.starting_with("pictures ");
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_GT(std::stoi(pictures[0]), 10);
}

TEST(ToolPlayMpeg4Tools, TheFastModelsShowThePicturesAsFfmpeg) {
    const std::string y4m = ::testing::TempDir() + "/mpeg4_tools_" + std::to_string(getpid()) + ".y4m";
    // Not data partitioning: xvidcore does not decode it either, and it is refused.
    const std::vector<std::string> files = {"tools_xvid_packed.avi", "tools_xvid_qpel.avi",
                                            "tools_mpeg4_qpel.mp4", "tools_xvid_gmc.avi",
                                            "tools_mpeg4_interlaced.avi"};
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        const std::string path = test_media_path(file);
        const std::vector<std::vector<uint8_t>> reference = ffmpeg_i420_frames(path, 176, 144);
        ASSERT_GT(reference.size(), 40u);
        const size_t size = reference[0].size();
        const ToolRun run = run_tool("", "play --model 3 --vo y4m:" + y4m + " --ao null " + path, true);
        EXPECT_EQ(run.status, 0);
        const std::vector<std::string> pictures = y4m_pictures_of_size(read_file(y4m), size);
        // All of ffmpeg's, but for the last one held back for reordering where B-frames are.
        ASSERT_GE(pictures.size() + 1, reference.size());
        ASSERT_LE(pictures.size(), reference.size());
        for (size_t i = 0; i < pictures.size(); ++i)
            EXPECT_GE(psnr(reinterpret_cast<const uint8_t *>(pictures[i].data()), reference[i].data(), size),
                      50.0)
                << i;
    }
    std::remove(y4m.c_str());
}

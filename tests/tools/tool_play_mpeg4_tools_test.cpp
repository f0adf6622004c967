// MPEG-4 Part 2 with the coding tools the system's own decoder does not decode (quarter-sample
// motion, GMC, interlacing, data partitioning; tests/media/mpeg4_tools.list) on the device models:
// the own decoder's models refuse the pictures in one line that names the tool and play the
// sound; the fast ones (xvidcore) show the pictures as ffmpeg does, those and Xvid's packed
// B-frames alike, but refuse data partitioning and interlaced B-frames predicted from fields,
// which xvidcore does not decode either.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/reference_frames.h"
#include "tests/support/tool_run.h"

extern "C" {
#include <xvid.h>
}

namespace {
struct ToolFile {
    const char *file;
    const char *tool;  // as the line names it
    // What the fast models' line names where they refuse the file too, else null.
    const char *fast_models_tool = nullptr;
};

const ToolFile tool_files[] = {
    {"tools_xvid_qpel.avi", "quarter-sample motion"},
    // The VOL header in the container's configuration record, not in the first packet.
    {"tools_mpeg4_qpel.mp4", "quarter-sample motion"},
    {"tools_xvid_gmc.avi", "global motion compensation (GMC)"},
    {"tools_mpeg4_interlaced.avi", "interlaced coding"},
    {"tools_mpeg4_partitioned.avi", "data partitioning", "data partitioning"},
    {"tools_mpeg4_interlaced_b.avi", "interlaced coding", "interlaced B-frames"},
    {"tools_mpeg4_interlaced_qpel.avi", "quarter-sample motion", "interlaced quarter-sample motion"},
};

// Xvid's interlaced coding, which ffmpeg's libxvid does not ask for: the 176x144 pictures
// through xvidcore's own encoder, as an elementary stream in coding order.
std::string xvid_interlaced_stream(const std::vector<std::vector<uint8_t>> &pictures, int b_frames,
                                   bool quarter_sample) {
    xvid_gbl_init_t init{};
    init.version = XVID_VERSION;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    xvid_enc_create_t create{};
    create.version = XVID_VERSION;
    create.width = 176;
    create.height = 144;
    create.fincr = 1;
    create.fbase = 25;
    create.max_key_interval = 250;
    create.max_bframes = b_frames;
    create.bquant_ratio = 150;
    create.bquant_offset = 100;
    if (xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr) < 0) return {};
    std::string stream;
    std::vector<uint8_t> out(1 << 20);
    // Past the last picture the encoder hands out what it holds back for the B-VOPs.
    for (size_t i = 0;; ++i) {
        xvid_enc_frame_t frame{};
        frame.version = XVID_VERSION;
        frame.vol_flags = XVID_VOL_INTERLACING | (quarter_sample ? XVID_VOL_QUARTERPEL : 0);
        frame.vop_flags = XVID_VOP_HALFPEL | XVID_VOP_INTER4V | XVID_VOP_TOPFIELDFIRST;
        frame.motion = XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_HALFPELREFINE16 | XVID_ME_EXTSEARCH16 |
                       (quarter_sample ? XVID_ME_QUARTERPELREFINE16 | XVID_ME_QUARTERPELREFINE8 : 0);
        frame.quant = 4;
        frame.type = XVID_TYPE_AUTO;
        frame.bitstream = out.data();
        frame.length = static_cast<int>(out.size());
        frame.input.csp = XVID_CSP_NULL;
        if (i < pictures.size()) {
            frame.input.csp = XVID_CSP_I420;
            frame.input.plane[0] = const_cast<uint8_t *>(pictures[i].data());
            frame.input.stride[0] = 176;
        }
        const int length = xvid_encore(create.handle, XVID_ENC_ENCODE, &frame, nullptr);
        if (length > 0)
            stream.append(reinterpret_cast<const char *>(out.data()), static_cast<size_t>(length));
        if (length < 0 || (i >= pictures.size() && length == 0)) break;
    }
    xvid_encore(create.handle, XVID_ENC_DESTROY, nullptr, nullptr);
    return stream;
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
        // The default model (7) and another that has the own decoder, and the fast ones (xvidcore)
        // where they refuse the file too; a seek back and one forward.
        const std::string seeks = " --at 0.4 'seek 0.1 2' --at 0.6 'seek 1.5 2'";
        std::vector<std::pair<std::string, const char *>> runs = {{"", f.tool},
                                                                  {"--model 1" + seeks, f.tool}};
        if (f.fast_models_tool)
            runs.insert(runs.end(),
                        {{"--model 3", f.fast_models_tool}, {"--model 6" + seeks, f.fast_models_tool}});
        for (const auto &[options, tool] : runs) {
            SCOPED_TRACE(std::string(f.file) + " " + options);
            const std::string line = "play: " + path + ": MPEG-4 Part 2 with " + tool +
                                     " does not decode on this device model; "
                                     "playing the sound only";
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
    struct Case {
        const char *file;
        // The file ffmpeg decodes for the reference: the played one but where ffmpeg's own reading
        // of it leaves a picture out.
        const char *reference;
    };
    // Not data partitioning nor ffmpeg's interlaced B-frames: xvidcore does not decode them
    // either, and they are refused.
    const Case cases[] = {
        {"tools_xvid_packed.avi", "tools_xvid_packed.avi"},
        {"tools_xvid_qpel.avi", "tools_xvid_qpel.avi"},
        {"tools_mpeg4_qpel.mp4", "tools_mpeg4_qpel.mp4"},
        {"tools_xvid_gmc.avi", "tools_xvid_gmc.avi"},
        {"tools_mpeg4_interlaced.avi", "tools_mpeg4_interlaced.avi"},
        {"tools_xvid_qpel_b.avi", "tools_xvid_qpel_b.avi"},
        {"tools_xvid_gmc_b.avi", "tools_xvid_gmc_b.avi"},
        // Its last B-VOP is in the packet behind the key frame's, where a placeholder would be;
        // ffmpeg shows it from the elementary stream, but drops it reading the AVI.
        {"tools_xvid_packed_b2.avi", "tools_xvid_packed_b2.m4v"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = test_media_path(c.file);
        const std::vector<std::vector<uint8_t>> reference =
            ffmpeg_i420_frames(test_media_path(c.reference), 176, 144);
        ASSERT_GT(reference.size(), 40u);
        const size_t size = reference[0].size();
        const ToolRun run = run_tool("", "play --model 3 --vo y4m:" + y4m + " --ao null " + path, true);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.starting_with("play: ").empty());
        const std::vector<std::string> pictures = y4m_pictures_of_size(read_file(y4m), size);
        // Every one of ffmpeg's, the last reference held back for reordering too.
        ASSERT_EQ(pictures.size(), reference.size());
        for (size_t i = 0; i < pictures.size(); ++i)
            EXPECT_GE(psnr(reinterpret_cast<const uint8_t *>(pictures[i].data()), reference[i].data(), size),
                      50.0)
                << i;
    }
    std::remove(y4m.c_str());
}

// Xvid's encoder predicts no macroblock from fields, and xvidcore shows its interlaced B-frames
// and quarter-sample motion as ffmpeg does: only streams that other encoders wrote are refused.
TEST(ToolPlayMpeg4Tools, TheFastModelsShowXvidsInterlacedBFramesAndQuarterSampleMotion) {
    const std::string base = ::testing::TempDir() + "/xvid_interlaced_" + std::to_string(getpid());
    // Fields of different times, which interlaced coding is for.
    const std::vector<std::vector<uint8_t>> source = ffmpeg_i420_frames(
        "testsrc2=size=176x144:rate=50:duration=2,tinterlace=interleave_top,scroll=v=0.003", 176, 144,
        "-f lavfi");
    ASSERT_EQ(source.size(), 50u);
    struct Case {
        int b_frames;
        bool quarter_sample;
        const char *own_tool;  // what the own decoder's line names
    };
    const Case cases[] = {{1, false, "interlaced coding"},
                          {2, false, "interlaced coding"},
                          {0, true, "quarter-sample motion"},
                          {1, true, "quarter-sample motion"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.b_frames) + " B-frames" + (c.quarter_sample ? ", quarter-sample" : ""));
        ASSERT_TRUE(write_file(base + ".m4v", xvid_interlaced_stream(source, c.b_frames, c.quarter_sample)));
        ASSERT_EQ(run_shell_command("ffmpeg -v error -nostdin -y -r 25 -i " + base +
                                    ".m4v -c copy -vtag XVID " + base + ".avi")
                      .status,
                  0);
        const std::vector<std::vector<uint8_t>> reference = ffmpeg_i420_frames(base + ".avi", 176, 144);
        ASSERT_EQ(reference.size(), source.size());
        const size_t size = reference[0].size();
        const ToolRun run =
            run_tool("", "play --model 3 --vo y4m:" + base + ".y4m --ao null " + base + ".avi", true);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.starting_with("play: ").empty());
        const std::vector<std::string> pictures = y4m_pictures_of_size(read_file(base + ".y4m"), size);
        ASSERT_EQ(pictures.size(), reference.size());
        for (size_t i = 0; i < pictures.size(); ++i)
            EXPECT_GE(psnr(reinterpret_cast<const uint8_t *>(pictures[i].data()), reference[i].data(), size),
                      50.0)
                << i;
        // The own decoder refuses them whoever wrote them.
        const ToolRun own = run_tool("", "play --model 1 --vo null --ao null " + base + ".avi", true);
        EXPECT_EQ(
            own.starting_with("play: " + base + ".avi: MPEG-4 Part 2 with " + c.own_tool + " does not decode")
                .size(),
            1u);
    }
    for (const char *suffix : {".m4v", ".avi", ".y4m"}) std::remove((base + suffix).c_str());
}

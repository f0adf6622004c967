// Containers through the headless player: QuickTime PCM in every form ffmpeg and GStreamer write
// it reaches the tool's WAV output as ffmpeg's decode, sample for sample, whichever byte order
// its "enda" atom gives, an ASF writer's own stamp is no late start, and a sound track with more
// channels than any output takes, or a rate below what any decoder here produces, is refused at
// its opening instead of stalling the file, and an MP4 table that counts one entry too many
// loses no track.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"
#include "tests/support/temp_root.h"
#include "tests/support/tool_run.h"

namespace {
using PlayContainerFaults = TempRootTest;

TEST_F(PlayContainerFaults, BigEndianSamplesPlayAsFfmpegDecodesThem) {
    struct Case {
        const char *file;
        const char *reference;  // ffmpeg's decode at the samples' own width, little-endian
    };
    const Case cases[] = {
        {"pcm_s16be.mov", "pcm_s16be_mov.s16"},
        {"pcm_s24be.mov", "pcm_s24be_mov.s24"},
        {"pcm_f32be.mov", "pcm_f32be_mov.f32"},
        {"pcm_s8.mov", "pcm_s8_mov.u8"},  // signed 8-bit, written unsigned as a WAV file holds it
        {"mov_twos.mov", nullptr},        // beside a picture track
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string wav = root + "/out.wav";
        ToolRun run =
            run_tool("TOVIMAR_ROOT=" + root, "play --ao wav:" + wav + " " + test_media_path(c.file));
        ASSERT_EQ(run.status, 0);
        ASSERT_EQ(run.starting_with("start hook").size(), 1u);
        std::vector<std::string> audio = run.starting_with("audio bytes ");
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_NE(audio[0], "0");
        if (!c.reference) continue;
        std::string reference = read_file(test_media_path(c.reference));
        ASSERT_FALSE(reference.empty());
        EXPECT_TRUE(wav_data_chunk(read_file(wav)) == reference);
    }
}

// "in24", "in32", "fl32" and "fl64" name big-endian samples unless an "enda" atom says
// little-endian; read in the wrong order they are full-scale noise.
TEST_F(PlayContainerFaults, QuickTimePcmPlaysInTheByteOrderItsEndaAtomGives) {
    std::vector<std::string> paths;
    for (const char *file : {"mov_pcm_s16le.mov", "mov_pcm_s24le.mov", "mov_pcm_s24be.mov",
                             "mov_pcm_s32le.mov", "mov_pcm_s32be.mov", "mov_pcm_f32le.mov",
                             "mov_pcm_f64le.mov", "mov_pcm_f64be.mov", "mov_pcm_s24le_pictures.mov"})
        paths.push_back(test_media_path(file));
    // GStreamer's qtmux: "sowt" whose description's sample size of 24 gives the width.
    if (const std::string sowt = shared_fault_path("mov_sowt_24bit.mov"); row_file_present(sowt))
        paths.push_back(sowt);
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        const std::string wav = root + "/out.wav";
        ToolRun run = run_tool("TOVIMAR_ROOT=" + root, "play --vo null --ao queue:wav:" + wav + " " + path);
        ASSERT_EQ(run.status, 0);
        const std::vector<int16_t> reference = ffmpeg_decode_s16(path);
        const std::vector<int16_t> heard = s16_samples(wav_data_chunk(read_file(wav)));
        ASSERT_FALSE(reference.empty());
        // All of it but the closing piece smaller than the output's chunk, and beside pictures
        // the sound still buffered when they end.
        EXPECT_LE(heard.size(), reference.size());
        EXPECT_GE(heard.size(), reference.size() * 9 / 10);
        EXPECT_GE(snr_db(reference, heard), 80);
    }
}

// The samples of a WAV file's data chunk as 16-bit: 8-bit samples are unsigned.
std::vector<int16_t> wav_samples_s16(const std::string &wav) {
    const std::string data = wav_data_chunk(wav);
    if (wav.size() < 36 || wav[34] != 8) return s16_samples(data);
    std::vector<int16_t> samples;
    for (char byte : data) samples.push_back(static_cast<int16_t>((static_cast<uint8_t>(byte) - 128) * 256));
    return samples;
}

// 96 kHz sound takes a version-2 sound description, whose own fields give the rate, channels and
// sample size: AAC with its "esds" inside a "wave" atom, and "lpcm" whose flags say float or
// integer and the byte order, and whose bytes a frame the description gives (one for 8-bit
// mono). Each plays as ffmpeg decodes it, beside pictures or alone.
TEST_F(PlayContainerFaults, NinetySixKilohertzSoundOfVersionTwoDescriptionsPlaysAsFfmpegDecodesIt) {
    for (const char *file :
         {"mov_aac_96k.mov", "mov_lpcm_s16le_96k.mov", "mov_lpcm_s16be_96k.mov", "mov_lpcm_s24le_96k.mov",
          "mov_lpcm_f32le_96k.mov", "mov_lpcm_u8_96k.mov", "mov_lpcm_s8_96k.mov"}) {
        SCOPED_TRACE(file);
        const std::string path = test_media_path(file), wav = root + "/out.wav";
        ToolRun run =
            run_tool("TOVIMAR_ROOT=" + root, "play --vo null --ao queue:wav:" + wav + " " + path, true);
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(run.starting_with("play: "), std::vector<std::string>{});
        const std::string written = read_file(wav);
        // The rate of the WAV file's format chunk: the rate the output was opened at.
        ASSERT_GT(written.size(), 28u);
        EXPECT_EQ(written.substr(24, 4), std::string("\x00\x77\x01\x00", 4));
        const std::vector<int16_t> reference = ffmpeg_decode_s16(path);
        const std::vector<int16_t> heard = wav_samples_s16(written);
        ASSERT_FALSE(reference.empty());
        EXPECT_LE(heard.size(), reference.size());
        EXPECT_GE(heard.size(), reference.size() * 8 / 10);
        // The own AAC decoder is not ffmpeg's: its rounding leaves 68 dB at 96 kHz, where wrong
        // tables or a wrong rate leave under 20.
        EXPECT_GE(snr_db(reference, heard), std::string(file) == "mov_aac_96k.mov" ? 60 : 80);
    }
}

TEST_F(PlayContainerFaults, SoundWithMoreChannelsThanTheOutputTakesIsRefused) {
    // Each file's wave format, found once, its channel count `at` bytes in rewritten. WMA's
    // decoder takes no more than two and says so before the output is asked.
    const struct Case {
        const char *file;
        std::string wave;
        size_t at;
        const char *refusal;  // behind the count
    } cases[] = {
        {"asf_wmv1_wmav2.wmv", std::string("\x61\x01\x02\x00\x22\x56\x00\x00", 8), 2,
         " audio channels: the WMA decoder takes at most 2"},
        {"avi_mpeg4_pcm.avi", std::string("strf\x10\x00\x00\x00\x01\x00\x01\x00\x44\xAC\x00\x00", 16), 10,
         " audio channels: the output takes at most 64"},
    };
    for (const Case &c : cases) {
        const std::string made = read_file(test_media_path(c.file));
        size_t at = made.find(c.wave);
        ASSERT_NE(at, std::string::npos) << c.file;
        ASSERT_EQ(made.find(c.wave, at + 1), std::string::npos) << c.file;
        at += c.at;
        for (int channels : {36032, 65}) {
            SCOPED_TRACE(std::string(c.file) + " " + std::to_string(channels));
            std::string changed = made;
            changed[at] = static_cast<char>(channels & 0xFF);
            changed[at + 1] = static_cast<char>(channels >> 8);
            std::string path =
                root + "/channels" + std::string(c.file).substr(std::string(c.file).rfind('.'));
            write_file(path, changed);
            ToolRun run =
                run_tool("TOVIMAR_ROOT=" + root + " timeout 60", "play --vo null --ao null " + path);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.starting_with("audio bytes "), std::vector<std::string>{"0"});
            ASSERT_EQ(run.starting_with("pictures ").size(), 1u);
            EXPECT_NE(run.starting_with("pictures ")[0], "0");
            std::string message = std::to_string(channels) + c.refusal;
            EXPECT_NE(read_file(real_path("/Applications/tovimar.app/log.txt")).find(message),
                      std::string::npos);
        }
    }
}

TEST_F(PlayContainerFaults, SoundAtARateOfAFewHertzIsRefused) {
    // Each file's sound rate field, found once and rewritten, as a damaged header gives it.
    struct Case {
        const char *file;
        std::string field;  // the bytes around the rate, which follows `at` bytes in
        size_t at;
        std::string rate;  // the damaged rate in the field's own encoding
        const char *message;
        bool pictures;
        const char *clock;
    };
    const std::string le2("\x02\x00\x00\x00", 4);
    const Case cases[] = {
        {"pcm_s16le.wav", std::string("\x01\x00\x02\x00\x44\xAC\x00\x00", 8), 4, le2,
         "2 Hz sound: the output takes at least 1000 Hz", false, "--realtime"},
        {"pcm_s16le.wav", std::string("\x01\x00\x02\x00\x44\xAC\x00\x00", 8), 4,
         std::string("\xE7\x03\x00\x00", 4), "999 Hz sound: the output takes at least 1000 Hz", false, ""},
        {"avi_mpeg4_pcm.avi", std::string("strf\x10\x00\x00\x00\x01\x00\x01\x00\x44\xAC\x00\x00", 16), 12,
         le2, "2 Hz sound: the output takes at least 1000 Hz", true, ""},
        {"asf_wmv1_wmav2.wmv", std::string("\x61\x01\x02\x00\x22\x56\x00\x00", 8), 4, le2,
         "2 Hz sound: the output takes at least 8000 Hz", true, ""},
        // QuickTime's sound description: channels, bits, two zero fields, then the 16.16 rate.
        {"mov_twos.mov", std::string("\x00\x02\x00\x10\x00\x00\x00\x00\xAC\x44\x00\x00", 12), 8,
         std::string("\x00\x02\x00\x00", 4), "2 Hz sound: the output takes at least 1000 Hz", true, ""},
        // Matroska's SamplingFrequency, an 8-byte float.
        {"pcm_s16be.mkv", std::string("\xB5\x88\x40\xE5\x88\x80\x00\x00\x00\x00", 10), 2,
         std::string("\x40\x00\x00\x00\x00\x00\x00\x00", 8), "2 Hz sound: the output takes at least 1000 Hz",
         false, ""},
        // Float samples at 0 Hz, at a rate that is no number, and with no channels: the file's
        // fault, said as such.
        {"pcm_f32le.mkv", std::string("\xB5\x88\x40\xE5\x88\x80\x00\x00\x00\x00", 10), 2,
         std::string(8, '\0'), "0 Hz sound: the output takes at least 1000 Hz", false, ""},
        {"pcm_f32le.mkv", std::string("\xB5\x88\x40\xE5\x88\x80\x00\x00\x00\x00", 10), 2,
         std::string("\x7F\xF8\x00\x00\x00\x00\x00\x00", 8), "0 Hz sound: the output takes at least 1000 Hz",
         false, ""},
        {"pcm_f32le.mkv", std::string("\x9F\x81\x02", 3), 2, std::string(1, '\0'),
         "0 audio channels: the output takes at least 1", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.message);
        std::string made = read_file(test_media_path(c.file));
        size_t at = made.find(c.field);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(made.find(c.field, at + 1), std::string::npos);
        made.replace(at + c.at, c.rate.size(), c.rate);
        std::string path = root + "/rate" + std::string(c.file).substr(std::string(c.file).rfind('.'));
        write_file(path, made);
        std::string log_path = real_path("/Applications/tovimar.app/log.txt");
        std::filesystem::remove(log_path);
        // Refused, the sound plays nothing at its opening; accepted, it would play for hours. A
        // file with nothing else to play gives nothing, which the tool's status says.
        ToolRun run = run_tool("TOVIMAR_ROOT=" + root + " timeout 120",
                               std::string("play --vo null --ao null ") + c.clock + " " + path);
        EXPECT_EQ(run.status == 0, c.pictures);
        EXPECT_EQ(run.starting_with("audio bytes "), std::vector<std::string>{"0"});
        if (c.pictures) {
            ASSERT_EQ(run.starting_with("pictures ").size(), 1u);
            EXPECT_NE(run.starting_with("pictures ")[0], "0");
        }
        EXPECT_NE(read_file(log_path).find(c.message), std::string::npos);
    }
    // The lowest rate PCM keeps still plays.
    std::string made = read_file(test_media_path("pcm_s16le.wav"));
    made.replace(24, 4, std::string("\xE8\x03\x00\x00", 4));
    write_file(root + "/rate.wav", made);
    ToolRun run = run_tool("TOVIMAR_ROOT=" + root, "play --vo null --ao null " + root + "/rate.wav");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.starting_with("audio bytes ").size(), 1u);
    EXPECT_NE(run.starting_with("audio bytes ")[0], "0");
}
// GStreamer's asfmux stamps the pictures an hour after the sound. A distance longer than the
// whole file is the writer's stamp and no late start: the pictures play with the sound from its
// start, as ffmpeg counts them, instead of waiting for it to end.
TEST_F(PlayContainerFaults, PicturesStampedAnHourAfterTheSoundPlayWithIt) {
    const std::string path = shared_fault_path("asf_pictures_stamped_1000h_late.asf");
    if (!file_exists(path)) GTEST_SKIP() << "fault file not present: " << path;
    std::vector<ListedPacket> packets = ffprobe_packets(path);
    double sound_start = 1e18, sound_end = 0;
    int pictures = 0;
    for (const ListedPacket &packet : packets) {
        if (packet.kind == 'v') pictures++;
        if (packet.kind != 'a') continue;
        sound_start = std::min(sound_start, packet.pts);
        sound_end = std::max(sound_end, packet.pts);
    }
    ASSERT_GT(pictures, 0);
    ToolRun run = run_tool("TOVIMAR_ROOT=" + root,
                           "play --vo y4m:" + root + "/seen.y4m --heard " + root + "/heard.wav " + path);
    ASSERT_EQ(run.status, 0);
    std::vector<double> clocks;
    for (const std::string &line : run.starting_with("shown ")) {
        long long picture = 0, at_us = 0;
        std::sscanf(line.c_str(), "%lld %lld", &picture, &at_us);
        clocks.push_back(static_cast<double>(at_us) / 1e6);
    }
    // What the start drops while the sound fills the output, as in ffmpeg's copy of the file
    // with the hour taken off; before, the first picture waited until 1.89 s of a 2 s clip.
    ASSERT_GE(clocks.size() * 4, static_cast<size_t>(pictures) * 3);
    EXPECT_LT(clocks.front(), 0.25);
    EXPECT_LT(clocks.back(), sound_end - sound_start + 0.1);
}

// An ffmpeg MP4 (H.264 with B-frames beside AAC) with one table's entry count one too many, as
// damage leaves it. The count ends at the atom's bytes, as ffmpeg reads it, and both tracks play
// as they do undamaged, which is as ffmpeg plays them; before, the table was dropped, and with it
// the whole track without a word (or the first key frame). A sizes table that gives both one size
// for all samples and a size for each cannot be read, by ffmpeg either: that track is named, not
// blamed on the device model, and the other plays whole.
TEST_F(PlayContainerFaults, AnMp4TableCountingOneEntryTooManyLosesNoTrack) {
    const std::string name = "e2e_h264_aac.mp4";
    const std::string made = read_file(test_media_path(name));
    ASSERT_FALSE(made.empty());
    struct Played {
        ToolRun run;
        std::string seen, heard;
        long long pictures = -1, sound = -1;
    };
    // Model 3 decodes this H.264 through the codec library.
    auto play = [&](const std::string &path) {
        Played p;
        p.run = run_tool(
            "TOVIMAR_ROOT=" + root + " timeout 120",
            "play --model 3 --vo y4m:" + root + "/seen.y4m --ao null --heard " + root + "/heard.wav " + path,
            true);
        p.seen = read_file(root + "/seen.y4m");
        p.heard = wav_data_chunk(read_file(root + "/heard.wav"));
        if (p.run.starting_with("pictures ").size() == 1)
            p.pictures = std::stoll(p.run.starting_with("pictures ")[0]);
        if (p.run.starting_with("audio bytes ").size() == 1)
            p.sound = std::stoll(p.run.starting_with("audio bytes ")[0]);
        return p;
    };
    const Played whole = play(test_media_path(name));
    ASSERT_EQ(whole.run.status, 0);
    int ffmpeg_pictures = 0;
    for (const ListedPacket &packet : ffprobe_packets(test_media_path(name)))
        if (packet.kind == 'v') ffmpeg_pictures++;
    ASSERT_EQ(whole.pictures, ffmpeg_pictures);
    ASSERT_GT(whole.sound, 0);

    struct Case {
        const char *table;
        int track;         // 0 the pictures' table, 1 the sound's (ffmpeg writes them in that order)
        size_t field;      // of the raised field behind the atom's type: the entry count, or the one
                           // size for all samples that "stsz" has in front of it
        const char *lost;  // the line naming a track that cannot be read; null: nothing is lost
    };
    const Case cases[] = {
        {"stts", 0, 8, nullptr},
        {"stts", 1, 8, nullptr},
        {"ctts", 0, 8, nullptr},
        {"stsc", 0, 8, nullptr},
        {"stsc", 1, 8, nullptr},
        {"stsz", 0, 12, nullptr},
        {"stsz", 1, 12, nullptr},
        {"stco", 0, 8, nullptr},
        {"stco", 1, 8, nullptr},
        {"stss", 0, 8, nullptr},
        {"stsz", 0, 8, "the pictures' sample sizes cannot be read; playing the sound only"},
        {"stsz", 1, 8, "the sound's sample sizes cannot be read; playing the pictures only"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.table) + " of track " + std::to_string(c.track) + " at +" +
                     std::to_string(c.field));
        size_t at = made.find(c.table);
        for (int k = 0; k < c.track && at != std::string::npos; k++) at = made.find(c.table, at + 4);
        ASSERT_NE(at, std::string::npos);
        std::string damaged = made;
        damaged[at + c.field + 3] = static_cast<char>(damaged[at + c.field + 3] + 1);
        const std::string path = root + "/damaged.mp4";
        write_file(path, damaged);
        const Played p = play(path);
        EXPECT_EQ(p.run.status, 0);
        int lines = 0;
        for (const std::string &line : p.run.starting_with("play: " + path + ": ")) {
            lines++;
            EXPECT_EQ(line, c.lost ? c.lost : "");
        }
        EXPECT_EQ(lines, c.lost ? 1 : 0);
        if (!c.lost) {
            EXPECT_EQ(p.pictures, whole.pictures);
            EXPECT_TRUE(p.seen == whole.seen);
            EXPECT_TRUE(p.heard == whole.heard);
        } else if (c.track == 0) {
            EXPECT_EQ(p.pictures, 0);
            EXPECT_EQ(p.sound, whole.sound);
        } else {
            EXPECT_EQ(p.sound, 0);
            EXPECT_EQ(p.pictures, whole.pictures);
        }
    }
}

// Files that once broke a seek, played with it: a sound track with a time table and no samples
// (the seek moves the pictures only), a damaged table size over the tables after it, and a sound
// sample size whose product with the target passes 64 bits (the target lies past the data, and
// the file ends there, with no picture read on from where it stood).
TEST_F(PlayContainerFaults, SeeksInFilesWithBrokenTablesMoveWhatCanMove) {
    struct Case {
        const char *file;
        const char *at, *command;
        // At least; -1: the file ends at the seek, with the pictures before it; 0: the damaged
        // file gives none, and the run says so as for any file that gives nothing.
        int pictures;
    };
    const Case cases[] = {
        {"mp4_sound_track_without_samples.mp4", "0.5", "seek -1 0", 60},
        {"mp4_sound_track_without_samples.mp4", "0.5", "seek 0 2", 60},
        {"mp4_sound_track_without_samples.mp4", "0.5", "seek 0 1", 60},
        {"mp4_fuzz_stts_swallows_tables.mp4", "0.2", "seek 0 2", 0},
        {"avi_sample_size_overflow.avi", "0.3", "seek 60000000 2", -1},
        // Its only key frame is the first: a forward seek finds none ahead and changes nothing.
        {"avi_sample_size_overflow.avi", "0.3", "seek 50 1", 42},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.command);
        const std::string file = std::string("faults/") + c.file;
        REQUIRE_SHARED_FILES({file});
        ToolRun run =
            run_tool("TOVIMAR_ROOT=" + root + " UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 timeout 120",
                     std::string("play --vo null --ao null --at ") + c.at + " '" + c.command + "' " +
                         shared_path(file),
                     true);
        EXPECT_EQ(run.status, c.pictures == 0 ? 256 : 0);
        for (const std::string &line : run.lines)
            for (const char *report : {"runtime error", "Sanitizer"})
                EXPECT_EQ(line.find(report), std::string::npos) << line;
        std::vector<std::string> pictures = run.starting_with("pictures ");
        ASSERT_EQ(pictures.size(), 1u);
        if (c.pictures >= 0) {
            EXPECT_GE(std::stoi(pictures[0]), c.pictures);
        } else {
            int at_seek = std::stoi(pictures[0]);
            EXPECT_GT(at_seek, 0);
            EXPECT_LT(at_seek, 21);  // far fewer than the 42 of a run without the seek
        }
    }
}
}  // namespace

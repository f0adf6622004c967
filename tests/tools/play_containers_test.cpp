// Whole files of every container played through the headless player on device model 3, its
// pictures and sound compared with ffmpeg's own decoding of the same file.
//
// What the comparison allows, because the player is built to do it:
// - Each picture shown is matched to the reference frame it equals, at strictly rising indices:
//   from the first on no frame may be missing, none repeated or out of order.
// - The decoders are not drained at the end of the file: a stream with B-frames loses its last
//   delayed pictures (as many as it has consecutive B-frames).
// - The AAC decoder delivers the first frame (the encoder's priming), as ffmpeg does, except where
//   the container tells to drop it (MP4 edit lists), so the sound's offset against the reference
//   is set per file.
// - The audio output takes whole chunks of 1024 bytes; with video the loop ends at the end of the
//   video stream, so the last sound still buffered (under 0.2 s) is not played.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "output/ao_queue.h"
#include "tests/support/audio_track.h"
#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/lavf_packets.h"
#include "tests/support/lavf_reference.h"
#include "tests/support/m4v_streams.h"
#include "tests/support/media.h"
#include "tests/support/mkv_rewrite.h"
#include "tests/support/mov_edits.h"
#include "tests/support/packet_listing.h"
#include "tests/support/temp_root.h"

namespace {
using Lines = std::vector<std::string>;

struct Played {
    int status = -1;
    Lines lines;
    Lines errors;                       // what the tool said on its error output
    std::vector<std::string> pictures;  // 4:2:0 planes of each picture, in output order
    std::vector<int16_t> sound;
    size_t chunk_bytes = 0;  // the output's chunk at the sound's rate and channels
};

class PlayContainers : public TempRootTest {
  protected:
    Played play(const std::string &input, const std::string &extra = "", int model = 3) {
        const std::string y4m = root + "/out.y4m", wav = root + "/out.wav";
        std::remove(y4m.c_str());
        std::remove(wav.c_str());
        std::string command = "TOVIMAR_ROOT=" + root + " " + TOVIMAR_TOOL_PATH + " play --model " +
                              std::to_string(model) + " --vo y4m:" + y4m + " --ao wav:" + wav + " " + extra +
                              " " + input + " 2>" + root + "/errors.txt";
        Played played;
        CommandOutput run = run_shell_command(command);
        played.lines = output_lines(run.out);
        played.errors = output_lines(read_file(root + "/errors.txt"));
        played.status = run.status;

        std::string video = read_file(y4m);
        size_t at = video.find('\n');
        int width = 0, height = 0;
        if (at != std::string::npos &&
            std::sscanf(video.c_str(), "YUV4MPEG2 W%d H%d", &width, &height) == 2) {
            const size_t frame = static_cast<size_t>(width * height * 3 / 2);
            for (at += 1; at + 6 + frame <= video.size(); at += 6 + frame)
                played.pictures.push_back(video.substr(at + 6, frame));
            EXPECT_EQ(at, video.size()) << "a picture cut short";
        }
        std::string sound = read_file(wav);
        for (size_t at = 12; at + 8 <= sound.size();) {
            uint32_t size = 0;
            std::memcpy(&size, sound.data() + at + 4, 4);
            if (sound.compare(at, 4, "fmt ") == 0 && at + 16 <= sound.size()) {
                uint16_t channels = 0;
                uint32_t rate = 0;
                std::memcpy(&channels, sound.data() + at + 10, 2);
                std::memcpy(&rate, sound.data() + at + 12, 4);
                played.chunk_bytes =
                    static_cast<size_t>(ao_queue_chunk_for(2 * channels, static_cast<int>(rate)));
            }
            if (sound.compare(at, 4, "data") == 0) {
                size = std::min<uint32_t>(size, static_cast<uint32_t>(sound.size() - at - 8));
                played.sound.resize(size / 2);
                if (!played.sound.empty())
                    std::memcpy(played.sound.data(), sound.data() + at + 8, played.sound.size() * 2);
                break;
            }
            at += 8 + size + (size & 1);
        }
        return played;
    }

    static bool started(const Played &played) {
        for (const std::string &line : played.lines)
            if (line == "start hook") return true;
        return false;
    }

    // The reference frame index of each picture shown; fails the test where a picture matches no
    // later frame. Pictures match exactly, or with at least `min_psnr` dB when it is not 0.
    static std::vector<size_t> match_pictures(const Played &played, const std::string &reference_path,
                                              double min_psnr, size_t *reference_count) {
        std::string reference = read_file(reference_path);
        std::vector<size_t> indices;
        *reference_count = 0;
        if (played.pictures.empty()) return indices;
        const size_t frame = played.pictures[0].size();
        *reference_count = reference.size() / frame;
        size_t next = 0;
        for (size_t i = 0; i < played.pictures.size(); ++i) {
            const std::string &picture = played.pictures[i];
            for (; next < *reference_count; ++next) {
                std::string candidate = reference.substr(next * frame, frame);
                if (min_psnr == 0 ? candidate == picture : psnr(candidate, picture) >= min_psnr) break;
            }
            if (next == *reference_count) {
                ADD_FAILURE() << "picture " << i << " is no later reference frame";
                return indices;
            }
            indices.push_back(next++);
        }
        return indices;
    }

    // Pictures in order with only the documented losses, the last `lost_at_end` delayed pictures:
    // none at the start.
    static void expect_pictures(const Played &played, const std::string &reference_path, double min_psnr,
                                size_t lost_at_end) {
        size_t count = 0;
        std::vector<size_t> indices = match_pictures(played, reference_path, min_psnr, &count);
        ASSERT_FALSE(indices.empty()) << "no picture shown";
        EXPECT_EQ(indices.front(), 0u) << "pictures missing at the start";
        for (size_t i = 1; i < indices.size(); ++i)
            EXPECT_EQ(indices[i], indices[i - 1] + 1) << "frame skipped";
        EXPECT_GE(indices.back() + 1 + lost_at_end, count) << "pictures missing at the end";
    }

    // The sound is the reference from `offset` samples on, with at most `tolerance` difference per
    // sample or above 80 dB SNR when `tolerance` is negative; as long as the output's whole chunks
    // allow, also where the pictures end before it.
    static void expect_sound(Played played, const std::string &reference_path, std::ptrdiff_t offset,
                             int tolerance) {
        std::vector<int16_t> reference = read_s16_file(reference_path);
        ASSERT_GT(reference.size(), static_cast<size_t>(std::max<std::ptrdiff_t>(offset, 0)));
        if (offset >= 0) {
            reference.erase(reference.begin(), reference.begin() + offset);
        } else {
            ASSERT_GT(played.sound.size(), static_cast<size_t>(-offset));
            played.sound.erase(played.sound.begin(), played.sound.begin() - offset);
        }
        // The output's whole chunks count what the player delivered first too.
        const size_t first = offset < 0 ? static_cast<size_t>(-offset) : 0;
        ASSERT_GT(played.chunk_bytes, 0u);
        size_t whole = (reference.size() + first) * 2 / played.chunk_bytes * played.chunk_bytes / 2 - first;
        EXPECT_EQ(played.sound.size(), whole);
        if (tolerance < 0) {
            EXPECT_GT(snr_db(reference, played.sound), 80.0);
            return;
        }
        EXPECT_LE(max_sample_difference(reference, played.sound), tolerance);
    }
};

struct FileCase {
    const char *file;
    const char *pictures;  // reference pictures, or nullptr for a file without video
    double min_psnr;       // 0: bit-identical
    size_t lost_at_end;    // delayed pictures of a reordering stream
    const char *sound;
    // Samples of ffmpeg's decoding the player does not deliver; negative: samples the player
    // delivers first that ffmpeg drops.
    std::ptrdiff_t sound_offset;
    int tolerance;  // per sample, or -1 for the 80 dB bar
};

TEST_F(PlayContainers, PicturesAndSoundAreFfmpegsDecoding) {
    const FileCase cases[] = {
        // FLV with FLV1 and MP3, H.264 and AAC.
        {"e2e_flv1_mp3.flv", "e2e_flv1_mp3.flv.yuv", 0, 0, "e2e_flv1_mp3.flv.s16", 0, -1},
        {"e2e_h264_aac.flv", "e2e_h264_aac.flv.yuv", 0, 2, "e2e_h264_aac.flv.s16", 0, -1},
        // Audio files: MP3, ADTS and WAV.
        {"e2e_tone.mp3", nullptr, 0, 0, "e2e_tone.mp3.s16", 0, -1},
        {"e2e_tone.aac", nullptr, 0, 0, "e2e_tone.aac.s16", 0, -1},
        // AVI with xvid and H.264 beside MP3; xvid's IDCT is not ffmpeg's.
        {"e2e_xvid_mp3.avi", "e2e_xvid_mp3.avi.yuv", 40, 0, "e2e_xvid_mp3.avi.s16", 0, -1},
        {"e2e_h264_mp3.avi", "e2e_h264_mp3.avi.yuv", 0, 0, "e2e_h264_mp3.avi.s16", 0, -1},
        // xvid with B-frames, to its last picture.
        {"e2e_xvid_bframes.avi", "e2e_xvid_bframes.avi.yuv", 40, 0, "e2e_xvid_bframes.avi.s16", 0, -1},
        // WMA versions 1 and 2, mono and stereo, alone and beside video.
        {"asf_wma1_mono.wma", nullptr, 0, 0, "asf_wma1_mono.s16", 0, 1},
        {"asf_wma1_stereo.wma", nullptr, 0, 0, "asf_wma1_stereo.s16", 0, 1},
        {"asf_wma2_mono.wma", nullptr, 0, 0, "asf_wma2_mono.s16", 0, 1},
        {"asf_wma2_stereo.wma", nullptr, 0, 0, "asf_wma2_stereo.s16", 0, 1},
        // WMV1 and WMV2 through the WMV decoder; its WMV1 IDCT is not ffmpeg's.
        {"e2e_wmv1_wma1.wmv", "e2e_wmv1_wma1.wmv.yuv", 40, 0, "e2e_wmv1_wma1.wmv.s16", 0, 1},
        {"asf_wmv2_wmav2.wmv", "asf_wmv2_wmav2.wmv.yuv", 50, 0, "asf_wmv2_wmav2.s16", 0, 1},
        // MP4 with B-frames, whose edit lists leave out the AAC priming.
        {"e2e_h264_aac.mp4", "e2e_h264_aac.mp4.yuv", 0, 2, "e2e_h264_aac.mp4.s16", 0, -1},
        // Matroska.
        {"e2e_h264_aac.mkv", "e2e_h264_aac.mkv.yuv", 0, 2, "e2e_h264_aac.mkv.s16", 0, -1},
        {"e2e_mpeg4_mp3.mkv", "e2e_mpeg4_mp3.mkv.yuv", 40, 0, "e2e_mpeg4_mp3.mkv.s16", 0, -1},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.file);
        Played played = play(test_media_path(c.file));
        ASSERT_EQ(played.status, 0);
        ASSERT_TRUE(started(played));
        if (c.pictures) expect_pictures(played, test_media_path(c.pictures), c.min_psnr, c.lost_at_end);
        expect_sound(played, test_media_path(c.sound),
                     c.sound_offset - wma_lead_samples(test_media_path(c.file)), c.tolerance);
    }
}

// Six channels: PCM in MOV plays all six as ffmpeg decodes them; AAC in AVI and ASF, behind an
// extensible wave format whose sub-format names AAC, plays mixed down to stereo as ffmpeg mixes
// it (-ac 2), to within the two decoders' rounding.
TEST_F(PlayContainers, SixChannelSoundPlaysAsTheReferenceDecodesIt) {
    const auto ffmpeg_mix = [&](const char *file) {
        const std::string mixed = root + "/" + file + ".s16";
        EXPECT_EQ(run_shell_command("ffmpeg -v error -i " + test_media_path(file) +
                                    " -vn -ac 2 -f s16le -y " + mixed)
                      .status,
                  0);
        return mixed;
    };
    const struct {
        const char *file;
        std::string sound;
        size_t channels;
        double min_psnr;  // of the pictures; 0: bit-identical
        double min_snr;   // of the sound, in dB; 0: bit-identical
    } cases[] = {
        {"e2e_h264_s16_51.mov", test_media_path("e2e_h264_s16_51.mov.s16"), 6, 0, 0},
        {"e2e_h264_aac51.avi", ffmpeg_mix("e2e_h264_aac51.avi"), 2, 0, 40},
        {"e2e_wmv2_aac51.asf", ffmpeg_mix("e2e_wmv2_aac51.asf"), 2, 50, 40},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = test_media_path(c.file);
        Played played = play(file);
        ASSERT_EQ(played.status, 0);
        ASSERT_TRUE(started(played));
        expect_pictures(played, file + ".yuv", c.min_psnr, 0);
        const std::vector<int16_t> reference = read_s16_file(c.sound);
        const std::vector<int16_t> &heard = played.sound;
        // All of it, but the sound still buffered when the pictures end.
        ASSERT_LE(heard.size(), reference.size());
        EXPECT_GE(heard.size(), reference.size() - 4096 * c.channels);
        EXPECT_EQ(heard.size() % c.channels, 0u);
        const std::vector<int16_t> matching(reference.begin(),
                                            reference.begin() + static_cast<std::ptrdiff_t>(heard.size()));
        if (c.min_snr == 0)
            EXPECT_EQ(max_sample_difference(matching, heard), 0);
        else
            EXPECT_GT(snr_db(matching, heard), c.min_snr);
    }
}

// The media data as the last atom, its size written as 0 ("to the end of the file") or as 1
// with a 64-bit size behind the type (taking the 8 bytes of the "free" atom in front of it, so
// that no sample moves): the whole movie plays.
TEST_F(PlayContainers, AnMp4WhoseMediaDataSizeIsZeroOrSixtyFourBitsPlaysWhole) {
    const std::string source = read_file(test_media_path("mp_faststart.mp4"));
    const auto be32 = [&](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; i++) value = value << 8 | static_cast<uint8_t>(source[at + i]);
        return value;
    };
    const size_t media = source.find("mdat");
    ASSERT_NE(media, std::string::npos);
    ASSERT_GE(media, 12u);
    const size_t free_at = media - 12;
    ASSERT_EQ(source.substr(free_at + 4, 4), "free");
    ASSERT_EQ(be32(free_at), 8u);
    const uint64_t media_size = be32(free_at + 8);
    ASSERT_EQ(free_at + 8 + media_size, source.size()) << "the media data is not the last atom";

    std::string to_the_end = source;
    to_the_end.replace(free_at + 8, 4, std::string(4, '\0'));
    std::string wide = source;
    std::string header("\x00\x00\x00\x01mdat", 8);
    for (int shift = 56; shift >= 0; shift -= 8)
        header += static_cast<char>((media_size + 8) >> shift & 0xFF);
    wide.replace(free_at, 16, header);
    for (const auto &[name, bytes] : {std::pair{"zero.mp4", to_the_end}, std::pair{"wide.mp4", wide}}) {
        SCOPED_TRACE(name);
        const std::string path = root + "/" + name;
        write_file(path, bytes);
        Played played = play(path);
        ASSERT_EQ(played.status, 0);
        ASSERT_TRUE(started(played));
        expect_pictures(played, test_media_path("e2e_h264_aac.mp4.yuv"), 0, 2);
        expect_sound(played, test_media_path("e2e_h264_aac.mp4.s16"), 0, -1);
    }
}

// ffmpeg's MP4 with its headers as other writers write them: edit lists of version 1, with 64-bit
// durations and media times (phones' recorders), play as those of version 0; a sound track whose
// sample description is missing, or holds no entry, says nothing of how to decode it: it is left
// out with one line, never played as PCM, and the pictures play.
TEST_F(PlayContainers, AnMp4WithHeadersOfOtherWritersPlaysAsFfmpegDecodesIt) {
    const std::string source = read_file(test_media_path("e2e_h264_aac.mp4"));
    const std::string no_description = "the sound has no sample description; playing the pictures only";
    const struct {
        const char *name;
        std::string bytes;
        std::string line;  // said of the sound; its sound is ffmpeg's where empty
    } cases[] = {
        {"wide_edits.mp4", mov_with_wide_edit_lists(source), ""},
        {"no_stsd.mp4", mov_without_sound_description(source, false), no_description},
        {"empty_stsd.mp4", mov_without_sound_description(source, true), no_description},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        ASSERT_NE(c.bytes, source);
        const std::string path = root + "/" + c.name;
        write_file(path, c.bytes);
        Played played = play(path);
        ASSERT_EQ(played.status, 0);
        ASSERT_TRUE(started(played));
        expect_pictures(played, test_media_path("e2e_h264_aac.mp4.yuv"), 0, 2);
        const auto said = std::count_if(
            played.errors.begin(), played.errors.end(),
            [&](const std::string &l) { return !c.line.empty() && l.find(c.line) != std::string::npos; });
        if (c.line.empty()) {
            expect_sound(played, test_media_path("e2e_h264_aac.mp4.s16"), 0, -1);
        } else {
            EXPECT_TRUE(played.sound.empty());
            EXPECT_EQ(said, 1);
        }
    }
}

// MPEG-4 Part 2 and AAC whose media data starts past 4 GiB, behind a "free" atom left as a hole
// (a sparse file) and read through 64-bit chunk offsets, with the movie atom behind the media
// data or in front of it: the pictures and the sound are ffmpeg's decoding of the same file, and
// nothing is said. A twin whose data starts below 4 GiB is the control.
TEST_F(PlayContainers, AnMp4WhoseMediaDataLiesPastFourGibPlaysAsFfmpegDecodesIt) {
    const struct {
        const char *source;
        uint64_t gap;
    } cases[] = {
        {"mov_far_media.mp4", 4'300'000'000},
        {"mov_far_media_faststart.mp4", 4'300'000'000},
        {"mov_far_media.mp4", 2'200'000'000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " past " + std::to_string(c.gap));
        const std::string path = root + "/far.mp4", pictures = root + "/far.yuv", sound = root + "/far.s16";
        ASSERT_TRUE(mov_write_with_hole_before_media(read_file(test_media_path(c.source)), c.gap, path));
        ASSERT_EQ(run_shell_command("ffmpeg -v error -y -i " + path +
                                    " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + pictures +
                                    " -vn -f s16le " + sound)
                      .status,
                  0);
        Played played = play(path);
        std::remove(path.c_str());
        ASSERT_EQ(played.status, 0);
        ASSERT_TRUE(started(played));
        EXPECT_EQ(played.errors, Lines{});
        // xvid's IDCT is not ffmpeg's.
        expect_pictures(played, pictures, 40, 0);
        expect_sound(played, sound, 0, -1);
    }
}

// The same file cut short inside its media data past 4 GiB: what is there plays, and the one
// line says where the data ends, not that the pictures' decoder is missing.
TEST_F(PlayContainers, AnMp4CutShortPastFourGibSaysWhereItsDataEnds) {
    const std::string path = root + "/far.mp4";
    ASSERT_TRUE(mov_write_with_hole_before_media(read_file(test_media_path("mov_far_media_faststart.mp4")),
                                                 4'300'000'000, path));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    ASSERT_EQ(truncate(path.c_str(), info.st_size - 60000), 0);
    Played played = play(path);
    std::remove(path.c_str());
    EXPECT_TRUE(WIFEXITED(played.status) && WEXITSTATUS(played.status) == 1) << played.status;
    EXPECT_FALSE(played.pictures.empty());
    EXPECT_FALSE(played.sound.empty());
    ASSERT_EQ(played.errors.size(), 1u);
    const std::string said = "play: " + path + ": the data cannot be read from byte ";
    ASSERT_EQ(played.errors[0].compare(0, said.size(), said), 0) << played.errors[0];
    const long long at = std::stoll(played.errors[0].substr(said.size()));
    EXPECT_GT(at, int64_t{1} << 32);
    EXPECT_LT(at, info.st_size);
}

// Matroska tracks whose frames the muxer compressed (each a few lines below of what mkvmerge
// does): the stripped header put back and zlib inflated, the pictures and the sound are ffmpeg's
// decoding of the file as ffmpeg wrote it. A compression that is not undone leaves its track out
// with a line that says so.
TEST_F(PlayContainers, MatroskaCompressedTracksPlayAsTheFileBeforeCompression) {
    const struct {
        const char *file;
        std::vector<std::pair<uint64_t, MkvTestCompression>> tracks;
        bool pictures, sound;
        const char *line;  // said for a track left out
    } cases[] = {
        {"e2e_h264_aac.mkv", {{1, MKV_COMPRESS_HEADER_REMOVAL}}, true, true, nullptr},
        {"e2e_mpeg4_mp3.mkv", {{2, MKV_COMPRESS_HEADER_REMOVAL}}, true, true, nullptr},
        {"e2e_h264_aac.mkv", {{1, MKV_COMPRESS_ZLIB}, {2, MKV_COMPRESS_ZLIB}}, true, true, nullptr},
        {"e2e_mpeg4_mp3.mkv",
         {{2, MKV_COMPRESS_BZLIB_MARKED}},
         true,
         false,
         "the sound track 2 (A_MPEG/L3) is compressed with bzlib, which is not undone"},
        // Every frame a zlib bomb: damage said in one line, not a track no decoder takes.
        {"e2e_mpeg4_mp3.mkv",
         {{2, MKV_COMPRESS_ZLIB_BOMB}},
         true,
         false,
         "the sound track 2 (A_MPEG/L3) has frames that unpack to more than 16 MB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.tracks[0].second));
        const std::string source = test_media_path(c.file);
        std::string bytes = read_file(source);
        for (const auto &[track, how] : c.tracks) bytes = mkv_with_compressed_track(bytes, track, how);
        const std::string path = root + "/compressed.mkv";
        write_file(path, bytes);
        Played played = play(path);
        ASSERT_EQ(played.status, 0);
        const bool h264 = std::string(c.file).find("h264") != std::string::npos;
        if (c.pictures) expect_pictures(played, source + ".yuv", h264 ? 0 : 40, h264 ? 2 : 0);
        if (c.sound) {
            expect_sound(played, source + ".s16", 0, -1);
        } else {
            EXPECT_TRUE(played.sound.empty());
        }
        int said = 0;
        for (const std::string &line : played.errors)
            if (c.line && line.find(c.line) != std::string::npos) said++;
        EXPECT_EQ(said, c.line ? 1 : 0);
    }
}

// A movie cut without re-encoding: its edit lists start both tracks 0.3 s after a key frame. The
// pictures from the key frame to the cut are decoded and not shown, and the sound starts at the
// cut with the first picture.
TEST_F(PlayContainers, ACutMovieStartsPicturesAndSoundAtTheCut) {
    const struct {
        const char *file;
        int tolerance;
    } cases[] = {{"e2e_cut_pcm.mov", 0}, {"e2e_cut_aac.mp4", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = test_media_path(c.file);
        Played played = play(file);
        ASSERT_EQ(played.status, 0);
        size_t count = 0;
        std::vector<size_t> indices = match_pictures(played, file + ".yuv", 0, &count);
        ASSERT_FALSE(indices.empty());
        EXPECT_EQ(indices[0], 0u) << "the first picture is not the cut's";
        expect_pictures(played, file + ".yuv", 0, 0);
        expect_sound(played, file + ".s16", 0, c.tolerance);
    }
}

// Device model 7 has no xvid library: the codec library's "mpeg4" is the system's own decoder.
// Its pictures are those of that decoder run here on the same packets, and near ffmpeg's.
TEST_F(PlayContainers, OnAModelWithoutTheXvidLibraryXvidPlaysThroughTheOwnDecoder) {
    const std::string file = test_media_path("e2e_xvid_mp3.avi");
    Played played = play(file, "", 7);
    ASSERT_EQ(played.status, 0);
    expect_pictures(played, test_media_path("e2e_xvid_mp3.avi.yuv"), 38, 0);

    LavfTrack track = lavf_read_track(file, 'v');
    ASSERT_TRUE(track.found);
    M4vOutput own = m4v_decode_via_adapter(track.packets, track.width, track.height);
    const std::string own_path = root + "/own.yuv";
    FILE *out = std::fopen(own_path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    for (const std::vector<uint8_t> &picture : own.pictures)
        std::fwrite(picture.data(), 1, picture.size(), out);
    std::fclose(out);
    expect_pictures(played, own_path, 0, 0);
}

// MPEG-4 under the tags other writers give it ("MP4S", "M4S2"), and in an AVI whose headers say
// another size than the stream's VOL header (VLC writes 320x256 for 320x240 pictures): the own
// decoder of the default model shows every picture at the stream's own size.
TEST_F(PlayContainers, OnTheDefaultModelMpeg4PlaysUnderEveryTagAndAtTheStreamsOwnSize) {
    // The AVI's main header, the stream header's frame and the bitmap header, 256 pictures high.
    auto taller = [&](const std::string &name) {
        std::string made = read_file(test_media_path(name));
        auto put16 = [&](size_t at, uint32_t value) {
            made[at] = static_cast<char>(value & 0xFF);
            made[at + 1] = static_cast<char>(value >> 8);
        };
        const size_t avih = made.find("avih"), vids = made.find("vids");
        const size_t strf = made.find("strf", vids);
        EXPECT_NE(avih, std::string::npos);
        EXPECT_NE(strf, std::string::npos);
        if (avih == std::string::npos || strf == std::string::npos) return std::string();
        put16(avih + 8 + 36, 256);
        put16(vids + 54, 256);  // the stream header's data begins with "vids"
        put16(strf + 8 + 8, 256);
        const std::string path = root + "/taller-" + name;
        write_file(path, made);
        return path;
    };
    const struct {
        std::string path;
        const char *pictures;
    } cases[] = {
        {test_media_path("avi_mpeg4_mp4s.avi"), "avi_mpeg4_mp4s.avi.yuv"},
        {test_media_path("avi_mpeg4_m4s2.avi"), "avi_mpeg4_m4s2.avi.yuv"},
        {taller("avi_mpeg4_xvid.avi"), "avi_mpeg4_xvid.avi.yuv"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Played played = play(c.path, "", 7);
        ASSERT_EQ(played.status, 0);
        EXPECT_EQ(played.errors, Lines{});
        const std::string y4m = read_file(root + "/out.y4m");
        EXPECT_EQ(y4m.rfind("YUV4MPEG2 W320 H240 ", 0), 0u) << y4m.substr(0, 40);
        expect_pictures(played, test_media_path(c.pictures), 38, 0);
    }
}

// Device model 7 has no FFmpeg H.264 decoder: the codec library's "h264" is the system's own,
// which decodes Baseline streams from avcC (MP4, Matroska, FLV) and from start codes (AVI) as
// FFmpeg does, but for the chroma planes it leaves unfiltered.
TEST_F(PlayContainers, OnAModelWithoutTheLibraryH264DecoderBaselineH264PlaysThroughTheOwnDecoder) {
    for (const char *file :
         {"e2e_h264bp_aac.mp4", "e2e_h264bp_aac.mkv", "e2e_h264bp_aac.flv", "e2e_h264bp_mp3.avi"}) {
        SCOPED_TRACE(file);
        Played played = play(test_media_path(file), "", 7);
        ASSERT_EQ(played.status, 0);
        ASSERT_TRUE(started(played));
        expect_pictures(played, test_media_path("e2e_h264bp_aac.mp4.yuv"), 40, 0);
    }
}

// Also behind a chunk of odd size, as metadata writers add them: with its pad byte, and where the
// writer left the pad out.
TEST_F(PlayContainers, AWavFileIsItsDataChunkInWholeChunks) {
    const std::string tone = read_file(test_media_path("e2e_tone.wav"));
    const size_t data_at = tone.find("data");
    ASSERT_NE(data_at, std::string::npos);
    const auto with_chunk = [&](const std::string &chunk) {
        std::string made = tone;
        made.insert(data_at, chunk);
        return made;
    };
    const std::string odd = "IART" + std::string("\x05\x00\x00\x00", 4) + "Tone!";
    const struct {
        const char *name;
        std::string file;
    } cases[] = {
        {"e2e_tone.wav", tone},
        {"padded.wav", with_chunk(odd + '\0')},
        {"unpadded.wav", with_chunk(odd)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = root + "/" + c.name;
        write_file(input, c.file);
        Played played = play(input);
        ASSERT_EQ(played.status, 0);
        EXPECT_EQ(played.errors, Lines{});
        size_t at = c.file.find("data");
        ASSERT_NE(at, std::string::npos);
        uint32_t size = 0;
        std::memcpy(&size, c.file.data() + at + 4, 4);
        ASSERT_GT(played.chunk_bytes, 0u);
        size = static_cast<uint32_t>(size / played.chunk_bytes * played.chunk_bytes);
        ASSERT_EQ(played.sound.size() * 2, size);
        EXPECT_EQ(std::memcmp(played.sound.data(), c.file.data() + at + 8, size), 0);
    }
}

TEST_F(PlayContainers, AFlacFileOpensAndPlaysSilent) {
    Played played = play(test_media_path("e2e_tone.flac"));
    // Demuxed, but no decoder takes FLAC: without sound or pictures the file ends at once, and
    // the run, having played nothing, fails.
    EXPECT_NE(played.status, 0);
    EXPECT_EQ(played.lines,
              (Lines{"play " + test_media_path("e2e_tone.flac"), "free demuxer", "destroy stream", "end hook",
                     "dismiss player of run 1", "pictures 0", "audio bytes 0"}));
    EXPECT_TRUE(played.sound.empty());
}

TEST_F(PlayContainers, ASeekInAnAviLandsOnAKeyFrame) {
    const std::string input = test_media_path("e2e_h264_mp3.avi");
    ReferenceFile file;
    ASSERT_TRUE(lavf_read_reference(input, &file));
    std::vector<size_t> keys;
    size_t index = 0;
    for (const ReferencePacket &packet : file.packets)
        if (packet.kind == 'v') {
            if (packet.key) keys.push_back(index);
            index++;
        }

    Played played = play(input, "--at 1 \"seek 1 0\"");
    ASSERT_EQ(played.status, 0);
    size_t count = 0;
    std::vector<size_t> indices = match_pictures(played, test_media_path("e2e_h264_mp3.avi.yuv"), 0, &count);
    ASSERT_EQ(indices.size(), played.pictures.size());
    // The seek is the first jump; a second ahead of one second in.
    size_t jump = 1;
    while (jump < indices.size() && indices[jump] == indices[jump - 1] + 1) jump++;
    ASSERT_LT(jump, indices.size()) << "no seek seen";
    // The seek lands on a key frame and shows it, as the start shows the first picture.
    EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), indices[jump]))
        << "first picture after the seek is frame " << indices[jump];
    EXPECT_GE(indices[jump], 45u);
    EXPECT_LE(indices[jump], 65u);
    EXPECT_EQ(indices.back() + 1, count);
}
}  // namespace

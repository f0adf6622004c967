// Sound files whose tags hold a cover picture, played through "tovimar-tool play": no byte of a
// tag is heard, wherever the tag stands and whatever serves the file. The picture holds what reads
// as frame headers, which a reader that takes any sync for a frame plays as loud noise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "demux/audio_file.h"
#include "demux/mpeg_audio_header.h"
#include "tests/support/audio_tags.h"
#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/temp_root.h"
#include "tests/support/tool_run.h"

namespace {
class PlayTaggedSound : public TempRootTest {
  public:
    struct Heard {
        int status = -1;
        std::vector<int16_t> samples;  // stereo, interleaved
    };

  protected:
    // The sound of one path or URL.
    Heard play_sound(const std::string &source) {
        const std::string wav = root + "/heard.wav";
        std::filesystem::remove(wav);
        ToolRun run = run_tool("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root,
                               "play --vo null --ao wav:" + wav + " '" + source + "'");
        return {run.status, s16_samples(wav_data_chunk(read_file(wav)))};
    }
    // A generated file's bytes and its sound, which is clean.
    void untagged_sound(const char *name, std::string *bytes, Heard *heard) {
        *bytes = read_file(test_media_path(name));
        ASSERT_FALSE(bytes->empty()) << name;
        *heard = play_sound(test_media_path(name));
        ASSERT_EQ(heard->status, 0) << name;
    }
    std::string written(const std::string &name, const std::string &bytes) {
        const std::string path = root + "/" + name;
        write_file(path, bytes);
        return path;
    }
};

// Samples at full scale, which a picture decoded as sound gives and the tones of these files,
// well below it, never do.
size_t clipped_samples(const std::vector<int16_t> &samples) {
    size_t count = 0;
    for (int16_t sample : samples) count += sample >= 32767 || sample <= -32767;
    return count;
}

// As long as ffmpeg decodes the file, to within two frames of `frame_samples`.
void expect_length_as_ffmpeg(const std::vector<int16_t> &heard, const std::string &path, int frame_samples) {
    const std::vector<int16_t> reference = ffmpeg_decode_s16(path);
    ASSERT_FALSE(reference.empty()) << path;
    EXPECT_NEAR(static_cast<double>(heard.size()) / 2, static_cast<double>(reference.size()) / 2,
                2.0 * frame_samples)
        << "frames heard " << heard.size() / 2.0 / frame_samples << ", ffmpeg "
        << reference.size() / 2.0 / frame_samples;
}

constexpr int mp3_frame_samples = 1152, adts_frame_samples = 1024;

// Where the first `count` frames of an MP3 file end, behind its ID3v2 tag.
size_t mp3_frames_end(const std::string &file, int count) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(file.data());
    size_t at = file.size() >= 10 ? static_cast<size_t>(id3v2_tag_length(bytes)) : 0;
    for (int i = 0; i < count && at + 4 <= file.size(); i++) {
        const int length = mp3_parse_header(bytes + at, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (length <= 0) break;
        at += static_cast<size_t>(length);
    }
    return std::min(at, file.size());
}

// The run played, none of its sound at full scale, and its sound is that of `expected`.
void expect_sound_of(const PlayTaggedSound::Heard &heard, const PlayTaggedSound::Heard &expected,
                     const char *expected_name) {
    EXPECT_EQ(heard.status, 0) << "not played";
    EXPECT_EQ(clipped_samples(heard.samples), 0u);
    EXPECT_TRUE(heard.samples == expected.samples)
        << heard.samples.size() / 2 << " samples heard, " << expected.samples.size() / 2 << " from "
        << expected_name;
}

// Two files joined as `cat` joins them, the second with its ID3v2.3 tag in front: the tag is
// passed by its size, and the sound is that of the two joined without it.
TEST_F(PlayTaggedSound, AJoinedFilesTagIsPassed) {
    const std::string first = read_file(test_media_path("tags_part_a.mp3")),
                      second = read_file(test_media_path("tags_part_b.mp3"));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const Heard joined = play_sound(written("joined.mp3", first + second));
    ASSERT_EQ(joined.status, 0);
    const std::string tagged =
        written("tagged.mp3", first + id3v2_picture_tag(3, cover_picture(850000)) + second);
    const Heard heard = play_sound(tagged);
    expect_sound_of(heard, joined, "the files joined without the tag");
    expect_length_as_ffmpeg(heard.samples, tagged, mp3_frame_samples);
}

// Tags appended behind the sound, an ID3v2.4 tag with its footer and an APE tag with a footer and
// no header: from disk, where the end is looked at before playing, and from a server without byte
// ranges, where reading meets them, the sound is the untagged file's.
TEST_F(PlayTaggedSound, TagsAtTheEndAreNoSoundFromDiskOrFromAServerWithoutRanges) {
    std::string sound;
    Heard untagged;
    ASSERT_NO_FATAL_FAILURE(untagged_sound("tags_part_a.mp3", &sound, &untagged));
    const std::string picture = cover_picture(850000);
    const struct {
        const char *name;
        std::string file;
    } cases[] = {
        {"ID3v2.4 tag with its footer", sound + id3v2_picture_tag(4, picture)},
        {"APE tag without a header", sound + ape_tag(ape_picture_item(picture), false)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = written("tagged.mp3", c.file);
        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_http_file(fd, request, c.file, false); },
            true, LoopbackServer::side_by_side);
        for (const std::string &source : {path, server.url("/tagged.mp3")}) {
            SCOPED_TRACE(source);
            expect_sound_of(play_sound(source), untagged, "the untagged file");
        }
        expect_length_as_ffmpeg(untagged.samples, path, mp3_frame_samples);
    }
}

// An ID3v2.3 tag with a picture among the frames, whose size says 20,000 bytes more than it
// holds: the frames behind it are played all the same, from disk and from a server without byte
// ranges, and none of the tag. At a constant rate, at MPEG-2's 22 kHz and at a variable rate.
TEST_F(PlayTaggedSound, ATagWhoseSizeSaysMoreThanItHoldsSwallowsNoFrames) {
    const std::string mpeg2 = root + "/mpeg2.mp3";
    ASSERT_EQ(run_shell_command("ffmpeg -nostdin -v error -y -f lavfi -i "
                                "'aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=22050:d=10' "
                                "-c:a libmp3lame -b:a 64k -write_xing 0 " +
                                mpeg2)
                  .status,
              0);
    const struct {
        const char *name;
        std::string path;
        int frame_samples;
    } cases[] = {
        {"128 kbit/s at 44.1 kHz", test_media_path("tags_part_a.mp3"), mp3_frame_samples},
        {"64 kbit/s at 22 kHz", mpeg2, mp3_frame_samples / 2},
        {"a variable rate", test_media_path("mp3_vbr_no_header.mp3"), mp3_frame_samples},
    };
    const std::string tag = id3v2_resized(id3v2_picture_tag(3, cover_picture(30000)), 20000);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sound = read_file(c.path);
        ASSERT_FALSE(sound.empty());
        const size_t at = mp3_frames_end(sound, 192);
        const std::string file = sound.substr(0, at) + tag + sound.substr(at);
        const std::string path = written("tagged.mp3", file);
        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_http_file(fd, request, file, false); }, true,
            LoopbackServer::side_by_side);
        for (const std::string &source : {path, server.url("/tagged.mp3")}) {
            SCOPED_TRACE(source);
            const Heard heard = play_sound(source);
            EXPECT_EQ(heard.status, 0);
            EXPECT_EQ(clipped_samples(heard.samples), 0u);
            expect_length_as_ffmpeg(heard.samples, path, c.frame_samples);
        }
    }
}

// An ID3v2.3 tag of 400 KB a second into a 20 s file, with an extended header, so that its frames
// are not walked and reading looks past it for where the sound goes on: from disk and from a
// server without byte ranges, whose read-ahead holds that far ahead this early but not that far
// back, every frame is heard.
TEST_F(PlayTaggedSound, ALargeTagWithAnExtendedHeaderBetweenFramesCostsNoFrame) {
    std::string sound;
    Heard untagged;
    ASSERT_NO_FATAL_FAILURE(untagged_sound("tags_part_a.mp3", &sound, &untagged));
    const size_t at = mp3_frames_end(sound, 40);
    const std::string file = sound.substr(0, at) +
                             id3v2_with_extended_header(id3v2_picture_tag(3, cover_picture(400000))) +
                             sound.substr(at);
    const std::string path = written("tagged.mp3", file);
    LoopbackServer server(
        [&](int fd, const std::string &request, int) { serve_http_file(fd, request, file, false); }, true,
        LoopbackServer::side_by_side);
    for (const std::string &source : {path, server.url("/tagged.mp3")}) {
        SCOPED_TRACE(source);
        expect_sound_of(play_sound(source), untagged, "the untagged file");
    }
}

// ADTS behind an ID3v2 tag longer than the stretch the frames are looked for in: the frames are
// looked for behind the tag, and the tag is no sound. One of several megabytes too.
TEST_F(PlayTaggedSound, AdtsBehindALargeTagPlaysItsFrames) {
    std::string sound;
    Heard untagged;
    ASSERT_NO_FATAL_FAILURE(untagged_sound("tags_tone.aac", &sound, &untagged));
    for (const size_t picture_size : {40000, 3000000}) {
        SCOPED_TRACE(picture_size);
        const std::string path =
            written("tagged.aac", id3v2_picture_tag(3, cover_picture(picture_size)) + sound);
        const Heard heard = play_sound(path);
        expect_sound_of(heard, untagged, "the untagged file");
        expect_length_as_ffmpeg(heard.samples, path, adts_frame_samples);
    }
}
}  // namespace

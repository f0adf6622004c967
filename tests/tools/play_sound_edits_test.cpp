// MOV/MP4 sound through the headless player follows every edit of its track, whether it is read
// a chunk at a time (PCM) or a coded frame at a time (AAC, with edits shorter than a frame): as
// much sound is heard as ffmpeg decodes from the same file, and it is the sound each edit takes
// from the track, in order. Pictures follow their edits as ffmpeg shows them: each edit up to,
// and not including, the picture at its end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/mov_edits.h"
#include "tests/support/temp_root.h"
#include "tests/support/timed_media.h"
#include "tests/support/tool_run.h"

namespace {
using PlaySoundEdits = TempRootTest;

constexpr int sample_rate = 44100;

// `count` edits of `seconds` each, the i-th taken from `first` + i × `step` samples.
std::vector<SoundEdit> many_edits(int count, double seconds, int32_t first, int32_t step) {
    std::vector<SoundEdit> edits;
    for (int i = 0; i < count; i++) edits.push_back({seconds, first + i * step});
    return edits;
}

// What the edits play: the stretches they take of `source`, the track's sound from sample
// `source_start` on, one after the other.
std::vector<int16_t> edited_sound(const std::vector<int16_t> &source, int32_t source_start,
                                  const std::vector<SoundEdit> &edits) {
    std::vector<int16_t> sound;
    for (const SoundEdit &edit : edits) {
        size_t from = static_cast<size_t>(edit.media_time - source_start);
        size_t to =
            std::min(source.size(), from + static_cast<size_t>(std::lround(edit.seconds * sample_rate)));
        if (from < to)
            sound.insert(sound.end(), source.begin() + static_cast<long>(from),
                         source.begin() + static_cast<long>(to));
    }
    return sound;
}

// The first channel of the sound the player wrote to a WAV file.
std::vector<int16_t> heard_first_channel(const std::string &wav) {
    size_t fmt = wav.find("fmt ");
    if (fmt == std::string::npos || wav.size() < fmt + 12) return {};
    const int channels = static_cast<uint8_t>(wav[fmt + 10]) | static_cast<uint8_t>(wav[fmt + 11]) << 8;
    std::vector<int16_t> all = s16_samples(wav_data_chunk(wav)), first;
    for (size_t i = 0; channels > 0 && i < all.size(); i += static_cast<size_t>(channels))
        first.push_back(all[i]);
    return first;
}

// Plays the file through the headless player; the first channel of what was heard.
std::vector<int16_t> play_heard(const std::string &root, const std::string &path) {
    const std::string wav = root + "/heard.wav";
    ToolRun run =
        run_tool("TOVIMAR_ROOT=" + root + " timeout 300", "play --vo null --ao wav:" + wav + " " + path);
    EXPECT_EQ(run.status, 0);
    return heard_first_channel(::read_file(wav));
}

TEST_F(PlaySoundEdits, SoundFollowsEveryEdit) {
    struct Case {
        const char *name;
        const char *source;
        int32_t source_start;  // where ffmpeg's decode of the unedited file starts in the track
        std::vector<SoundEdit> edits;
        double min_snr_db;  // of the sound heard against the stretches the edits take
    };
    const Case cases[] = {
        // Read a chunk of 1,024 samples at a time: each edit starts and ends inside a chunk.
        {"PCM, a held edit then one played",
         "mov_edits_pcm.mov",
         0,
         {{0.5, sample_rate, true}, {1.5, sample_rate / 3}},
         90},
        {"PCM, 1,000 edits of 10 ms", "mov_edits_pcm.mov", 0, many_edits(1000, 0.01, 0, 151), 90},
        // ffmpeg's AAC starts after 1,024 samples of encoder priming.
        {"AAC, two edits",
         "mov_edits_aac.mp4",
         1024,
         {{0.5, 1024 + sample_rate}, {1.5, 1024 + sample_rate / 4}},
         15},
        // Each edit under half a coded frame, so that nearly every frame read is cut.
        {"AAC, 1,000 edits of 10 ms", "mov_edits_aac.mp4", 1024, many_edits(1000, 0.01, 1024, 163), 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source_path = test_media_path(c.source);
        const std::string source = read_file(source_path);
        ASSERT_FALSE(source.empty());
        const std::string edited = mov_with_sound_edits(source, c.edits);
        ASSERT_FALSE(edited.empty());
        const std::string extension = std::string(c.source).substr(std::string(c.source).rfind('.'));
        const std::string path = root + "/edited" + extension;
        write_file(path, edited);

        const std::vector<int16_t> heard = play_heard(root, path);

        // As long as ffmpeg's decode of the file, to within two chunks or frames over the whole.
        const std::vector<int16_t> ffmpeg = ffmpeg_decode_s16(path);
        EXPECT_NEAR(static_cast<double>(heard.size()), static_cast<double>(ffmpeg.size()), 2048);
        // And each edit's own stretch of the sound: ffmpeg's decode of the file without them.
        const std::vector<int16_t> wanted =
            edited_sound(ffmpeg_decode_s16(source_path), c.source_start, c.edits);
        EXPECT_NEAR(static_cast<double>(heard.size()), static_cast<double>(wanted.size()), 2048);
        EXPECT_GE(snr_db(wanted, heard), c.min_snr_db);
    }
}

// The MOV of the report: beside its pictures, PCM sound read a chunk at a time with a held edit
// of 0.5 s and then 1.5 s played, both from the same place.
TEST_F(PlaySoundEdits, PcmWithAHeldEditThenOnePlayedIsHeardWhole) {
    REQUIRE_SHARED_FILES({"faults/mov_pcm_two_edits.mov"});
    const std::string path = shared_fault_path("mov_pcm_two_edits.mov");
    const std::vector<int16_t> heard = play_heard(root, path);
    EXPECT_NEAR(static_cast<double>(heard.size()), static_cast<double>(ffmpeg_decode_s16(path).size()), 2048);

    // The track's sound from its start: the file with one edit over all of it.
    const std::string whole = root + "/whole.mov";
    write_file(whole, mov_with_sound_edits(read_file(path), {{2.0, 0}}));
    const std::vector<SoundEdit> edits = {{0.5, 1024, true}, {1.5, 1024}};
    EXPECT_GE(snr_db(edited_sound(ffmpeg_decode_s16(whole), 0, edits), heard), 90);
}

// Where in `source` the end of `heard` plays from without a break: [start, end) in samples of
// `source`, found by matching its last samples exactly; {-1, -1} when they are not there.
std::pair<long, long> last_stretch(const std::vector<int16_t> &heard, const std::vector<int16_t> &source) {
    constexpr size_t probe = 256;
    if (heard.size() < probe) return {-1, -1};
    auto at = std::search(source.begin(), source.end(), heard.end() - probe, heard.end());
    if (at == source.end()) return {-1, -1};
    const long end = static_cast<long>(at - source.begin()) + static_cast<long>(probe);
    long h = static_cast<long>(heard.size()), s = end;
    while (h > 0 && s > 0 && heard[static_cast<size_t>(h - 1)] == source[static_cast<size_t>(s - 1)])
        h--, s--;
    return {s, end};
}

TEST_F(PlaySoundEdits, ASeekIntoALaterEditPlaysOnFromItsTarget) {
    const std::string source = read_file(test_media_path("mov_edits_pcm.mov"));
    ASSERT_FALSE(source.empty());
    // 0.5 s from 1 s on, then 1.5 s from a third of a second on; the seek goes 0.5 s into the
    // second.
    const std::string path = root + "/edited.mov";
    write_file(path, mov_with_sound_edits(source, {{0.5, sample_rate}, {1.5, sample_rate / 3}}));
    const std::string wav = root + "/heard.wav";
    ToolRun run = run_tool("TOVIMAR_ROOT=" + root + " timeout 300",
                           "play --vo null --ao wav:" + wav + " --at 0.2 \"seek 1.0 2\" " + path);
    ASSERT_EQ(run.status, 0);
    auto [start, end] = last_stretch(heard_first_channel(read_file(wav)),
                                     ffmpeg_decode_s16(test_media_path("mov_edits_pcm.mov")));
    EXPECT_NEAR(start, sample_rate / 3 + sample_rate / 2, 2);
    // To the edit's end, but for a last piece smaller than the output takes.
    EXPECT_NEAR(end, sample_rate / 3 + sample_rate * 3 / 2, 1024);
    EXPECT_LE(end, sample_rate / 3 + sample_rate * 3 / 2);
}

using PlayPictureEdits = TempRootTest;

// Three edits of 1 s each, out of the media's order; each ends on a picture's time, which belongs
// to what follows. Model 7 decodes the Baseline pictures with the system's own decoder, model 3
// with the library's.
TEST_F(PlayPictureEdits, EachEditShowsThePicturesFfmpegShows) {
    const std::string source = read_file(test_media_path("mov_edits_pictures.mp4"));
    ASSERT_FALSE(source.empty());
    constexpr int32_t scale = 12800;  // ffmpeg's track time scale at 25 pictures a second
    const std::string path = root + "/edited.mp4";
    write_file(path,
               mov_with_picture_edits(source, {{1, 0}, {1, scale * 248 / 100}, {1, scale * 128 / 100}}));
    const std::string wanted_y4m = root + "/ffmpeg.y4m";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + path + " -fps_mode passthrough " + wanted_y4m).c_str()),
              0);
    const std::vector<int> wanted = y4m_frame_numbers(wanted_y4m);
    std::vector<int> expected;
    for (int first : {0, 62, 32})
        for (int n = first; n < first + 25; n++) expected.push_back(n);
    ASSERT_EQ(wanted, expected) << "ffmpeg's own pictures of the edits";

    for (const char *model : {"7", "3"}) {
        SCOPED_TRACE(std::string("model ") + model);
        const std::string y4m = root + "/shown.y4m";
        ToolRun run =
            run_tool("TOVIMAR_ROOT=" + root + " timeout 300",
                     std::string("play --model ") + model + " --ao null --vo y4m:" + y4m + " " + path);
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(y4m_frame_numbers(y4m), wanted);
    }
}
}  // namespace

// A file with several tracks of a kind whose track the container's own choice takes no decoder of
// the device model takes: the next one a decoder takes plays, in every container that holds
// several, and one line says which plays instead.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"
#include "tests/support/temp_root.h"
#include "tests/support/tool_run.h"

namespace {
class PlayTracks : public TempRootTest {};

TEST_F(PlayTracks, ATrackNoDecoderTakesGivesWayToTheNextOneThatPlays) {
    const std::string no_sound = "no decoder on this device model takes the sound (";
    struct Case {
        const char *file;
        const char *heard_track;  // ffmpeg's name of the sound track that plays
        std::string line;         // said once; empty: nothing said
    };
    const Case cases[] = {
        {"tracks_ac3_aac.mkv", "a:1", no_sound + "AC-3); playing the sound track 2 (AAC) instead"},
        // Neither track a default one: the first gives way all the same.
        {"tracks_opus_aac.mkv", "a:1", no_sound + "Opus); playing the sound track 2 (AAC) instead"},
        {"tracks_ac3_pcm.avi", "a:1", no_sound + "AC-3); playing the sound track 2 (PCM) instead"},
        {"tracks_ac3_wma.asf", "a:1", no_sound + "AC-3); playing the sound track 2 (WMA) instead"},
        {"tracks_opus_aac.mp4", "a:1", no_sound + "Opus); playing the sound track 2 (AAC) instead"},
        // The first track in AVI and ASF gives way also where the second's packets come first.
        {"tracks_ac3_mp3.avi", "a:1", no_sound + "AC-3); playing the sound track 2 (MP3) instead"},
        {"tracks_ac3_wma_late.asf", "a:1", no_sound + "AC-3); playing the sound track 2 (WMA) instead"},
        // A track a decoder takes stays the one the container chooses: the first, or the default.
        {"tracks_aac_ac3.mkv", "a:0", ""},
        {"tracks_mp3_aac_default.mkv", "a:1", ""},
        // Pictures alike: VP8, then MPEG-4 Part 2.
        {"tracks_vp8_mpeg4.mkv", "a:0",
         "no decoder on this device model takes the pictures (VP8); playing the picture track 2 (MPEG-4 Part "
         "2) "
         "instead"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = test_media_path(c.file), wav = root + "/heard.wav";
        ToolRun run = run_tool("TOVIMAR_ROOT=" + root, "play --vo null --ao wav:" + wav + " " + path, true);
        EXPECT_EQ(run.status, 0);
        int said = 0, lines = 0;
        for (const std::string &line : run.lines) {
            if (line.rfind("play: ", 0) != 0) continue;
            lines++;
            if (!c.line.empty() && line == "play: " + path + ": " + c.line) said++;
        }
        EXPECT_EQ(said, c.line.empty() ? 0 : 1);
        EXPECT_EQ(lines, said);
        const std::vector<std::string> pictures = run.starting_with("pictures ");
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0], "50");

        // The first channel of what was heard (the tracks are mono), after the silence the player
        // plays for WMA's first packets.
        const std::string heard_file = read_file(wav);
        ASSERT_GT(heard_file.size(), 23u);
        const size_t channels = static_cast<uint8_t>(heard_file[22]);
        ASSERT_GT(channels, 0u);
        const std::vector<int16_t> all = s16_samples(wav_data_chunk(heard_file));
        std::vector<int16_t> heard;
        for (size_t at = static_cast<size_t>(wma_lead_samples(path, c.heard_track)) * channels;
             at < all.size(); at += channels)
            heard.push_back(all[at]);
        const std::vector<int16_t> reference =
            s16_samples(run_shell_command("ffmpeg -nostdin -loglevel error -i '" + path +
                                          "' -map 0:" + c.heard_track + " -f s16le -")
                            .out);
        ASSERT_FALSE(reference.empty());
        // All of it but the closing piece smaller than the output's chunk.
        EXPECT_LE(heard.size(), reference.size());
        EXPECT_GE(heard.size(), reference.size() * 9 / 10);
        // The system's own AAC decoder against ffmpeg's; the others match exactly.
        EXPECT_GE(snr_db(reference, heard), 70);
    }
}
}  // namespace

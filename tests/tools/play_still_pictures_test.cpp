// Pictures far apart while the sound goes on (a screen recording that stands still, a slideshow),
// played by the tool on the manual clock: each picture is shown at its own stamp and stands until
// the next, however long, with the sound of its time, and the sound plays whole; a hole in the
// sound with pictures stamped inside it is silence. Only a step of both tracks is a break (the
// recordings joined to their restart in play_sync_test).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"
#include "tests/support/timed_media.h"
#include "tests/support/tool_run.h"

namespace {
constexpr double still_picture_rate = 25;
// The chirp of the sound: 200 to 1200 Hz over 5 s, again and again (its phase runs on), so that
// the sound heard tells where in its 5 s it stands.
constexpr double still_chirp_period = 5;
const Chirp still_chirp{200, 200};
// How far a picture may be shown from its stamp, and its sound stand from it.
constexpr double still_allowance = 0.02;

// A file made for the suite: the pictures kept of 25 a second (a select expression on their
// time `t` or number `n`), each bar-coded with its number at 25 a second; the chirp's seconds,
// and a hole of the sound's stamps (seconds, from 20 s) or none; in each container.
struct StillFile {
    const char *name;
    double seconds;
    const char *kept;
    double sound_seconds;  // 0: no sound
    double hole = 0;
    // Interleaved as ffmpeg's Matroska muxer does by default: it stops waiting for pictures
    // this far apart, and stores the first of them after 49 s of sound.
    bool stored_late = false;
};
constexpr double hole_from = 20;
void PrintTo(const StillFile &file, std::ostream *out) {
    *out << file.name;
}

const StillFile still_files[] = {
    // Still stretches of 5, 15 and 60 s between pictures every 40 ms.
    {"stills", 88, "lt(t\\,2)+between(t\\,7\\,8.99)+between(t\\,24\\,25.99)+gte(t\\,86)", 88},
    // A slideshow: a picture every 12 s.
    {"slideshow", 60, "not(mod(n\\,300))", 60},
    // The same with a hole of 30 s in the sound from 20 s, three pictures stamped inside it.
    {"slideshow_hole", 73, "not(mod(n\\,300))", 43, 30},
    // The slideshow without sound.
    {"slideshow_mute", 60, "not(mod(n\\,300))", 0},
};
const char *const containers[] = {"mkv", "mp4", "mov", "flv"};
const StillFile slideshow_stored_late{"slideshow_stored_late", 60, "not(mod(n\\,300))", 60, 0, true};

// The suite's folder, made once for the run and removed at its end.
const std::string &still_folder() {
    struct Folder {
        std::string path;
        Folder() {
            std::string pattern = (std::filesystem::temp_directory_path() / "tovimar-still-XXXXXX").string();
            if (mkdtemp(pattern.data())) path = pattern;
        }
        ~Folder() {
            if (!path.empty()) std::filesystem::remove_all(path);
        }
    };
    static const Folder folder;
    return folder.path;
}

bool make_still(const std::string &arguments, const std::string &path) {
    int status = -1;
    run_command("ffmpeg -nostdin -v error -y " + arguments + " " + path, &status);
    return status == 0;
}

// The file in the container, made at its first use ("" where it could not be).
std::string still_path(const StillFile &file, const std::string &container) {
    const std::string mkv = still_folder() + "/" + file.name + ".mkv";
    const std::string path = still_folder() + "/" + file.name + "." + container;
    if (still_folder().empty()) return "";
    if (!std::filesystem::exists(mkv)) {
        std::string arguments = "-f lavfi -t " + std::to_string(file.seconds) +
                                " -i \"testsrc2=size=320x240:rate=25,format=yuv420p," + barcode_filter +
                                ",select='" + file.kept + "'\" ";
        if (file.sound_seconds > 0)
            arguments += "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*(200*t+100*mod(t\\,5)*mod(t\\,5))):s=22050:d=" +
                         std::to_string(file.sound_seconds) + "\" -c:a aac -b:a 64k -ac 1 ";
        if (file.hole > 0)
            arguments += "-bsf:a \"setts=ts=TS+gte(TS\\," + std::to_string(hole_from * 1000) + ")*" +
                         std::to_string(file.hole * 1000) + "\" ";
        // Otherwise interleaved by their times, as a recorder writes them.
        arguments += "-fps_mode passthrough -c:v libx264 -bf 0 -g 25";
        if (!file.stored_late) arguments += " -max_interleave_delta 0";
        if (!make_still(arguments, mkv)) return "";
    }
    if (!std::filesystem::exists(path) && !make_still("-i " + mkv + " -c copy -max_interleave_delta 0", path))
        return "";
    return path;
}

class PlayStillPictures : public ::testing::TestWithParam<std::tuple<StillFile, const char *>> {};

// A picture shown: its bar code, the clock then, and where in the chirp the sound heard then
// stands (-1 where no tone reads: silence).
struct StillShown {
    int frame;
    double at;
    double sound;
};
struct StillRun {
    int status = -1;
    std::vector<StillShown> shown;
    double heard_seconds = 0;
    int pictures = 0;  // the pictures of the file
};

StillRun play_still(const std::string &file, const std::string &commands = "") {
    const std::string y4m = file + ".y4m", wav = file + ".wav";
    const ToolRun run =
        run_tool("", "play --model 3 --vo y4m:" + y4m + " --heard " + wav + " " + commands + " " + file);
    StillRun result;
    result.status = run.status;
    const std::string bytes = read_file(wav);
    const int rate = bytes.size() >= 28 ? static_cast<unsigned char>(bytes[24]) |
                                              static_cast<unsigned char>(bytes[25]) << 8 |
                                              static_cast<unsigned char>(bytes[26]) << 16
                                        : 0;
    const int channels = bytes.size() >= 28 ? std::max(static_cast<unsigned char>(bytes[22]) + 0, 1) : 1;
    const std::vector<double> heard = s16_channel(wav_data_chunk(bytes), channels, 0);
    if (rate > 0) result.heard_seconds = static_cast<double>(heard.size()) / rate;
    const std::vector<int> frames = y4m_frame_numbers(y4m);
    constexpr size_t half_window = 512;
    for (const std::string &line : run.starting_with("shown ")) {
        long long picture = 0, at_us = 0, heard_bytes = 0;
        std::istringstream(line) >> picture >> at_us >> heard_bytes;
        if (picture < 1 || static_cast<size_t>(picture) > frames.size()) continue;
        StillShown shown{frames[static_cast<size_t>(picture) - 1], static_cast<double>(at_us) / 1e6, -1};
        const size_t sample = static_cast<size_t>(heard_bytes) / (2 * static_cast<size_t>(channels));
        if (rate > 0 && sample >= half_window && sample + half_window <= heard.size())
            shown.sound =
                chirp_time(std::span<const double>(heard.data() + sample - half_window, 2 * half_window),
                           rate, still_chirp);
        result.shown.push_back(shown);
    }
    const std::vector<ListedPacket> packets = ffprobe_packets(file);
    result.pictures = static_cast<int>(
        std::count_if(packets.begin(), packets.end(), [](const ListedPacket &p) { return p.kind == 'v'; }));
    std::remove(y4m.c_str());
    std::remove(wav.c_str());
    return result;
}

// Whether the sound stamped `time` lies in the file's hole.
bool in_sound_hole(const StillFile &file, double time) {
    return file.hole > 0 && time > hole_from && time < hole_from + file.hole;
}

// The pictures shown from `first` on that stand off their stamps against the first of them, or
// whose sound heard is not of their stamp (silence inside the file's hole), each in one line.
std::string off_their_times(const StillFile &file, const std::vector<StillShown> &shown, size_t first = 0) {
    std::string bad;
    int count = 0;
    for (size_t i = first; i < shown.size(); i++) {
        const StillShown &s = shown[i];
        const double stamp = s.frame / still_picture_rate;
        const double late = (s.at - shown[first].at) - (stamp - shown[first].frame / still_picture_rate);
        std::string why;
        if (s.frame < 0) {
            why = "no bar code";
        } else if (std::fabs(late) > still_allowance) {
            why = "shown " + std::to_string(late) + " s off its stamp";
        } else if (file.sound_seconds > 0 && in_sound_hole(file, stamp)) {
            if (s.sound >= 0) why = "heard sound inside the hole";
        } else if (file.sound_seconds > 0 && stamp + still_allowance < file.sound_seconds + file.hole &&
                   // The chirp read across its turn reads neither side.
                   periodic_distance(stamp, 0, still_chirp_period) > 0.05 &&
                   !(s.sound >= 0 &&
                     periodic_distance(s.sound, stamp, still_chirp_period) <= still_allowance)) {
            why = "with the sound of " + std::to_string(s.sound) + " s";
        }
        if (!why.empty() && ++count <= 5)
            bad += " picture " + std::to_string(s.frame) + " (" + std::to_string(stamp) + " s) at " +
                   std::to_string(s.at) + " s: " + why + ";";
    }
    return count ? std::to_string(count) + " off:" + bad : "";
}

// Every picture once, in order, each at its stamp with the sound of its time; the sound whole,
// the hole heard as silence of its length.
TEST_P(PlayStillPictures, EachPictureIsShownAtItsStampWithItsSound) {
    const auto &[file, container] = GetParam();
    const std::string path = still_path(file, container);
    ASSERT_NE(path, "");
    const StillRun run = play_still(path);
    ASSERT_EQ(run.status, 0);
    ASSERT_GT(run.pictures, 0);
    ASSERT_EQ(run.shown.size(), static_cast<size_t>(run.pictures));
    for (size_t i = 1; i < run.shown.size(); i++)
        EXPECT_GT(run.shown[i].frame, run.shown[i - 1].frame) << "picture " << i;
    EXPECT_EQ(off_their_times(file, run.shown), "");
    if (file.sound_seconds > 0) {
        // The output's last piece smaller than its chunk may be left out.
        EXPECT_NEAR(run.heard_seconds, file.sound_seconds + file.hole, 0.05);
    }
}

// The slideshow's first picture read after 49 s of sound, beyond the container's first read
// for where its tracks start: it is still shown at its stamp, and every picture after it.
TEST(PlayStillPicturesStoredLate, EachPictureIsShownAtItsStampWithItsSound) {
    const std::string path = still_path(slideshow_stored_late, "mkv");
    ASSERT_NE(path, "");
    const StillRun run = play_still(path);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.shown.size(), 5u);
    EXPECT_LT(run.shown[0].at, 0.1);
    EXPECT_EQ(off_their_times(slideshow_stored_late, run.shown), "");
}

// Without sound, a recording joined to its restart whose times jump 50 s ahead, past the length
// its first part's header gives: a break, across which the pictures keep their pace.
TEST(PlayStillPicturesWithoutSound, ASpliceFarAheadPastTheFilesLengthKeepsThePace) {
    const std::string first = still_folder() + "/joined_mute_part1.flv",
                      second = still_folder() + "/joined_mute_part2.flv",
                      joined = still_folder() + "/joined_mute.flv";
    ASSERT_TRUE(make_still("-i " + test_media_path("joined_part1.flv") + " -an -c copy", first));
    ASSERT_TRUE(
        make_still("-copyts -i " + test_media_path("joined_part2_at60.flv") + " -an -c copy", second));
    const std::string second_bytes = read_file(second);
    constexpr size_t file_header = 13;  // the signature, flags, header size and first tag-size field
    ASSERT_GT(second_bytes.size(), file_header);
    ASSERT_TRUE(write_file(joined, read_file(first) + second_bytes.substr(file_header)));
    const StillRun run = play_still(joined);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.shown.size(), 500u);
    EXPECT_EQ(run.shown.back().frame, 499);
    EXPECT_EQ(off_their_times(StillFile{"joined_mute", 20, "", 0}, run.shown), "");
}

// A seek back from inside the 60 s still to 12 s, inside the 15 s one: it lands on the key frame
// at 8 s in every container, and the pictures from there, the last one standing for 15 s, come at
// their stamps with the sound of their times.
class PlayStillPicturesSeek : public ::testing::TestWithParam<const char *> {};

TEST_P(PlayStillPicturesSeek, IntoAStillShowsThePictureStandingThere) {
    const StillFile &file = still_files[0];
    const std::string path = still_path(file, GetParam());
    ASSERT_NE(path, "");
    const StillRun run = play_still(path, "--at 30 \"seek 12 2\" --at 50 quit");
    ASSERT_EQ(run.status, 0);
    size_t landed = 0;
    while (landed < run.shown.size() && run.shown[landed].at < 30) landed++;
    ASSERT_LT(landed, run.shown.size());
    EXPECT_EQ(run.shown[landed].frame, 200) << "the key frame at 8 s";
    // The picture standing at 12 s, then the next at 24 s, 15.04 s later.
    auto standing = std::find_if(run.shown.begin() + static_cast<long>(landed), run.shown.end(),
                                 [](const StillShown &s) { return s.frame == 224; });
    ASSERT_NE(standing, run.shown.end());
    ASSERT_NE(standing + 1, run.shown.end());
    EXPECT_EQ((standing + 1)->frame, 600);
    EXPECT_NEAR((standing + 1)->at - standing->at, 15.04, still_allowance);
    EXPECT_EQ(off_their_times(file, run.shown, landed), "");
}

std::string file_and_container(const StillFile &file, const char *container) {
    return std::string(file.name) + "_" + container;
}

INSTANTIATE_TEST_SUITE_P(Containers, PlayStillPictures,
                         ::testing::Combine(::testing::ValuesIn(still_files),
                                            ::testing::ValuesIn(containers)),
                         [](const auto &info) {
                             return file_and_container(std::get<0>(info.param), std::get<1>(info.param));
                         });
INSTANTIATE_TEST_SUITE_P(Containers, PlayStillPicturesSeek, ::testing::ValuesIn(containers),
                         [](const auto &info) { return std::string(info.param); });
}  // namespace

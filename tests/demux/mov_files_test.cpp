// ffmpeg-made MP4, MOV and 3GP files against ffprobe, the third-party samples, files whose
// media data lies past 4 GiB, and damaged copies that must never crash.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "demux/mov.h"
#include "tests/demux/mov_test_support.h"
#include "tests/support/damaged_input.h"
#include "tests/support/files.h"
#include "tests/support/lavf_reference.h"
#include "tests/support/media.h"
#include "tests/support/mov_edits.h"
#include "tests/support/packet_listing.h"
#include "tests/support/temp_root.h"

namespace movtest {

namespace {
// ffprobe's packets in file order; `track` is its stream index, and `dts`/`pos` are filled.
using ProbePacket = ListedPacket;

std::vector<ProbePacket> ffprobe_dts_and_pos(const std::string &path) {
    return ffprobe_packets(path);
}

std::vector<ProbePacket> of_stream(const std::vector<ProbePacket> &all, int stream) {
    std::vector<ProbePacket> out;
    for (const ProbePacket &p : all)
        if (p.track == stream) out.push_back(p);
    return out;
}

constexpr double time_tolerance = 1e-5;

// A sample-table track: its packets are all of ffprobe's, with the same sizes and positions.
// ffprobe's decode times are shifted by the edit: where the edit is applied here the times are
// the same, except that the samples before the edit's start (decode times below 0, read only
// so that the key frame they start with, or the sound's decoder, has what comes before) show at
// the start; where it is not applied, they differ by the edit's media time.
void compare_samples(const Mp4Track &track, const std::vector<Packet> &ours,
                     const std::vector<ProbePacket> &theirs, bool edits_applied) {
    double media_time = 0;
    if (!track.edits.empty() && track.edits[0].media_time > 0 && track.time_scale)
        media_time = static_cast<double>(track.edits[0].media_time) / track.time_scale;
    double shift = edits_applied ? 0.0 : media_time;
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); i++) {
        SCOPED_TRACE("packet " + std::to_string(i));
        EXPECT_EQ(ours[i].pos, theirs[i].pos);
        double want = edits_applied ? std::max(theirs[i].dts, 0.0) : theirs[i].dts + shift;
        EXPECT_NEAR(ours[i].pts, want, time_tolerance);
        // The first packet of a track with a decoder configuration carries it in front.
        size_t config = i == 0 ? track.decoder_config.size() : 0;
        EXPECT_EQ(static_cast<size_t>(ours[i].size), theirs[i].size + config);
    }
}

// A chunk-packet track: each packet is a run of ffprobe's packets, which split chunks.
void compare_chunks(const Mp4Track &track, const std::vector<Packet> &ours,
                    const std::vector<ProbePacket> &theirs) {
    double media_time = 0;
    if (!track.edits.empty() && track.edits[0].media_time > 0 && track.time_scale)
        media_time = static_cast<double>(track.edits[0].media_time) / track.time_scale;
    size_t next = 0;
    for (size_t i = 0; i < ours.size(); i++) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        ASSERT_LT(next, theirs.size());
        EXPECT_EQ(ours[i].pos, theirs[next].pos);
        EXPECT_NEAR(ours[i].pts, theirs[next].dts + media_time, time_tolerance);
        int64_t covered = 0;
        while (next < theirs.size() && covered < ours[i].size && theirs[next].pos == ours[i].pos + covered)
            covered += theirs[next++].size;
        EXPECT_EQ(covered, ours[i].size);
    }
    EXPECT_EQ(next, theirs.size());
}

struct FileReport {
    std::vector<Packet> video, audio, sub;
};

// Opens the file through the stream drivers and the probing, keeps copies of the chosen
// tracks' tables as opened, and reads the video track, then the sound track, to their ends.
struct OpenedMovie {
    std::vector<int> ids;                           // video, sound, subtitle track ids
    std::vector<std::unique_ptr<Mp4Track>> tracks;  // as opened, null for none
};

bool read_movie(const std::string &path, FileReport *report, OpenedMovie *opened) {
    int format = 0;
    StreamPtr s(stream_open_url(path.c_str(), nullptr, &format));
    if (!s) return false;
    Demuxer *d = demuxer_open(s.get(), format, -1, -1, -1, path.c_str());
    if (!d) return false;
    Mp4Movie *movie = mp4_movie(d);
    opened->ids = {d->video->track_id, d->audio->track_id, d->sub->track_id};
    for (int id : opened->ids) {
        bool valid = movie && id >= 0 && id < movie->track_count;
        opened->tracks.push_back(valid ? std::make_unique<Mp4Track>(*movie->tracks[id]) : nullptr);
    }
    report->video = all_packets(d->video);
    report->audio = all_packets(d->audio);
    while (d->sub->first) {
        Packet p;
        next_packet(d->sub, &p);
        report->sub.push_back(p);
    }
    demuxer_free(d);
    return movie != nullptr;
}

struct FileCase {
    const char *name;
    bool has_video, has_audio, has_sub;
};

const FileCase made_files[] = {
    {"mov_h264_bframes.mp4", true, true, true}, {"mov_h264_faststart.mp4", true, true, false},
    {"mov_mpeg4_mp3.mp4", true, true, false},   {"mov_mpeg1.mp4", true, false, false},
    {"mov_twos.mov", true, true, false},        {"mov_sowt.mov", true, true, false},
    {"mov_in24.mov", true, true, false},        {"mov_pal8.mov", true, false, false},
    {"mov_mobile.3gp", true, true, false},
};

void compare_with_ffprobe(const std::string &path, const FileCase &c) {
    FileReport ours;
    OpenedMovie opened;
    ASSERT_TRUE(read_movie(path, &ours, &opened));
    const std::vector<int> &ids = opened.ids;
    const auto &tracks = opened.tracks;
    std::vector<ProbePacket> theirs = ffprobe_dts_and_pos(path);
    ASSERT_FALSE(theirs.empty());

    ASSERT_EQ(ids[0] >= 0, c.has_video);
    if (c.has_video) {
        SCOPED_TRACE("video");
        compare_samples(*tracks[0], ours.video, of_stream(theirs, ids[0]), true);
    }
    ASSERT_EQ(ids[1] >= 0, c.has_audio);
    if (c.has_audio) {
        SCOPED_TRACE("sound");
        if (tracks[1]->chunk_packets())
            compare_chunks(*tracks[1], ours.audio, of_stream(theirs, ids[1]));
        else
            compare_samples(*tracks[1], ours.audio, of_stream(theirs, ids[1]), true);
    }
    ASSERT_EQ(ids[2] >= 0, c.has_sub);
    if (c.has_sub) {
        // Subtitle samples ride along as the time passes them: each is one of ffprobe's
        // packets less its 2-byte text length, and every sample before the end shows up.
        SCOPED_TRACE("subtitles");
        std::vector<ProbePacket> samples = of_stream(theirs, ids[2]);
        std::vector<bool> seen(samples.size());
        for (const Packet &p : ours.sub) {
            auto match = std::find_if(samples.begin(), samples.end(),
                                      [&](const ProbePacket &s) { return s.pos == p.pos; });
            if (match == samples.end()) {
                // ffprobe leaves out the empty sample that closes the track.
                EXPECT_EQ(p.size, 0);
                EXPECT_GT(p.pos, samples.back().pos);
                continue;
            }
            EXPECT_EQ(p.size, match->size - 2);
            EXPECT_NEAR(p.pts, match->dts, time_tolerance);
            seen[static_cast<size_t>(match - samples.begin())] = true;
        }
        for (size_t i = 0; i + 1 < samples.size(); i++) EXPECT_TRUE(seen[i]) << "sample " << i;
    }
}
}  // namespace

TEST(MovFiles, PacketsMatchFfprobe) {
    for (const FileCase &c : made_files) {
        SCOPED_TRACE(c.name);
        compare_with_ffprobe(test_media_path(c.name), c);
    }
}

TEST(MovFiles, HeadersOfMadeFiles) {
    int format = 0;
    std::string path = test_media_path("mov_pal8.mov");
    StreamPtr s(stream_open_url(path.c_str(), nullptr, &format));
    ASSERT_TRUE(s);
    Demuxer *d = demuxer_open(s.get(), format, -1, -1, -1, path.c_str());
    ASSERT_NE(d, nullptr);
    const VideoStreamHeader *v = d->video_headers[0];
    EXPECT_EQ(v->format, fourcc("raw "));
    EXPECT_EQ(v->bitmap_header.size(), 40u + 1024);
    EXPECT_EQ(v->display_width, 64);
    bool coloured = false;
    for (size_t i = 40; i < v->bitmap_header.size(); i += 4)
        coloured |= v->bitmap_header[i] != 0 || v->bitmap_header[i + 1] != 0 || v->bitmap_header[i + 2] != 0;
    EXPECT_TRUE(coloured);
    using Info = std::vector<std::pair<std::string, std::string>>;
    ASSERT_FALSE(d->info.empty());
    EXPECT_EQ(d->info[0], (Info::value_type{"name", "Palette"}));
    demuxer_free(d);
}

TEST(MovFiles, SeeksLandOnSyncSamples) {
    int format = 0;
    std::string path = test_media_path("mov_h264_faststart.mp4");
    StreamPtr s(stream_open_url(path.c_str(), nullptr, &format));
    ASSERT_TRUE(s);
    Demuxer *d = demuxer_open(s.get(), format, -1, -1, -1, path.c_str());
    ASSERT_NE(d, nullptr);
    const struct {
        float target;
        double landing;
    } cases[] = {{9, 8}, {10, 12}, {11, 12}, {1, 0}, {2.5f, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        demuxer_seek(d, c.target, 0, SEEK_ABSOLUTE);
        Packet video, sound;
        ASSERT_TRUE(next_packet(d->video, &video));
        EXPECT_NEAR(video.pts, c.landing, time_tolerance);
        // The sound is read from up to a second before, for its decoder, and what that gives
        // before the landing is discarded.
        auto *header = static_cast<AudioStreamHeader *>(d->audio->header);
        ASSERT_NE(header, nullptr);
        ASSERT_TRUE(next_packet(d->audio, &sound));
        EXPECT_LE(sound.pts, c.landing);
        EXPECT_GE(sound.pts, c.landing - 1.03);
        // At the edit's start the times of the samples before it are held at the start.
        EXPECT_NEAR(sound.pts + header->discard_seconds, c.landing, 0.024);
    }
    demuxer_free(d);
}

// ffmpeg's H.264 with B-frames starts its edit two frames into the decode times, after the key
// frame: reading starts at the key frame all the same, and seeks read a key frame first.
TEST(MovFiles, BFramesStartAndSeekOnKeyFrames) {
    int format = 0;
    std::string path = test_media_path("mov_h264_bframes.mp4");
    StreamPtr s(stream_open_url(path.c_str(), nullptr, &format));
    ASSERT_TRUE(s);
    Demuxer *d = demuxer_open(s.get(), format, -1, -1, -1, path.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<ProbePacket> theirs = of_stream(ffprobe_dts_and_pos(path), d->video->track_id);
    ASSERT_GT(theirs.size(), 100u);
    ASSERT_TRUE(theirs[0].key);
    ASSERT_LT(theirs[0].dts, 0.0);  // the recipe still makes the edit this test is about
    auto probed = [&](int64_t pos) {
        return std::find_if(theirs.begin(), theirs.end(), [&](const ProbePacket &p) { return p.pos == pos; });
    };

    Packet first;
    ASSERT_TRUE(next_packet(d->video, &first));
    EXPECT_EQ(first.pos, theirs[0].pos);
    EXPECT_EQ(first.pts, 0.0);
    // Each picture's presentation time comes beside: the edit starts at the first one's.
    std::vector<Packet> ours = all_packets(d->video);
    ours.insert(ours.begin(), first);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); i++) EXPECT_NEAR(ours[i].shown, theirs[i].pts, time_tolerance) << i;
    EXPECT_EQ(theirs[0].pts, 0.0);

    for (float target : {0.0f, 1.9f, 2.1f, 3.5f, 5.0f}) {
        SCOPED_TRACE(target);
        demuxer_seek(d, target, 0, SEEK_ABSOLUTE);
        Packet video;
        ASSERT_TRUE(next_packet(d->video, &video));
        auto match = probed(video.pos);
        ASSERT_NE(match, theirs.end());
        EXPECT_TRUE(match->key);
        EXPECT_NEAR(video.pts, std::max(match->dts, 0.0), time_tolerance);
    }
    demuxer_free(d);
}

TEST(MovFiles, ToolDumpFollowsTheDecodeTimes) {
    std::string path = test_media_path("mov_h264_faststart.mp4");
    int status = -1;
    const std::string dumped =
        run_command(std::string(TOVIMAR_TOOL_PATH) + " dump '" + path + "' 2>/dev/null", &status);
    std::vector<std::string> video_lines;
    for (const std::string &line : output_lines(dumped))
        if (!line.empty() && line[0] == 'v') video_lines.push_back(line + "\n");
    EXPECT_EQ(status, 0);
    std::vector<ProbePacket> theirs = of_stream(ffprobe_dts_and_pos(path), 0);
    ASSERT_EQ(video_lines.size(), theirs.size());
    for (size_t i = 0; i < theirs.size(); i++) {
        char want[128];
        const int key = theirs[i].key ? 1 : 0;
        // A time of 0 is none, but for a track's first packet, where it is the track's start.
        if (theirs[i].dts == 0.0 && i > 0)
            std::snprintf(want, sizeof want, "v 0 none %d %d\n", theirs[i].size, key);
        else
            std::snprintf(want, sizeof want, "v 0 %.6f %d %d\n", theirs[i].dts, theirs[i].size, key);
        EXPECT_EQ(video_lines[i], want);
    }
}

TEST(MovFiles, ThirdPartySamplesMatchFfprobe) {
    const FileCase samples[] = {
        {"mpeg4_part2/MPEG4.mp4", true, true, false},
        {"mpeg4_part2/mpeg4-amr_nb.3gp", true, true, false},
        {"aac_he/al_sbr_cm_48_2.mp4", false, true, false},
        {"aac_he/al_sbr_cm_48_5.1.mp4", false, true, false},
        {"aac_he/al_sbr_ps_04_new.mp4", false, true, false},
        {"aac_he/al_sbr_ps_06_new.mp4", false, true, false},
        {"aac_he/al_sbr_sr_48_2_fsaac48.mp4", false, true, false},
        {"aac_he/aac_he_sr22k_br64k_1c_16b_libfdk_aac.m4a", false, true, false},
        {"aac_he/aac_hev2_sr22k_br32k_2c_16b_libfdk_aac.m4a", false, true, false},
        {"aac_he/tones_afconvert_44100_stereo_aac_he.m4a", false, true, false},
        {"aac_he/tones_afconvert_44100_stereo_aac_he2.m4a", false, true, false},
        {"aac_he/tones_dolby_44100_mono_aac_he.m4a", false, true, false},
        {"aac_he/tones_dolby_44100_stereo_aac_he.m4a", false, true, false},
        {"aac_he/tones_dolby_44100_stereo_aac_he2.m4a", false, true, false},
        {"aac_he/tones_nero_16000_stereo_aac_he2.m4a", false, true, false},
        {"aac_he/tones_nero_44100_mono_aac_he.m4a", false, true, false},
        {"aac_he/tones_nero_44100_stereo_aac_he.m4a", false, true, false},
        {"aac_he/tones_nero_44100_stereo_aac_he2.m4a", false, true, false},
    };
    for (const FileCase &c : samples) {
        SCOPED_TRACE(c.name);
        REQUIRE_SHARED_MEDIA(path, c.name);
        compare_with_ffprobe(path, c);
    }
}

namespace {
// Opens the bytes, reads every stream, seeks about, and frees it all; the sanitizers judge.
void exercise(const std::string &bytes) {
    StreamPtr s(file_stream(bytes));
    Demuxer *d = demuxer_open(s.get(), 0, -1, -1, -1, nullptr);
    if (!d) return;
    if (d->type == DEMUXER_TYPE_MOV) {
        all_packets(d->video, 20000);
        all_packets(d->audio, 20000);
        for (float target : {0.0f, 1.5f, 100.0f}) {
            demuxer_seek(d, target, 0, SEEK_ABSOLUTE);
            Packet p;
            next_packet(d->video, &p);
            next_packet(d->audio, &p);
        }
        demuxer_seek(d, 0.5f, 0, SEEK_ABSOLUTE | SEEK_FACTOR);
        demuxer_seek(d, -3, 0, SEEK_ABSOLUTE);
        double length;
        mp4_control(d, DEMUXER_CTRL_GET_TIME_LENGTH, &length);
        int percent;
        mp4_control(d, DEMUXER_CTRL_GET_PERCENT_POS, &percent);
        all_packets(d->sub, 20000);
    }
    demuxer_free(d);
}
}  // namespace

TEST(MovFiles, DamagedCopiesNeverCrash) {
    uint32_t seed = 12345;
    auto random = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const FileCase &c : made_files) {
        SCOPED_TRACE(c.name);
        std::string file = read_whole_file(test_media_path(c.name));
        ASSERT_FALSE(file.empty());
        size_t moov = file.find("moov");
        ASSERT_NE(moov, std::string::npos);
        moov -= 4;
        size_t moov_size = file.size() - moov;
        if (moov < file.size() / 2) moov_size = std::min(moov_size, file.find("mdat") - moov);

        // Cut short anywhere, the movie atom included.
        for (double fraction : {0.05, 0.5, 0.95})
            exercise(file.substr(0, static_cast<size_t>(file.size() * fraction)));
        for (size_t k = 1; k < 12; k++) exercise(file.substr(0, moov + moov_size * k / 12));

        // Bytes and whole fields of the movie atom overwritten.
        for (int variant = 0; variant < 40; variant++) {
            std::string damaged = file;
            int changes = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < changes; i++) {
                size_t at = moov + 8 + random() % (moov_size - 12);
                switch (random() % 4) {
                    case 0:
                        damaged[at] = static_cast<char>(random());
                        break;
                    case 1:
                        damaged.replace(at, 4, std::string(4, '\xFF'));
                        break;
                    case 2:
                        damaged.replace(at, 4, std::string(4, '\0'));
                        break;
                    default:
                        damaged.replace(at, 4, std::string("\x7F\xFF\xFF\xF0", 4));
                        break;
                }
            }
            exercise(damaged);
        }
    }
}

// Media data past 4 GiB: the file rebuilt with a hole of `gap` bytes in front of its media data
// (a sparse file) and 64-bit chunk offsets. Twins whose data starts past 2 GiB but below 4 GiB
// are the control.
struct FarMediaCase {
    const char *source;
    uint64_t gap;
};
constexpr FarMediaCase far_media_cases[] = {
    {"mov_far_media.mp4", 4'300'000'000},  // movie atom behind the media data
    {"mov_far_media_faststart.mp4", 4'300'000'000},
    {"mov_far_media.mp4", 2'200'000'000},
    {"mov_far_media_faststart.mp4", 2'200'000'000},
};

class MovFarMedia : public TempRootTest {};

// Every packet holds the bytes FFmpeg reads for it.
TEST_F(MovFarMedia, PacketsAreReadWhereTheTablesSay) {
    for (const FarMediaCase &c : far_media_cases) {
        SCOPED_TRACE(std::string(c.source) + " past " + std::to_string(c.gap));
        const std::string path = root + "/far.mp4";
        ASSERT_TRUE(
            mov_write_with_hole_before_media(read_whole_file(test_media_path(c.source)), c.gap, path));
        ReferenceFile reference;
        ASSERT_TRUE(lavf_read_reference(path, &reference));
        FileReport ours;
        OpenedMovie opened;
        ASSERT_TRUE(read_movie(path, &ours, &opened));
        for (const auto &[kind, packets] : {std::pair{'v', &ours.video}, std::pair{'a', &ours.audio}}) {
            SCOPED_TRACE(kind);
            std::vector<std::string> theirs;
            for (const ReferencePacket &p : reference.packets)
                if (p.kind == kind) theirs.push_back(p.data);
            ASSERT_EQ(packets->size(), theirs.size());
            ASSERT_FALSE(theirs.empty());
            EXPECT_GT(static_cast<uint64_t>(packets->front().pos), c.gap);
            for (size_t i = 0; i < theirs.size(); i++) {
                SCOPED_TRACE("packet " + std::to_string(i));
                const std::string &data = (*packets)[i].data;
                // The first packet carries the decoder configuration in front.
                const size_t config =
                    i == 0 && data.size() > theirs[i].size() ? data.size() - theirs[i].size() : 0;
                EXPECT_TRUE(data.compare(config, std::string::npos, theirs[i]) == 0)
                    << data.size() << " bytes from byte " << (*packets)[i].pos << ", FFmpeg's "
                    << theirs[i].size();
            }
        }
        std::remove(path.c_str());
    }
}

// A file that ends before the length its stream gave at open (it shrank, or the disk failed
// there): the packet whose bytes cannot be read is said as the place where the data ends.
TEST(MovFiles, APacketThatCannotBeReadWhereTheTablesSayEndsTheFileThere) {
    const std::string file = read_whole_file(test_media_path("mov_far_media_faststart.mp4"));
    ASSERT_FALSE(file.empty());
    const size_t media = file.find("mdat");
    ASSERT_NE(media, std::string::npos);
    const size_t end = media + (file.size() - media) / 2;
    StreamPtr s(scripted_stream_create(file.substr(0, end)));
    s->end_pos = static_cast<int64_t>(file.size());
    Demuxer *d = demuxer_open(s.get(), 0, -1, -1, -1, nullptr);
    ASSERT_NE(d, nullptr);
    const std::vector<Packet> video = all_packets(d->video), audio = all_packets(d->audio);
    EXPECT_FALSE(video.empty());
    EXPECT_FALSE(audio.empty());
    EXPECT_EQ(demuxer_refusal(), "the data cannot be read from byte " + std::to_string(end) + " on");
    EXPECT_TRUE(demuxer_refusal_ended_reading());
    demuxer_free(d);
}
}  // namespace movtest

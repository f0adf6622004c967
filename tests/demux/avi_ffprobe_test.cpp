// AVI files made by ffmpeg, and the same files rewritten (index removed, streams stored apart,
// OpenDML parts), read by `tovimar-tool dump` and compared with `ffprobe -show_packets`:
// per stream, the same packet sizes and time stamps, and for indexed files the same key frames.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "demux/avi.h"
#include "demux/demuxer.h"
#include "tests/support/avi_test_file.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"
#include "tests/support/temp_root.h"

namespace {
// Returns only what the command printed to standard output. The exit status is not looked at, so a
// failed run shows up as text that does not match the expected line.
std::string command_output(const std::string &command) {
    return run_shell_command(command + " 2>/dev/null").out;
}

// The tool's packets without the empty ones, which ffprobe leaves out.
std::vector<ListedPacket> dump_packets(const std::string &path) {
    std::vector<ListedPacket> packets;
    for (const ListedPacket &p : tool_dump_packets(path))
        if (p.size != 0) packets.push_back(p);
    return packets;
}

// Keeps the packets in their listed order, because expect_same_packets pairs the two lists by
// position.
std::vector<ListedPacket> of_kind(const std::vector<ListedPacket> &packets, char kind) {
    std::vector<ListedPacket> out;
    for (const ListedPacket &p : packets)
        if (p.kind == kind) out.push_back(p);
    return out;
}

// Same packets per stream; key flags only where the file's index gives them.
void expect_same_packets(const std::vector<ListedPacket> &ours, const std::vector<ListedPacket> &theirs,
                         bool video_keys, const std::string &what) {
    // Each stream is compared on its own, so the two programs may interleave video and audio
    // differently and still match.
    for (char kind : {'v', 'a'}) {
        std::vector<ListedPacket> a = of_kind(ours, kind), b = of_kind(theirs, kind);
        // Without this check, two empty lists would count as a match. A failed ASSERT returns from
        // this helper only, so the calling test goes on to its next check or file.
        ASSERT_FALSE(b.empty()) << what << " " << kind;
        // Equal counts are required before the loop, which uses one index for both lists.
        ASSERT_EQ(a.size(), b.size()) << what << " " << kind;
        int differing = 0;
        for (size_t i = 0; i < a.size(); i++) {
            // Times may differ by less than two microseconds, which absorbs rounding to six
            // decimals: 1/30 s listed as 0.033333 still matches. Key flags are never compared for
            // audio.
            bool same = a[i].size == b[i].size && std::abs(a[i].pts - b[i].pts) < 2e-6 &&
                        (kind != 'v' || !video_keys || a[i].key == b[i].key);
            // The counter goes up for every mismatch, but only the first is printed in full, so
            // one shifted packet does not flood the log with all those after it.
            if (!same && differing++ == 0)
                ADD_FAILURE() << what << " " << kind << " packet " << i << ": ours " << a[i].pts << " "
                              << a[i].size << " " << a[i].key << ", ffprobe " << b[i].pts << " " << b[i].size
                              << " " << b[i].key;
        }
        EXPECT_EQ(differing, 0) << what << " " << kind;
    }
}

std::string probe_line(const std::string &path) {
    std::string out = command_output(std::string(TOVIMAR_TOOL_PATH) + " probe '" + path + "'");
    // If the output has no newline, find gives npos and substr returns the whole text, so empty
    // output gives an empty line instead of an exception.
    return out.substr(0, out.find('\n'));
}

class AviFfprobe : public TempRootTest {
  protected:
    AviTestFile parsed(const char *name) { return avi_test_parse(read_file(test_media_path(name))); }

    // The file goes into the test's own root directory. Writing the same name again replaces the
    // earlier file.
    std::string written(const std::string &name, const AviTestFile &file, const AviTestLayout &layout) {
        std::string path = root + "/" + name;
        write_file(path, avi_test_write(file, layout).bytes);
        return path;
    }
};

// The video stream first, then (after padding that puts it more than 1 MiB away) the audio.
AviTestFile streams_apart(AviTestFile file) {
    std::vector<AviTestChunk> video, audio;
    // The second character of a chunk id is the last digit of the stream number, as in 00dc or
    // 01wb. Stream 0 must be the video; chunks of any other number land in the audio list.
    for (const AviTestChunk &chunk : file.chunks) (chunk.id[1] == '0' ? video : audio).push_back(chunk);
    file.chunks = video;
    // 0x110000 is 1,114,112 bytes, 65,536 more than 1 MiB, so even the last video chunk and the
    // first audio chunk are further apart than that.
    file.chunks.push_back({"JUNK", std::string(0x110000, '\0'), false});
    file.chunks.insert(file.chunks.end(), audio.begin(), audio.end());
    return file;
}

// The first video and audio chunks together, then all other audio, then all other video: an
// interleaved-looking start whose audio queue overflows once the second frame is wanted.
AviTestFile audio_run_first(AviTestFile file) {
    std::vector<AviTestChunk> video, audio;
    for (const AviTestChunk &chunk : file.chunks) (chunk.id[1] == '0' ? video : audio).push_back(chunk);
    // Needs at least one chunk of each stream. The copies below start at the second element so
    // that these two are not written twice: v0 a0 v1 a1 v2 a2 becomes v0 a0 a1 a2 v1 v2.
    file.chunks = {video[0], audio[0]};
    file.chunks.insert(file.chunks.end(), audio.begin() + 1, audio.end());
    file.chunks.insert(file.chunks.end(), video.begin() + 1, video.end());
    return file;
}
}  // namespace

TEST_F(AviFfprobe, FfmpegFilesMatch) {
    for (const char *name :
         {"avi_xvid_mp3.avi", "avi_mpeg4_pcm.avi", "avi_div3_mp2.avi", "avi_seek_pcm.avi"}) {
        std::string path = test_media_path(name);
        expect_same_packets(dump_packets(path), ffprobe_packets(path), true, name);
        EXPECT_EQ(probe_line(path), "demuxer \"AVI parser\" name \"avi\" type 3 detected 3 seekable 1")
            << name;
    }
}

TEST_F(AviFfprobe, RewrittenFilesMatch) {
    struct Case {
        const char *what;
        const char *source;
        AviTestFile (*rearrange)(AviTestFile);
        AviTestLayout layout;
        bool video_keys;
        const char *probe;
    };
    // Captures nothing, so it converts to the plain function pointer that Case::rearrange holds.
    auto same = [](AviTestFile file) { return file; };
    // Files with no index at all expect seekable 0 and leave key flags uncompared. The last case
    // also lacks idx1, yet expects both, since its OpenDML parts carry indexes of their own.
    // Storing the streams apart changes the reported type to 4 only when there is an index.
    const Case cases[] = {
        {"no index", "avi_xvid_mp3.avi", same, avi_test_layout(AviTestIdx1::none), false,
         "demuxer \"AVI parser\" name \"avi\" type 3 detected 3 seekable 0"},
        {"absolute index", "avi_mpeg4_pcm.avi", same, avi_test_layout(AviTestIdx1::absolute), true,
         "demuxer \"AVI parser\" name \"avi\" type 3 detected 3 seekable 1"},
        {"streams apart",
         "avi_mpeg4_pcm.avi",
         streams_apart,
         {},
         true,
         "demuxer \"AVI parser\" name \"\" type 4 detected 3 seekable 1"},
        {"streams apart, no index", "avi_mpeg4_pcm.avi", streams_apart, avi_test_layout(AviTestIdx1::none),
         false, "demuxer \"AVI parser\" name \"avi\" type 3 detected 3 seekable 0"},
        {"audio run first",
         "avi_small_pcm.avi",
         audio_run_first,
         {},
         true,
         "demuxer \"AVI parser\" name \"avi\" type 3 detected 3 seekable 1"},
        {"OpenDML, 3 parts", "avi_mpeg4_pcm.avi", same, avi_test_layout(AviTestIdx1::relative, 3), true,
         "demuxer \"AVI parser\" name \"avi\" type 3 detected 3 seekable 1"},
        {"OpenDML, 2 parts, no idx1", "avi_xvid_mp3.avi", same, avi_test_layout(AviTestIdx1::none, 2), true,
         "demuxer \"AVI parser\" name \"avi\" type 3 detected 3 seekable 1"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The counter gives each case its own file: case0.avi, case1.avi and so on.
        std::string path =
            written("case" + std::to_string(n++) + ".avi", c.rearrange(parsed(c.source)), c.layout);
        expect_same_packets(dump_packets(path), ffprobe_packets(path), c.video_keys, c.what);
        EXPECT_EQ(probe_line(path), c.probe) << c.what;
    }
}

// A player takes the video frame, then the audio up to its time. With one stream's chunks far
// behind the other's, its queue overflows and the demuxer reads each stream on its own.
TEST_F(AviFfprobe, OverflowingQueuesSwitchReadingAndStillMatch) {
    struct Case {
        AviTestIdx1 idx1;
        int switched_type;
    };
    // The same rearranged file is read with and without an index, and each must end in a different
    // reading mode.
    for (Case c :
         {Case{AviTestIdx1::relative, DEMUXER_TYPE_AVI_NI}, Case{AviTestIdx1::none, DEMUXER_TYPE_AVI_NINI}}) {
        std::string path =
            written("overflow.avi", audio_run_first(parsed("avi_small_pcm.avi")), avi_test_layout(c.idx1));
        AviTestDemuxer avi(read_file(path));
        ASSERT_NE(avi.demuxer, nullptr);
        Demuxer *d = avi.demuxer;
        // Opening must not switch the mode yet; the change has to come from the reads below, and
        // the type is checked again after them.
        EXPECT_EQ(d->type, DEMUXER_TYPE_AVI);

        std::vector<ListedPacket> ours;
        // Copies the stream's current packet, so it may be called only after opening or after a
        // dstream_next_packet that succeeded.
        auto add = [&](char kind, const DemuxStream *ds) {
            ListedPacket packet{};
            packet.kind = kind;
            packet.pts = ds->current->pts;
            packet.size = ds->current->length;
            packet.key = ds->current->flags != 0;
            ours.push_back(packet);
        };
        // Opening already leaves the first packet of each stream current. The loop advances before
        // it records, so without these two calls both lists would lack their first packet.
        add('v', d->video);
        add('a', d->audio);
        double video_pts = 0, audio_pts = 0;
        bool video_on = true, audio_on = true;
        while (video_on || audio_on) {
            // Audio goes first on a tie and runs until it passes the video time: with video at
            // 0.04 and audio at 0.00, 0.03 and 0.06, it stops at 0.06 and takes a frame. Once one
            // stream ends, the other is drained alone.
            if (audio_on && (!video_on || audio_pts <= video_pts)) {
                // The assignment is intended: a false result marks the stream as ended, and it is
                // not read again.
                if ((audio_on = dstream_next_packet(d->audio))) {
                    add('a', d->audio);
                    audio_pts = d->audio->current->pts;
                }
            } else if ((video_on = dstream_next_packet(d->video))) {
                add('v', d->video);
                video_pts = d->video->current->pts;
            }
        }

        EXPECT_EQ(d->type, c.switched_type);
        // Must run before the next pass, which overwrites overflow.avi. Key flags count only for
        // the file written with an index.
        expect_same_packets(ours, ffprobe_packets(path), c.idx1 != AviTestIdx1::none,
                            "switched to " + std::to_string(c.switched_type));
    }
}

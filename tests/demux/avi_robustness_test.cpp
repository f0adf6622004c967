// Truncated and corrupted copies of real AVI files: whatever opens is read, sought and switched
// without a crash, an out-of-bounds access (under the sanitizers) or an endless loop.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "demux/avi.h"
#include "demux/demuxer.h"
#include "tests/support/avi_test_file.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/scripted_stream.h"

namespace {
struct Random {
    uint32_t x;
    uint32_t next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

// Reads up to `limit` packets of each stream in turn; the count taken.
int read_some(Demuxer *d, int limit) {
    int taken = 0;
    for (int i = 0; i < limit; i++) {
        bool video = dstream_next_packet(d->video) != 0;
        bool audio = dstream_next_packet(d->audio) != 0;
        taken += video + audio;
        if (!video && !audio) break;
    }
    return taken;
}

void exercise(const std::string &bytes, const ScriptedStreamSetup &setup) {
    AviTestDemuxer avi(bytes, setup);
    Demuxer *d = avi.demuxer;
    if (!d) return;
    double length = 0;
    int percent = 0;
    avi_control(d, DEMUXER_CTRL_GET_TIME_LENGTH, &length);
    avi_control(d, DEMUXER_CTRL_GET_PERCENT_POS, &percent);
    read_some(d, 40);
    demuxer_seek(d, 0.5f, 0.1f, SEEK_ABSOLUTE | SEEK_FACTOR);
    read_some(d, 20);
    demuxer_seek(d, -1.0f, 0.0f, SEEK_ABSOLUTE);
    read_some(d, 20);
    demuxer_seek(d, 2.0f, -0.3f, SEEK_ABSOLUTE);
    int id = -1;
    avi_control(d, DEMUXER_CTRL_SWITCH_AUDIO, &id);
    id = -1;
    avi_control(d, DEMUXER_CTRL_SWITCH_VIDEO, &id);
    // Every packet a damaged file yields comes from its bytes: far fewer than this.
    EXPECT_LT(read_some(d, 100000), 100000);
}

struct Damage {
    std::string name;
    std::string bytes;
};

std::vector<Damage> damaged_copies(const std::string &name, const std::string &original, uint32_t seed) {
    std::vector<Damage> copies;
    Random random{seed};
    // Cuts through the headers, densely, then through the movie data and the index.
    for (size_t cut = 0; cut < 10000 && cut < original.size(); cut += 337)
        copies.push_back({name + " cut at " + std::to_string(cut), original.substr(0, cut)});
    for (int i = 0; i < 30; i++) {
        size_t cut = random.below(static_cast<uint32_t>(original.size()));
        copies.push_back({name + " cut at " + std::to_string(cut), original.substr(0, cut)});
    }
    // Sizes and counts: every chunk head's size word replaced by a hostile value.
    const uint32_t hostile[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF};
    std::vector<size_t> heads;
    for (const char *id : {"LIST", "strh", "strf", "vprp", "indx", "idx1", "ix00", "ix01", "00dc", "01wb"})
        for (size_t at = original.find(id); at != std::string::npos && heads.size() < 400;
             at = original.find(id, at + 4))
            heads.push_back(at);
    for (int i = 0; i < 120 && !heads.empty(); i++) {
        std::string copy = original;
        size_t at = heads[random.below(static_cast<uint32_t>(heads.size()))] + 4;
        // The size word itself or one of the words after it (counts, offsets, index fields).
        at += 4 * random.below(6);
        if (at + 4 > copy.size()) continue;
        poke_le32(&copy, static_cast<int64_t>(at), hostile[random.below(6)]);
        copies.push_back({name + " word at " + std::to_string(at), copy});
    }
    // Random bytes, in the headers more often than not.
    for (int i = 0; i < 120; i++) {
        std::string copy = original;
        int count = 1 + static_cast<int>(random.below(8));
        for (int k = 0; k < count; k++) {
            size_t span = random.below(2) ? 10000 : copy.size();
            size_t at = random.below(static_cast<uint32_t>(std::min(span, copy.size())));
            copy[at] = static_cast<char>(random.next());
        }
        copies.push_back({name + " bytes " + std::to_string(i), copy});
    }
    return copies;
}
}  // namespace

TEST(AviRobustness, DamagedFilesNeverCrash) {
    std::string original = read_file(test_media_path("avi_xvid_mp3.avi"));
    ASSERT_FALSE(original.empty());
    AviTestFile parsed = avi_test_parse(original);
    parsed.chunks.resize(120);
    const Damage sources[] = {
        {"ffmpeg", original},
        {"OpenDML", avi_test_write(parsed, avi_test_layout(AviTestIdx1::relative, 2)).bytes},
        {"no index", avi_test_write(parsed, avi_test_layout(AviTestIdx1::none)).bytes},
    };
    ScriptedStreamSetup forward_only;
    forward_only.flags = STREAM_SEEK_FORWARD;
    uint32_t seed = 1;
    for (const Damage &source : sources) {
        for (const Damage &copy : damaged_copies(source.name, source.bytes, seed++)) {
            SCOPED_TRACE(copy.name);
            exercise(copy.bytes, {});
            if (copy.bytes.size() % 4 == 0) exercise(copy.bytes, forward_only);
        }
    }
}

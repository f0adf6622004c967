#include "tests/support/damaged_input.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/support/files.h"
#include "tests/support/scripted_stream.h"

namespace {
// Takes packets from both streams until they end; bounded so that a demuxer that never ends
// shows as a slow test rather than a hang.
void read_everything(Demuxer *demuxer, int limit) {
    bool audio = demuxer->audio->header != nullptr, video = demuxer->video->header != nullptr;
    for (int taken = 0; (audio || video) && taken < limit; taken++) {
        if (audio && !dstream_next_packet(demuxer->audio)) audio = false;
        if (video && !dstream_next_packet(demuxer->video)) video = false;
    }
}

void read_damaged(const std::string &data, DamageReport *report) {
    report->copies++;
    StreamPtr stream(scripted_stream_create(data));
    Demuxer *demuxer = demuxer_open(stream.get(), 0, -1, -1, -2, "damaged");
    if (!demuxer) return;
    report->opened++;
    double length = demuxer_time_length(demuxer);
    (void)length;
    read_everything(demuxer, 200);
    demuxer_seek(demuxer, 0.5f, 0.0f, SEEK_ABSOLUTE | SEEK_FACTOR);
    read_everything(demuxer, 50);
    demuxer_seek(demuxer, -1.0f, 0.0f, 0);
    read_everything(demuxer, 100000);
    demuxer_free(demuxer);
}
}  // namespace

DamageReport demux_damaged_copies(const std::string &data, int copies, uint32_t seed) {
    DamageReport report;
    uint32_t x = seed ? seed : 1;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (int i = 1; i <= copies; i++) {
        // Cut short: more cuts near the start, where the headers are.
        size_t cut = i <= copies / 2 ? data.size() * i * i / (copies * copies) : next() % (data.size() + 1);
        read_damaged(data.substr(0, cut), &report);
        // Overwritten bytes, half of them in the first 4 KiB.
        std::string damaged = data;
        for (int k = 0; k < 24 && !damaged.empty(); k++) {
            size_t span = k % 2 ? damaged.size() : std::min<size_t>(damaged.size(), 4096);
            damaged[next() % span] = static_cast<char>(next());
        }
        read_damaged(damaged, &report);
    }
    return report;
}

std::string read_whole_file(const std::string &path) {
    return read_file(path);
}

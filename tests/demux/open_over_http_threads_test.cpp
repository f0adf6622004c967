// Sound files opened over HTTP from a server without byte ranges once the read-ahead cache has
// filled its ring, the furthest it reads ahead before the opening reads anything: the opening
// reads nothing it would have to come back from, so every file opens and gives the packets it
// gives from disk, however far the read-ahead has gone.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "demux/demuxer.h"
#include "stream/cache.h"
#include "stream/stream.h"
#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/net_fixture.h"
#include "tests/support/scripted_stream.h"

namespace {
class OpenOverHttp : public NetFixture {};

// Every packet of the sound track, in order; empty when no demuxer takes the stream.
std::vector<std::string> sound_packets(ByteStream *stream, const std::string &name) {
    std::vector<std::string> packets;
    Demuxer *demuxer = demuxer_open(stream, 0, -1, -2, -2, name.c_str());
    if (!demuxer) return packets;
    uint8_t *data = nullptr;
    for (int length; (length = dstream_get_packet(demuxer->audio, &data)) >= 0;)
        packets.emplace_back(reinterpret_cast<const char *>(data), static_cast<size_t>(length));
    demuxer_free(demuxer);
    return packets;
}

// Waits until the read-ahead has filled its ring, with nothing read: it reads no further then.
bool ring_filled(const ByteStream *stream) {
    const ReadCache *cache = stream->cache;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        if (cache->max_pos.load() - cache->read_pos.load() > cache->size - cache->fill_limit) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(OpenOverHttp, SoundFilesOpenWholeFromAFullReadAheadWithoutByteRanges) {
    for (const char *name : {"ring_and_half.mp3", "ring_and_half.mkv"}) {
        SCOPED_TRACE(name);
        const std::string path = test_media_path(name);
        const std::string file = read_file(path);
        int file_format = 0;
        StreamPtr local(stream_open_url(path.c_str(), nullptr, &file_format));
        ASSERT_NE(local, nullptr);
        const std::vector<std::string> expected = sound_packets(local.get(), name);
        ASSERT_GT(expected.size(), 900u);

        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_http_file(fd, request, file, false); });
        StreamPtr remote(stream_open_url(server.url(std::string("/") + name).c_str(), nullptr, &file_format));
        ASSERT_NE(remote, nullptr);
        const int64_t size = int64_t{cache_size_kb.load()} * 1024;
        ASSERT_EQ(stream_start_cache(remote.get(), size, size / 5, size / 2), 1);
        // The file's end lies within a forward jump's reach of a full ring, its start beyond
        // what the ring keeps once the reading is there.
        ASSERT_GT(static_cast<int64_t>(file.size()), size);
        ASSERT_LT(static_cast<int64_t>(file.size()), size * 3 / 2);
        ASSERT_TRUE(ring_filled(remote.get()));
        const std::vector<std::string> got = sound_packets(remote.get(), name);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
}
}  // namespace

// The audio parser on a stream that cannot seek but reads through the read-ahead cache, as
// every network stream the player opens does.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "demux/audio_file.h"
#include "demux/demuxer.h"
#include "demux/mpeg_audio_header.h"
#include "stream/cache.h"
#include "stream/stream.h"
#include "tests/support/scripted_stream.h"

namespace {
std::string mpeg_frames(int count) {
    const uint8_t head[4] = {0xFF, 0xFB, 0x90, 0xC0};
    int length = mp3_parse_header(head, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::string frame(static_cast<size_t>(length), '\0');
    std::memcpy(frame.data(), head, 4);
    std::string out;
    for (int i = 0; i < count; i++) out += frame;
    return out;
}

TEST(AudioFileCache, MpegThroughTheCacheStartsAtTheFirstFrame) {
    ScriptedStreamSetup pipe;
    pipe.flags = 0;
    pipe.seek_hook = false;
    StreamPtr stream(scripted_stream_create(mpeg_frames(20), pipe));
    stream->end_pos = 0;
    const int64_t size = 64 * 1024;
    ASSERT_EQ(stream_start_cache(stream.get(), size, 0, size / 2), 1);
    Demuxer *demuxer = demuxer_new(stream.get(), DEMUXER_TYPE_AUDIO, -1, -1, -2, nullptr);
    ASSERT_EQ(audio_check(demuxer), DEMUXER_TYPE_AUDIO);
    // The twelve frames that made the stream MPEG audio are played, not skipped.
    EXPECT_EQ(demuxer->data_start, 0);
    EXPECT_EQ(stream_position(stream.get()), 0);
    int packets = 0;
    while (dstream_next_packet(demuxer->audio)) packets++;
    EXPECT_EQ(packets, 20);
    demuxer_free(demuxer);
}
}  // namespace

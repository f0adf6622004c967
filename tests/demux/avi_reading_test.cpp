// Reading AVI files: the reading mode chosen at open, the rules that settle a chunk's id and
// length between the index and the file, the seek with its audio realignment, and the control
// requests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demux/avi.h"
#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/support/avi_test_file.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"
#include "tests/support/scripted_stream.h"

namespace {
std::string video_data(int frame, size_t size = 120) {
    return patterned_bytes(size, 1000 + frame);
}

std::string audio_data(int chunk, size_t size) {
    return patterned_bytes(size, 5000 + chunk);
}

// Video and audio chunks in turn.
AviTestFile interleaved(int frames, size_t video_size, size_t audio_size) {
    AviTestFile file = avi_test_two_streams();
    for (int i = 0; i < frames; i++) {
        file.chunks.push_back({"00dc", video_data(i, video_size), i % 5 == 0});
        file.chunks.push_back({"01wb", audio_data(i, audio_size), true});
    }
    return file;
}

// 8-bit mono PCM at 8000 Hz counted in bytes (sample size 1).
void make_audio_u8(AviTestFile *file) {
    file->streams[1].strh = avi_test_strh("auds", 1, 8000, 0, 1);
    file->streams[1].strf = avi_test_wave_format(1, 1, 8000, 8000, 1, 8);
}

// The byte position in the audio stream of the next byte to be read.
int64_t audio_read_position(const DemuxStream *audio) {
    return audio->bytes_taken - audio->current_length + audio->read_pos;
}
}  // namespace

TEST(AviReading, FirstChunksMoreThanOneMebibyteApartMeanStreamsStoredApart) {
    struct Case {
        const char *what;
        bool apart;
        int type;
    };
    for (Case c :
         {Case{"2 MB apart", true, DEMUXER_TYPE_AVI_NI}, Case{"100 KB steps", false, DEMUXER_TYPE_AVI}}) {
        AviTestFile file = interleaved(21, 100000, 4000);
        if (c.apart) {
            AviTestFile sorted = file;
            sorted.chunks.clear();
            for (const AviTestChunk &chunk : file.chunks)
                if (chunk.id == "00dc") sorted.chunks.push_back(chunk);
            for (const AviTestChunk &chunk : file.chunks)
                if (chunk.id == "01wb") sorted.chunks.push_back(chunk);
            file = sorted;
        }
        AviTestDemuxer avi(avi_test_write(file).bytes);
        ASSERT_NE(avi.demuxer, nullptr) << c.what;
        EXPECT_EQ(avi.demuxer->type, c.type) << c.what;
        std::vector<AviTestPacket> video = avi_test_drain(avi.demuxer->video);
        std::vector<AviTestPacket> audio = avi_test_drain(avi.demuxer->audio);
        ASSERT_EQ(video.size(), 21u) << c.what;
        ASSERT_EQ(audio.size(), 21u) << c.what;
        for (int i = 0; i < 21; i++) {
            EXPECT_EQ(video[i].data, video_data(i, 100000)) << c.what << " " << i;
            EXPECT_EQ(audio[i].data, audio_data(i, 4000)) << c.what << " " << i;
            EXPECT_DOUBLE_EQ(video[i].pts, i / 25.0);
            EXPECT_DOUBLE_EQ(audio[i].pts, i * 2000 / 8000.0);
        }
    }
}

TEST(AviReading, PacketsCarryTheirIndexEntryNumber) {
    AviTestFile file = interleaved(6, 120, 200);
    AviTestDemuxer avi(avi_test_write(file).bytes);
    ASSERT_NE(avi.demuxer, nullptr);
    std::vector<AviTestPacket> video = avi_test_drain(avi.demuxer->video);
    std::vector<AviTestPacket> audio = avi_test_drain(avi.demuxer->audio);
    ASSERT_EQ(video.size(), 6u);
    ASSERT_EQ(audio.size(), 6u);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(video[i].filepos, 2 * i);
        EXPECT_EQ(audio[i].filepos, 2 * i + 1);
        EXPECT_EQ(video[i].flags, i % 5 == 0 ? 1 : 0);
    }
}

TEST(AviReading, LengthRulesBetweenIndexAndChunk) {
    struct Case {
        const char *what;
        uint32_t chunk_length;  // in the chunk's head
        uint32_t entry_length;  // in the index
        int expected;           // packet length, -1 when the chunk is skipped, -2 up to the data end
    };
    const Case cases[] = {
        {"same", 1000, 1000, 1000},
        {"entry one longer", 999, 1000, 999},
        {"entry shorter", 1000, 999, 999},
        {"entry 0, chunk above 512 KiB", 0x90000, 0, 0},
        {"chunk 0, entry up to 1 MiB", 0, 1000, 1000},
        {"chunk 0, entry above 1 MiB", 0, 0x100001, 0},
        {"chunk 0xFFFFFFFF, entry 0", 0xFFFFFFFF, 0, 0},
        {"both above 2 MiB", 0x300000, 0x280000, -1},
        // The bytes that are there, as for a file cut short.
        {"entry 0, chunk beyond the data", 0x7FFFF, 0, -2},
        {"beyond the data", 0xFFFFFFF0, 0xFFFFFFF0, -1},
    };
    for (const Case &c : cases) {
        AviTestFile file = interleaved(3, 1000, 200);
        AviTestLayout layout;
        layout.edit_idx1 = [&](std::vector<AviTestIndexEntry> &entries) {
            entries[2].length = c.entry_length;
        };
        AviTestWritten w = avi_test_write(file, layout);
        poke_le32(&w.bytes, w.chunk_positions[2] + 4, c.chunk_length);
        AviTestDemuxer avi(w.bytes);
        ASSERT_NE(avi.demuxer, nullptr) << c.what;
        std::vector<AviTestPacket> video = avi_test_drain(avi.demuxer->video);
        ASSERT_EQ(video.size(), c.expected == -1 ? 2u : 3u) << c.what;
        EXPECT_EQ(video.back().data, video_data(2, 1000)) << c.what;
        if (c.expected == -2) {
            int64_t data_at = w.chunk_positions[2] + 8;
            EXPECT_EQ(video[1].data, w.bytes.substr(static_cast<size_t>(data_at),
                                                    static_cast<size_t>(avi.demuxer->data_end - data_at)))
                << c.what;
        } else if (c.expected >= 0) {
            EXPECT_EQ(video[1].length, c.expected) << c.what;
            EXPECT_EQ(video[1].data, video_data(1, 1000).substr(0, c.expected)) << c.what;
        }
    }
}

TEST(AviReading, ChunkIdFromTheIndexOrTheFile) {
    struct Case {
        const char *what;
        const char *entry_id;
        const char *chunk_id;
        bool delivered;
    };
    const Case cases[] = {
        {"invalid id in the file", "00dc", "0?dc", true},
        {"invalid id in the entry", "00d\x01", "00dc", true},
        {"both valid: the entry wins", "00dc", "01wb", true},
        {"both invalid", "00d\x01", "00d\x02", false},
    };
    for (const Case &c : cases) {
        AviTestFile file = interleaved(3, 120, 200);
        AviTestLayout layout;
        layout.edit_idx1 = [&](std::vector<AviTestIndexEntry> &entries) {
            entries[2].id = peek_le32(std::string(c.entry_id, 4), 0);
        };
        AviTestWritten w = avi_test_write(file, layout);
        w.bytes.replace(static_cast<size_t>(w.chunk_positions[2]), 4, std::string(c.chunk_id, 4));
        AviTestDemuxer avi(w.bytes);
        ASSERT_NE(avi.demuxer, nullptr) << c.what;
        std::vector<AviTestPacket> video = avi_test_drain(avi.demuxer->video);
        std::vector<AviTestPacket> audio = avi_test_drain(avi.demuxer->audio);
        ASSERT_EQ(video.size(), c.delivered ? 3u : 2u) << c.what;
        if (c.delivered) {
            EXPECT_EQ(video[1].data, video_data(1)) << c.what;
        }
        EXPECT_EQ(audio.size(), 3u) << c.what;
    }
}

TEST(AviReading, ChunkRunningPastTheDataIsSkippedWithoutIndex) {
    AviTestFile file = interleaved(4, 120, 200);
    AviTestWritten w = avi_test_write(file, avi_test_layout(AviTestIdx1::none));
    // The last video chunk claims far more than the file holds.
    poke_le32(&w.bytes, w.chunk_positions[6] + 4, 0x40000000);
    AviTestDemuxer avi(w.bytes);
    ASSERT_NE(avi.demuxer, nullptr);
    std::vector<AviTestPacket> video = avi_test_drain(avi.demuxer->video);
    ASSERT_EQ(video.size(), 3u);
    EXPECT_EQ(video[2].data, video_data(2));
}

// A picture cut short cannot be completed: its packet is empty, where a sound chunk cut short
// keeps what is there.
TEST(AviReading, FileCutShortLeavesAPictureCutShortEmpty) {
    AviTestFile file = interleaved(10, 1000, 200);
    for (AviTestIdx1 idx1 : {AviTestIdx1::none, AviTestIdx1::relative}) {
        AviTestWritten w = avi_test_write(file, avi_test_layout(idx1));
        // Cut inside the last video chunk: the index, when there was one, is gone with the rest.
        std::string cut = w.bytes.substr(0, static_cast<size_t>(w.chunk_positions[18] + 8 + 500));
        AviTestDemuxer avi(cut);
        ASSERT_NE(avi.demuxer, nullptr);
        std::vector<AviTestPacket> video = avi_test_drain(avi.demuxer->video);
        ASSERT_EQ(video.size(), 10u);
        EXPECT_EQ(video[9].data, "");
        EXPECT_EQ(video[8].data, video_data(8, 1000));
        AviTestDemuxer sound(w.bytes.substr(0, static_cast<size_t>(w.chunk_positions[19] + 8 + 100)));
        ASSERT_NE(sound.demuxer, nullptr);
        std::vector<AviTestPacket> audio = avi_test_drain(sound.demuxer->audio);
        ASSERT_EQ(audio.size(), 10u);
        EXPECT_EQ(audio[9].data, audio_data(9, 200).substr(0, 100));
    }
}

// Backward 5 s from frame 200 at 25 fps: at least 125 frames back, on a key frame.
TEST(AviReading, SeekBackFiveSecondsLandsOnKeyFrame) {
    std::string bytes = read_file(test_media_path("avi_seek_mp3.avi"));
    std::vector<bool> keys;
    for (const AviTestChunk &chunk : avi_test_parse(bytes).chunks)
        if (chunk.id == "00dc") keys.push_back(chunk.key);
    AviTestDemuxer avi(bytes);
    ASSERT_NE(avi.demuxer, nullptr);
    Demuxer *d = avi.demuxer;
    AviTestPacket packet;
    while (d->video->current->pts < 200 / 25.0 - 1e-6) ASSERT_TRUE(avi_test_next(d->video, &packet));
    d->shown_time = 200 / 25.0;
    demuxer_seek(d, 3.0f, 0.0f, SEEK_ABSOLUTE);

    int expected = 75;
    while (!keys[expected]) expected--;
    ASSERT_TRUE(avi_test_next(d->video, &packet));
    EXPECT_EQ(packet.flags, 1);
    EXPECT_NEAR(packet.pts, expected / 25.0, 1e-6);
    EXPECT_EQ(static_cast<VideoStreamHeader *>(d->video->header)->frame_count, expected);
    // The sound is read from before the picture (MP3 frames draw on those before them), and what
    // lies before the picture's time is dropped.
    ASSERT_TRUE(avi_test_next(d->audio, &packet));
    const double dropped = static_cast<const AudioStreamHeader *>(d->audio->header)->discard_seconds;
    EXPECT_LT(packet.pts, expected / 25.0);
    EXPECT_NEAR(packet.pts + dropped, expected / 25.0, 2 * 1152 / 44100.0);
}

TEST(AviReading, AbsoluteSeeksLandOnTheNextKeyFrameWithAudioAligned) {
    struct Case {
        const char *file;
        bool apart;  // rewritten with the streams stored apart
        bool sample_size_one;
    };
    const Case cases[] = {
        {"avi_seek_mp3.avi", false, false},
        {"avi_seek_mp3.avi", true, false},
        {"avi_seek_pcm.avi", false, true},
    };
    for (const Case &c : cases) {
        std::string bytes = read_file(test_media_path(c.file));
        AviTestFile parsed = avi_test_parse(bytes);
        std::vector<bool> keys;
        for (const AviTestChunk &chunk : parsed.chunks)
            if (chunk.id == "00dc") keys.push_back(chunk.key);
        if (c.apart) {
            AviTestFile sorted = parsed;
            sorted.chunks.clear();
            for (const char *id : {"00dc", "01wb"})
                for (const AviTestChunk &chunk : parsed.chunks)
                    if (chunk.id == id) sorted.chunks.push_back(chunk);
            sorted.chunks.insert(sorted.chunks.begin() + static_cast<long>(keys.size()),
                                 {"JUNK", std::string(0x110000, '\0'), false});
            bytes = avi_test_write(sorted).bytes;
        }
        AviTestDemuxer avi(bytes);
        ASSERT_NE(avi.demuxer, nullptr) << c.file;
        Demuxer *d = avi.demuxer;
        d->heard_time = 0;  // played from the start, no picture on screen: each target lies ahead
        EXPECT_EQ(d->type, c.apart ? DEMUXER_TYPE_AVI_NI : DEMUXER_TYPE_AVI) << c.file;
        for (double target : {5.0, 0.0, 2.5, 7.3}) {
            std::string what = std::string(c.file) + (c.apart ? " apart " : " ") + std::to_string(target);
            demuxer_seek(d, static_cast<float>(target), 0.0f, SEEK_ABSOLUTE);
            int expected = static_cast<int>(static_cast<float>(target) * 25.0f);
            while (!keys[expected]) expected++;
            AviTestPacket packet;
            ASSERT_TRUE(avi_test_next(d->video, &packet)) << what;
            EXPECT_EQ(packet.flags, 1) << what;
            EXPECT_NEAR(packet.pts, expected / 25.0, 1e-6) << what;
            if (c.sample_size_one) {
                // The stream starts at the target byte, inside its chunk.
                EXPECT_EQ(audio_read_position(d->audio), expected * 8000 / 25) << what;
            } else {
                // From before the picture, what lies before its time dropped.
                ASSERT_TRUE(dstream_next_packet(d->audio)) << what;
                const double dropped =
                    static_cast<const AudioStreamHeader *>(d->audio->header)->discard_seconds;
                EXPECT_NEAR(d->audio->current->pts + dropped, expected / 25.0, 2 * 1152 / 44100.0) << what;
            }
        }
    }
}

// Audio stored ahead of the video: the audio for a key frame's time lies before the key frame.
TEST(AviReading, SeekRestartsBothStreamsAtTheEarlierAudioChunk) {
    AviTestFile file = avi_test_two_streams(25);
    int audio_chunk = 0;
    auto add_audio = [&] {
        file.chunks.push_back({"01wb", audio_data(audio_chunk, 3200), true});
        audio_chunk++;
    };
    add_audio();
    for (int block = 0; block < 4; block++) {
        add_audio();
        add_audio();
        for (int i = 0; i < 10; i++) file.chunks.push_back({"00dc", video_data(10 * block + i), i == 0});
    }
    AviTestDemuxer avi(avi_test_write(file).bytes);
    ASSERT_NE(avi.demuxer, nullptr);
    Demuxer *d = avi.demuxer;
    demuxer_seek(d, 0.8f, 0.0f, SEEK_ABSOLUTE);

    // 0.8 s is byte 12800 of the audio: the start of chunk 4, stored before frames 10 to 19.
    AviTestPacket packet;
    ASSERT_TRUE(avi_test_next(d->video, &packet));
    EXPECT_EQ(packet.data, video_data(20));
    EXPECT_DOUBLE_EQ(packet.pts, 0.8);
    ASSERT_TRUE(avi_test_next(d->audio, &packet));
    EXPECT_EQ(packet.data, audio_data(4, 3200));
    EXPECT_DOUBLE_EQ(packet.pts, 0.8);
    ASSERT_TRUE(avi_test_next(d->video, &packet));
    EXPECT_EQ(packet.data, video_data(21));
}

// Blocks of variable size (MP3 frames, one a chunk) stored after the pictures of their time: the
// sound for a key frame lies partly past it. The sound goes on from the whole chunk read first,
// and what comes before the key frame's time is decoded and left out, not cut from the bytes.
TEST(AviReading, VariableBlockSeekReadsWholeChunksAndLeavesTheRestToTheDecoder) {
    AviTestFile file = avi_test_two_streams(25);
    file.streams[1].strh = avi_test_strh("auds", 1152, 44100, 0, 0);
    file.streams[1].strf = avi_test_wave_format(0x55, 2, 44100, 16000, 1152, 0);
    const double block = 1152 / 44100.0;
    int blocks = 0;
    for (int frame = 0; frame < 50; frame++) {
        file.chunks.push_back({"00dc", video_data(frame), frame % 10 == 0});
        // The sound up to three pictures before this one.
        for (; (blocks + 1) * block <= (frame - 3) / 25.0; blocks++)
            file.chunks.push_back({"01wb", audio_data(blocks, 418), true});
    }
    AviTestDemuxer avi(avi_test_write(file).bytes);
    ASSERT_NE(avi.demuxer, nullptr);
    Demuxer *d = avi.demuxer;
    d->heard_time = 0;
    demuxer_seek(d, 0.8f, 0.0f, SEEK_ABSOLUTE);

    AviTestPacket packet;
    ASSERT_TRUE(avi_test_next(d->video, &packet));
    EXPECT_EQ(packet.data, video_data(20));
    // Chunks 0 to 23 are stored before picture 20; 0.8 s lies in block 30. The sound is read from
    // chunk 20, whose 1254 bytes up to chunk 23 hold any MP3 frame's bit reservoir.
    uint8_t *data = nullptr;
    const int n = dstream_get_packet(d->audio, &data);
    ASSERT_EQ(n, 418);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), static_cast<size_t>(n)), audio_data(20, 418));
    const auto *header = static_cast<const AudioStreamHeader *>(d->audio->header);
    EXPECT_NEAR(header->discard_seconds, 0.8 - 20 * block, 1e-6);
    EXPECT_EQ(header->silence_seconds, 0);
}

TEST(AviReading, SampleSizeOneSeekStartsInsideTheChunk) {
    AviTestFile file = avi_test_two_streams(20);
    make_audio_u8(&file);
    for (int k = 0; k < 10; k++) {
        file.chunks.push_back({"01wb", audio_data(k, 800), true});
        file.chunks.push_back({"00dc", video_data(2 * k), true});
        file.chunks.push_back({"00dc", video_data(2 * k + 1), true});
    }
    AviTestDemuxer avi(avi_test_write(file).bytes);
    ASSERT_NE(avi.demuxer, nullptr);
    Demuxer *d = avi.demuxer;
    // Video at 0.55 s (frame 11): byte 4400, 400 bytes into chunk 5.
    demuxer_seek(d, 0.55f, -0.6f, SEEK_ABSOLUTE);
    uint8_t *data = nullptr;
    int n = dstream_get_packet(d->audio, &data);
    ASSERT_EQ(n, 800 - 400);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), n), audio_data(5, 800).substr(400));
    AviTestPacket packet;
    ASSERT_TRUE(avi_test_next(d->video, &packet));
    EXPECT_EQ(packet.data, video_data(11));
}

TEST(AviReading, LengthAndPositionFromTheFrameTotal) {
    // Sound of 16,000 bytes a second: 200-byte chunks last 12.5 ms, 2000-byte ones 125 ms.
    struct Case {
        const char *what;
        int frames;
        size_t audio_chunk;
        uint32_t header_length;
        uint32_t rate;
        AviTestIdx1 index;
        uint32_t audio_header_length;  // samples, for a file without index
        int answer;
        double length;
    };
    const Case cases[] = {
        {"pictures longer than the sound", 20, 200, 20, 25, AviTestIdx1::relative, 0, DEMUXER_CTRL_OK, 0.8},
        {"frame total without a header length", 20, 200, 0, 25, AviTestIdx1::relative, 0,
         DEMUXER_CTRL_GUESSED, 0.8},
        {"no frame rate", 20, 200, 20, 0, AviTestIdx1::relative, 0, DEMUXER_CTRL_DONTKNOW, 0},
        // Sound that goes on after the last picture is played, so it counts.
        {"sound longer than the pictures", 20, 2000, 20, 25, AviTestIdx1::relative, 0, DEMUXER_CTRL_OK, 2.5},
        {"one picture and three seconds of sound", 1, 48000, 1, 25, AviTestIdx1::relative, 0,
         DEMUXER_CTRL_GUESSED, 3.0},
        {"sound longer by its stream header, without index", 20, 200, 20, 25, AviTestIdx1::none, 24000,
         DEMUXER_CTRL_OK, 3.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AviTestFile file = interleaved(c.frames, 120, c.audio_chunk);
        file.streams[0].strh = avi_test_strh("vids", 1, c.rate, c.header_length);
        file.streams[1].strh = avi_test_strh("auds", 1, 8000, c.audio_header_length, 2);
        AviTestDemuxer avi(avi_test_write(file, avi_test_layout(c.index)).bytes);
        ASSERT_NE(avi.demuxer, nullptr);
        double length = 0;
        EXPECT_EQ(avi_control(avi.demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length), c.answer);
        EXPECT_DOUBLE_EQ(length, c.length);
        if (c.answer == DEMUXER_CTRL_DONTKNOW || c.frames < 20) continue;
        // The position counts the pictures.
        AviTestPacket packet;
        for (int i = 0; i < 9; i++) ASSERT_TRUE(avi_test_next(avi.demuxer->video, &packet));
        int percent = 0;
        EXPECT_EQ(avi_control(avi.demuxer, DEMUXER_CTRL_GET_PERCENT_POS, &percent), c.answer);
        EXPECT_EQ(percent, 50);
    }
}

// ffmpeg's files, with and without their index: the length is the longer track's, as ffprobe
// tells the file's duration.
TEST(AviReading, LengthOfFfmpegFilesIsTheirLongerTrack) {
    for (const char *name : {"avi_short_video_long_sound.avi", "avi_xvid_mp3.avi", "avi_mpeg4_pcm.avi"}) {
        const std::string path = test_media_path(name);
        const double duration = std::stod(ffprobe_format_value(path, "duration"));
        const std::string bytes = read_file(path);
        for (AviTestIdx1 index : {AviTestIdx1::relative, AviTestIdx1::none}) {
            SCOPED_TRACE(std::string(name) + (index == AviTestIdx1::none ? " without index" : ""));
            AviTestDemuxer avi(index == AviTestIdx1::none
                                   ? avi_test_write(avi_test_parse(bytes), avi_test_layout(index)).bytes
                                   : bytes);
            ASSERT_NE(avi.demuxer, nullptr);
            EXPECT_NEAR(demuxer_time_length(avi.demuxer), duration, 0.05);
        }
    }
}

TEST(AviReading, TrackSwitchWrapsFrom99To0) {
    // Streams 0 (video), 1 (audio), 2 to 98 (text, no header) and 99 (audio).
    AviTestFile file = interleaved(3, 120, 200);
    AviTestFile wide = file;
    for (int i = 2; i < 99; i++) wide.streams.push_back({avi_test_strh("txts", 1, 1, 0), "", ""});
    AviTestStream last = file.streams[1];
    last.strf = avi_test_wave_format(1, 2, 8000, 32000, 4, 16);
    wide.streams.push_back(last);
    for (int i = 0; i < 3; i++) wide.chunks.push_back({"99wb", audio_data(i, 400), true});

    struct Case {
        const char *what;
        const AviTestFile *file;
        int request;
        int start;  // track made current first (-3: as opened)
        int argument;
        int answer;
        int track;
        int block_size;
    };
    const Case cases[] = {
        {"next from 1 finds 99", &wide, DEMUXER_CTRL_SWITCH_AUDIO, -3, -1, 1, 99, 4},
        {"next from 99 wraps to 1", &wide, DEMUXER_CTRL_SWITCH_AUDIO, 99, -1, 1, 1, 2},
        {"only audio 1: comes back to 1", &file, DEMUXER_CTRL_SWITCH_AUDIO, -3, -1, 1, 1, 2},
        {"an id without header", &wide, DEMUXER_CTRL_SWITCH_AUDIO, -3, 5, 1, -1, 2},
        {"an id beyond the chunk ids", &wide, DEMUXER_CTRL_SWITCH_AUDIO, -3, 150, 1, -1, 2},
        {"video: back to 0", &wide, DEMUXER_CTRL_SWITCH_VIDEO, -3, -1, 1, 0, 2},
    };
    for (const Case &c : cases) {
        AviTestDemuxer avi(avi_test_write(*c.file).bytes);
        ASSERT_NE(avi.demuxer, nullptr) << c.what;
        Demuxer *d = avi.demuxer;
        if (c.start != -3) {
            int id = c.start;
            ASSERT_EQ(avi_control(d, c.request, &id), 1) << c.what;
        }
        int id = c.argument;
        EXPECT_EQ(avi_control(d, c.request, &id), c.answer) << c.what;
        EXPECT_EQ(id, c.track) << c.what;
        DemuxStream *ds = c.request == DEMUXER_CTRL_SWITCH_AUDIO ? d->audio : d->video;
        EXPECT_EQ(ds->track_id, c.track) << c.what;
        if (c.track < 0) {
            EXPECT_EQ(ds->header, nullptr) << c.what;
        } else if (ds == d->audio) {
            EXPECT_EQ(ds->header, d->audio_headers[c.track]) << c.what;
            EXPECT_EQ(avi_private(d)->audio_block_size, c.block_size) << c.what;
        } else {
            EXPECT_EQ(ds->header, d->video_headers[c.track]) << c.what;
        }
    }

    // No audio wanted: nothing to switch.
    AviTestDemuxer silent(avi_test_write(file).bytes, {}, -2);
    ASSERT_NE(silent.demuxer, nullptr);
    int id = -1;
    EXPECT_EQ(avi_control(silent.demuxer, DEMUXER_CTRL_SWITCH_AUDIO, &id), DEMUXER_CTRL_NOTIMPL);
}

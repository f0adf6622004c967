// The audio-file demuxer on small hand-built MP3, WAV and FLAC files.

#include "demux/audio_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "demux/mpeg_audio_header.h"
#include "stream/stream.h"
#include "tests/support/audio_tags.h"
#include "tests/support/packed_sound_files.h"
#include "tests/support/scripted_stream.h"

namespace {
std::string le16(uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string le32(uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}
std::string be_bytes(uint64_t v, int n) {
    std::string out(n, '\0');
    for (int i = n - 1; i >= 0; i--, v >>= 8) out[i] = static_cast<char>(v & 0xFF);
    return out;
}

// One MPEG audio frame: the header, then zeros (which never look like a header).
std::string mpeg_frame(uint8_t b1 = 0xFB, uint8_t b2 = 0x90, uint8_t b3 = 0xC0) {
    const uint8_t head[4] = {0xFF, b1, b2, b3};
    int length = mp3_parse_header(head, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::string frame(length > 0 ? length : 4, '\0');
    std::memcpy(frame.data(), head, 4);
    return frame;
}

std::string repeated(const std::string &piece, int count) {
    std::string out;
    for (int i = 0; i < count; i++) out += piece;
    return out;
}

std::string id3v2_tag(uint32_t size) {
    std::string head = "ID3";
    head += '\x03';
    head += std::string(2, '\0');
    for (int shift = 21; shift >= 0; shift -= 7) head += static_cast<char>((size >> shift) & 0x7F);
    return head + std::string(size, '\0');
}

// An ID3v2.4 tag of `size` bytes behind its header, with the footer that lets it stand at the end
// of a file.
std::string id3v2_appended_tag(uint32_t size) {
    std::string size_bytes;
    for (int shift = 21; shift >= 0; shift -= 7) size_bytes += static_cast<char>((size >> shift) & 0x7F);
    const std::string fields = std::string("\x04\x00\x10", 3) + size_bytes;
    return "ID3" + fields + patterned_bytes(size) + "3DI" + fields;
}

std::string id3v1_tag(const std::string &title, const std::string &comment, int comment28, int comment29) {
    std::string tag(128, '\0');
    std::memcpy(tag.data(), "TAG", 3);
    std::memcpy(tag.data() + 3, title.data(), title.size());
    std::memcpy(tag.data() + 33, "Tester", 6);
    std::memcpy(tag.data() + 93, "2024", 4);
    std::memcpy(tag.data() + 97, comment.data(), comment.size());
    tag[97 + 28] = static_cast<char>(comment28);
    tag[97 + 29] = static_cast<char>(comment29);
    tag[127] = '\x0C';
    return tag;
}

struct WavFormat {
    uint32_t tag = 1, channels = 2, rate = 44100, average = 176400, align = 4, bits = 16;
};

std::string wav_file(const WavFormat &f, const std::string &data, const std::string &before_data = "",
                     const std::string &after_data = "") {
    std::string fmt =
        le16(f.tag) + le16(f.channels) + le32(f.rate) + le32(f.average) + le16(f.align) + le16(f.bits);
    std::string body =
        "WAVEfmt " + le32(16) + fmt + before_data + "data" + le32(data.size()) + data + after_data;
    return "RIFF" + le32(body.size()) + body;
}

// The RIFF and data chunk sizes replaced by others.
std::string with_wav_sizes(std::string wav, uint32_t riff_size, uint32_t data_size) {
    wav.replace(4, 4, le32(riff_size));
    wav.replace(wav.find("data") + 4, 4, le32(data_size));
    return wav;
}

std::string flac_block(int type, bool last, const std::string &payload) {
    return std::string(1, static_cast<char>(type | (last ? 0x80 : 0))) + be_bytes(payload.size(), 3) +
           payload;
}

std::string flac_streaminfo(uint32_t rate, uint64_t samples) {
    uint64_t packed = uint64_t{rate} << 44 | uint64_t{1} << 41 | uint64_t{15} << 36 | samples;
    return be_bytes(4096, 2) + be_bytes(4096, 2) + be_bytes(0, 3) + be_bytes(0, 3) + be_bytes(packed, 8) +
           std::string(16, '\0');
}

std::string vorbis_comments(const std::vector<std::string> &comments) {
    std::string block = le32(6) + "vendor" + le32(comments.size());
    for (const std::string &c : comments) block += le32(c.size()) + c;
    return block;
}

// "fLaC", STREAMINFO, a seek table, the comments, then zeros up to the total size.
std::string flac_file(size_t total, uint32_t rate, uint64_t samples,
                      const std::vector<std::string> &comments) {
    std::string file = "fLaC" + flac_block(0, false, flac_streaminfo(rate, samples)) +
                       flac_block(3, false, std::string(36, '\0')) +
                       flac_block(4, true, vorbis_comments(comments));
    if (file.size() < total) file += std::string(total - file.size(), '\0');
    return file;
}

struct Taken {
    double pts;
    std::string bytes;
};

// A stream read by byte ranges, as from a server: its frames are not walked, the estimate
// places a time.
ScriptedStreamSetup ranged() {
    ScriptedStreamSetup setup;
    setup.type = STREAM_TYPE_STREAM;
    return setup;
}

class AudioFileTest : public ::testing::Test {
  protected:
    int check(const std::string &data, const ScriptedStreamSetup &setup = {}, bool length_known = true) {
        stream.reset(scripted_stream_create(data, setup));
        if (!length_known) stream->end_pos = 0;
        demuxer = demuxer_new(stream.get(), DEMUXER_TYPE_AUDIO, -1, -1, -2, nullptr);
        return audio_check(demuxer);
    }
    void TearDown() override { demuxer_free(demuxer); }

    AudioStreamHeader *header() { return demuxer->audio_headers[0]; }
    AudioFileState *state() { return static_cast<AudioFileState *>(demuxer->format_data); }
    uint32_t wave_field(size_t offset, int size) {
        uint32_t value = 0;
        for (int i = size - 1; i >= 0; i--) value = value << 8 | header()->wave_format.at(offset + i);
        return value;
    }
    std::string info(const char *name) {
        for (const auto &[key, value] : demuxer->info)
            if (key == name) return value;
        return "<absent>";
    }
    std::vector<Taken> take(int limit = 100000) {
        std::vector<Taken> packets;
        while (static_cast<int>(packets.size()) < limit && dstream_next_packet(demuxer->audio)) {
            DemuxPacket *p = demuxer->audio->current;
            packets.push_back({p->pts, std::string(reinterpret_cast<char *>(p->data), p->length)});
        }
        return packets;
    }

    // The first frame whose sound is heard after a seek: the frames read before it, for where
    // its sound begins, are dropped.
    Taken first_heard() {
        const double dropped = header()->discard_seconds;
        std::vector<Taken> read = take(1);
        if (read.empty()) return {-1, ""};
        while (read.back().pts < read.front().pts + dropped - 1e-6) {
            std::vector<Taken> more = take(1);
            if (more.empty()) break;
            read.push_back(more[0]);
        }
        return read.back();
    }

    StreamPtr stream;
    Demuxer *demuxer = nullptr;
};
}  // namespace

TEST(Mp3Header, LengthsAndFieldsOfEveryLayerAndVersion) {
    struct Case {
        uint8_t b1, b2, b3;
        int length, channels, rate, samples, layer, bitrate;
    };
    const Case cases[] = {
        {0xFB, 0x90, 0xC0, 417, 1, 44100, 1152, 3, 128},  // MPEG-1 layer III
        {0xFB, 0x92, 0x00, 418, 2, 44100, 1152, 3, 128},  // with padding
        {0xF3, 0x82, 0x00, 209, 2, 22050, 576, 3, 64},    // MPEG-2 layer III with padding
        {0xE3, 0x18, 0xC0, 72, 1, 8000, 576, 3, 8},       // MPEG-2.5
        {0xEB, 0x18, 0xC0, 72, 1, 8000, 576, 3, 8},       // the reserved version reads as MPEG-2.5
        {0xE5, 0x80, 0x00, 835, 2, 11025, 1152, 2, 64},   // MPEG-2.5 layer II shares the MPEG-2 rates
        {0xFF, 0x90, 0x00, 312, 2, 44100, 384, 1, 288},   // MPEG-1 layer I
        {0xFD, 0x90, 0x00, 522, 2, 44100, 1152, 2, 160},  // MPEG-1 layer II
        {0xF7, 0x90, 0x00, 312, 2, 22050, 384, 1, 144},   // MPEG-2 layer I
    };
    for (const Case &c : cases) {
        const uint8_t head[4] = {0xFF, c.b1, c.b2, c.b3};
        int channels = 0, rate = 0, samples = 0, layer = 0, bitrate = 0;
        EXPECT_EQ(mp3_parse_header(head, &channels, &rate, &samples, &layer, &bitrate), c.length)
            << int{c.b1};
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(samples, c.samples);
        EXPECT_EQ(layer, c.layer);
        EXPECT_EQ(bitrate, c.bitrate);
    }
}

TEST(Mp3Header, InvalidHeadersAreRefused) {
    const uint8_t cases[][4] = {
        {0xFF, 0xF9, 0x90, 0x00},  // layer 00
        {0xFF, 0xFB, 0x00, 0x00},  // free format
        {0xFF, 0xFB, 0xF0, 0x00},  // bitrate index 15
        {0xFF, 0xFB, 0x9C, 0x00},  // sample rate index 3
        {0xFF, 0xDB, 0x90, 0x00},  // second byte below 0xE0
        {0xFE, 0xFB, 0x90, 0x00},
    };
    for (const auto &head : cases)
        EXPECT_EQ(mp3_parse_header(head, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(Mp3Header, SamplesPerFrameOnlyWithTheRate) {
    const uint8_t head[4] = {0xFF, 0xFB, 0x90, 0xC0};
    int samples = -7, rate = 0;
    mp3_parse_header(head, nullptr, nullptr, &samples, nullptr, nullptr);
    EXPECT_EQ(samples, -7);
    mp3_parse_header(head, nullptr, &rate, &samples, nullptr, nullptr);
    EXPECT_EQ(samples, 1152);
}

TEST_F(AudioFileTest, MpegIsRecognisedAfterTwelveFramesInARow) {
    struct Case {
        const char *name;
        std::string prefix;
        int frames;
        int answer;
        int64_t data_start;
    };
    const Case cases[] = {
        {"junk then 12 frames", std::string(1000, '\0'), 12, DEMUXER_TYPE_AUDIO, 1000},
        {"junk then 11 frames", std::string(1000, '\0'), 11, 0, 0},
        {"a 50,000-byte ID3v2 tag is one step", id3v2_tag(50000), 12, DEMUXER_TYPE_AUDIO, 50010},
        // A size byte with its top bit set says no size: the frames are looked for behind the header.
        {"an ID3v2 header whose size is not of 7-bit bytes",
         std::string("ID3\x03\0\0\0\0\x81\0", 10) + std::string(300, '\0'), 12, DEMUXER_TYPE_AUDIO, 310},
        {"30,000 bytes of junk use up the steps", std::string(30000, '\0'), 12, 0, 0},
        {"a RIFF file that is not WAVE", "RIFF" + le32(100) + "AVI " + std::string(100, '\0'), 12,
         DEMUXER_TYPE_AUDIO, 112},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.prefix + repeated(mpeg_frame(), c.frames)), c.answer);
        if (c.answer) {
            EXPECT_EQ(demuxer->data_start, c.data_start);
            EXPECT_EQ(stream_position(stream.get()), c.data_start);
        } else {
            EXPECT_EQ(demuxer->format_data, nullptr);
            EXPECT_EQ(demuxer->audio_headers[0], nullptr);
        }
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

// The channel mode may change from frame to frame, and a file joined behind another starts with
// its ID3v2 tag: the stream starts at its first frame all the same, with its channels.
TEST_F(AudioFileTest, MpegStartsAtTheFirstFrameWhateverItsMode) {
    const std::string mono = mpeg_frame(0xFB, 0x90, 0xC0), stereo = mpeg_frame(0xFB, 0x90, 0x00);
    struct Case {
        const char *name;
        std::string file;
        int channels;
    };
    const Case cases[] = {
        {"mono then stereo", repeated(mono, 5) + repeated(stereo, 12), 1},
        {"stereo then mono", repeated(stereo, 5) + repeated(mono, 12), 2},
        {"mono then a tagged stereo file", repeated(mono, 5) + id3v2_tag(300) + repeated(stereo, 12), 1},
        {"alternating modes", repeated(mono + stereo, 8), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(check(std::string(100, '\0') + c.file), DEMUXER_TYPE_AUDIO);
        EXPECT_EQ(demuxer->data_start, 100);
        EXPECT_EQ(wave_field(2, 2), static_cast<uint32_t>(c.channels));
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

TEST_F(AudioFileTest, MpegHeaderTagsAndFrames) {
    std::string frames = repeated(mpeg_frame(), 20);
    ASSERT_EQ(check(id3v2_tag(100) + frames + id3v1_tag("Tone", "hi", 0, 7)), DEMUXER_TYPE_AUDIO);
    EXPECT_EQ(header()->format, 0x55u);
    EXPECT_EQ(header()->input_bps, 16000);
    EXPECT_EQ(header()->sample_rate, 44100);
    EXPECT_EQ(header()->avi_header.scale, 1152u);
    EXPECT_EQ(header()->avi_header.rate, 44100u);
    ASSERT_EQ(header()->wave_format.size(), 18u);
    EXPECT_EQ(wave_field(0, 2), 0x55u);
    EXPECT_EQ(wave_field(2, 2), 1u);
    EXPECT_EQ(wave_field(4, 4), 44100u);
    EXPECT_EQ(wave_field(8, 4), 16000u);
    EXPECT_EQ(wave_field(12, 2), 1152u);
    EXPECT_EQ(wave_field(14, 2), 16u);
    EXPECT_EQ(wave_field(16, 2), 0u);
    EXPECT_EQ(demuxer->audio->track_id, 0);
    EXPECT_EQ(demuxer->audio->header, header());
    EXPECT_EQ(header()->ds, demuxer->audio);
    EXPECT_EQ(demuxer->data_start, 110);
    EXPECT_EQ(demuxer->data_end, static_cast<int64_t>(110 + frames.size()));
    EXPECT_EQ(info("Title"), "Tone");
    EXPECT_EQ(info("Artist"), "Tester");
    EXPECT_EQ(info("Year"), "2024");
    EXPECT_EQ(info("Comment"), "hi");
    EXPECT_EQ(info("Track"), "7");

    std::vector<Taken> packets = take();
    ASSERT_EQ(packets.size(), 20u);
    for (size_t i = 0; i < packets.size(); i++) {
        EXPECT_NEAR(packets[i].pts, i * 1152.0 / 44100, 1e-9);
        EXPECT_EQ(packets[i].bytes, mpeg_frame());
    }
}

// A picture in a tag appended behind the sound holds what reads as frame headers: none is read.
TEST_F(AudioFileTest, NoFrameIsReadFromATagBehindTheData) {
    ASSERT_EQ(check(repeated(mpeg_frame(), 20) + id3v2_appended_tag(200000) + id3v1_tag("Tone", "", 0, 0)),
              DEMUXER_TYPE_AUDIO);
    EXPECT_EQ(demuxer->data_end, 20 * 417);
    const std::vector<Taken> packets = take();
    EXPECT_EQ(packets.size(), 20u);
    for (const Taken &p : packets) EXPECT_EQ(p.bytes, mpeg_frame());
}

TEST_F(AudioFileTest, Id3v1TrackNeedsTheNulBeforeIt) {
    ASSERT_EQ(check(repeated(mpeg_frame(), 12) + id3v1_tag("T", "a comment", 'x', 7)), DEMUXER_TYPE_AUDIO);
    EXPECT_EQ(info("Track"), "<absent>");
    EXPECT_EQ(info("Comment").substr(0, 9), "a comment");
}

TEST_F(AudioFileTest, MpegResyncOverJunk) {
    struct Case {
        const char *name;
        int flags;
        int junk;
        size_t packets;
    };
    // A stream that cannot seek back moves on by four bytes: junk of 6 bytes puts the next two
    // frames off that grid (417 is 1 modulo 4), so they are lost.
    const Case cases[] = {
        {"seekable, 6 bytes", STREAM_SEEK, 6, 20},
        {"forward only, 8 bytes", STREAM_SEEK_FORWARD, 8, 20},
        {"forward only, 6 bytes", STREAM_SEEK_FORWARD, 6, 18},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(check(repeated(mpeg_frame(), 12) + std::string(c.junk, '\x11') + repeated(mpeg_frame(), 8)),
                  DEMUXER_TYPE_AUDIO);
        stream->flags = c.flags;
        EXPECT_EQ(take().size(), c.packets);
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

// No byte of a tag is read as a frame, wherever it stands, and no frame is lost to one: an ID3v2
// tag met inside the data is passed by its size where the frames go on there, else from where its
// frames and padding end; a frame sync in a picture starts no chain of frames. The tags at the end
// are met by reading where the check did not look at the end (a server without byte ranges).
TEST_F(AudioFileTest, NoFrameIsReadFromATagInsideTheData) {
    const std::string frames = repeated(mpeg_frame(), 20), picture = cover_picture(60000);
    const std::string joined_tag = id3v2_picture_tag(3, picture),
                      appended_tag = id3v2_picture_tag(4, picture),
                      ape = ape_tag(ape_picture_item(picture), false);
    const std::string cut_frame = mpeg_frame().substr(0, 200);
    // Behind a tag that says 20,000 bytes more than it holds: more frames than those bytes.
    const std::string many_frames = repeated(mpeg_frame(), 80);
    // Frames of another kind (stereo, padded) in a tag, a chain that only the tag's size passes.
    const std::string tagged_frames = id3v2_picture_tag(3, repeated(mpeg_frame(0xFB, 0x92, 0x00), 8));
    ScriptedStreamSetup pipe;
    pipe.flags = 0;
    pipe.seek_hook = false;
    struct Case {
        const char *name;
        std::string file;
        bool end_unseen;
        ScriptedStreamSetup setup;
        size_t frames;
    };
    const Case cases[] = {
        {"an ID3v2.3 tag between joined files", frames + joined_tag + frames, false, {}, 40},
        {"an ID3v2.4 tag with its footer at the end", frames + appended_tag, true, {}, 20},
        {"an APE tag without a header at the end", frames + ape, true, {}, 20},
        {"a picture that is in no tag", frames + picture + frames, false, {}, 40},
        // A header whose frame would reach into the tag behind the data.
        {"a header just before a tag at the end", frames + cut_frame + appended_tag, false, {}, 20},
        // Behind the frames the check read, which such a stream cannot go back to.
        {"an ID3v2.3 tag on a stream that cannot go back", frames + joined_tag + frames, false, pipe, 28},
        {"an ID3v2.3 tag holding frames", frames + tagged_frames + frames, false, {}, 40},
        {"an ID3v2.3 tag whose size says more than it holds",
         frames + id3v2_resized(joined_tag, 20000) + many_frames,
         false,
         {},
         100},
        {"an ID3v2.3 tag with padding whose size says more than it holds",
         frames + id3v2_resized(joined_tag + std::string(2000, '\0'), 22000) + many_frames,
         false,
         {},
         100},
        {"an ID3v2.4 tag with its footer whose size says more than it holds",
         frames + id3v2_resized(appended_tag, 20000) + many_frames,
         false,
         {},
         100},
        {"an ID3v2.3 tag whose size says more than the file holds",
         frames + id3v2_resized(joined_tag, 200000) + frames,
         false,
         {},
         40},
        {"an ID3v2.3 tag whose size says less than it holds",
         frames + id3v2_resized(joined_tag, -20000) + frames,
         false,
         {},
         40},
        {"an ID3v2.3 tag whose size says more than it holds on a stream that cannot go back",
         frames + id3v2_resized(joined_tag, 20000) + many_frames, false, pipe, 88},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(check(c.file, c.setup), DEMUXER_TYPE_AUDIO);
        // As the check leaves a stream that it cannot surely come back from the end of.
        if (c.end_unseen) demuxer->data_end = stream->end_pos;
        const std::vector<Taken> packets = take();
        EXPECT_EQ(packets.size(), c.frames);
        const auto others = std::count_if(packets.begin(), packets.end(),
                                          [&](const Taken &p) { return p.bytes != mpeg_frame(); });
        EXPECT_EQ(others, 0) << "packets that are not the frames";
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

TEST_F(AudioFileTest, MpegOnAStreamThatCannotGoBackContinuesBehindTheChain) {
    ScriptedStreamSetup pipe;
    pipe.flags = 0;
    pipe.seek_hook = false;
    ASSERT_EQ(check(repeated(mpeg_frame(), 20), pipe, false), DEMUXER_TYPE_AUDIO);
    EXPECT_EQ(demuxer->data_start, 0);
    // The data start is gone; the frame behind the twelfth is still buffered.
    EXPECT_EQ(stream_position(stream.get()), 12 * 417);
    std::vector<Taken> packets = take();
    ASSERT_EQ(packets.size(), 8u);
    EXPECT_EQ(packets[0].bytes, mpeg_frame());
}

TEST_F(AudioFileTest, TruncatedLastFrameIsDropped) {
    std::string file = repeated(mpeg_frame(), 14);
    file.resize(file.size() - 100);
    ASSERT_EQ(check(file), DEMUXER_TYPE_AUDIO);
    EXPECT_EQ(take().size(), 13u);
    EXPECT_EQ(audio_fill(demuxer, demuxer->audio), 0);
}

// Whole frames between junk and a last frame cut short are played: the chain that takes a frame
// found behind junk may end in the frame that the end cuts short.
TEST_F(AudioFileTest, WholeFramesBetweenJunkAndACutShortEndArePlayed) {
    for (const int whole : {0, 1, 2, 3}) {
        SCOPED_TRACE(whole);
        const std::string file = repeated(mpeg_frame(), 14) + std::string(6, '\x11') +
                                 repeated(mpeg_frame(), whole) + mpeg_frame().substr(0, 200);
        ASSERT_EQ(check(file), DEMUXER_TYPE_AUDIO);
        const std::vector<Taken> packets = take();
        EXPECT_EQ(packets.size(), static_cast<size_t>(14 + whole));
        for (const Taken &p : packets) EXPECT_EQ(p.bytes, mpeg_frame());
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

TEST_F(AudioFileTest, MpegLengthAndPercentAnswers) {
    std::string file = repeated(mpeg_frame(), 12);
    file.resize(4000000, '\0');
    ASSERT_EQ(check(file, ranged()), DEMUXER_TYPE_AUDIO);
    double length = 0;
    EXPECT_EQ(audio_control(demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length), DEMUXER_CTRL_GUESSED);
    EXPECT_EQ(length, 250.0);
    EXPECT_EQ(demuxer_time_length(demuxer), 250.0);
    audio_seek(demuxer, 125.0f, 0.0f, SEEK_ABSOLUTE);
    int percent = -1;
    EXPECT_EQ(audio_control(demuxer, DEMUXER_CTRL_GET_PERCENT_POS, &percent), DEMUXER_CTRL_OK);
    EXPECT_EQ(percent, 50);
    EXPECT_EQ(audio_control(demuxer, DEMUXER_CTRL_SWITCH_AUDIO, &percent), DEMUXER_CTRL_NOTIMPL);
}

TEST_F(AudioFileTest, LengthCountsOnlyTheData) {
    // Four seconds of data each (16,000 bytes a second for the MPEG frames, 176,400 for the WAV),
    // behind 20,000 bytes that are not sound.
    const std::string frames = repeated(mpeg_frame(), 12) + std::string(64000 - 12 * 417, '\0');
    const std::string list_chunk = "LIST" + le32(20000) + std::string(20000, 'x');
    struct Case {
        const char *name;
        std::string file;
    };
    const std::string front = id3v2_tag(20000);
    const Case cases[] = {
        {"ID3v2 and ID3v1 tags", front + frames + id3v1_tag("Tone", "", 0, 0)},
        {"WAV chunk before the data", wav_file({}, std::string(4 * 176400, '\0'), list_chunk)},
        // RIFF pads a chunk of odd size with a byte; a writer that leaves it out is read too.
        {"WAV chunk of odd size and its pad byte before the data",
         wav_file({}, std::string(4 * 176400, '\0'), "LIST" + le32(20001) + std::string(20001, 'x') + '\0')},
        {"WAV chunk of odd size without its pad byte before the data",
         wav_file({}, std::string(4 * 176400, '\0'), "LIST" + le32(20001) + std::string(20001, 'x'))},
        // As a recorder writing to a pipe leaves them: the data end with the file.
        {"WAV whose RIFF and data sizes are all ones",
         with_wav_sizes(wav_file({}, std::string(4 * 176400, '\0'), list_chunk), UINT32_MAX, UINT32_MAX)},
        {"WAV whose data size reaches past the file",
         with_wav_sizes(wav_file({}, std::string(4 * 176400, '\0'), list_chunk), 100, 8 * 176400)},
        // Tags behind the data are no sound either.
        {"APE tag with its header", front + frames + ape_tag(std::string(20000, 'x'), true)},
        {"APE tag without a header", front + frames + ape_tag(std::string(20000, 'x'), false)},
        {"APE tag and ID3v1 tag",
         front + frames + ape_tag(std::string(20000, 'x'), true) + id3v1_tag("Tone", "", 0, 0)},
        {"APE tag whose size reaches before the data", front + frames + ape_tag("", false, 1000000)},
        {"ID3v2.4 tag appended", front + frames + id3v2_appended_tag(600000)},
        {"ID3v2.4 tag and ID3v1 tag",
         front + frames + id3v2_appended_tag(600000) + id3v1_tag("Tone", "", 0, 0)},
        {"APE tag and ID3v2.4 tag",
         front + frames + ape_tag(std::string(20000, 'x'), true) + id3v2_appended_tag(20000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(check(c.file, ranged()), DEMUXER_TYPE_AUDIO);
        ASSERT_GT(demuxer->data_start, 20000);
        double length = 0;
        EXPECT_EQ(audio_control(demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length), DEMUXER_CTRL_GUESSED);
        EXPECT_EQ(length, 4.0);
        audio_seek(demuxer, 2.0f, 0.0f, SEEK_ABSOLUTE);
        int percent = -1;
        EXPECT_EQ(audio_control(demuxer, DEMUXER_CTRL_GET_PERCENT_POS, &percent), DEMUXER_CTRL_OK);
        EXPECT_EQ(percent, 50);
        // Percent seeks are scaled over the data alone.
        audio_seek(demuxer, 0.75f, 0.0f, SEEK_ABSOLUTE | SEEK_FACTOR);
        EXPECT_EQ(audio_control(demuxer, DEMUXER_CTRL_GET_PERCENT_POS, &percent), DEMUXER_CTRL_OK);
        EXPECT_EQ(percent, 75);
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

TEST_F(AudioFileTest, AChunkReachingPastTheFileLeavesNoDataRatherThanANegativeLength) {
    // A chunk before the data whose size says 4 GB in a file of 700 KB: the data chunk behind it
    // is out of reach, and the data start stays within the file.
    for (uint32_t size : {UINT32_MAX, 0x80000000u, 1000000u}) {
        SCOPED_TRACE(size);
        const std::string file =
            wav_file({}, std::string(4 * 176400, '\0'), "LIST" + le32(size) + std::string(100, 'x'));
        ASSERT_EQ(check(file, ranged()), DEMUXER_TYPE_AUDIO);
        EXPECT_LE(demuxer->data_start, static_cast<int64_t>(file.size()));
        EXPECT_LE(demuxer->data_start, demuxer->data_end);
        EXPECT_EQ(demuxer_time_length(demuxer), 0.0);
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

TEST_F(AudioFileTest, LengthUnknownWithoutTheStreamEnd) {
    ASSERT_EQ(check(repeated(mpeg_frame(), 12), {}, false), DEMUXER_TYPE_AUDIO);
    double length = -1;
    EXPECT_EQ(audio_control(demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length), DEMUXER_CTRL_DONTKNOW);
    int percent = -1;
    EXPECT_EQ(audio_control(demuxer, DEMUXER_CTRL_GET_PERCENT_POS, &percent), DEMUXER_CTRL_DONTKNOW);
    // A share of that length is refused: reading goes on with the next frame, at its time.
    ASSERT_EQ(take(2).size(), 2u);
    const int64_t at = stream_position(stream.get());
    const double time = state()->running_time;
    EXPECT_EQ(demuxer_seek(demuxer, 0.5f, 0.0f, SEEK_ABSOLUTE | SEEK_FACTOR), 0);
    EXPECT_EQ(stream_position(stream.get()), at);
    EXPECT_DOUBLE_EQ(state()->running_time, time);
}

TEST_F(AudioFileTest, ReadingStopsWhereATagBehindTheSoundBeginsThoughItWasNotLookedForBefore) {
    // Without the stream's end the tags behind the sound are not looked for before it plays. What
    // their items hold looks like frames here (a picture's bytes may): none is read, and the
    // tag's place ends the data. A "TAG" that the stream goes on after is no ID3v1 tag.
    const std::string frames = repeated(mpeg_frame(), 20);
    const std::string small_frame = mpeg_frame(0xFB, 0x10, 0xC0);  // 104 bytes
    ASSERT_EQ(small_frame.size(), 104u);
    const std::string lookalikes = repeated(mpeg_frame(), 5);
    const struct Case {
        const char *name;
        std::string tail;
        size_t frames;
    } cases[] = {
        {"APE tag with its header", ape_tag(lookalikes, true), 20},
        {"Lyrics3 tag", "LYRICSBEGIN" + lookalikes + "000000LYRICS200", 20},
        {"ID3v1 tag", "TAG" + small_frame + std::string(21, ' '), 20},
        {"APE tag and ID3v1 tag", ape_tag(lookalikes, true) + "TAG" + small_frame + std::string(21, ' '), 20},
        {"TAG before more frames", "TAG" + frames, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(check(frames + c.tail, {}, false), DEMUXER_TYPE_AUDIO);
        const std::vector<Taken> packets = take();
        EXPECT_EQ(packets.size(), c.frames);
        for (const Taken &packet : packets) EXPECT_EQ(packet.bytes, mpeg_frame());
        if (c.frames == 20) {
            EXPECT_EQ(demuxer->data_end, static_cast<int64_t>(frames.size()));
        }
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

TEST_F(AudioFileTest, MpegSeekResyncsToTheNextFrame) {
    ASSERT_EQ(check(repeated(mpeg_frame(), 100), ranged()), DEMUXER_TYPE_AUDIO);
    take(3);
    ASSERT_EQ(demuxer_seek(demuxer, 1.0f, 0.0f, SEEK_ABSOLUTE), 1);
    // Reading from byte 16,000 finds the frame at 16,263, heard at 1 s; the three frames before
    // it are read for the bits it borrows from them, and not heard.
    constexpr double frame = 1152.0 / 44100;
    EXPECT_EQ(stream_position(stream.get()), 36 * 417);
    EXPECT_NEAR(state()->running_time, 1.0 - 3 * frame, 1e-9);
    EXPECT_NEAR(header()->discard_seconds, 3 * frame, 1e-9);
    const Taken heard = first_heard();
    EXPECT_NEAR(heard.pts, 1.0, 1e-9);
    EXPECT_EQ(heard.bytes, mpeg_frame());
    // A target before the data stops at its start.
    demuxer_seek(demuxer, -100.0f, 0.0f, SEEK_ABSOLUTE);
    EXPECT_EQ(state()->running_time, 0.0);
    EXPECT_EQ(stream_position(stream.get()), 0);
    demuxer_seek(demuxer, 50.0f, 0.0f, SEEK_ABSOLUTE);
    demuxer_seek(demuxer, std::nanf(""), 0.0f, SEEK_ABSOLUTE);
    EXPECT_EQ(stream_position(stream.get()), 0);
}

namespace {
constexpr double mp3_frame_seconds = 1152.0 / 44100;
constexpr uint8_t rate_128k = 0x90, rate_320k = 0xE0;  // 417- and 1044-byte frames, 44100 Hz mono

// A frame whose body carries its number, so that where reading lands can be told by content.
std::string numbered_frame(uint8_t rate_bits, int number) {
    std::string frame = mpeg_frame(0xFB, rate_bits, 0xC0);
    frame[frame.size() - 2] = static_cast<char>(number >> 8);
    frame.back() = static_cast<char>(number & 0xFF);
    return frame;
}

int frame_number(const std::string &frame) {
    const size_t n = frame.size();
    return n > 100 ? static_cast<uint8_t>(frame[n - 2]) << 8 | static_cast<uint8_t>(frame[n - 1]) : -1;
}

// A variable-rate stream: 50 frames of 128 kbit/s, then 50 of 320 kbit/s, numbered from 1 (the
// header frame in front of them is number 0).
struct VbrStream {
    std::string frames;
    std::vector<int64_t> starts;  // of each frame, from the first
};

VbrStream vbr_stream() {
    VbrStream s;
    for (int i = 0; i < 100; i++) {
        s.starts.push_back(static_cast<int64_t>(s.frames.size()));
        s.frames += numbered_frame(i < 50 ? rate_128k : rate_320k, i + 1);
    }
    return s;
}

// The first frame with a Xing (or Info) header: flags, frame count, byte count and the table of
// where each hundredth of the time lies, in 256ths of the bytes, all counted from this frame.
std::string xing_frame(const VbrStream &s, const char *id = "Xing", bool table = true, uint32_t frames = 100,
                       int64_t bytes_given = 0) {
    std::string frame = numbered_frame(rate_128k, 0);
    const int64_t bytes = bytes_given ? bytes_given : static_cast<int64_t>(frame.size() + s.frames.size());
    std::string head =
        std::string(id, 4) + be_bytes(table ? 7 : 3, 4) + be_bytes(frames, 4) + be_bytes(bytes, 4);
    if (table) {
        // With 100 frames the frame at i% of the time is frame i.
        for (int i = 0; i < 100; i++)
            head += static_cast<char>(std::min<int64_t>(255, (417 + s.starts[i]) * 256 / bytes));
    }
    frame.replace(21, head.size(), head);
    return frame;
}

// The first frame with a VBRI header: its table gives the bytes of each stretch of 10 frames
// behind it.
std::string vbri_frame(const VbrStream &s, uint32_t entries = 10, uint32_t entry_size = 2) {
    std::string frame = numbered_frame(rate_128k, 0);
    std::string head = "VBRI" + be_bytes(1, 2) + be_bytes(0, 2) + be_bytes(75, 2) +
                       be_bytes(frame.size() + s.frames.size(), 4) + be_bytes(100, 4) + be_bytes(entries, 2) +
                       be_bytes(1, 2) + be_bytes(entry_size, 2) + be_bytes(10, 2);
    for (uint32_t i = 0; i < std::min<uint32_t>(entries, 10); i++) {
        const int64_t end = i == 9 ? static_cast<int64_t>(s.frames.size()) : s.starts[(i + 1) * 10];
        head += be_bytes(end - s.starts[i * 10], static_cast<int>(entry_size));
    }
    if (36 + head.size() > frame.size()) head.resize(frame.size() - 36);
    frame.replace(36, head.size(), head);
    return frame;
}
}  // namespace

TEST_F(AudioFileTest, VbrHeaderGivesTheLengthAndWhereATimeLies) {
    const VbrStream s = vbr_stream();
    struct Case {
        const char *name;
        std::string file;
    };
    const Case cases[] = {
        {"Xing", xing_frame(s) + s.frames},
        {"Xing behind a 500,000-byte ID3v2 tag", id3v2_tag(500000) + xing_frame(s) + s.frames},
        {"VBRI", vbri_frame(s) + s.frames + id3v1_tag("Tone", "", 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(check(c.file), DEMUXER_TYPE_AUDIO);
        double length = 0;
        EXPECT_EQ(audio_control(demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length), DEMUXER_CTRL_GUESSED);
        EXPECT_NEAR(length, 100 * mp3_frame_seconds, 1e-9);
        EXPECT_EQ(frame_number(take(1).at(0).bytes), 0);
        // Times in the slow part, in the fast part and by a share of the length; the frame read
        // next is that time's within a frame or two, and carries its time.
        for (double seconds : {0.6, 2.1, 1.5, 0.1}) {
            SCOPED_TRACE(seconds);
            ASSERT_EQ(demuxer_seek(demuxer, static_cast<float>(seconds), 0.0f, SEEK_ABSOLUTE), 1);
            const Taken next = first_heard();
            const int wanted = static_cast<int>(seconds / mp3_frame_seconds) + 1;
            EXPECT_NEAR(frame_number(next.bytes), wanted, 2);
            EXPECT_NEAR(next.pts, frame_number(next.bytes) * mp3_frame_seconds, 2 * mp3_frame_seconds);
        }
        ASSERT_EQ(demuxer_seek(demuxer, 0.75f, 0.0f, SEEK_ABSOLUTE | SEEK_FACTOR), 1);
        int percent = -1;
        EXPECT_EQ(audio_control(demuxer, DEMUXER_CTRL_GET_PERCENT_POS, &percent), DEMUXER_CTRL_OK);
        EXPECT_NEAR(percent, 75, 3);
        EXPECT_NEAR(frame_number(first_heard().bytes), 76, 2);
        // The start is the header frame, as when the file opened; the end is the end.
        ASSERT_EQ(demuxer_seek(demuxer, 0.0f, 0.0f, SEEK_ABSOLUTE), 1);
        std::vector<Taken> first = take(1);
        EXPECT_EQ(frame_number(first.at(0).bytes), 0);
        EXPECT_EQ(first[0].pts, 0.0);
        ASSERT_EQ(demuxer_seek(demuxer, 1000.0f, 0.0f, SEEK_ABSOLUTE), 1);
        EXPECT_TRUE(take().empty());
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

// What the header says is bounded by what the file holds: a header that says too little or
// lies leaves the seeks to the byte rate or within the data, never outside it.
TEST_F(AudioFileTest, VbrHeaderThatSaysLittleOrLies) {
    const VbrStream s = vbr_stream();
    const int64_t file_bytes = 417 + static_cast<int64_t>(s.frames.size());
    // Without a usable header the length is the bytes at the first frames' rate, in whole seconds.
    const double by_byte_rate = static_cast<double>(file_bytes / 16000);
    std::string backwards = xing_frame(s);
    std::swap(backwards[21 + 16 + 60], backwards[21 + 16 + 20]);
    struct Case {
        const char *name;
        std::string first_frame;
        double length;
        bool by_table;  // the seeks land by the header's table (true) or by the byte rate
        double rate = 16000;
    };
    const Case cases[] = {
        {"no header", numbered_frame(rate_128k, 0), by_byte_rate, false},
        // Info marks a constant rate, where the byte rate is exact.
        {"Info", xing_frame(s, "Info"), 100 * mp3_frame_seconds, false,
         file_bytes / (100 * mp3_frame_seconds)},
        {"Xing without a table: by its byte count", xing_frame(s, "Xing", false), 100 * mp3_frame_seconds,
         true},
        {"a table that goes back: by the byte count", backwards, 100 * mp3_frame_seconds, true},
        {"more frames than the bytes can hold", xing_frame(s, "Xing", true, 1000000), by_byte_rate, false},
        {"no frame count", xing_frame(s, "Xing", true, 0), by_byte_rate, false},
        {"a byte count far beyond the file", xing_frame(s, "Xing", true, 100, int64_t{1} << 31),
         100 * mp3_frame_seconds, true},
        {"a VBRI table that runs past its frame", vbri_frame(s, 60000, 4), 100 * mp3_frame_seconds, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(check(c.first_frame + s.frames, ranged()), DEMUXER_TYPE_AUDIO);
        double length = 0;
        EXPECT_EQ(audio_control(demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length), DEMUXER_CTRL_GUESSED);
        EXPECT_NEAR(length, c.length, 1e-9);
        for (double seconds : {0.5, 2.0, 1e9, -5.0}) {
            SCOPED_TRACE(seconds);
            ASSERT_EQ(demuxer_seek(demuxer, static_cast<float>(seconds), 0.0f, SEEK_ABSOLUTE), 1);
            const int64_t at = stream_position(stream.get());
            EXPECT_GE(at, demuxer->data_start);
            EXPECT_LE(at, demuxer->data_end);
            if (!c.by_table && seconds >= 0 && seconds < 3) {
                // The first frame at or after the byte of the time is heard at that time.
                const int64_t target = static_cast<int64_t>(seconds * c.rate);
                int wanted = 0;
                while (wanted <= 100 && (wanted == 0 ? 0 : 417 + s.starts[wanted - 1]) < target) wanted++;
                const Taken heard = first_heard();
                EXPECT_EQ(frame_number(heard.bytes), wanted);
                EXPECT_NEAR(heard.pts, seconds, 1e-4);
            }
        }
        ASSERT_EQ(demuxer_seek(demuxer, 0.5f, 0.0f, SEEK_ABSOLUTE | SEEK_FACTOR), 1);
        EXPECT_LE(stream_position(stream.get()), demuxer->data_end);
        take();
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

namespace {
// The frames of a file as reading meets them from `from` on, each behind the last.
std::vector<std::string> frames_of(const std::string &file, size_t from) {
    std::vector<std::string> frames;
    size_t at = from;
    while (at + 4 <= file.size()) {
        const int length = mp3_parse_header(reinterpret_cast<const uint8_t *>(file.data() + at), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        if (length <= 0) {
            at++;
            continue;
        }
        if (at + static_cast<size_t>(length) > file.size()) break;
        frames.push_back(file.substr(at, static_cast<size_t>(length)));
        at += static_cast<size_t>(length);
    }
    return frames;
}

// Numbered frames from 1, their rates given by `rate_of` (the frame's index).
template <typename RateOf>
VbrStream frames_at(int count, RateOf rate_of) {
    VbrStream s;
    for (int i = 0; i < count; i++) {
        s.starts.push_back(static_cast<int64_t>(s.frames.size()));
        s.frames += numbered_frame(rate_of(i), i + 1);
    }
    return s;
}
}  // namespace

// Files whose first frame says too little of them: two files joined, each with its own Xing
// header (the first speaks for half the file); a constant rate behind an Info frame of 64 kbit/s;
// a variable rate without a header. The decoder sets the header's byte rate from the first frame,
// as it does when the track opens. In a file at hand a seek walks the frames to the one that holds
// the time, and reads from two frames and 1,024 bytes before it; through a stream that only
// reads ranges the length and the seeks come from one estimate, and a time before the length
// shown never ends the file.
TEST_F(AudioFileTest, MpegSeeksLandOnTheTimeOrWhereTheLengthSaysItLies) {
    const VbrStream vbr = vbr_stream();
    const std::string one_file = xing_frame(vbr) + vbr.frames;
    const VbrStream constant = frames_at(100, [](int) { return rate_128k; });
    std::string info_64k =
        xing_frame(constant, "Info", false, 100, 208 + static_cast<int64_t>(constant.frames.size()));
    info_64k[2] = 0x50;  // 64 kbit/s: 208 bytes
    info_64k.resize(208);
    const VbrStream by_turns = frames_at(100, [](int i) { return i % 2 ? rate_320k : rate_128k; });
    struct Case {
        const char *name;
        std::string file;
        double length;    // what the length question answers
        double duration;  // of the frames, as they play
        double lead;      // the time of a header frame in front of the sound
    };
    const Case cases[] = {
        {"two files joined", one_file + one_file, 200 * mp3_frame_seconds, 202 * mp3_frame_seconds,
         mp3_frame_seconds},
        {"Info of another rate", info_64k + constant.frames, 100 * mp3_frame_seconds, 101 * mp3_frame_seconds,
         mp3_frame_seconds},
        // 12 frames recognise the stream; the 11 behind the first give its rate.
        {"no header", by_turns.frames,
         std::floor(static_cast<double>(by_turns.frames.size()) / ((5 * 128 + 6 * 320) * 125 / 11.0)),
         100 * mp3_frame_seconds, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> frames = frames_of(c.file, 0);
        for (const int type : {STREAM_TYPE_FILE, STREAM_TYPE_STREAM}) {
            SCOPED_TRACE(type == STREAM_TYPE_FILE ? "file" : "ranges");
            ASSERT_EQ(check(c.file, type == STREAM_TYPE_FILE ? ScriptedStreamSetup{} : ranged()),
                      DEMUXER_TYPE_AUDIO);
            int first_rate = 0;
            mp3_parse_header(reinterpret_cast<const uint8_t *>(frames[0].data()), nullptr, nullptr, nullptr,
                             nullptr, &first_rate);
            header()->input_bps = first_rate * 125;
            double length = 0;
            EXPECT_EQ(audio_control(demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length), DEMUXER_CTRL_GUESSED);
            EXPECT_NEAR(length, c.length, 1e-6);
            const int64_t data = demuxer->data_end - demuxer->data_start;
            for (const double share : {0.0, 0.105, 0.503, 0.7077, 0.9705}) {
                const double seconds = share * (type == STREAM_TYPE_FILE ? c.duration - c.lead : length);
                SCOPED_TRACE(seconds);
                ASSERT_EQ(demuxer_seek(demuxer, static_cast<float>(seconds), 0.0f, SEEK_ABSOLUTE), 1);
                const double dropped = header()->discard_seconds;
                const int64_t from = stream_position(stream.get());
                std::vector<Taken> read = take(20);
                ASSERT_FALSE(read.empty()) << "the seek ended the file";
                const size_t before = static_cast<size_t>(dropped / mp3_frame_seconds + 1e-6);
                if (type == STREAM_TYPE_FILE) {
                    const double time =
                        seconds > 0 ? static_cast<double>(static_cast<float>(seconds)) + c.lead : 0;
                    const size_t frame = static_cast<size_t>(time / mp3_frame_seconds + 1e-9);
                    EXPECT_NEAR(read[0].pts + dropped, time, 1e-6);
                    EXPECT_NEAR(read[0].pts,
                                static_cast<double>(frame - std::min(frame, before)) * mp3_frame_seconds,
                                1e-6);
                    EXPECT_GE(before, std::min<size_t>(frame, 2));
                    ASSERT_LT(before, read.size());
                    EXPECT_EQ(read[before].bytes, frames.at(frame));
                } else {
                    int64_t landed = from;
                    for (size_t i = 0; i < before && i < read.size(); i++) landed += read[i].bytes.size();
                    EXPECT_NEAR(read[0].pts + dropped, seconds, mp3_frame_seconds + 1e-3);
                    // The length is in whole seconds: a time lies between its share of that and
                    // of a second more.
                    const double share_landed = static_cast<double>(landed - demuxer->data_start) / data;
                    EXPECT_GE(share_landed, seconds / (length + 1) - 0.05);
                    EXPECT_LE(share_landed, seconds / length + 0.05);
                }
            }
            demuxer_free(demuxer);
            demuxer = nullptr;
        }
    }
}

TEST_F(AudioFileTest, WavPacketsHoldOneSecond) {
    std::string data = patterned_bytes(441000);
    std::string list_chunk = "LIST" + le32(10) + std::string(10, 'x');
    ASSERT_EQ(check(wav_file({}, data, list_chunk, std::string(100, 'z'))), DEMUXER_TYPE_AUDIO);
    EXPECT_EQ(header()->format, 1u);
    EXPECT_EQ(header()->channels, 2);
    EXPECT_EQ(header()->sample_size, 2);
    EXPECT_EQ(header()->input_bps, 176400);
    EXPECT_EQ(header()->wave_format.size(), 18u);
    EXPECT_EQ(demuxer->data_start, 62);
    EXPECT_EQ(demuxer->data_end, 62 + 441000);

    std::vector<Taken> packets = take();
    ASSERT_EQ(packets.size(), 3u);
    const size_t sizes[] = {176400, 176400, 88200};
    std::string joined;
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(packets[i].bytes.size(), sizes[i]);
        EXPECT_DOUBLE_EQ(packets[i].pts, static_cast<double>(i));
        joined += packets[i].bytes;
    }
    EXPECT_EQ(joined, data);
}

TEST_F(AudioFileTest, WavDtsIsFoundInTheFirstBytesOfPcmStereo) {
    struct Case {
        const char *name;
        uint32_t channels, rate;
        size_t data_size, at;
        std::string sync;
        uint32_t format;
    };
    const std::string be16 = "\x7F\xFE\x80\x01", le16_sync = "\xFE\x7F\x01\x80";
    const std::string le14 = std::string("\xFF\x1F\x00\xE8\xF1\x07", 6),
                      be14 = std::string("\x1F\xFF\xE8\x00\x07\xF0", 6);
    const Case cases[] = {
        {"16-bit big-endian at the start", 2, 44100, 20000, 0, be16, 0x2001},
        {"16-bit little-endian", 2, 44100, 20000, 200, le16_sync, 0x2001},
        {"14-bit little-endian at the last place", 2, 44100, 20000, 16378, le14, 0x2001},
        {"14-bit big-endian", 2, 44100, 20000, 1000, be14, 0x2001},
        {"a short file", 2, 44100, 1000, 0, be16, 0x2001},
        {"odd offset", 2, 44100, 20000, 3, be16, 1},
        {"beyond the scanned bytes", 2, 44100, 20000, 16384, be16, 1},
        {"mono", 1, 44100, 20000, 0, be16, 1},
        {"48 kHz", 2, 48000, 20000, 0, be16, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string data(c.data_size, '\0');
        data.replace(c.at, c.sync.size(), c.sync);
        WavFormat format;
        format.channels = c.channels;
        format.rate = c.rate;
        ASSERT_EQ(check(wav_file(format, data)), DEMUXER_TYPE_AUDIO);
        EXPECT_EQ(header()->format, c.format);
        // Reading starts at the data start again, also when the scan reached the end.
        std::string joined;
        for (const Taken &p : take()) joined += p.bytes;
        EXPECT_EQ(joined, data);
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

TEST_F(AudioFileTest, WavWithoutAByteRateStillAdvances) {
    struct Case {
        const char *name;
        WavFormat format;
        int byte_rate;
        size_t first_packet;
    };
    const Case cases[] = {
        {"from rate and block align", {1, 1, 8000, 0, 2, 16}, 16000, 16000},
        {"from the sample layout", {1, 2, 8000, 0, 0, 16}, 32000, 32000},
        {"nothing to go by", {1, 0, 0, 0, 0, 0}, 65536, 40000},
        {"a rate beyond any packet", {1, 2, 44100, 0xFFFFFFFF, 4, 16}, INT_MAX, 40000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = patterned_bytes(40000);
        ASSERT_EQ(check(wav_file(c.format, data)), DEMUXER_TYPE_AUDIO);
        EXPECT_EQ(header()->input_bps, c.byte_rate);
        // The "pcm" driver puts the file's own rate back into the header.
        header()->input_bps = static_cast<int>(wave_field(8, 4));
        std::vector<Taken> packets = take(100);
        ASSERT_FALSE(packets.empty());
        EXPECT_EQ(packets[0].bytes.size(), c.first_packet);
        std::string joined;
        for (const Taken &p : packets) joined += p.bytes;
        EXPECT_EQ(joined, data);
        if (packets.size() > 1) {
            EXPECT_DOUBLE_EQ(packets[1].pts, static_cast<double>(c.first_packet) / c.byte_rate);
        }
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

TEST_F(AudioFileTest, WavFormatExtensionStaysInsideItsChunk) {
    struct Case {
        uint32_t chunk_size, extension_size;
        size_t format_size;
        uint32_t extension_kept;
    };
    const Case cases[] = {
        {20, 40, 20, 2},   // claims more than the chunk holds
        {50, 10, 50, 10},  // the rest of the chunk is skipped
        {51, 10, 51, 10},  // and its pad byte
        {18, 0, 18, 0},
    };
    for (const Case &c : cases) {
        std::string fmt = le16(0x11) + le16(2) + le32(44100) + le32(44100) + le16(2048) + le16(4) +
                          le16(c.extension_size) + std::string(c.chunk_size - 18, '\x55') +
                          std::string(c.chunk_size & 1, '\0');
        std::string body = "WAVEfmt " + le32(c.chunk_size) + fmt + "data" + le32(8) + "ABCDEFGH";
        ASSERT_EQ(check("RIFF" + le32(body.size()) + body), DEMUXER_TYPE_AUDIO);
        EXPECT_EQ(header()->wave_format.size(), c.format_size);
        EXPECT_EQ(wave_field(16, 2), c.extension_kept);
        std::vector<Taken> packets = take();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].bytes.substr(0, 8), "ABCDEFGH");
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

TEST_F(AudioFileTest, WavSeeksByTheByteRate) {
    ASSERT_EQ(check(wav_file({}, std::string(2000000, '\0'))), DEMUXER_TYPE_AUDIO);
    int64_t start = demuxer->data_start;
    ASSERT_EQ(take(1).size(), 1u);
    demuxer_seek(demuxer, 11.0f, 0.0f, SEEK_ABSOLUTE);
    EXPECT_EQ(stream_position(stream.get()), start + 176400 + 1764000);
    EXPECT_DOUBLE_EQ(state()->running_time, 11.0);
    EXPECT_DOUBLE_EQ(take(1).at(0).pts, 11.0);
    demuxer_seek(demuxer, 100.0f, 0.0f, SEEK_ABSOLUTE);
    EXPECT_EQ(stream_position(stream.get()), start + 2000000);
    EXPECT_EQ(audio_fill(demuxer, demuxer->audio), 0);
}

TEST_F(AudioFileTest, WavFractionSeekLandsOnABlock) {
    WavFormat format{1, 3, 44100, 264600, 6, 16};
    ASSERT_EQ(check(wav_file(format, std::string(2000000, '\0'))), DEMUXER_TYPE_AUDIO);
    demuxer_seek(demuxer, 0.35f, 0.0f, SEEK_ABSOLUTE | SEEK_FACTOR);
    EXPECT_EQ(stream_position(stream.get()) - demuxer->data_start, 699996);
    EXPECT_NEAR(state()->running_time, 700000.0 / 264600, 1e-4);
}

TEST_F(AudioFileTest, WavWithoutDataChunkEndsAtOnce) {
    std::string body =
        "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(44100) + le32(176400) + le16(4) + le16(16);
    ASSERT_EQ(check("RIFF" + le32(body.size()) + body), DEMUXER_TYPE_AUDIO);
    EXPECT_EQ(audio_fill(demuxer, demuxer->audio), 0);
}

TEST_F(AudioFileTest, WavWithoutTheSixteenFixedFormatBytesIsRefused) {
    const std::string format = le16(1) + le16(2) + le32(44100) + le32(176400) + le16(4) + le16(16);
    const std::string cases[] = {
        "WAVEfmt ",                                                                    // the header alone
        "WAVEfmt " + le32(16),                                                         // no format bytes
        "WAVEfmt " + le32(16) + format.substr(0, 10),                                  // cut inside them
        "WAVEfmt " + le32(14) + format.substr(0, 14) + "data" + le32(8) + "ABCDEFGH",  // a short chunk
    };
    for (const std::string &body : cases) {
        SCOPED_TRACE(body.size());
        EXPECT_EQ(check("RIFF" + le32(body.size()) + body), 0);
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

// A file is WAV where a RIFF WAVE form leads to its format chunk, wherever in the first bytes the
// form begins; a format record of another format, or a RIFF header another format keeps a copy
// of, is no WAV.
TEST_F(AudioFileTest, WavIsWhatItsRiffFormSays) {
    const std::string format = le16(1) + le16(2) + le32(44100) + le32(176400) + le16(4) + le16(16);
    const std::string samples = patterned_bytes(4000);
    const auto form = [&](const char *id, const std::string &before_format) {
        const std::string body =
            "WAVE" + before_format + "fmt " + le32(16) + format + "data" + le32(samples.size()) + samples;
        return id + le32(body.size()) + body;
    };
    struct Case {
        const char *name;
        std::string file;
        int64_t data_start;  // -1: refused
    };
    const std::string bext = "bext" + le32(602) + std::string(602, 'b');
    const Case cases[] = {
        {"the format chunk first", form("RIFF", ""), 44},
        {"a chunk before the format chunk", form("RIFF", bext), 44 + 610},
        {"an odd chunk and its pad byte before it", form("RIFF", "LIST" + le32(7) + "INFOabc" + '\0'),
         44 + 16},
        {"an odd chunk without its pad byte before it", form("RIFF", "LIST" + le32(7) + "INFOabc"), 44 + 15},
        {"64-bit sizes in a chunk of their own", form("RF64", "ds64" + le32(28) + std::string(28, '\0')),
         44 + 36},
        {"behind an ID3v2 tag", id3v2_tag(300) + form("RIFF", ""), 310 + 44},
        {"behind bytes of no kind", std::string(500, '\x01') + form("RIFF", ""), 500 + 44},
        {"WavPack", wavpack_like_file(), -1},
        {"Monkey's Audio", monkeys_audio_like_file(), -1},
        {"DSF", dsf_like_file(), -1},
        {"Wave64", wave64_like_file(), -1},
        {"a format chunk outside a RIFF form", "WAVEfmt " + le32(16) + format + "data" + le32(8) + "ABCDEFGH",
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.data_start < 0) {
            EXPECT_EQ(check(c.file), 0);
        } else {
            EXPECT_EQ(check(c.file), DEMUXER_TYPE_AUDIO);
        }
        if (c.data_start >= 0 && demuxer->format_data) {
            EXPECT_EQ(header()->format, 1u);
            EXPECT_EQ(header()->channels, 2);
            EXPECT_EQ(demuxer->data_start, c.data_start);
            EXPECT_EQ(demuxer->data_end, c.data_start + 4000);
        }
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

TEST_F(AudioFileTest, FlacRateFromStreamInfo) {
    struct Case {
        uint32_t rate;
        uint64_t samples;
        int byte_rate;
    };
    const Case cases[] = {
        {44100, 441000, 100000}, {44100, 0, 65536}, {0, 441000, 65536}, {48000, 1, INT_MAX}};
    for (const Case &c : cases) {
        ASSERT_EQ(check(flac_file(1000000, c.rate, c.samples, {})), DEMUXER_TYPE_AUDIO);
        EXPECT_EQ(header()->format, audio_format_flac);
        EXPECT_EQ(header()->input_bps, c.byte_rate);
        EXPECT_TRUE(header()->wave_format.empty());
        EXPECT_EQ(demuxer->data_start, 0);
        EXPECT_EQ(stream_position(stream.get()), 0);
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

TEST_F(AudioFileTest, FlacCommentsBecomeInfoEntries) {
    ASSERT_EQ(check(flac_file(5000, 44100, 441000,
                              {"title=Tone", "ARTIST=", "TRACKNUMBER=07/12", "DATE=2024", "comment=nice",
                               "GENRE=Test", "ALBUM=Album", "ENCODER=x"})),
              DEMUXER_TYPE_AUDIO);
    EXPECT_EQ(info("Title"), "Tone");
    EXPECT_EQ(info("Artist"), "<absent>");
    EXPECT_EQ(info("Track"), "7");
    EXPECT_EQ(info("Year"), "2024");
    EXPECT_EQ(info("Comment"), "nice");
    EXPECT_EQ(info("Genre"), "Test");
    EXPECT_EQ(info("Album"), "Album");
    EXPECT_EQ(demuxer->info.size(), 6u);
}

TEST_F(AudioFileTest, VorbisCommentsRunningPastTheBlockEndTheWalk) {
    struct Case {
        const char *name;
        std::string block;
        size_t entries;
    };
    std::string two = vorbis_comments({"TITLE=One", "ALBUM=Two"});
    std::string overlong_second = two;
    overlong_second.replace(overlong_second.size() - 13, 4, le32(1000));
    std::string too_many = le32(6) + "vendor" + le32(0xFFFFFFFF) + le32(9) + "TITLE=One";
    const Case cases[] = {
        {"whole", two, 2},
        {"second comment overruns", overlong_second, 1},
        {"count beyond the comments", too_many, 1},
        {"vendor overruns", le32(1000) + "vendor", 0},
        {"cut in the count", le32(0) + "\x01", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamPtr s(scripted_stream_create(""));
        Demuxer *d = demuxer_new(s.get(), 0, -1, -1, -2, nullptr);
        audio_add_vorbis_comments(d, reinterpret_cast<const uint8_t *>(c.block.data()),
                                  static_cast<uint32_t>(c.block.size()));
        EXPECT_EQ(d->info.size(), c.entries);
        demuxer_free(d);
    }
}

TEST_F(AudioFileTest, FlacPacketsAre65535Bytes) {
    std::string file = flac_file(200000, 44100, 441000, {});
    ASSERT_EQ(check(file), DEMUXER_TYPE_AUDIO);
    int rate = header()->input_bps;
    std::vector<Taken> packets = take();
    ASSERT_EQ(packets.size(), 4u);
    std::string joined;
    for (size_t i = 0; i < packets.size(); i++) {
        EXPECT_EQ(packets[i].bytes.size(), i < 3 ? 65535u : 200000u - 3 * 65535);
        EXPECT_NEAR(packets[i].pts, i * 65535.0 / rate, 1e-9);
        joined += packets[i].bytes;
    }
    EXPECT_EQ(joined, file);
}

namespace {
// An hour of 128 kbit/s at 44.1 kHz, mono: 137,812 frames after the first.
constexpr int64_t hour_frames = 137812;

// A 128 kbit/s frame whose last three bytes carry its number, padded as an encoder pads to keep
// the rate: when the rate's fraction of a byte has added up to a whole one since the last.
std::string padded_frame(int64_t number, bool padded) {
    std::string frame = mpeg_frame(0xFB, padded ? 0x92 : 0x90, 0xC0);
    for (int i = 1; i <= 3; i++)
        frame[frame.size() - i] = static_cast<char>((number >> (8 * (i - 1))) & 0xFF);
    return frame;
}

int64_t padded_frame_number(const std::string &frame) {
    const size_t n = frame.size();
    int64_t number = 0;
    for (size_t i = n - 3; i < n; i++) number = number << 8 | static_cast<uint8_t>(frame[i]);
    return n > 100 ? number : -1;
}

// Frames `first` to `last` (numbered so), each at the rate `rate_bits` gives from frame
// `change_at` on (128 kbit/s before).
std::string constant_frames(int64_t first, int64_t last, int64_t change_at = -1, uint8_t rate_bits = 0x90) {
    constexpr double fraction = 128000.0 / 8 * 1152 / 44100 - 417;
    std::string out;
    out.reserve(static_cast<size_t>((last - first + 1) * 418));
    for (int64_t n = first; n <= last; n++) {
        const int64_t i = n - first;
        if (change_at >= 0 && n >= change_at) {
            std::string frame = mpeg_frame(0xFB, rate_bits, 0xC0);
            frame[frame.size() - 3] = static_cast<char>(n >> 16);
            frame[frame.size() - 2] = static_cast<char>(n >> 8);
            frame.back() = static_cast<char>(n);
            out += frame;
            continue;
        }
        const bool padded = std::floor(static_cast<double>(i + 1) * fraction) > std::floor(i * fraction);
        out += padded_frame(n, padded);
    }
    return out;
}

// LAME's Info header in frame 0 at `rate_bits`: the frames behind it and the bytes of all.
std::string info_frame(uint8_t rate_bits, int64_t frames, int64_t bytes) {
    std::string frame = mpeg_frame(0xFB, rate_bits, 0xC0);
    const std::string head = "Info" + be_bytes(3, 4) + be_bytes(static_cast<uint64_t>(frames), 4) +
                             be_bytes(static_cast<uint64_t>(bytes), 4);
    frame.replace(21, head.size(), head);
    return frame;
}
}  // namespace

// A constant-rate file an hour long: a seek goes to the byte of its time and reads a few frames
// there, not the frames before it, and lands on the frame that holds the time (read from its
// content), the sound before the time dropped. A file whose rate is not constant after all (its
// frames are not where the rate puts them) is walked, and lands right too.
TEST_F(AudioFileTest, SeeksAtAConstantRateGoStraightToTheirByte) {
    // The rate of a changing file turns at 55:00, to 320 kbit/s.
    constexpr int64_t turn = 126302;
    const auto file = [](const std::string &first, int64_t change_at = -1) {
        std::string frames = constant_frames(1, hour_frames, change_at, 0xE0);
        const int64_t whole = 417 + static_cast<int64_t>(frames.size());
        const std::string frame = first.empty() ? info_frame(0x90, hour_frames, whole) : first;
        return frame + frames;
    };
    std::string at_64k = info_frame(0x50, hour_frames, 417 + hour_frames * 417);
    at_64k.resize(208);
    struct Case {
        const char *name;
        std::string first;  // the first frame, an Info header at the same rate when empty
        double lead;        // the time of the header frame
        int64_t most_read;
        int64_t change_at = -1;
    };
    const Case cases[] = {
        {"an Info header", "", mp3_frame_seconds, 64 << 10},
        {"an Info frame at 64 kbit/s", at_64k, mp3_frame_seconds, 64 << 10},
        {"frames of one rate", padded_frame(0, false), 0, 64 << 10},
        // Not constant after all: the seeks behind the turn walk there.
        {"a rate that changes", "", mp3_frame_seconds, INT64_MAX, turn},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(check(file(c.first, c.change_at) + id3v1_tag("Tone", "", 0, 0)), DEMUXER_TYPE_AUDIO);
        const ScriptedSource *source = scripted_source(stream.get());
        for (const double seconds : {3000.0, 3599.0, 12.3, 0.0, 1800.02}) {
            SCOPED_TRACE(seconds);
            const int fills = source->fills;
            ASSERT_EQ(demuxer_seek(demuxer, static_cast<float>(seconds), 0.0f, SEEK_ABSOLUTE), 1);
            const double dropped = header()->discard_seconds;
            const size_t before = static_cast<size_t>(dropped / mp3_frame_seconds + 1e-6);
            std::vector<Taken> read = take(static_cast<int>(before) + 1);
            ASSERT_EQ(read.size(), before + 1);
            EXPECT_LE(int64_t{source->fills - fills} * source->chunk, c.most_read);
            const double time = seconds > 0 ? static_cast<double>(static_cast<float>(seconds)) + c.lead : 0;
            EXPECT_EQ(padded_frame_number(read[before].bytes),
                      static_cast<int64_t>(time / mp3_frame_seconds + 1e-9));
            EXPECT_NEAR(read[0].pts + dropped, time, 1e-6);
            EXPECT_GE(before, std::min<size_t>(static_cast<size_t>(time / mp3_frame_seconds), 2));
        }
        // Beyond the end: nothing more to read.
        ASSERT_EQ(demuxer_seek(demuxer, 4000.0f, 0.0f, SEEK_ABSOLUTE), 1);
        EXPECT_TRUE(take().empty());
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

// The AVI header walk and the index: data range, format chunks, "idx1" and the OpenDML indexes,
// and the bounds put on every size the file gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demux/avi.h"
#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/support/avi_test_file.h"
#include "tests/support/scripted_stream.h"

namespace {
// The header reader alone, on a demuxer made for it.
struct HeaderRead {
    // The return value of avi_read_header, if it has one, is not looked at, so a test can also
    // examine what a failed read left in the demuxer and in priv.
    explicit HeaderRead(const std::string &bytes, int mode = AVI_INDEX_MODE_FULL,
                        const ScriptedStreamSetup &setup = {}) {
        stream = scripted_stream_create(bytes, setup);
        demuxer = demuxer_new(stream, 0, -1, -1, -2, nullptr);
        // The private data has to hang on the demuxer before avi_read_header runs, because the
        // tests read the index and the OpenDML flag back from this same object afterwards.
        priv = new AviPrivate;
        demuxer->format_data = priv;
        avi_read_header(demuxer, mode);
    }
    // Teardown runs in reverse of the setup. format_data is cleared once priv is deleted, so
    // demuxer_free cannot come across a dangling pointer, and the stream goes last because the
    // demuxer was built on it.
    ~HeaderRead() {
        delete priv;
        demuxer->format_data = nullptr;
        demuxer_free(demuxer);
        stream_destroy(stream);
    }
    // A copy would hold the same three pointers, and its destructor would free them a second time.
    HeaderRead(const HeaderRead &) = delete;
    HeaderRead &operator=(const HeaderRead &) = delete;

    ByteStream *stream;
    Demuxer *demuxer;
    AviPrivate *priv;
};

// Video and audio chunks in turn, each with recognisable data; every third video chunk a key.
AviTestFile small_file(int frames = 12) {
    // The tests rely on this layout: frame i is chunk 2 * i and its sound is chunk 2 * i + 1.
    // Sizes grow by 7 a frame, so odd frames have odd sizes, and frame 11 is 100 + 77 = 177 bytes
    // made from seed 12.
    AviTestFile file = avi_test_two_streams();
    for (int i = 0; i < frames; i++) {
        file.chunks.push_back({"00dc", patterned_bytes(100 + 7 * i, i + 1), i % 3 == 0});
        file.chunks.push_back({"01wb", patterned_bytes(320, 100 + i), true});
    }
    return file;
}

// Builds the smallest file around the given stream lists: a zeroed main header, then the lists,
// then movie data of one 4-byte chunk, with no index. The RIFF size covers just these, so anything
// a test appends lies behind the RIFF chunk's stated end.
std::string file_with_streams(const std::string &strls) {
    std::string hdrl = riff_list("hdrl", riff_chunk("avih", std::string(56, '\0')) + strls);
    std::string movi = riff_list("movi", riff_chunk("00dc", "abcd"));
    return riff_list("AVI ", hdrl + movi, "RIFF");
}
}  // namespace

TEST(AviHeader, IndexAfterMovieDataEndsTheDataRange) {
    AviTestFile file = small_file();
    // The large first chunk gives the fill count at the end its meaning: reading through the movie
    // data would cost fills that a jump over it does not.
    file.chunks[0].data = patterned_bytes(300000, 1);
    AviTestWritten w = avi_test_write(file);
    HeaderRead read(w.bytes);
    EXPECT_EQ(read.demuxer->data_start, w.data_start);
    // Just behind the "idx1" chunk's head.
    EXPECT_EQ(read.demuxer->data_end, w.idx1_position + 8);
    // 12 frames give 12 video and 12 audio entries. Entry 2 is frame 1, a delta frame, and entry 6
    // is frame 3, the next key frame.
    ASSERT_EQ(read.priv->index_count, 24);
    EXPECT_EQ(read.priv->index[0].position, 4u);  // from the "movi" type word
    EXPECT_EQ(read.priv->index[1].chunk_id, fourcc("01wb"));
    EXPECT_EQ(read.priv->index[2].flags, 0u);
    EXPECT_EQ(read.priv->index[6].flags, AVI_IF_KEYFRAME);
    EXPECT_EQ(read.priv->audio_stream_count, 1);
    EXPECT_EQ(read.priv->odml, 0);
    // The movie data is jumped over, not read.
    EXPECT_LT(scripted_source(read.stream)->fills, 10);
}

TEST(AviHeader, StreamThatCannotSeekBackStopsAtTheMovieData) {
    AviTestWritten w = avi_test_write(small_file());
    ScriptedStreamSetup forward_only;
    forward_only.flags = STREAM_SEEK_FORWARD;
    HeaderRead read(w.bytes, AVI_INDEX_MODE_NO_SEEK, forward_only);
    EXPECT_EQ(read.priv->index_count, 0);
    EXPECT_EQ(read.demuxer->data_start, w.data_start);
    // The stream has to stand exactly at the first chunk here, since going back to it is
    // impossible once the walk has gone past.
    EXPECT_EQ(stream_position(read.stream), w.data_start);

    AviTestDemuxer avi(w.bytes, forward_only);
    ASSERT_NE(avi.demuxer, nullptr);
    EXPECT_EQ(avi.demuxer->seekable, 0);
    std::vector<AviTestPacket> video = avi_test_drain(avi.demuxer->video);
    ASSERT_EQ(video.size(), 12u);
    // The last picture arrives whole, 177 bytes from seed 12, so plain forward reading reaches the
    // end of the movie data without an index.
    EXPECT_EQ(video[11].data, patterned_bytes(177, 12));
}

TEST(AviHeader, OpenDmlIndexCoversEveryPartAndReplacesIdx1) {
    AviTestFile file = small_file(30);
    AviTestWritten w = avi_test_write(file, avi_test_layout(AviTestIdx1::relative, 3));
    HeaderRead read(w.bytes);
    EXPECT_EQ(read.priv->odml, 1);
    // 30 frames of two chunks each. A larger count would mean that "idx1" entries were kept next
    // to the OpenDML ones.
    ASSERT_EQ(read.priv->index_count, 60);
    EXPECT_EQ(read.demuxer->data_end, static_cast<int64_t>(w.bytes.size()));
    for (int i = 0; i < 60; i++) {
        const AviIndexEntry &e = read.priv->index[i];
        EXPECT_EQ(static_cast<int64_t>(avi_entry_position(e)), w.chunk_positions[i]) << i;
        EXPECT_EQ(e.chunk_id, peek_le32(file.chunks[i].id, 0)) << i;
        EXPECT_EQ(e.length, file.chunks[i].data.size()) << i;
        // The upper 16 bits of flags hold bits 32 to 47 of the chunk's position, so they are
        // masked off before the key flag is compared.
        EXPECT_EQ(e.flags & 0xFFFF, file.chunks[i].key ? AVI_IF_KEYFRAME : 0u) << i;
    }

    // Through the whole demuxer: every video chunk of all three parts, in order.
    AviTestDemuxer avi(w.bytes);
    ASSERT_NE(avi.demuxer, nullptr);
    std::vector<AviTestPacket> video = avi_test_drain(avi.demuxer->video);
    ASSERT_EQ(video.size(), 30u);
    for (int i = 0; i < 30; i++) EXPECT_EQ(video[i].data, file.chunks[2 * i].data) << i;
}

TEST(AviHeader, BrokenStandardIndexAbandonsOpenDml) {
    struct Case {
        const char *what;
        int64_t offset;  // from the second standard index chunk's head
        uint32_t value;
    };
    // Offsets count from the chunk's id: the size is at 4 and the number of entries in use at 12.
    // A size of 8 is too small for the 24 bytes that come before the first entry.
    const Case cases[] = {
        {"no entries in use", 12, 0},
        {"more entries than the chunk holds", 12, 1000},
        {"chunk size below its head", 4, 8},
    };
    for (const Case &c : cases) {
        AviTestWritten w = avi_test_write(small_file(20), avi_test_layout(AviTestIdx1::relative, 2));
        // The first standard index stays intact. That the count still ends at 0 shows that entries
        // from a good part are not kept when a later part fails.
        poke_le32(&w.bytes, w.std_index_positions[1] + c.offset, c.value);
        HeaderRead read(w.bytes);
        EXPECT_EQ(read.priv->odml, 0) << c.what;
        // The "idx1" was dropped already: no index at all.
        EXPECT_EQ(read.priv->index_count, 0) << c.what;

        AviTestDemuxer avi(w.bytes);
        ASSERT_NE(avi.demuxer, nullptr) << c.what;
        EXPECT_EQ(avi.demuxer->seekable, 0) << c.what;
    }

    // A super index entry that points past the end of the file.
    AviTestWritten w = avi_test_write(small_file(20), avi_test_layout(AviTestIdx1::none, 2));
    // Skips the id and size, which leaves the start of the super index's own fields. Its entries
    // begin 24 bytes on and take 16 bytes each, so adding 24 + 16 reaches the low half of the
    // second entry's file offset.
    int64_t indx = static_cast<int64_t>(w.bytes.find("indx")) + 8;
    poke_le32(&w.bytes, indx + 24 + 16, static_cast<uint32_t>(w.bytes.size() + 100));
    HeaderRead read(w.bytes);
    EXPECT_EQ(read.priv->odml, 0);
    EXPECT_EQ(read.priv->index_count, 0);
}

TEST(AviHeader, DeltaFramesNamedUncompressedTakeTheChunksOwnId) {
    AviTestWritten w = avi_test_write(small_file(12), avi_test_layout(AviTestIdx1::none, 1));
    // Changes the chunk id in the index alone; the chunks in the file are still "00dc". An entry
    // with "00dc" can therefore have got it from nowhere but the chunk's own head.
    poke_le32(&w.bytes, w.std_index_positions[0] + 16, fourcc("00db"));
    HeaderRead read(w.bytes);
    ASSERT_EQ(read.priv->index_count, 24);
    // Steps by two because video and audio alternate, which leaves the audio entries out.
    for (int i = 0; i < 24; i += 2) {
        uint32_t expected = read.priv->index[i].flags & AVI_IF_KEYFRAME ? fourcc("00db") : fourcc("00dc");
        EXPECT_EQ(read.priv->index[i].chunk_id, expected) << i;
    }
}

TEST(AviHeader, IndexOrderFollowsFortyEightBitPositions) {
    // Splits a 48-bit position the way the index stores it: the low 32 bits in the position field,
    // bits 32 to 47 in the upper half of flags. For 0x100000000 the position field is 0 and the
    // upper half of flags is 1.
    auto entry = [](uint64_t position) {
        return AviIndexEntry{0, static_cast<uint32_t>(position >> 32) << 16 | AVI_IF_KEYFRAME,
                             static_cast<uint32_t>(position), 0};
    };
    struct Case {
        uint64_t a, b;
        int expected;
    };
    // In the first two pairs the low words alone would give the opposite order. The last pair sets
    // the top bit of flags, which would sort first if the upper half were taken as signed.
    const Case cases[] = {
        {0xFFFFFFFF, 0x100000000, -1},
        {0x100000000, 0xFFFFFFFF, 1},
        {0xFFFF00000010, 0xFFFF00000010, 0},
        {0x800000000000, 0x7FFFFFFFFFFF, 1},
    };
    for (const Case &c : cases) {
        AviIndexEntry a = entry(c.a), b = entry(c.b);
        EXPECT_EQ(avi_entry_position(a), c.a);
        EXPECT_EQ(avi_index_compare_offset(&a, &b), c.expected) << std::hex << c.a << " " << c.b;
    }
}

TEST(AviHeader, FormatChunks) {
    // An uncompressed picture whose palette follows the 40-byte header.
    std::string palette_strf = avi_test_bitmap_header("\0\0\0\0", 16, 16) + std::string(1024, '\x7F');
    // A wave format announcing 12 extra bytes that the chunk does not hold.
    std::string short_wave = avi_test_wave_format(0x55, 2, 44100, 16000, 1152, 0, 12);
    std::string strls =
        riff_list("strl", riff_chunk("strh", avi_test_strh("vids", 1, 25, 10)) +
                              riff_chunk("strf", palette_strf) +
                              riff_chunk("vprp", std::string(20, '\0') + le32_bytes(16 << 16 | 9))) +
        riff_list("strl", riff_chunk("strh", avi_test_strh("auds", 1152, 44100, 10, 0, 0, "Axan")) +
                              riff_chunk("strf", short_wave));
    HeaderRead read(file_with_streams(strls));
    const VideoStreamHeader *video = read.demuxer->video_headers[0];
    ASSERT_NE(video, nullptr);
    // 40 bytes of header and 1024 of palette. The size field at the start of the header must count
    // the palette too, hence the same 1064 in the next check.
    ASSERT_EQ(video->bitmap_header.size(), 1064u);
    EXPECT_EQ(peek_le32(std::string(video->bitmap_header.begin(), video->bitmap_header.end()), 0), 1064u);
    // The aspect word holds the width in its upper half and the height in its lower half, here 16
    // and 9.
    EXPECT_FLOAT_EQ(video->aspect, 16.0f / 9.0f);
    EXPECT_FLOAT_EQ(video->frame_rate, 25.0f);

    // Headers are filed under the stream's number in the file, not counted per type, so the sound
    // of the second stream is at 1.
    const AudioStreamHeader *audio = read.demuxer->audio_headers[1];
    ASSERT_NE(audio, nullptr);
    // The 18 bytes of the basic structure plus the 12 announced ones. The part that the chunk
    // lacks reads as zeros, so code that trusts the announced length stays inside the buffer.
    ASSERT_EQ(audio->wave_format.size(), 30u);
    EXPECT_EQ(std::vector<uint8_t>(audio->wave_format.begin() + 18, audio->wave_format.end()),
              std::vector<uint8_t>(12, 0));
    EXPECT_EQ(audio->format, 0x55u);  // "Axan" only for PCM
    EXPECT_EQ(audio->input_bps, 16000);
    EXPECT_EQ(read.priv->audio_stream_count, 1);
}

TEST(AviHeader, ZeroDivisorsLeaveValuesUnknown) {
    struct Case {
        uint32_t scale, rate, start, aspect;
        float fps, duration, delay, display_aspect;
    };
    // The first row is the working case: rate / scale = 25 fps, scale / rate = 0.04 s a frame, and
    // a start of 5 frames gives a delay of 0.2 s. A zero in either number leaves the three values
    // at 0, and a zero aspect height leaves the aspect at 0.
    const Case cases[] = {
        {1, 25, 5, 4 << 16 | 3, 25, 0.04f, 0.2f, 4.0f / 3},
        {0, 25, 5, 4 << 16, 0, 0, 0, 0},
        {1, 0, 5, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::string strh = avi_test_strh("vids", c.scale, c.rate, 10, 0, c.start);
        std::string strls = riff_list(
            "strl", riff_chunk("strh", strh) + riff_chunk("strf", avi_test_bitmap_header("XVID", 8, 8)) +
                        riff_chunk("vprp", std::string(20, '\0') + le32_bytes(c.aspect)));
        HeaderRead read(file_with_streams(strls));
        const VideoStreamHeader *video = read.demuxer->video_headers[0];
        ASSERT_NE(video, nullptr);
        EXPECT_FLOAT_EQ(video->frame_rate, c.fps) << c.scale << "/" << c.rate;
        EXPECT_FLOAT_EQ(video->frame_duration, c.duration) << c.scale << "/" << c.rate;
        EXPECT_FLOAT_EQ(video->start_delay, c.delay) << c.scale << "/" << c.rate;
        EXPECT_FLOAT_EQ(video->aspect, c.display_aspect) << c.scale << "/" << c.rate;
    }
}

TEST(AviHeader, StreamHeadersBeyondTheArraysHaveNoFormat) {
    std::string strls;
    // Fills the header slots 0 to 255 with streams that have a "strh" but no "strf".
    for (int i = 0; i < 256; i++)
        strls += riff_list("strl", riff_chunk("strh", avi_test_strh("vids", 1, 25, 1)));
    // The 257th stream's format must not land on the 256th header.
    strls += riff_list("strl", riff_chunk("strh", avi_test_strh("vids", 1, 30, 1)) +
                                   riff_chunk("strf", avi_test_bitmap_header("DIV3", 8, 8)));
    HeaderRead read(file_with_streams(strls));
    ASSERT_NE(read.demuxer->video_headers[255], nullptr);
    EXPECT_TRUE(read.demuxer->video_headers[255]->bitmap_header.empty());
    // Stream 255 states a rate of 25 in its "strh", yet the frame rate stays 0 as long as no
    // format chunk has been applied to it. Any other value would give away that the next stream's
    // "strf" was.
    EXPECT_EQ(read.demuxer->video_headers[255]->frame_rate, 0.0f);
}

TEST(AviHeader, ListEndKeepsTheWalkInStep) {
    // A stream list whose size cuts its format chunk short: the walk goes back to where the list
    // ends and reads the next list from its start.
    std::string cut = riff_list("strl", riff_chunk("strh", avi_test_strh("vids", 1, 25, 1)) +
                                            riff_chunk("strf", avi_test_bitmap_header("XVID", 8, 8)));
    // The list and its bytes both lose 20, but the "strf" inside still claims its full 40, so its
    // claim reaches 20 bytes into the list that follows.
    poke_le32(&cut, 4, peek_le32(cut, 4) - 20);
    cut.resize(cut.size() - 20);
    // A list of odd size: the pad byte of its last chunk is the list's own.
    std::string odd =
        riff_list("strl", riff_chunk("strh", avi_test_strh("auds", 1, 8000, 1, 1)) +
                              riff_chunk("strf", avi_test_wave_format(1, 1, 8000, 8000, 1, 8) + "xyz"));
    // Takes the pad byte out of the list's stated size but leaves it in the file. The 18 bytes of
    // wave format and "xyz" make 21, and the pad brings the stored format to 22.
    poke_le32(&odd, 4, peek_le32(odd, 4) - 1);
    std::string strls = cut + odd + riff_list("strl", riff_chunk("strh", avi_test_strh("vids", 1, 30, 1)));
    HeaderRead read(file_with_streams(strls));
    ASSERT_NE(read.demuxer->audio_headers[1], nullptr);
    EXPECT_EQ(read.demuxer->audio_headers[1]->wave_format.size(), 22u);
    ASSERT_NE(read.demuxer->video_headers[2], nullptr);
    EXPECT_EQ(read.demuxer->video_headers[2]->avi_header.rate, 30u);
    // The heads of RIFF and "hdrl" take 12 bytes each, the main header 8 + 56 = 64, then come the
    // stream lists and the 12-byte head of "movi". A walk that lost its step would miss this
    // place.
    EXPECT_EQ(read.demuxer->data_start, static_cast<int64_t>(12 + 12 + 64 + strls.size() + 12));
}

TEST(AviHeader, SizesFromTheFileAreBoundedByIt) {
    struct Case {
        const char *what;
        std::string tail;  // chunks after the movie data, the last one claiming far more than there is
        int index_count;
    };
    std::string entries;
    // Each entry is 16 bytes: id, flags, offset and length. The three make 48 bytes, of which 40
    // hold two whole entries and a rest of 8 that has to be dropped.
    for (int i = 0; i < 3; i++) entries += "00dc" + le32_bytes(0x10) + le32_bytes(4) + le32_bytes(4);
    // In the "indx" case the claims agree with each other: four 32-bit words an entry times
    // 0x0FFFFFFF entries is 0xFFFFFFF0, the stated chunk size. Just the real length of the file
    // shows them to be wrong.
    const Case cases[] = {
        {"idx1 of 4 GiB", "idx1" + le32_bytes(0xFFFFFFF0) + entries, 3},
        {"idx1 cut inside an entry", "idx1" + le32_bytes(48) + entries.substr(0, 40), 2},
        {"strf of 2 GiB", "strf" + le32_bytes(0x7FFFFFF0) + std::string(100, '\0'), 0},
        {"indx of 4 GiB",
         "indx" + le32_bytes(0xFFFFFFF0) + le16_bytes(4) + std::string(2, '\0') + le32_bytes(0x0FFFFFFF) +
             "00dc" + std::string(12 + 32, '\0'),
         0},
    };
    for (const Case &c : cases) {
        std::string strls = riff_list("strl", riff_chunk("strh", avi_test_strh("vids", 1, 25, 1)) +
                                                  riff_chunk("strf", avi_test_bitmap_header("XVID", 8, 8)));
        std::string bytes = file_with_streams(strls) + c.tail;
        HeaderRead read(bytes);
        EXPECT_EQ(read.priv->index_count, c.index_count) << c.what;
        EXPECT_LE(read.demuxer->video_headers[0]->bitmap_header.size(), bytes.size()) << c.what;
    }
}

TEST(AviHeader, CheckAcceptsRiffAndOn2Forms) {
    struct Case {
        std::string head;
        int answer;
    };
    // The last row ends two bytes into the form type, so the check also has to cope with a stream
    // that runs out.
    const Case cases[] = {
        {"RIFF" + le32_bytes(4) + "AVI ", DEMUXER_TYPE_AVI},
        {"RIFF" + le32_bytes(4) + "AVI\x19", DEMUXER_TYPE_AVI},
        {"ON2 " + le32_bytes(4) + "ON2f", DEMUXER_TYPE_AVI},
        {"RIFF" + le32_bytes(4) + "WAVE", 0},
        {"RIFX" + le32_bytes(4) + "AVI ", 0},
        {"RIFF" + le32_bytes(4) + "AV", 0},
    };
    for (const Case &c : cases) {
        StreamPtr s(scripted_stream_create(c.head));
        Demuxer *d = demuxer_new(s.get(), 0, -1, -1, -2, nullptr);
        EXPECT_EQ(avi_check(d), c.answer) << c.head;
        // Freed inside the loop body, before s goes out of scope and takes the stream with it.
        demuxer_free(d);
    }

    // An "ON2 " file is one unknown chunk to the walk: no stream header, no open.
    std::string on2 =
        file_with_streams(riff_list("strl", riff_chunk("strh", avi_test_strh("vids", 1, 25, 1))));
    // Replaces just the two identifying words. The stream list inside remains well formed, so the
    // missing video header comes from the walk passing over the outer chunk.
    on2.replace(0, 4, "ON2 ");
    on2.replace(8, 4, "ON2f");
    AviTestDemuxer avi(on2);
    EXPECT_EQ(avi.demuxer, nullptr);
    HeaderRead read(on2);
    EXPECT_EQ(read.demuxer->video_headers[0], nullptr);
}

/*
 * Builds small ASF files in memory from header objects and two data packets, opens them with the
 * demuxer and checks what it took from the header. The bytes go through file_with into the
 * fixture's open, which keeps the stream and the demuxer for the test to look at until the next
 * open or the teardown. Some tests overwrite bytes of a finished file at fixed offsets, so a
 * change of an object's layout in the builder moves those offsets. A refused header shows as a
 * null demuxer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "demux/asf.h"
#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/asf_builder.h"

namespace asf_test {

namespace {
// Stream numbers 1 and 2 are the ones the payloads in file_with carry, and the tests index
// video_headers and audio_headers by them.
const Bytes video_stream = stream_properties(asf_stream_type_video, 1, video_specific(176, 144, "WMV2"));
const Bytes audio_stream = stream_properties(asf_stream_type_audio, 2, wave_format(0x161, 2, 44100, 2973));

// A whole file: header objects, then a Data Object with two packets, each starting an object
// of stream 1 and of stream 2, so that the first object of each is complete.
// The second packet's payloads carry last_time_ms.
Bytes file_with(const std::vector<Bytes> &objects, uint32_t packet_size = 512, uint32_t last_time_ms = 3000) {
    // In the files meant to open, packet_size equals the size that their File Properties state; a
    // test that changes one has to pass the other too.
    Bytes file = header_object(objects);
    std::vector<Bytes> packets;
    for (uint32_t i = 0; i < 2; i++) {
        // The first packet stays at 3000 ms, the preroll of the duration test, so last_time_ms
        // moves only the end of the data.
        uint32_t time = i == 0 ? 3000 : last_time_ms;
        packets.push_back(data_packet(
            packet_size, {payload(1, i, 0, time, Bytes(10, 1), true), payload(2, i, 0, time, Bytes(20, 2))}));
    }
    put(file, data_object(packets));
    return file;
}

// Holds one stream and one demuxer at a time, so a test may open several files in turn. Pointers
// and references taken from the demuxer end with the next open.
class AsfHeader : public ::testing::Test {
  protected:
    void TearDown() override { close(); }
    // Returns null when the header is refused; the stream is kept even then and goes with the next
    // close.
    Demuxer *open(const Bytes &file) {
        close();
        stream = stream_from_memory(file.data(), static_cast<int>(file.size()));
        demuxer = demuxer_open(stream, DEMUXER_TYPE_ASF, -1, -1, -2, nullptr);
        return demuxer;
    }
    // The demuxer goes first because it was opened on the stream. The first open of a test gets
    // here with both pointers null, so both functions have to accept null.
    void close() {
        demuxer_free(demuxer);
        stream_destroy(stream);
        demuxer = nullptr;
        stream = nullptr;
    }
    // Gives the value of the first entry of that name. The marker tells a missing entry from one
    // whose value is empty.
    std::string info(const char *name) {
        for (const auto &[key, value] : demuxer->info)
            if (key == name) return value;
        return "<absent>";
    }
    ByteStream *stream = nullptr;
    Demuxer *demuxer = nullptr;
};
}  // namespace

// A match returns the position behind the object head, 16 bytes of GUID and 8 of size, so a GUID
// at 0 gives 24. In 40 bytes the last position tried is 20. Its result, 44, is more than the
// length passed in, so a caller has to bound the result before reading there.
TEST(AsfFindObject, TestsOnlyPositionsThatLeaveRoomForTheObjectHead) {
    struct Case {
        int at;
        int start;
        int expected;
    };
    // The last two cases put the GUID at 5: a search from 6 misses it and one from 5 finds it, so
    // the start itself is searched.
    const Case cases[] = {{0, 0, 24}, {20, 0, 44}, {21, 0, -1}, {5, 6, -1}, {5, 5, 29}};
    for (const Case &c : cases) {
        uint8_t buffer[40] = {};
        std::memcpy(buffer + c.at, asf_guid_data.data(), 16 + (c.at > 24 ? 24 - c.at : 0));
        EXPECT_EQ(asf_find_object(buffer, asf_guid_data.data(), c.start, 40), c.expected) << "at " << c.at;
    }
}

TEST_F(AsfHeader, CheckAcceptsAtMost256HeaderObjects) {
    const std::vector<Bytes> objects = {file_properties(512), video_stream};
    EXPECT_NE(open(file_with(objects)), nullptr);
    Bytes file = file_with(objects);
    // Byte 24 holds the object count, behind the header's GUID and 64-bit size. The file still has
    // two objects, so a count higher than what is there is accepted up to the limit.
    put_le32_at(file, 24, 256);
    EXPECT_NE(open(file), nullptr);
    put_le32_at(file, 24, 257);
    EXPECT_EQ(open(file), nullptr);
    file[3] ^= 1;  // not the Header Object GUID
    EXPECT_EQ(open(file), nullptr);
}

TEST_F(AsfHeader, BrokenHeadersFailTheOpen) {
    struct Case {
        const char *what;
        Bytes file;
    };
    Bytes small_size = file_with({file_properties(512), video_stream});
    // Byte 16 is the low half of the header's 64-bit size. The header's own fixed part takes 30
    // bytes, so 29 is the largest size that is too small.
    put_le32_at(small_size, 16, 29);
    Bytes huge_specific = file_with({file_properties(512), video_stream});
    // The header's 30 bytes, the 104 of File Properties and the stream object's 24-byte head lead
    // to the stream's data. Its type-specific length is at 40 there, byte 198 of the file.
    put_le32_at(huge_specific, 30 + 104 + 24 + 40, 0xFFFFFFF0);  // wraps a 32-bit bound check
    Bytes huge_error = file_with({file_properties(512), audio_stream});
    put_le32_at(huge_error, 30 + 104 + 24 + 44, 0xFFFFFF00);
    // The length alone would not say how the data are used: the type at 16 is set to audio spread,
    // the kind whose parameters AudioSpreadParametersAreRead checks.
    put_le32_at(huge_error, 30 + 104 + 24 + 16, asf_error_correction_spread);
    Bytes no_data = header_object({file_properties(512), video_stream});
    Bytes short_file = file_with({file_properties(512), video_stream});
    // File Properties runs from byte 30 to 134, so 100 bytes end inside it.
    short_file.resize(100);
    // The title case states 200 bytes with nothing behind its five 16-bit lengths. The bitrate
    // case counts 9 records and has two bytes for them.
    const Case cases[] = {
        {"header size below 30", small_size},
        {"type-specific data past the header", huge_specific},
        {"error correction data past the header", huge_error},
        {"no File Properties", file_with({video_stream})},
        {"packet size 0", file_with({file_properties(0), video_stream})},
        {"packet size above 1 MiB", file_with({file_properties((1u << 20) + 1), video_stream})},
        {"neither audio nor video", file_with({file_properties(512)})},
        {"title past the header",
         file_with({file_properties(512), video_stream,
                    object(asf_guid_content_description, {200, 0, 0, 0, 0, 0, 0, 0, 0, 0})})},
        {"bitrate records past the header",
         file_with({file_properties(512), video_stream, object(asf_guid_stream_bitrate, {9, 0, 1, 0})})},
        {"no Data Object", no_data},
        {"end of file inside the header", short_file},
    };
    for (const Case &c : cases) EXPECT_EQ(open(c.file), nullptr) << c.what;
    // The largest packet size allowed does open; with the refused case one byte above, this pins
    // the limit from both sides.
    EXPECT_NE(open(file_with({file_properties(1u << 20), video_stream}, 1u << 20)), nullptr);
}

// A kind that has no stream in the file leaves its track id at -2, and the file opens with the
// other kind alone.
TEST_F(AsfHeader, TracksOfEachKindAndTheTracksThatAreMissing) {
    ASSERT_NE(open(file_with({file_properties(512), video_stream, audio_stream})), nullptr);
    EXPECT_EQ(demuxer->video->track_id, 1);
    EXPECT_EQ(demuxer->audio->track_id, 2);
    ASSERT_NE(demuxer->audio_headers[2], nullptr);
    EXPECT_EQ(demuxer->audio_headers[2]->format, 0x161u);
    EXPECT_EQ(demuxer->audio_headers[2]->wave_format.size(), 18u);

    ASSERT_NE(open(file_with({file_properties(512), video_stream})), nullptr);
    EXPECT_EQ(demuxer->audio->track_id, -2);
    EXPECT_EQ(demuxer->video->track_id, 1);
    ASSERT_NE(open(file_with({file_properties(512), audio_stream})), nullptr);
    EXPECT_EQ(demuxer->video->track_id, -2);
    EXPECT_EQ(demuxer->audio->track_id, 2);
}

// The format data are 40 bytes of bitmap header and 12 extra bytes, 52 in all, while the size
// field says 60. The size field in the copy is rewritten to 52, so code that goes by it stays
// inside the buffer.
TEST_F(AsfHeader, BitmapHeaderSizeIsCutToTheFormatDataPresent) {
    const Bytes claims_60 =
        stream_properties(asf_stream_type_video, 1, video_specific(64, 48, "WMV1", 60, Bytes(12, 7)));
    ASSERT_NE(open(file_with({file_properties(512), claims_60})), nullptr);
    const std::vector<uint8_t> &bitmap = demuxer->video_headers[1]->bitmap_header;
    ASSERT_EQ(bitmap.size(), 52u);
    EXPECT_EQ(bitmap[0], 52);
    EXPECT_EQ(bitmap[51], 7);
}

// The audio stream is there so that the file can open at all: with neither audio nor video the
// open fails, and nothing could be seen of stream 3.
TEST_F(AsfHeader, VideoStreamTooShortForItsFixedFieldsGetsNoHeader) {
    const Bytes short_video = stream_properties(asf_stream_type_video, 3, Bytes(10, 0));
    ASSERT_NE(open(file_with({file_properties(512), short_video, audio_stream})), nullptr);
    EXPECT_EQ(demuxer->video_headers[3], nullptr);
    EXPECT_EQ(demuxer->video->track_id, -2);
}

TEST_F(AsfHeader, DurationIsThePlayLengthLessThePreroll) {
    // Payload times count the 3 s preroll. A header whose play duration leaves the preroll out
    // (as some muxers write it) is shorter than what the data holds: the data decides then, to
    // the frame. Data that outruns the header by hours (a muxer that stamps one track 1,000
    // hours after the other) does not.
    struct Case {
        const char *what;
        uint64_t play_duration;  // 100-ns units
        uint32_t last_time_ms;
        double length;
        double start;
    };
    // 630000000 units are 63 s, which less the 3 s preroll is 60. 600000000 gives 57 s, but data
    // up to 63,000 ms hold 60 s without the preroll, so the data's length is taken; up to 62,970
    // ms it is 59.97. Data a thousand hours on leave the header's 57 s standing. A play duration
    // of 2 s is below the preroll, and data up to 5.5 s give 2.5.
    const Case cases[] = {
        {"play duration with the preroll", 630000000, 3000, 60.0, 3.0},
        {"data within the header's length", 630000000, 62000, 60.0, 3.0},
        {"play duration without the preroll", 600000000, 63000, 60.0, 3.0},
        {"play duration without the preroll, content to the frame", 600000000, 62970, 59.97, 3.0},
        {"play duration shorter than the preroll", 20000000, 5500, 2.5, 3.0},
        {"data a thousand hours past the header", 630000000, 3600003000u, 60.0, 3.0},
        {"data a thousand hours past a header without the preroll", 600000000, 3600003000u, 57.0, 3.0},
        {"preroll the times do not reach", 20000000, 2500, 0.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(open(file_with({file_properties(512, 128000, c.play_duration, 3000), video_stream}, 512,
                                 c.last_time_ms)),
                  nullptr);
        // No case expects -1, so a request that leaves the value unset cannot pass.
        double length = -1;
        EXPECT_EQ(asf_control(demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length), 1);
        EXPECT_DOUBLE_EQ(length, c.length);
        EXPECT_EQ(demuxer->position_origin, c.start);
    }

    ASSERT_NE(open(file_with({file_properties(512, 128000, 630000000, 3000), video_stream})), nullptr);
    int percent = 0;
    EXPECT_EQ(asf_control(demuxer, DEMUXER_CTRL_GET_PERCENT_POS, &percent), 0);
    EXPECT_EQ(asf_control(demuxer, DEMUXER_CTRL_SWITCH_AUDIO, &percent), -1);
    auto *asf = static_cast<AsfPrivate *>(demuxer->format_data);
    // 128,000 bit/s are 16,000 bytes a second, at 512 bytes a packet 31.25 packets; dividing in
    // integers would lose the fraction.
    EXPECT_EQ(asf->packets_per_second, 128000 / 8.0 / 512);
}

TEST_F(AsfHeader, ContentDescriptionBecomesUtf8Info) {
    // Title "Aé€" and a G clef (U+1D11E, a surrogate pair); no author; a copyright behind it.
    const Bytes title = utf16({'A', 0xE9, 0x20AC, 0xD834, 0xDD1E});
    const Bytes copyright = utf16({'(', 'c', ')', 0});
    ASSERT_NE(
        open(file_with({file_properties(512), video_stream, content_description({title, {}, copyright})})),
        nullptr);
    // The é becomes C3 A9 and the € E2 82 AC. Each half of the surrogate pair is coded by itself
    // in three bytes, ED A0 B4 and ED B4 9E.
    EXPECT_EQ(info("name"), "A\xC3\xA9\xE2\x82\xAC\xED\xA0\xB4\xED\xB4\x9E");
    EXPECT_EQ(info("author"), "<absent>");
    EXPECT_EQ(info("copyright"), "(c)");
    EXPECT_EQ(info("comments"), "<absent>");
}

TEST_F(AsfHeader, StreamGuidInsideAnotherObjectIsTakenForAStream) {
    // An unknown object whose data happens to hold a whole audio Stream Properties Object.
    const AsfGuid unknown = asf_guid("11111111-2222-3333-4444-555555555555");
    // The size of the unknown object does not hide what lies inside it, so the audio stream within
    // is registered under its number, 2.
    ASSERT_NE(open(file_with({file_properties(512), video_stream, object(unknown, audio_stream)})), nullptr);
    EXPECT_NE(demuxer->audio_headers[2], nullptr);
}

// The object for stream 2 comes first, with its own bit rate and timing extension, so the video
// values are right only if objects are matched by stream number. 80,000 bit/s become 10,000 bytes
// a second. The first system is of neither known kind, which puts timing at index 1 and frame at
// index 2.
TEST_F(AsfHeader, ExtendedPropertiesGiveByteRateAndExtensionSystems) {
    const Bytes ext = ext_stream_properties(1, 80000,
                                            {{asf_guid("00000000-0000-0000-0000-000000000000"), 4},
                                             {asf_guid_timing_extension, 0xFFFF},
                                             {asf_guid_frame_extension, 1}});
    const Bytes other = ext_stream_properties(2, 8000, {{asf_guid_timing_extension, 16}});
    ASSERT_NE(open(file_with({file_properties(512), other, ext, video_stream, audio_stream})), nullptr);
    auto *asf = static_cast<AsfPrivate *>(demuxer->format_data);
    EXPECT_EQ(demuxer->video_headers[1]->input_bps, 10000);
    EXPECT_EQ(asf->video_ext_sizes, (std::vector<int>{4, 0xFFFF, 1}));
    EXPECT_EQ(asf->video_timing_ext, 1);
    EXPECT_EQ(asf->video_frame_ext, 2);
    // Plain audio streams are not scanned.
    EXPECT_TRUE(asf->audio_ext_sizes.empty());

    Bytes cut = ext;
    // The count of extension systems is at 62 in the object's data, behind its 24-byte head. The
    // object holds three, so 40 would lead the reading past its end.
    cut[24 + 62] = 40;  // more systems than the object holds
    EXPECT_EQ(open(file_with({file_properties(512), cut, video_stream})), nullptr);
}

TEST_F(AsfHeader, AudioInBinaryMediaStreamIsFound) {
    Bytes specific;
    put(specific, asf_guid_embedded_audio);
    // The wave format starts 64 bytes into the type-specific data, behind the embedded-audio GUID
    // and zeros.
    specific.resize(64, 0);
    put(specific, wave_format(0x161, 1, 16000, 742));
    const Bytes binary = stream_properties(0x3AFB65E2, 5, specific);
    ASSERT_NE(open(file_with({file_properties(512), video_stream, binary})), nullptr);
    ASSERT_NE(demuxer->audio_headers[5], nullptr);
    const std::vector<uint8_t> &wave = demuxer->audio_headers[5]->wave_format;
    // The type-specific length counts from the format data, so the copy stops at the header end.
    ASSERT_GE(wave.size(), 18u);
    EXPECT_EQ(wave[0], 0x61);
    EXPECT_EQ(wave[2], 1);
}

TEST_F(AsfHeader, AudioSpreadParametersAreRead) {
    // The fields are little-endian: 0x0320 is 800 and 0x00C8 is 200. A packet of 800 bytes holds 4
    // chunks of 200, which is the spread_chunks expected below.
    const Bytes spread = {4, 0x20, 0x03, 0xC8, 0x00, 1, 0};  // span 4, packet 800, chunk 200
    const Bytes audio = stream_properties(asf_stream_type_audio, 2, wave_format(0x160, 1, 22050, 200), spread,
                                          asf_error_correction_spread);
    ASSERT_NE(open(file_with({file_properties(512), video_stream, audio})), nullptr);
    auto *asf = static_cast<AsfPrivate *>(demuxer->format_data);
    EXPECT_EQ(asf->spread_span, 4);
    EXPECT_EQ(asf->spread_chunk_length, 200);
    EXPECT_EQ(asf->spread_chunks, 4);
}

// An extensible wave format is read as the record of the coding its sub-format names, as in AVI
// and WAV files: 5.1 AAC as ffmpeg writes it plays as AAC with its configuration, not as PCM. One
// of another sub-format keeps its own tag.
TEST_F(AsfHeader, ExtensibleWaveFormatIsReadAsTheCodingItCarries) {
    const Bytes config = {0x11, 0xB0};
    // Builds the extension in record order: 6 bytes of valid bits and channel mask, the 16-byte
    // sub-format GUID, then the codec's configuration. The GUID's last 12 bytes are those shared
    // by the sub-formats that stand for a wave format tag; the first four then hold the tag,
    // little-endian.
    const auto extensible = [&](const Bytes &guid_head) {
        Bytes extension = {16, 0, 0x3F, 0, 0, 0};  // valid bits, channel mask
        put(extension, guid_head);
        put(extension, Bytes{0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
        put(extension, config);
        return wave_format(0xFFFE, 6, 48000, 1, extension);
    };
    struct Case {
        Bytes guid_head;
        uint32_t format;
        Bytes extra;
    } cases[] = {
        {{0xFF, 0x00, 0x00, 0x00}, 0xFF, config},
        // Not of the tag family: the record stays as it is.
        {{0xFF, 0x00, 0x01, 0x00}, 0xFFFE, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_NE(open(file_with({file_properties(512), video_stream,
                                  stream_properties(asf_stream_type_audio, 2, extensible(c.guid_head))})),
                  nullptr);
        const AudioStreamHeader *header = demuxer->audio_headers[2];
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->format, c.format);
        const std::vector<uint8_t> &wave = header->wave_format;
        ASSERT_GE(wave.size(), 18u);
        EXPECT_EQ(wave[0] | wave[1] << 8, static_cast<int>(c.format));
        EXPECT_EQ(wave[2], 6);
        // In the converted record the 22 bytes of extensible fields are gone: the extension size
        // is 2 and the configuration directly follows the 18 fixed bytes. The record left alone
        // keeps its whole extension, which is not compared.
        if (c.format == 0xFF) {
            EXPECT_EQ(wave[16] | wave[17] << 8, static_cast<int>(c.extra.size()));
            EXPECT_EQ(Bytes(wave.begin() + 18, wave.end()), c.extra);
        }
    }
}
}  // namespace asf_test

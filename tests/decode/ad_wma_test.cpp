// The "wmad" driver and its glue, from ASF files through the demuxer and the audio decoder
// framework to 16-bit samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/audio_decoder.h"
#include "decode/audio_filter.h"
#include "decode/codec_tables.h"
#include "decode/wma_glue.h"
#include "decode/wma_glue_asf.h"
#include "demux/asf.h"
#include "demux/demuxer.h"
#include "platform/wmakit/wma_kit.h"
#include "platform/wmakit/wma_kit_asf.h"
#include "stream/stream.h"
#include "tests/support/avi_test_file.h"
#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"

extern "C" {
#include <libavutil/log.h>
}

extern const AudioDecoderDriver ad_wmad;

namespace {
using Bytes = std::vector<uint8_t>;

// An ASF file opened as the player opens it, with its audio track's decoder chosen.
class WmaTrack : public ::testing::Test {
  protected:
    void SetUp() override { codec_tables_init(); }
    void TearDown() override {
        if (header) adec_uninit(header);
        demuxer_free(demuxer);
        stream_destroy(stream);
    }
    // A test file by its name, or one a test wrote by its whole path.
    void open(const std::string &name, int type = DEMUXER_TYPE_ASF) {
        int file_format = 0;
        const std::string path = !name.empty() && name[0] == '/' ? name : test_media_path(name);
        stream = stream_open_url(path.c_str(), nullptr, &file_format);
        ASSERT_NE(stream, nullptr);
        demuxer = demuxer_open(stream, type, -1, -1, -2, nullptr);
        ASSERT_NE(demuxer, nullptr);
        header = static_cast<AudioStreamHeader *>(demuxer->audio->header);
        ASSERT_NE(header, nullptr);
    }
    bool choose_decoder() {
        if (!adec_init_best(header, nullptr, nullptr)) return false;
        int rate = 0, channels = 0, format = -1;
        return adec_init_filters(header, header->sample_rate, header->channels, header->sample_format, &rate,
                                 &channels, &format, 4096, 65536) == 1;
    }
    // Decodes as the playback loop asks, until the track gives nothing more.
    Bytes decode_all() {
        Bytes out, block(65536);
        for (int calls = 0; calls < 100000; calls++) {
            int got = adec_decode(header, block.data(), 4096, static_cast<int>(block.size()));
            if (got <= 0) break;
            out.insert(out.end(), block.begin(), block.begin() + got);
        }
        return out;
    }

    ByteStream *stream = nullptr;
    Demuxer *demuxer = nullptr;
    AudioStreamHeader *header = nullptr;
};
}  // namespace

TEST_F(WmaTrack, DecodesLikeFfmpeg) {
    struct Case {
        const char *file;
        const char *reference;
        int rate;
        int channels;
        int type = DEMUXER_TYPE_ASF;
    };
    const Case cases[] = {
        {"asf_wma2_stereo.wma", "asf_wma2_stereo.s16", 44100, 2},
        {"asf_wma2_mono.wma", "asf_wma2_mono.s16", 22050, 1},
        {"asf_wma1_stereo.wma", "asf_wma1_stereo.s16", 44100, 2},
        {"asf_wma1_mono.wma", "asf_wma1_mono.s16", 16000, 1},
        {"asf_wmv2_wmav2.wmv", "asf_wmv2_wmav2.s16", 44100, 2},
        // The same sound from another container: its wave format stands for the ASF header.
        {"mkv_wma2_stereo.mkv", "asf_wma2_stereo.s16", 44100, 2, DEMUXER_TYPE_MATROSKA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        TearDown();
        header = nullptr;
        demuxer = nullptr;
        stream = nullptr;
        open(c.file, c.type);
        ASSERT_TRUE(choose_decoder());
        EXPECT_STREQ(header->driver->info->short_name, "wmad");
        EXPECT_EQ(header->sample_rate, c.rate);
        EXPECT_EQ(header->channels, c.channels);
        EXPECT_EQ(header->sample_format, AF_FORMAT_S16_LE);
        std::vector<int16_t> got = s16_samples(decode_all());
        const std::vector<int16_t> want = s16_samples(read_file_bytes(test_media_path(c.reference)));
        // In front, silence for as long as the decoder gave nothing: from the first packet's time
        // to that of ffmpeg's first frame.
        const std::string path = test_media_path(c.file);
        const auto first = [&](const char *entry) {
            return std::atof(run_command("ffprobe -v error -select_streams a:0 -show_entries " +
                                         std::string(entry) + " -of csv=p=0 '" + path + "' | head -n 1")
                                 .c_str());
        };
        const size_t lead =
            static_cast<size_t>(std::lround((first("frame=pts_time") - first("packet=pts_time")) * c.rate)) *
            static_cast<size_t>(c.channels);
        ASSERT_GT(lead, 0u);
        ASSERT_GE(got.size(), lead);
        EXPECT_TRUE(std::all_of(got.begin(), got.begin() + static_cast<long>(lead),
                                [](int16_t v) { return v == 0; }));
        got.erase(got.begin(), got.begin() + static_cast<long>(lead));
        ASSERT_EQ(got.size(), want.size());
        EXPECT_LE(max_sample_difference(got, want), 1);
        EXPECT_EQ(demuxer->audio->eof, 1);
    }
}

// A Matroska track whose wave format says a block size of 4 bytes beside packets of 743, a
// converter's damage: the kit would cut every packet into 185 pieces and make a frame
// of noise of each. The track is refused with a line; and a decoder handed such a track all the
// same gives no more sound than its packets' times hold.
TEST_F(WmaTrack, ABlockSizeThePacketsDisagreeWithIsRefusedAndNeverOutrunsThePackets) {
    Bytes file = read_file_bytes(test_media_path("mkv_wma2_stereo.mkv"));
    const Bytes wave_head = {0x61, 0x01, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00};
    const auto at = std::search(file.begin(), file.end(), wave_head.begin(), wave_head.end());
    ASSERT_NE(at, file.end());
    ASSERT_EQ(at[12] | at[13] << 8, 743);
    at[12] = 4;
    at[13] = 0;
    stream = stream_from_memory(file.data(), static_cast<int>(file.size()));
    demuxer = demuxer_open(stream, DEMUXER_TYPE_MATROSKA, -1, -1, -2, nullptr);
    ASSERT_NE(demuxer, nullptr);
    header = static_cast<AudioStreamHeader *>(demuxer->audio->header);
    ASSERT_NE(header, nullptr);
    const double length = demuxer_time_length(demuxer);
    ASSERT_GT(length, 2.5);

    EXPECT_FALSE(adec_init_best(header, nullptr, nullptr));
    EXPECT_EQ(adec_refusal(), "the sound's block size (4 bytes) disagrees with its packets (743 bytes)");

    // The decoder's own steps, past the refusal.
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    ASSERT_TRUE(ad_wmad.preinit(header));
    header->output_bps = header->sample_rate * header->channels * 2;
    Bytes block(65536);
    int64_t given = 0;
    for (int got; (got = ad_wmad.decode(header, block.data(), 4096, 65536)) > 0;) given += got;
    ad_wmad.uninit(header);
    av_log_set_level(level);
    // The last packet's sound may run up to two seconds past its time.
    EXPECT_LE(static_cast<double>(given) / header->output_bps, length + 2.0);
    EXPECT_GT(given, 0);
    header = nullptr;
}

// WMA in AVI, whose sound's times the container counts from the bytes before each chunk: the
// packets' time is that of the bytes served at the rate the data keeps to, whatever byte rate the
// wave format says, so that the sound plays whole as ffmpeg decodes it; a block size of 1 byte
// beside packets of whole superframes of 743 (the kit makes a frame of noise of every byte) still
// ends the track with its line, within two seconds of its 8 s of packets.
TEST_F(WmaTrack, InAviTheSoundPlaysWholeWhateverTheHeadersByteRateAndABlockSizeOfOneStops) {
    const Bytes made = read_file_bytes(test_media_path("avi_mpeg4_wmav2_8s.avi"));
    const Bytes wave_head = {0x61, 0x01, 0x01, 0x00, 0x44, 0xAC, 0x00, 0x00};
    const auto found = std::search(made.begin(), made.end(), wave_head.begin(), wave_head.end());
    ASSERT_NE(found, made.end());
    const size_t wave = static_cast<size_t>(found - made.begin());
    ASSERT_EQ(made[wave + 8] | made[wave + 9] << 8, 16000);
    ASSERT_EQ(made[wave + 12] | made[wave + 13] << 8, 743);
    const struct Case {
        const char *name;
        size_t field;  // in the wave format: 8 the bytes a second, 12 the block size
        uint32_t value;
        bool whole;
    } cases[] = {
        {"as made", 8, 16000, true},
        {"bytes a second four times the data's", 8, 64000, true},
        {"bytes a second a quarter of the data's", 8, 4000, true},
        {"a block size of 1", 12, 1, false},
    };
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        header = nullptr;
        demuxer = nullptr;
        Bytes file = made;
        for (size_t i = 0; i < (c.field == 8 ? 4u : 2u); i++)
            file[wave + c.field + i] = static_cast<uint8_t>(c.value >> (8 * i));
        const std::string path = ::testing::TempDir() + "/wma_avi_" + std::to_string(c.field) + "_" +
                                 std::to_string(c.value) + ".avi";
        ASSERT_TRUE(write_file(path, std::string(file.begin(), file.end())));
        const double ffmpeg_seconds =
            static_cast<double>(
                std::atoll(run_command("ffmpeg -v quiet -i '" + path + "' -vn -f s16le - | wc -c").c_str())) /
            88200;
        // From the file, whose index the reader measures the sound's byte rate from.
        open(path, DEMUXER_TYPE_AVI);
        ASSERT_NE(header, nullptr);
        ASSERT_TRUE(choose_decoder());
        const double seconds = static_cast<double>(decode_all().size()) / header->output_bps;
        std::remove(path.c_str());
        if (c.whole) {
            EXPECT_GT(ffmpeg_seconds, 7.9);
            EXPECT_EQ(adec_given_up(), "");
            // The lead of silence before the first frame, a few hundredths, besides.
            EXPECT_NEAR(seconds, ffmpeg_seconds, 0.1);
        } else {
            EXPECT_EQ(adec_given_up(), "the sound's packets do not decode at its block size (1 bytes)");
            EXPECT_LE(seconds, 8.1 + 2.0);
        }
    }
    av_log_set_level(level);
}

// WMA in AVI at a block size of 1 byte, stereo at 64 kbit/s, whose first sound chunk is cut short
// as a writer that starts the sound with a piece of a packet makes it: the kit makes less than a
// second of noise of each packet, far less than the 17 s its time counted in blocks of 1 byte
// moves on, so that only the bytes served at the data's rate bound the sound to its 8 s of
// packets, and end it with the line.
TEST_F(WmaTrack, InAviABlockSizeOfOneNeverOutrunsThePacketsWhateverTheirTimesSay) {
    AviTestFile avi = avi_test_parse(read_file(test_media_path("avi_mpeg4_wmav2_stereo_64k_8s.avi")));
    ASSERT_EQ(avi.streams.size(), 2u);
    ASSERT_GE(avi.streams[1].strf.size(), 14u);
    avi.streams[1].strf.replace(12, 2, le16_bytes(1));
    const auto first = std::find_if(avi.chunks.begin(), avi.chunks.end(),
                                    [](const AviTestChunk &chunk) { return chunk.id == "01wb"; });
    ASSERT_NE(first, avi.chunks.end());
    ASSERT_EQ(first->data.size(), 371u);
    const AviTestChunk rest{"01wb", first->data.substr(16)};
    first->data.resize(16);
    avi.chunks.insert(first + 1, rest);
    const std::string path = ::testing::TempDir() + "/wma_avi_short_first_chunk.avi";
    ASSERT_TRUE(write_file(path, avi_test_write(avi).bytes));
    open(path, DEMUXER_TYPE_AVI);
    ASSERT_NE(header, nullptr);
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    ASSERT_TRUE(choose_decoder());
    const double seconds = static_cast<double>(decode_all().size()) / header->output_bps;
    av_log_set_level(level);
    std::remove(path.c_str());
    EXPECT_EQ(adec_given_up(), "the sound's packets do not decode at its block size (1 bytes)");
    EXPECT_LE(seconds, 8.1 + 2.0) << "seconds of sound from 8 s of packets";
}

TEST_F(WmaTrack, OneCallGivesAtMost4096WholeFrames) {
    for (const char *name : {"asf_wma2_stereo.wma", "asf_wma1_mono.wma"}) {
        SCOPED_TRACE(name);
        TearDown();
        header = nullptr;
        demuxer = nullptr;
        stream = nullptr;
        open(name);
        ASSERT_TRUE(adec_init_best(header, nullptr, nullptr));
        const int frame = 2 * header->channels;
        Bytes block(65536);
        int calls = 0;
        for (int got; (got = header->driver->decode(header, block.data(), 1, 65536)) > 0; calls++) {
            // The first call leads with the silence of the packets the decoder gave nothing for.
            if (calls > 0) {
                EXPECT_LE(got, 4096 * frame);
            }
            EXPECT_EQ(got % frame, 0);
        }
        EXPECT_GT(calls, 10);
    }
}

TEST_F(WmaTrack, KitThatCannotStartLeavesTheTrackSilentAndEnded) {
    open("asf_wma2_stereo.wma");
    ASSERT_TRUE(choose_decoder());
    // The kit finds no ASF header where it expects one.
    const Bytes saved = asf_header_copy;
    asf_header_copy.assign(asf_header_copy.size(), 0);
    testing::internal::CaptureStderr();
    EXPECT_LE(adec_decode(header, std::vector<uint8_t>(65536).data(), 4096, 65536), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "** Init of WMA decoder is failed.\n");
    asf_header_copy = saved;
    // Nothing is left to read, so a file without other tracks ends.
    EXPECT_EQ(demuxer->audio->eof, 1);
    EXPECT_EQ(demuxer->audio->first, nullptr);
    EXPECT_EQ(header->driver->decode(header, std::vector<uint8_t>(65536).data(), 1, 65536), -1);
}

TEST(WmaGlue, ServesTheHeaderCopyThenEachPacketInPieces) {
    const Bytes saved_copy = asf_header_copy;
    const int saved_length = asf_header_copy_len;
    asf_header_copy.resize(5000);
    for (size_t i = 0; i < asf_header_copy.size(); i++) asf_header_copy[i] = static_cast<uint8_t>(i * 7);
    asf_header_copy_len = 5000;

    // A 3000-byte packet, then one of several data packets, longer than a fixed staging area.
    DemuxStream ds;
    AudioStreamHeader header;
    header.ds = &ds;
    Bytes expected = asf_header_copy;
    for (int size : {3000, 24000}) {
        DemuxPacket *packet = dpacket_new(size);
        for (int i = 0; i < size; i++) packet->data[i] = static_cast<uint8_t>(size + i * 13);
        expected.insert(expected.end(), packet->data, packet->data + size);
        dstream_append_packet(&ds, packet);
    }
    wmaglue_set_track(&header);

    WMAInstance instance{};
    std::vector<uint8_t> in_buf(8196);
    instance.in_buf = in_buf.data();
    Bytes served;
    std::vector<uint32_t> reads;
    const uint8_t *data = nullptr;
    uint32_t length = 0;
    while (wmaglue_input_callback(&data, &length, &instance, nullptr) == 0) {
        EXPECT_EQ(data, in_buf.data());
        served.insert(served.end(), data, data + length);
        reads.push_back(length);
    }
    EXPECT_EQ(served, expected);
    ASSERT_GE(reads.size(), 5u);
    EXPECT_EQ(std::vector<uint32_t>(reads.begin(), reads.begin() + 5),
              (std::vector<uint32_t>{2048, 2048, 904, 2048, 952}));
    EXPECT_EQ(instance.in_fill, 0);
    // After the last packet the answer stays "end of data".
    EXPECT_EQ(wmaglue_input_callback(&data, &length, &instance, nullptr), 1);

    dstream_flush(&ds);
    wmaglue_set_track(nullptr);
    asf_header_copy = saved_copy;
    asf_header_copy_len = saved_length;
}

// A track of another container reaches the kit as ASF: each packet whole, as one object with its
// time, however large, and the header with the track's wave format.
TEST(WmaGlue, AnotherContainersPacketsReachTheKitAsTheyWere) {
    Bytes wave(28);
    for (size_t i = 0; i < wave.size(); i++) wave[i] = static_cast<uint8_t>(i + 1);
    const Bytes header = wmaglue_asf_header(wave);
    WmaKitStream stream;
    ASSERT_TRUE(wmakit_parse_header(header.data(), header.size(), -1, &stream));
    EXPECT_EQ(wmakit_header_span(header.data(), header.size()), header.size());
    EXPECT_EQ(stream.wave_format, wave);
    EXPECT_EQ(stream.packet_size, wmaglue_asf_packet_size);

    WmaKitAssembler assembler(stream);
    const struct {
        size_t size;
        uint32_t time_ms;
    } objects[] = {
        {743, 0},     {1, 46},   {wmaglue_asf_packet_size - 25, 92}, {wmaglue_asf_packet_size - 24, 139},
        {20000, 185}, {743, 232}};
    std::vector<Bytes> sent;
    for (size_t i = 0; i < std::size(objects); i++) {
        Bytes object(objects[i].size);
        for (size_t j = 0; j < object.size(); j++) object[j] = static_cast<uint8_t>(j * 7 + i);
        Bytes packets;
        wmaglue_asf_packets(object, static_cast<uint8_t>(i), objects[i].time_ms, &packets);
        ASSERT_EQ(packets.size() % wmaglue_asf_packet_size, 0u);
        for (size_t at = 0; at < packets.size(); at += wmaglue_asf_packet_size)
            assembler.add_packet(packets.data() + at);
        sent.push_back(object);
    }
    ASSERT_EQ(assembler.ready().size(), std::size(objects));
    for (size_t i = 0; i < std::size(objects); i++) {
        SCOPED_TRACE(objects[i].size);
        EXPECT_EQ(assembler.ready()[i].bytes, sent[i]);
        EXPECT_EQ(assembler.ready()[i].time_ms, objects[i].time_ms);
    }
}

TEST(WmaGlue, DecodeWithoutAKitGivesNothing) {
    wmaglue_close();
    std::vector<uint8_t> out(16384, 0xAA);
    EXPECT_EQ(wmaglue_decode(out.data()), 0);
    EXPECT_EQ(out[0], 0xAA);
}

// The sound of third-party WMV files against what ffmpeg decodes from them.
TEST_F(WmaTrack, ThirdPartyFilesPlayTheirSound) {
    int rows = 0;
    for (const char *name : {"smooth.wmv", "wmv8_x8intra.wmv", "day7.wmv"}) {
        const std::string path = shared_media_path(std::string("wmv/") + name);
        if (!row_file_present(path)) continue;
        rows++;
        SCOPED_TRACE(name);
        TearDown();
        header = nullptr;
        demuxer = nullptr;
        int file_format = 0;
        stream = stream_open_url(path.c_str(), nullptr, &file_format);
        ASSERT_NE(stream, nullptr);
        demuxer = demuxer_open(stream, DEMUXER_TYPE_ASF, -1, -1, -2, nullptr);
        ASSERT_NE(demuxer, nullptr);
        header = static_cast<AudioStreamHeader *>(demuxer->audio->header);
        ASSERT_NE(header, nullptr);
        ASSERT_TRUE(choose_decoder());
        // The library remarks on these encoders' start padding; the sound is what is compared.
        const int level = av_log_get_level();
        av_log_set_level(AV_LOG_QUIET);
        const std::vector<int16_t> got = s16_samples(decode_all());
        av_log_set_level(level);

        const std::vector<int16_t> want = ffmpeg_decode_s16(path);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_LE(max_sample_difference(got, want), 1);
    }
    if (rows == 0) GTEST_SKIP() << "no shared sample of the table present";
}

// Damaged copies of a real file play what they can, or nothing, without a stray access.
TEST_F(WmaTrack, DamagedFilesPlayWithoutStrayAccess) {
    const Bytes file = read_file_bytes(test_media_path("asf_wmv1_wmav2.wmv"));
    ASSERT_GT(file.size(), 20000u);
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    uint32_t seed = 99;
    auto next = [&seed] { return seed = seed * 1664525 + 1013904223; };
    for (int round = 0; round < 60; round++) {
        Bytes damaged = file;
        if (round % 4 == 0) damaged.resize(next() % file.size());
        for (int i = 0; i < 20; i++)
            damaged[next() % std::min<size_t>(damaged.size(), 30000)] = static_cast<uint8_t>(next() >> 24);
        TearDown();
        header = nullptr;
        demuxer = nullptr;
        stream = stream_from_memory(damaged.data(), static_cast<int>(damaged.size()));
        demuxer = demuxer_open(stream, DEMUXER_TYPE_ASF, -1, -1, -2, nullptr);
        if (!demuxer) continue;
        header = static_cast<AudioStreamHeader *>(demuxer->audio->header);
        testing::internal::CaptureStderr();
        if (header && choose_decoder()) decode_all();
        testing::internal::GetCapturedStderr();
    }
    av_log_set_level(level);
}

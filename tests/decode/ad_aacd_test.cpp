// The "aacd" driver: ADTS and raw AAC through the audio decoder framework against ffmpeg's own
// decoding, and a scripted AAC decoder in place of FAAD2 for what real streams cannot show.

#include "decode/ad_aacd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode/audio_decoder.h"
#include "decode/codec_tables.h"
#include "demux/demuxer.h"
#include "tests/support/audio_track.h"
#include "tests/support/lavf_packets.h"
#include "tests/support/media.h"

extern const AudioDecoderDriver ad_aacd;

namespace {
class AacdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        codec_tables_init();
        fresh_track();
    }
    void TearDown() override {
        adec_uninit(&header);
        dstream_flush(&ds);
        aacd_decoder = &aacd_own;
    }
    void fresh_track() {
        adec_uninit(&header);
        dstream_flush(&ds);
        ds = DemuxStream{};
        header = AudioStreamHeader{};
        header.ds = &ds;
        ds.header = &header;
        header.format = 0xff;
    }
    // The file's audio packets queued as a demuxer queues them; `raw`: access units with the
    // track's configuration, as from MP4.
    LavfTrack queue_track(const std::string &path, bool raw) {
        LavfTrack track = lavf_read_track(path, 'a');
        if (track.found && raw) {
            header.format = fourcc("mp4a");
            header.codec_data = track.extradata;
        }
        lavf_queue_packets(&ds, track);
        return track;
    }
    void queue_bytes(const std::vector<uint8_t> &bytes) {
        DemuxPacket *packet = dpacket_new(static_cast<int>(bytes.size()));
        std::memcpy(packet->data, bytes.data(), bytes.size());
        dstream_append_packet(&ds, packet);
    }

    DemuxStream ds;
    AudioStreamHeader header;
};
}  // namespace

TEST_F(AacdTest, AdtsAndRawMatchFfmpeg) {
    struct Case {
        const AacDecoderApi *decoder;
        const char *file;
        const char *reference;
        bool raw;
        int rate;
        // FAAD2 gives nothing for the first frame, the encoder's priming, and the own decoder gives
        // it; ffmpeg drops it where the container says so (the MP4 edit list), not in ADTS. From
        // whole access units the driver gives FAAD2's first frame as silence, to keep the times.
        size_t reference_skip;
        size_t decoded_skip;
        size_t frames_withheld;
    } cases[] = {
        {&aacd_own, "drv_tone.aac", "drv_tone_aac.s16", false, 44100, 0, 0, 0},
        {&aacd_own, "drv_tone.m4a", "drv_tone_m4a.s16", true, 48000, 0, 2048, 0},
        {&aacd_faad2, "drv_tone.aac", "drv_tone_aac.s16", false, 44100, 2048, 0, 1},
        {&aacd_faad2, "drv_tone.m4a", "drv_tone_m4a.s16", true, 48000, 0, 2048, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.decoder == &aacd_own ? " own" : " faad2"));
        fresh_track();
        aacd_decoder = c.decoder;
        LavfTrack track = lavf_read_track(test_media_path(c.file), 'a');
        ASSERT_TRUE(track.found);
        std::vector<int16_t> reference = read_s16_file(test_media_path(c.reference));
        ASSERT_GT(reference.size(), c.reference_skip);
        reference.erase(reference.begin(), reference.begin() + static_cast<ptrdiff_t>(c.reference_skip));
        if (c.raw) {
            header.format = fourcc("mp4a");
            header.codec_data = track.extradata;
        }
        lavf_queue_packets(&ds, track);

        ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
        EXPECT_STREQ(header.codec->name, "aac");
        EXPECT_EQ(header.sample_rate, c.rate);
        EXPECT_EQ(header.channels, 2);
        EXPECT_EQ(header.input_bps, 16000);
        std::vector<int16_t> decoded = decode_audio_track(&header);
        EXPECT_EQ(decoded.size(), (track.packets.size() - c.frames_withheld) * 2048);
        ASSERT_GE(decoded.size(), c.decoded_skip);
        decoded.erase(decoded.begin(), decoded.begin() + static_cast<ptrdiff_t>(c.decoded_skip));
        EXPECT_EQ(decoded.size(), reference.size());
        EXPECT_GT(snr_db(reference, decoded), 80.0);
    }
}

TEST_F(AacdTest, OnlyStreamsOfMoreThanTwoChannelsReachFaad2) {
    // Every one- and two-channel stream stays with the own decoder, noise substitution included
    // (the encoder's defaults put noise bands into nearly every frame of the plain file).
    struct Case {
        std::string path;
        bool raw;
        bool faad2;
    } cases[] = {
        {test_media_path("drv_tone.aac"), false, false},
        {test_media_path("drv_tone.m4a"), true, false},
        {test_media_path("aac_pns.aac"), false, false},
        {test_media_path("aac_plain_48k.aac"), false, false},
        {test_media_path("aac_ltp.aac"), false, false},
        {test_media_path("aac_mono_8000.aac"), false, false},
        {test_media_path("aac_pce_mono.m4a"), true, false},
        {shared_media_path("aac_he/al_sbr_ps_04_new.mp4"), true, false},
        {shared_media_path("aac_he/aac_he_sr22k_br64k_1c_16b_libfdk_aac.m4a"), true, false},
        {shared_media_path("aac_he/aac_hev2_sr22k_br32k_2c_16b_libfdk_aac.m4a"), true, false},
        {shared_media_path("aac_he/tones_afconvert_16000_mono_aac_he.aac"), false, false},
        {shared_media_path("aac_he/tones_nero_44100_stereo_aac_he2.m4a"), true, false},
        {test_media_path("drv_six.aac"), false, true},
        {shared_media_path("aac_he/al_sbr_cm_48_5.1.mp4"), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        if (!row_file_present(c.path)) continue;
        fresh_track();
        ASSERT_TRUE(queue_track(c.path, c.raw).found);
        const uint64_t before = aacd_faad2_frames.load();
        ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
        EXPECT_LE(header.channels, 2);
        EXPECT_FALSE(decode_audio_track(&header).empty());
        if (c.faad2) {
            EXPECT_GT(aacd_faad2_frames.load(), before);
        } else {
            EXPECT_EQ(aacd_faad2_frames.load(), before);
        }
    }
}

TEST_F(AacdTest, InitReportsTheChannelsEveryFrameCarries) {
    // Mono configured by a program config element, and parametric stereo over a mono core (read
    // over, so the core channel plays), last as long as ffmpeg's decoding within one frame.
    struct Case {
        std::string path;
        const char *reference;  // ffmpeg's decoding, or none
        double seconds;         // else ffmpeg's duration
        int rate;
        size_t frame;  // samples per frame
    } cases[] = {
        {test_media_path("aac_pce_mono.m4a"), "aac_pce_mono.m4a.s16", 0, 48000, 1024},
        {shared_media_path("aac_he/al_sbr_ps_04_new.mp4"), nullptr, 6.784, 32000, 2048},
        {shared_media_path("aac_he/al_sbr_ps_06_new.mp4"), nullptr, 13.568, 32000, 2048},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        if (!row_file_present(c.path)) continue;
        fresh_track();
        LavfTrack track = queue_track(c.path, true);
        ASSERT_TRUE(track.found);
        ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
        EXPECT_EQ(header.channels, 1);
        EXPECT_EQ(header.sample_rate, c.rate);
        std::vector<int16_t> decoded = decode_audio_track(&header);
        EXPECT_EQ(decoded.size(), track.packets.size() * c.frame);
        size_t expected = static_cast<size_t>(c.seconds * c.rate + 0.5);
        if (c.reference) {
            std::vector<int16_t> reference = read_s16_file(test_media_path(c.reference));
            expected = reference.size();
            // ffmpeg drops the encoder's priming frame where the edit list says so.
            ASSERT_GT(decoded.size(), c.frame);
            std::vector<int16_t> played(decoded.begin() + static_cast<ptrdiff_t>(c.frame), decoded.end());
            played.resize(std::min(played.size(), reference.size()));
            reference.resize(played.size());
            EXPECT_GT(snr_db(reference, played), 80.0);
        }
        const size_t difference =
            decoded.size() > expected ? decoded.size() - expected : expected - decoded.size();
        EXPECT_LE(difference, c.frame);
    }
}

TEST_F(AacdTest, ADamagedFrameFailsAloneAndTheOwnDecoderGoesOn) {
    // A frame whose first element is a coupling channel element, which the core does not decode:
    // that frame is lost, the next one's first half still misses its overlap, and from the one
    // after it every frame is ffmpeg's again.
    struct Case {
        const char *file, *reference;
        bool raw;
        size_t priming;  // samples ffmpeg drops at the start
    } cases[] = {
        {"drv_tone.aac", "drv_tone_aac.s16", false, 0},
        {"drv_tone.m4a", "drv_tone_m4a.s16", true, 2048},
    };
    constexpr size_t damaged = 20;
    constexpr size_t frame = 2048;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        fresh_track();
        LavfTrack track = lavf_read_track(test_media_path(c.file), 'a');
        ASSERT_TRUE(track.found);
        ASSERT_GT(track.packets.size(), damaged + 10);
        std::vector<uint8_t> &packet = track.packets[damaged];
        size_t at = 0;
        if (!c.raw) at = (packet[1] & 1) ? 7 : 9;  // past the ADTS header
        packet[at] = 0x40;                         // element id 2
        if (c.raw) {
            header.format = fourcc("mp4a");
            header.codec_data = track.extradata;
        }
        lavf_queue_packets(&ds, track);
        const uint64_t before = aacd_faad2_frames.load();
        ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
        std::vector<int16_t> decoded = decode_audio_track(&header);
        EXPECT_EQ(aacd_faad2_frames.load(), before);
        ASSERT_EQ(decoded.size(), (track.packets.size() - 1) * frame);
        std::vector<int16_t> reference(c.priming, 0);
        std::vector<int16_t> rest = read_s16_file(test_media_path(c.reference));
        reference.insert(reference.end(), rest.begin(), rest.end());
        ASSERT_GE(reference.size(), decoded.size() + frame);
        auto span = [](const std::vector<int16_t> &from, size_t first, size_t last) {
            return std::vector<int16_t>(from.begin() + static_cast<ptrdiff_t>(first),
                                        from.begin() + static_cast<ptrdiff_t>(last));
        };
        EXPECT_GT(
            snr_db(span(reference, c.priming, damaged * frame), span(decoded, c.priming, damaged * frame)),
            80.0);
        EXPECT_GT(snr_db(span(reference, (damaged + 2) * frame, decoded.size() + frame),
                         span(decoded, (damaged + 1) * frame, decoded.size())),
                  80.0);
    }
}

TEST_F(AacdTest, AWideStreamFaad2RefusesLeavesNothingOpen) {
    // ER-BSAC in six channels: the own decoder takes at most two, FAAD2 no BSAC at all.
    AacdHandle handle = aacd_own.open();
    ASSERT_NE(handle, nullptr);
    uint8_t asc[3] = {0xB2, 0x30, 0x00};
    unsigned long rate = 0;
    unsigned char channels = 0;
    EXPECT_LT(static_cast<signed char>(aacd_own.init2(handle, asc, sizeof asc, &rate, &channels)), 0);
    const uint64_t before = aacd_faad2_frames.load();
    uint8_t frame[16] = {};
    AacdFrameInfo info;
    EXPECT_EQ(aacd_own.decode(handle, &info, frame, sizeof frame), nullptr);
    EXPECT_EQ(info.error, 255);
    EXPECT_EQ(aacd_faad2_frames.load(), before);
    aacd_own.close(handle);
}

TEST_F(AacdTest, AdtsTheCoreCannotDecodeFailsTheOpen) {
    // Main profile is an object type the decoder refuses; the core's tables end before 7350 Hz.
    for (const char *file : {"aac_main.aac", "aac_7350.aac"}) {
        SCOPED_TRACE(file);
        fresh_track();
        LavfTrack track = lavf_read_track(test_media_path(file), 'a');
        ASSERT_TRUE(track.found);
        lavf_queue_packets(&ds, track);
        const uint64_t before = aacd_faad2_frames.load();
        EXPECT_EQ(adec_init_best(&header, nullptr, nullptr), 0);
        EXPECT_EQ(aacd_faad2_frames.load(), before);
    }
}

TEST_F(AacdTest, StreamsThatMayCarrySbrPlayAtTheDoubledRate) {
    struct Case {
        std::string path;
        bool raw;
        int rate;
    } cases[] = {
        {test_media_path("aac_mono_22050.aac"), false, 44100},
        {shared_media_path("aac_he/aac_he_sr22k_br64k_1c_16b_libfdk_aac.m4a"), true, 22050},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        if (!row_file_present(c.path)) continue;
        fresh_track();
        ASSERT_TRUE(queue_track(c.path, c.raw).found);
        ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
        EXPECT_EQ(header.sample_rate, c.rate);
        EXPECT_FALSE(decode_audio_track(&header).empty());
    }
}

// AAC-LC at 24 kHz and below is decoded at twice its rate through a filterbank whose delay (962
// samples at the doubled rate) would put all the sound that much after its time: the sound
// starts where ffmpeg's decode at the stream's own rate starts it.
TEST_F(AacdTest, SoundAtTheDoubledRateStartsAtItsTime) {
    ASSERT_TRUE(queue_track(test_media_path("aac_mono_22050.aac"), false).found);
    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    ASSERT_EQ(header.sample_rate, 44100);
    const std::vector<int16_t> decoded = decode_audio_track(&header);
    const std::vector<int16_t> reference = read_s16_file(test_media_path("aac_mono_22050.aac.s16"));
    // The lag, in samples at the stream's rate, at which every other sample decoded best matches
    // ffmpeg's (pink noise matches at one lag only).
    constexpr int span = 8000, most_lag = 600;
    ASSERT_GT(reference.size(), static_cast<size_t>(span + most_lag));
    ASSERT_GT(decoded.size(), static_cast<size_t>(2 * (span + 2 * most_lag)));
    int best_lag = 0;
    double best = -1e300;
    for (int lag = -most_lag; lag <= most_lag; lag++) {
        double sum = 0;
        for (int i = most_lag; i < span + most_lag; i++)
            sum += static_cast<double>(reference[static_cast<size_t>(i)]) *
                   decoded[static_cast<size_t>(2 * (i + lag))];
        if (sum > best) {
            best = sum;
            best_lag = lag;
        }
    }
    EXPECT_LE(std::abs(best_lag), 4) << "the decoded sound lags ffmpeg's by " << best_lag << " samples";
}

TEST_F(AacdTest, GarbageBeforeTheFirstHeaderIsSkipped) {
    LavfTrack track = lavf_read_track(test_media_path("drv_tone.aac"), 'a');
    ASSERT_TRUE(track.found);
    lavf_queue_packets(&ds, track);
    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    std::vector<int16_t> clean = decode_audio_track(&header);

    fresh_track();
    std::vector<uint8_t> garbage(100);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i);
    queue_bytes(garbage);
    lavf_queue_packets(&ds, track);
    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    ASSERT_GE(header.input_buffer_fill, 2);
    EXPECT_EQ(header.input_buffer[0], 0xFF);
    EXPECT_EQ(header.input_buffer[1] & 0xF6, 0xF0);
    std::vector<int16_t> decoded = decode_audio_track(&header);
    EXPECT_EQ(decoded, clean);
}

TEST_F(AacdTest, SixChannelsMixDownToStereo) {
    LavfTrack track = lavf_read_track(test_media_path("drv_six.aac"), 'a');
    ASSERT_TRUE(track.found);
    ASSERT_EQ(track.channels, 6);
    lavf_queue_packets(&ds, track);
    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    EXPECT_EQ(header.channels, 2);
    EXPECT_EQ(header.sample_rate, 48000);
    std::vector<int16_t> decoded = decode_audio_track(&header);
    EXPECT_EQ(decoded.size(), (track.packets.size() - 1) * 2048);
    int peak = 0;
    for (int16_t sample : decoded) peak = std::max(peak, std::abs(static_cast<int>(sample)));
    EXPECT_GT(peak, 5000);
}

namespace {
// An AAC decoder whose answers the test scripts. Every decode takes `consume` bytes (at most
// what it is given) and gives `samples` samples of the value 1000, or fails with `error`.
struct ScriptedAac {
    // Script.
    bool open_fails = false;
    long init_result = 0;
    char init2_result = 0;
    unsigned long rate = 22050;
    unsigned char channels = 2;
    unsigned long consume = 100;
    unsigned long samples = 2048;
    unsigned char error = 0;
    // Records.
    int opens = 0, closes = 0, inits = 0, decodes = 0;
    std::vector<uint8_t> config_bytes;
    std::vector<std::vector<uint8_t>> decoded_input;  // the first 4 bytes of each decode's input
    AacdConfiguration config{};
    std::vector<int16_t> pcm;
};
ScriptedAac scripted;
int scripted_handle;

AacdHandle scripted_open() {
    ++scripted.opens;
    return scripted.open_fails ? nullptr : &scripted_handle;
}
AacdConfiguration *scripted_get_configuration(AacdHandle) {
    return &scripted.config;
}
unsigned char scripted_set_configuration(AacdHandle, AacdConfiguration *) {
    return 1;
}
long scripted_init(AacdHandle, unsigned char *, unsigned long, unsigned long *rate, unsigned char *channels) {
    ++scripted.inits;
    *rate = scripted.rate;
    *channels = scripted.channels;
    return scripted.init_result;
}
char scripted_init2(AacdHandle, unsigned char *config, unsigned long length, unsigned long *rate,
                    unsigned char *channels) {
    ++scripted.inits;
    scripted.config_bytes.assign(config, config + length);
    *rate = scripted.rate;
    *channels = scripted.channels;
    return scripted.init2_result;
}
void *scripted_decode(AacdHandle, AacdFrameInfo *info, unsigned char *buffer, unsigned long length) {
    ++scripted.decodes;
    scripted.decoded_input.emplace_back(buffer, buffer + std::min(length, 4ul));
    *info = AacdFrameInfo{};
    info->error = scripted.error;
    if (scripted.error) return nullptr;
    info->bytesconsumed = std::min(scripted.consume, length);
    info->samples = scripted.samples;
    info->channels = scripted.channels;
    scripted.pcm.assign(scripted.samples, 1000);
    return scripted.pcm.data();
}
void scripted_close(AacdHandle) {
    ++scripted.closes;
}
const AacDecoderApi scripted_api = {scripted_open,
                                    scripted_get_configuration,
                                    scripted_set_configuration,
                                    scripted_init,
                                    scripted_init2,
                                    scripted_decode,
                                    scripted_close};

class ScriptedAacdTest : public AacdTest {
  protected:
    void SetUp() override {
        AacdTest::SetUp();
        scripted = ScriptedAac{};
        aacd_decoder = &scripted_api;
    }
    // Bytes whose value is their position.
    static std::vector<uint8_t> counting(size_t count, uint8_t start = 0) {
        std::vector<uint8_t> bytes(count);
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(start + i);
        return bytes;
    }
};
}  // namespace

TEST_F(ScriptedAacdTest, AdifHeaderBytesAreRemoved) {
    std::vector<uint8_t> stream = {'A', 'D', 'I', 'F'};
    std::vector<uint8_t> rest = counting(996, 4);
    stream.insert(stream.end(), rest.begin(), rest.end());
    queue_bytes(stream);
    scripted.init_result = 20;
    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    EXPECT_EQ(header.sample_rate, 22050);
    // Stream mode: 16-bit output, down-mixed to stereo.
    EXPECT_EQ(scripted.config.outputFormat, AACD_FMT_16BIT);
    EXPECT_EQ(scripted.config.downMatrix, 1);
    ASSERT_EQ(header.input_buffer_fill, 980);
    EXPECT_EQ(header.input_buffer[0], 20);

    std::vector<uint8_t> buffer(65536);
    EXPECT_EQ(ad_aacd.decode(&header, buffer.data(), 4096, 65536), 4096);
    ASSERT_FALSE(scripted.decoded_input.empty());
    EXPECT_EQ(scripted.decoded_input[0][0], 20);
}

TEST_F(ScriptedAacdTest, InitFailuresCloseTheDecoder) {
    struct Case {
        const char *what;
        bool open_fails;
        long init_result;
        char init2_result;
        bool raw;
    } cases[] = {
        {"open fails", true, 0, 0, false},
        {"stream header refused", false, -1, 0, false},
        {"configuration refused", false, 0, -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_track();
        scripted = ScriptedAac{};
        scripted.open_fails = c.open_fails;
        scripted.init_result = c.init_result;
        scripted.init2_result = c.init2_result;
        if (c.raw) header.codec_data = {0x12, 0x10};
        queue_bytes(counting(1000));
        EXPECT_EQ(adec_init_best(&header, nullptr, nullptr), 0);
        EXPECT_EQ(header.initialised, 0);
        EXPECT_EQ(scripted.closes, c.open_fails ? 0 : scripted.opens);
    }
}

TEST_F(ScriptedAacdTest, ConfigurationFromTheWaveFormat) {
    struct Case {
        const char *what;
        uint16_t extra_size;
        std::vector<uint8_t> extra;
        std::vector<uint8_t> expected;  // empty: stream mode
    } cases[] = {
        {"two bytes", 2, {0x12, 0x10}, {0x12, 0x10}},
        {"size beyond the bytes held", 50, {0x12, 0x10}, {0x12, 0x10}},
        {"none", 0, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_track();
        scripted = ScriptedAac{};
        header.wave_format = {0xff,
                              0,
                              2,
                              0,
                              0x44,
                              0xac,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              16,
                              0,
                              static_cast<uint8_t>(c.extra_size),
                              static_cast<uint8_t>(c.extra_size >> 8)};
        header.wave_format.insert(header.wave_format.end(), c.extra.begin(), c.extra.end());
        queue_bytes(counting(1000));
        ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
        EXPECT_EQ(scripted.config_bytes, c.expected);
        EXPECT_EQ(header.codec_data, c.expected);
    }
}

// The count a decoder configuration gives stands for the decoder's, which calls mono two
// channels; a configuration that reads only in part (a reserved count) gives none.
TEST_F(ScriptedAacdTest, ChannelsAreCountedByTheWholeConfiguration) {
    struct Case {
        const char *what;
        std::vector<uint8_t> config;  // LC at 48 kHz
        int channels;
    } cases[] = {
        {"six", {0x11, 0xB0}, 6},
        {"mono", {0x11, 0x88}, 1},
        {"reserved count 12", {0x11, 0xE0}, 2},
    };
    const int limit = output_channel_limit;
    output_channel_limit = 8;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_track();
        scripted = ScriptedAac{};
        header.codec_data = c.config;
        EXPECT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
        EXPECT_EQ(header.channels, c.channels);
    }
    output_channel_limit = limit;
}

TEST_F(ScriptedAacdTest, StreamDecodingStopsWithoutProgress) {
    struct Case {
        const char *what;
        unsigned long consume;
        unsigned long samples;
        unsigned char error;
        int max_decodes;  // per call
    } cases[] = {
        // Takes nothing and gives nothing: the call ends after one pass.
        {"no progress", 0, 0, 0, 1},
        // Every frame fails: ten bytes skipped, then the call ends.
        {"errors", 100, 2048, 1, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_track();
        scripted = ScriptedAac{};
        queue_bytes(counting(5000));
        ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
        scripted.consume = c.consume;
        scripted.samples = c.samples;
        scripted.error = c.error;
        std::vector<uint8_t> buffer(65536);
        EXPECT_EQ(ad_aacd.decode(&header, buffer.data(), 4096, 65536), 0);
        EXPECT_LE(scripted.decodes, c.max_decodes);
        EXPECT_GE(scripted.decodes, 1);
    }
}

TEST_F(ScriptedAacdTest, RawErrorsSkipThePacket) {
    header.codec_data = {0x12, 0x10};
    for (uint8_t first : {1, 2, 3}) queue_bytes(counting(300, first));
    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    std::vector<uint8_t> buffer(65536);
    scripted.error = 1;
    EXPECT_EQ(ad_aacd.decode(&header, buffer.data(), 4096, 65536), 0);
    EXPECT_EQ(scripted.decodes, 3);
}

TEST_F(ScriptedAacdTest, OversizedFrameIsCutToTheRoomLeft) {
    queue_bytes(counting(4000));
    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    scripted.samples = 100000;  // 200000 bytes
    std::vector<uint8_t> buffer(10000 + 64, 0xAB);
    EXPECT_EQ(ad_aacd.decode(&header, buffer.data(), 4096, 10000), 10000);
    for (size_t i = 10000; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xAB) << i;
}

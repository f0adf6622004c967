// The own AAC decoder on real LC streams made by ffmpeg's encoder, against ffmpeg's own decoding:
// ADTS, ADIF and CRC-protected ADTS built from them, and raw frames from MP4 and Matroska.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/aac/facade.h"
#include "tests/support/aac_noise_frames.h"
#include "tests/support/audio_track.h"
#include "tests/support/compare.h"
#include "tests/support/lavf_packets.h"
#include "tests/support/media.h"

namespace aacdec {

namespace {
std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct AdtsFrame {
    size_t offset;
    size_t length;
    size_t header;  // 7, or 9 with a CRC
};

std::vector<AdtsFrame> adts_frames(const std::vector<uint8_t> &bytes) {
    std::vector<AdtsFrame> frames;
    size_t at = 0;
    while (at + 7 <= bytes.size() && bytes[at] == 0xFF && (bytes[at + 1] & 0xF0) == 0xF0) {
        const size_t length = (bytes[at + 3] & 3u) << 11 | bytes[at + 4] << 3 | bytes[at + 5] >> 5;
        if (length < 7 || at + length > bytes.size()) break;
        frames.push_back({at, length, (bytes[at + 1] & 1) ? 7u : 9u});
        at += length;
    }
    return frames;
}

struct Decoded {
    long init = -1;
    uint32_t rate = 0;
    uint8_t channels = 0;
    std::vector<int16_t> pcm;
    int frames = 0;
    int errors = 0;
    std::vector<uint32_t> consumed;  // bytesconsumed of each call
};

// Decodes a byte stream (ADTS or ADIF) as the "aacd" driver's stream mode does: init on the
// whole buffer, then one decode per frame on everything that is left.
Decoded decode_stream(const std::vector<uint8_t> &bytes) {
    Decoded out;
    NeAACDecHandle handle = NeAACDecOpen();
    out.init =
        NeAACDecInit(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &out.rate, &out.channels);
    if (out.init >= 0) {
        size_t at = static_cast<size_t>(out.init);
        while (at < bytes.size()) {
            NeAACDecFrameInfo info;
            auto *pcm = static_cast<int16_t *>(
                NeAACDecDecode(handle, &info, bytes.data() + at, static_cast<uint32_t>(bytes.size() - at)));
            ++out.frames;
            out.consumed.push_back(info.bytesconsumed);
            if (info.error) {
                ++out.errors;
            } else {
                out.pcm.insert(out.pcm.end(), pcm, pcm + info.samples);
            }
            if (info.bytesconsumed == 0) break;
            at += info.bytesconsumed;
        }
    }
    NeAACDecClose(handle);
    return out;
}

// ADIF with one program config element in front of the raw blocks of an ADTS stream.
std::vector<uint8_t> adts_to_adif(const std::vector<uint8_t> &adts) {
    std::vector<AdtsFrame> frames = adts_frames(adts);
    const int sf_index = (adts[2] >> 2) & 15;
    const int channels = ((adts[2] & 1) << 2) | (adts[3] >> 6);
    std::vector<uint8_t> out = {'A', 'D', 'I', 'F'};
    uint64_t acc = 0;
    int filled = 0;
    auto put = [&](uint32_t value, int bits) {
        for (int b = bits - 1; b >= 0; --b) {
            acc = acc << 1 | ((value >> b) & 1);
            if (++filled == 8) {
                out.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                filled = 0;
            }
        }
    };
    put(0, 1);   // copyright_id_present
    put(0, 2);   // original_copy, home
    put(1, 1);   // bitstream_type: variable rate, so no buffer fullness
    put(0, 23);  // bitrate
    put(0, 4);   // one program config element
    put(0, 4);   // element_instance_tag
    put(1, 2);   // object type LC
    put(static_cast<uint32_t>(sf_index), 4);
    put(1, 4);                  // one front element
    put(0, 4 + 4 + 2 + 3 + 4);  // no side, back, LFE, associated data or coupling elements
    put(0, 3);                  // no mixdowns
    put(channels == 2 ? 1 : 0, 1);
    put(0, 4);  // its tag
    if (filled) put(0, 8 - filled);
    put(0, 8);  // no comment
    for (const AdtsFrame &frame : frames) {
        out.insert(out.end(), adts.begin() + static_cast<ptrdiff_t>(frame.offset + frame.header),
                   adts.begin() + static_cast<ptrdiff_t>(frame.offset + frame.length));
    }
    return out;
}

// The same frames with protection_absent 0 and a CRC word (which nothing checks).
std::vector<uint8_t> adts_with_crc(const std::vector<uint8_t> &adts) {
    std::vector<uint8_t> out;
    for (const AdtsFrame &frame : adts_frames(adts)) {
        std::vector<uint8_t> header(adts.begin() + static_cast<ptrdiff_t>(frame.offset),
                                    adts.begin() + static_cast<ptrdiff_t>(frame.offset + 7));
        header[1] &= 0xFE;
        const size_t length = frame.length + 2;
        header[3] = static_cast<uint8_t>((header[3] & 0xFC) | (length >> 11));
        header[4] = static_cast<uint8_t>(length >> 3);
        header[5] = static_cast<uint8_t>((header[5] & 0x1F) | ((length & 7) << 5));
        out.insert(out.end(), header.begin(), header.end());
        out.push_back(0x12);
        out.push_back(0x34);
        out.insert(out.end(), adts.begin() + static_cast<ptrdiff_t>(frame.offset + 7),
                   adts.begin() + static_cast<ptrdiff_t>(frame.offset + frame.length));
    }
    return out;
}

// The bar: overall SNR 80 dB, 4 LSB, and 60 dB on every block louder than -30 dBFS.
void expect_within_bar(const std::vector<int16_t> &reference, const std::vector<int16_t> &decoded,
                       int channels) {
    ASSERT_EQ(decoded.size(), reference.size());
    EXPECT_GE(snr_db(reference, decoded), 80.0);
    EXPECT_LE(max_sample_difference(reference, decoded), 4);
    EXPECT_GE(min_segmental_snr_db(reference, decoded, 1024 * static_cast<size_t>(channels), 1000.0), 60.0);
}

const struct Fixture {
    const char *file;
    int rate;
    int channels;
} lc_fixtures[] = {
    // Streams at 24 kHz and below come out at twice their rate (sbr_decode_test.cpp).
    {"aac_tone.aac", 44100, 2},         {"aac_noise.aac", 44100, 2},
    {"aac_clicks.aac", 48000, 2},       {"aac_ms.aac", 32000, 2},
    {"aac_is.aac", 44100, 2},           {"aac_loud.aac", 44100, 2},
    {"aac_square.aac", 44100, 2},       {"aac_silence.aac", 44100, 2},
    {"aac_pce.aac", 44100, 2},          {"aac_stereo_64000.aac", 64000, 2},
    {"aac_stereo_88200.aac", 88200, 2}, {"aac_stereo_96000.aac", 96000, 2},
};
}  // namespace

TEST(AacDecode, AdtsFixturesMatchFfmpegWithinTheBar) {
    for (const Fixture &f : lc_fixtures) {
        SCOPED_TRACE(f.file);
        std::vector<uint8_t> bytes = read_file(test_media_path(f.file));
        std::vector<AdtsFrame> frames = adts_frames(bytes);
        ASSERT_FALSE(frames.empty());
        Decoded d = decode_stream(bytes);
        EXPECT_EQ(d.init, 0);
        EXPECT_EQ(d.rate, static_cast<uint32_t>(f.rate));
        EXPECT_EQ(d.channels, f.channels);
        EXPECT_EQ(d.errors, 0);
        // Each raw_data_block used exactly the bits its frame carries.
        ASSERT_EQ(d.consumed.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i)
            ASSERT_EQ(d.consumed[i], frames[i].length) << "frame " << i;
        expect_within_bar(read_s16_file(test_media_path(std::string(f.file) + ".s16")), d.pcm, f.channels);
    }
}

TEST(AacDecode, AdifAndCrcProtectedStreamsDecodeLikeTheirAdts) {
    for (const char *file : {"aac_noise.aac", "aac_mono_16000.aac", "aac_clicks.aac"}) {
        SCOPED_TRACE(file);
        std::vector<uint8_t> adts = read_file(test_media_path(file));
        Decoded plain = decode_stream(adts);
        ASSERT_EQ(plain.errors, 0);

        Decoded adif = decode_stream(adts_to_adif(adts));
        EXPECT_GT(adif.init, 0);
        EXPECT_EQ(adif.rate, plain.rate);
        EXPECT_EQ(adif.channels, plain.channels);
        EXPECT_EQ(adif.errors, 0);
        EXPECT_EQ(adif.pcm, plain.pcm);

        std::vector<uint8_t> protected_bytes = adts_with_crc(adts);
        Decoded crc = decode_stream(protected_bytes);
        EXPECT_EQ(crc.errors, 0);
        EXPECT_EQ(crc.pcm, plain.pcm);
        std::vector<AdtsFrame> frames = adts_frames(protected_bytes);
        ASSERT_EQ(crc.consumed.size(), frames.size());
        EXPECT_EQ(crc.consumed[0], frames[0].length);
    }
}

TEST(AacDecode, RawFramesFromMp4AndMatroskaMatchFfmpeg) {
    for (const char *file : {"aac_raw.m4a", "aac_raw.mka"}) {
        SCOPED_TRACE(file);
        LavfTrack track = lavf_read_track(test_media_path(file), 'a');
        ASSERT_TRUE(track.found);
        NeAACDecHandle handle = NeAACDecOpen();
        uint32_t rate = 0;
        uint8_t channels = 0;
        ASSERT_EQ(NeAACDecInit2(handle, track.extradata.data(), static_cast<uint32_t>(track.extradata.size()),
                                &rate, &channels),
                  0);
        EXPECT_EQ(rate, static_cast<uint32_t>(track.sample_rate));
        // A mono configuration is reported, and delivered, as two channels.
        EXPECT_EQ(channels, 2);
        std::vector<int16_t> decoded;
        for (const std::vector<uint8_t> &packet : track.packets) {
            NeAACDecFrameInfo info;
            auto *pcm = static_cast<int16_t *>(
                NeAACDecDecode(handle, &info, packet.data(), static_cast<uint32_t>(packet.size())));
            ASSERT_EQ(info.error, 0);
            EXPECT_EQ(info.bytesconsumed, packet.size());
            decoded.insert(decoded.end(), pcm, pcm + info.samples);
        }
        NeAACDecClose(handle);
        std::vector<int16_t> reference = read_s16_file(test_media_path(std::string(file) + ".s16"));
        if (track.channels == 1) {
            std::vector<int16_t> both;
            for (int16_t v : reference) both.insert(both.end(), {v, v});
            reference = both;
        }
        // ffmpeg drops the encoder's priming frame where the container says so.
        const size_t lag = decoded.size() - reference.size();
        ASSERT_TRUE(lag == 0 || lag == 2048) << lag;
        decoded.erase(decoded.begin(), decoded.begin() + static_cast<ptrdiff_t>(lag));
        expect_within_bar(reference, decoded, 2);
    }
}

TEST(AacDecode, NoiseSubstitutionFramesDecodeAtFfmpegsLoudness) {
    // Noise bands are random, so the bar is loudness: each channel's RMS over every frame within
    // 1.5 dB of ffmpeg's wherever the frame is louder than -60 dBFS, and over the whole file within
    // 0.5 dB. (With the encoder's defaults nearly every frame of the plain file has noise bands.)
    for (const char *file : {"aac_pns.aac", "aac_plain_48k.aac"}) {
        SCOPED_TRACE(file);
        std::vector<uint8_t> bytes = read_file(test_media_path(file));
        std::vector<AdtsFrame> frames = adts_frames(bytes);
        Decoded d = decode_stream(bytes);
        EXPECT_EQ(d.init, 0);
        EXPECT_EQ(d.errors, 0);
        ASSERT_EQ(d.consumed.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i)
            ASSERT_EQ(d.consumed[i], frames[i].length) << "frame " << i;
        std::vector<int16_t> reference = read_s16_file(test_media_path(std::string(file) + ".s16"));
        ASSERT_EQ(d.pcm.size(), reference.size());
        auto rms_db = [](const std::vector<int16_t> &pcm, size_t first, size_t count, int ch) {
            double sum = 0;
            for (size_t i = first + static_cast<size_t>(ch); i < first + count; i += 2)
                sum += static_cast<double>(pcm[i]) * pcm[i];
            return 10 * std::log10(sum / (static_cast<double>(count) / 2) + 1e-9);
        };
        const double quiet = 20 * std::log10(32768.0) - 60;
        for (int ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(ch);
            EXPECT_NEAR(rms_db(d.pcm, 0, d.pcm.size(), ch), rms_db(reference, 0, reference.size(), ch), 0.5);
            for (size_t at = 0; at + 2048 <= reference.size(); at += 2048) {
                const double want = rms_db(reference, at, 2048, ch);
                if (want < quiet) continue;
                EXPECT_NEAR(rms_db(d.pcm, at, 2048, ch), want, 1.5) << "frame " << at / 2048;
            }
        }
    }
}

TEST(AacDecode, BlocksOutOfNoiseBandsReachMatchFfmpegWithinTheBar) {
    // The noise-band finder the everyday test relies on: none in a stream encoded without noise
    // substitution, and where the encoder's defaults put some (a quiet tone with beeps), every
    // output block that no noise band reaches (its block and the one before, through the overlap)
    // is held to the full bar.
    const AacNoiseFrames tone = aac_noise_frames(test_media_path("aac_tone.aac"));
    ASSERT_TRUE(tone.read);
    EXPECT_EQ(std::count(tone.noise.begin(), tone.noise.end(), true), 0);
    EXPECT_EQ(tone.noise.size(), adts_frames(read_file(test_media_path("aac_tone.aac"))).size());
    const AacNoiseFrames raw = aac_noise_frames(test_media_path("aac_raw.m4a"));
    ASSERT_TRUE(raw.read);
    EXPECT_EQ(std::count(raw.noise.begin(), raw.noise.end(), true), 0);
    EXPECT_FALSE(aac_noise_frames(test_media_path("drv_six.aac")).read);

    const std::string file = test_media_path("aac_beeps.aac");
    const AacNoiseFrames noise = aac_noise_frames(file);
    ASSERT_TRUE(noise.read);
    Decoded d = decode_stream(read_file(file));
    ASSERT_EQ(d.errors, 0);
    ASSERT_EQ(d.pcm.size(), noise.noise.size() * 2048);
    const std::vector<int16_t> reference = read_s16_file(file + ".s16");
    std::vector<int16_t> clean_reference, clean_decoded;
    size_t noisy = 0;
    ASSERT_EQ(noise.spread.size(), noise.noise.size());
    for (size_t k = 0; k < noise.noise.size(); ++k) {
        if (noise.noise[k] || (k > 0 && noise.noise[k - 1])) {
            ++noisy;
            continue;
        }
        // Two draws of noise differ only where noise bands reach.
        EXPECT_EQ(noise.spread[k], 0.0) << "block " << k;
        clean_reference.insert(clean_reference.end(), reference.begin() + long(2048 * k),
                               reference.begin() + long(2048 * (k + 1)));
        clean_decoded.insert(clean_decoded.end(), d.pcm.begin() + long(2048 * k),
                             d.pcm.begin() + long(2048 * (k + 1)));
    }
    EXPECT_GT(noisy, 0u);
    EXPECT_GT(*std::max_element(noise.spread.begin(), noise.spread.end()), 0.0);
    ASSERT_GT(clean_reference.size(), 20 * 2048u);
    expect_within_bar(clean_reference, clean_decoded, 2);
    // The blocks a noise band reaches do not meet it: the bands' noise is random.
    EXPECT_LT(snr_db(reference, d.pcm), 80.0);
}

namespace {
// Each frame's channel pair element: the bit where it starts (after the fill elements the encoder
// may put in front of it) and its common_window flag; -1 for both in a frame without one.
struct PairElement {
    long bit = -1;
    int common_window = -1;
};

std::vector<PairElement> pair_elements(const std::vector<uint8_t> &adts) {
    std::vector<PairElement> pairs;
    for (const AdtsFrame &frame : adts_frames(adts)) {
        size_t bit = 8 * (frame.offset + frame.header);
        auto get = [&](int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i, ++bit) v = v << 1 | ((adts[bit / 8] >> (7 - bit % 8)) & 1u);
            return v;
        };
        size_t element = bit;
        uint32_t id = get(3);
        while (id == 6) {
            uint32_t count = get(4);
            if (count == 15) count += get(8) - 1;
            bit += 8 * count;
            element = bit;
            id = get(3);
        }
        PairElement pair;
        if (id == 1) {
            get(4);  // element_instance_tag
            pair.bit = static_cast<long>(element);
            pair.common_window = static_cast<int>(get(1));
        }
        pairs.push_back(pair);
    }
    return pairs;
}

// Signal-to-noise ratio of one channel of interleaved stereo.
double channel_snr_db(const std::vector<int16_t> &reference, const std::vector<int16_t> &decoded, int ch) {
    std::vector<int16_t> a, b;
    for (size_t i = static_cast<size_t>(ch); i < reference.size() && i < decoded.size(); i += 2) {
        a.push_back(reference[i]);
        b.push_back(decoded[i]);
    }
    return snr_db(a, b);
}
}  // namespace

// Around each click in the left channel the encoder gives that channel a start, eight-short and
// stop window and the right one long windows, so the pair drops its common window for three frames
// and takes it up again. Each channel's overlap must carry on with the window shape of its own
// last frame: as encoded, the right channel's last own shape is the one the pair shared before;
// with the left channel's shape turned round in every frame without a common window, the two
// channels also come into the shared frames from different shapes. ffmpeg decodes both streams.
TEST(AacDecode, PairsDroppingAndTakingUpTheirCommonWindowMatchFfmpeg) {
    const std::vector<uint8_t> encoded = read_file(test_media_path("aac_click_pair.aac"));
    const std::vector<PairElement> pairs = pair_elements(encoded);
    int switches = 0;
    for (size_t i = 1; i < pairs.size(); ++i) {
        if (pairs[i].common_window >= 0 && pairs[i - 1].common_window >= 0 &&
            pairs[i].common_window != pairs[i - 1].common_window)
            ++switches;
    }
    ASSERT_GE(switches, 4) << "the fixture no longer switches between shared and separate windows";
    std::vector<uint8_t> turned = encoded;
    for (const PairElement &pair : pairs) {
        if (pair.common_window != 0) continue;
        // id, tag, common_window, the first channel's global_gain, ics_reserved_bit, window_sequence
        const long bit = pair.bit + 3 + 4 + 1 + 8 + 1 + 2;
        turned[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
    const struct {
        const char *name;
        const std::vector<uint8_t> &bytes;
    } streams[] = {{"as encoded", encoded}, {"left shapes turned round", turned}};
    // In a folder of its own: the media folder's .aac files are played by tests running alongside.
    const std::string folder = std::string(TOVIMAR_MEDIA_DIR) + "/aac_click_pair";
    std::filesystem::create_directories(folder);
    for (const auto &stream : streams) {
        SCOPED_TRACE(stream.name);
        const std::string path = folder + "/click_pair.aac";
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char *>(stream.bytes.data()),
                      static_cast<std::streamsize>(stream.bytes.size()));
        }
        const std::vector<int16_t> reference = ffmpeg_decode_s16(path);
        std::remove(path.c_str());
        Decoded d = decode_stream(stream.bytes);
        EXPECT_EQ(d.errors, 0);
        expect_within_bar(reference, d.pcm, 2);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_GE(channel_snr_db(reference, d.pcm, ch), 90.0) << "channel " << ch;
    }
}

TEST(AacDecode, SixChannelFramesFailCleanly) {
    std::vector<uint8_t> bytes = read_file(test_media_path("drv_six.aac"));
    std::vector<AdtsFrame> frames = adts_frames(bytes);
    Decoded d = decode_stream(bytes);
    EXPECT_EQ(d.init, 0);
    EXPECT_GT(d.errors, 0);
    // A failed frame costs only its own bytes: every frame is still visited once.
    ASSERT_EQ(d.consumed.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(d.consumed[i], frames[i].length) << "frame " << i;
}

TEST(AacDecode, IntensityUnderAFullMidSideMaskKeepsItsDirection) {
    // With ms_mask_present 2 the mask does not turn intensity bands round; FAAD2 decodes so, while
    // ffmpeg's decoder (and its encoder) do turn them.
    const std::string input = test_media_path("aac_ms_is.aac");
    const std::string output = std::string(TOVIMAR_MEDIA_DIR) + "/aac_ms_is.faad.raw";
    ASSERT_EQ(std::system(("faad -q -f 2 -o '" + output + "' '" + input + "' >/dev/null 2>&1").c_str()), 0);
    std::vector<int16_t> reference = read_s16_file(output);
    std::remove(output.c_str());
    Decoded d = decode_stream(read_file(input));
    ASSERT_EQ(d.errors, 0);
    // faad leaves out the first frame.
    ASSERT_GT(d.pcm.size(), 2048u);
    d.pcm.erase(d.pcm.begin(), d.pcm.begin() + 2048);
    expect_within_bar(reference, d.pcm, 2);
}
}  // namespace aacdec

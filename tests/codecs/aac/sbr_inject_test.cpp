// SBR data written into an LC stream: each ADTS frame of a 22.05 kHz mono LC stream gets a fill
// element with an SBR payload before its END element, so that ffmpeg and faad decode the same
// high band as the own decoder. Envelopes are flat per envelope (a raw start value, deltas 0),
// so only the codes for 0 are needed; the grids, sinusoids and limiter settings vary by case.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/aac/facade.h"
#include "codecs/aac/sbr_bitstream.h"
#include "codecs/aac/sbr_header.h"
#include "tests/codecs/aac/sbr_writer.h"
#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/media.h"

namespace {
// Rewrites an LC stream frame by frame with generated SBR data, decodes the result with three
// decoders and compares them by signal-to-noise ratio and band energy. A variant supplies the raw
// settings; for each frame the writer emits the grid and parses it back with the decoder's own
// reader, because the number and resolution of the envelopes decide how many codes must follow.
// The band tables are built once per stream from start and stop values that must equal the ones
// written into every frame's header.
struct Variant {
    const char *name;
    // Frame classes in turn, each frame's grid as raw fields.
    std::vector<std::vector<std::pair<uint32_t, int>>> grids;
    // Raw values of the second extra header block, written in this order with widths of 2, 2, 1
    // and 1 bits.
    int limiter_bands, limiter_gains, interpol_freq, smoothing_mode;
    bool sinusoids;
    int pair;  // 0 single channel element, 1 uncoupled pair, 2 coupled pair
};

// Copies bit by bit because the destination may end in the middle of a byte, where whole bytes
// could not simply be appended.
void append(BitWriter *to, const BitWriter &from) {
    for (int i = 0; i < from.bits; ++i)
        to->put((from.bytes[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1, 1);
}

// The SBR bits of one frame (after the extension type): header, then the channel element.
BitWriter sbr_frame(const Variant &v, int frame, sbrdec_header_data *header) {
    SbrWriter w;
    w.put(1, 1);  // bs_header_flag
    w.put(1, 1);  // amp_res 3 dB
    // The start and stop values are repeated in inject(), which builds the band tables from them.
    // If the two places differ, the number of codes written no longer matches what a decoder
    // expects.
    w.put(5, 4);  // start_freq
    w.put(9, 4);  // stop_freq
    w.put(0, 3);
    w.put(0, 2);
    // Without this block a decoder uses the default frequency scale, which is also what
    // sbrdec_init_header leaves in the header that inject() builds its tables from.
    w.put(0, 1);  // no header_extra_1
    w.put(1, 1);  // header_extra_2
    w.put(static_cast<uint32_t>(v.limiter_bands), 2);
    w.put(static_cast<uint32_t>(v.limiter_gains), 2);
    w.put(static_cast<uint32_t>(v.interpol_freq), 1);
    w.put(static_cast<uint32_t>(v.smoothing_mode), 1);
    w.put(0, 1);                                // bs_data_extra
    if (v.pair) w.put(v.pair == 2 ? 1 : 0, 1);  // bs_coupling
    const sbrdec_freq_band_data &fb = *header->freq_band_data;
    const int nq = fb.num_noise_bands;
    auto grid = [&](int channel) {
        // The grid goes into a writer of its own so that it can be read back from its first bit.
        // The parsed frame_info then steers the rest of the frame.
        SbrWriter g;
        // The second channel runs one grid ahead of the first. Both still step through the list in
        // order, which matters because a frame that ends late must be followed by one that starts
        // late.
        const auto &fields = v.grids[static_cast<size_t>(frame + channel) % v.grids.size()];
        for (const auto &[value, bits] : fields) g.put(value, bits);
        append(&w, g);
        sbrdec_frame_data data{};
        aac_bits reader = g.reader();
        EXPECT_EQ(sbrdec_read_grid(&reader, *header, &data), 1);
        return data.frame_info;
    };
    // The first envelope and noise floor across frequency, the others across time.
    auto dtdf = [&](const sbrdec_frame_info &info) {
        // Coding the first envelope across frequency makes the frame independent of the previous
        // one, so its level may jump. The later envelopes, coded across time with deltas of 0,
        // repeat it.
        for (int e = 0; e < info.num_envelopes; ++e) w.put(e == 0 ? 0 : 1, 1);
        for (int q = 0; q < info.num_noise_envelopes; ++q) w.put(q == 0 ? 0 : 1, 1);
    };
    auto invf = [&](int channel) {
        // The modes cycle through 1, 2 and 3 over bands, frames and channels; 0 does not occur.
        for (int i = 0; i < nq; ++i) w.put(static_cast<uint32_t>((i + frame + channel) % 3 + 1), 2);
    };
    auto envelope = [&](const sbrdec_frame_info &info, int channel, bool balance) {
        // A fixed grid with a single envelope uses 1.5 dB steps even though the header asks for 3
        // dB. The start value is then doubled and gets one more bit: level 14 is written as 28 in
        // 7 bits instead of 14 in 6, for the same energy.
        const bool fine = info.frame_class == sbr_fixfix && info.num_envelopes == 1;
        for (int e = 0; e < info.num_envelopes; ++e) {
            const int n = fb.num_sfb[info.freq_res[e] ? 1 : 0];
            if (e == 0) {
                // Levels that move from frame to frame; a balance slightly off the middle.
                const int level = balance ? 5 : 14 + (frame * 5 + channel * 3) % 9;
                w.put(static_cast<uint32_t>(fine ? 2 * level : level), (fine ? 7 : 6) - (balance ? 1 : 0));
                const int book = balance ? (fine ? sbr_f_env_bal_1_5 : sbr_f_env_bal_3_0)
                                         : (fine ? sbr_f_env_1_5 : sbr_f_env_3_0);
                // Starts at 1 because the raw value above already covers band 0. Across time,
                // every band has a delta, so that loop starts at 0.
                for (int b = 1; b < n; ++b) w.code(book, 0);
            } else {
                const int book = balance ? (fine ? sbr_t_env_bal_1_5 : sbr_t_env_bal_3_0)
                                         : (fine ? sbr_t_env_1_5 : sbr_t_env_3_0);
                for (int b = 0; b < n; ++b) w.code(book, 0);
            }
        }
    };
    auto noise = [&](const sbrdec_frame_info &info, bool balance) {
        for (int q = 0; q < info.num_noise_envelopes; ++q) {
            if (q == 0) {
                w.put(balance ? 6 : 14, 5);  // a low noise floor, balanced in the middle
                // Noise floors coded across frequency share the 3 dB envelope books, while those
                // coded across time have books of their own.
                for (int i = 1; i < nq; ++i) w.code(balance ? sbr_f_env_bal_3_0 : sbr_f_env_3_0, 0);
            } else {
                for (int i = 0; i < nq; ++i) w.code(balance ? sbr_t_noise_bal_3_0 : sbr_t_noise_3_0, 0);
            }
        }
    };
    auto sinusoids = [&]() {
        w.put(v.sinusoids ? 1 : 0, 1);
        if (v.sinusoids) {
            // There is one flag per high-resolution band, whatever resolution the envelopes use.
            // Bands 1, 5, 9 and so on get a sinusoid.
            for (int b = 0; b < fb.num_sfb[1]; ++b) w.put(b % 4 == 1 ? 1 : 0, 1);
        }
    };
    if (v.pair == 0) {
        const sbrdec_frame_info info = grid(0);
        dtdf(info);
        invf(0);
        envelope(info, 0, false);
        noise(info, false);
        sinusoids();
    } else if (v.pair == 2) {
        // A coupled pair shares one grid and one set of inverse filtering modes. The first
        // channel's envelope and noise are written together, then the balance values of the
        // second.
        const sbrdec_frame_info info = grid(0);
        dtdf(info);
        dtdf(info);
        invf(0);
        envelope(info, 0, false);
        noise(info, false);
        envelope(info, 1, true);
        noise(info, true);
        sinusoids();
        sinusoids();
    } else {
        // An uncoupled pair has a grid for each channel and interleaves by kind: both envelopes
        // come first, then both noise floors. Decoders read in this order, so these calls cannot
        // be rearranged.
        const sbrdec_frame_info left = grid(0);
        const sbrdec_frame_info right = grid(1);
        dtdf(left);
        dtdf(right);
        invf(0);
        invf(1);
        envelope(left, 0, false);
        envelope(right, 1, false);
        noise(left, false);
        noise(right, false);
        sinusoids();
        sinusoids();
    }
    w.put(0, 1);  // no extended data
    return w;
}

std::vector<uint8_t> inject(const std::vector<uint8_t> &adts, const Variant &v) {
    sbrdec_freq_band_data fb{};
    sbrdec_header_data header{};
    sbrdec_init_header(&header, 22050, 1024, &fb);
    // Matches the amp_res bit in sbr_frame; the grid reader is handed this header as well.
    header.amp_res = 1;
    header.start_freq = 5;
    header.stop_freq = 9;
    header.limiter_bands = static_cast<uint8_t>(v.limiter_bands);
    EXPECT_EQ(sbrdec_reset_freq_tables(&header), 0);
    std::vector<uint8_t> out;
    size_t at = 0;
    for (int frame = 0; at + 7 <= adts.size(); ++frame) {
        // The ADTS frame length has 13 bits spread over three bytes: 2, 8 and 3 bits. A length of
        // 203 is stored as 0, 25 and 3, and 25 * 8 + 3 gives 203 back. It includes the 7 header
        // bytes.
        const size_t length = (adts[at + 3] & 3u) << 11 | adts[at + 4] << 3 | adts[at + 5] >> 5;
        // With a CRC the header would be 9 bytes long and the payload would not start at offset 7.
        EXPECT_EQ(adts[at + 1] & 1, 1);  // no CRC
        // A length below 8 leaves no payload, and a length of 0 would keep the loop on the same
        // frame for good.
        if (length < 8 || at + length > adts.size()) break;
        // The END element's last bit is the frame's last one bit.
        const uint8_t *raw = adts.data() + at + 7;
        // Starts at the frame's last bit and walks back over the zero padding.
        int end = static_cast<int>(length - 7) * 8 - 1;
        while (end >= 0 && !((raw[end / 8] >> (7 - end % 8)) & 1)) --end;
        // END is three one bits. If the last of them is bit 102, the element starts at bit 100,
        // and bits 0 to 99 are copied unchanged.
        const int end_start = end - 2;
        BitWriter w;
        for (int i = 0; i < end_start; ++i) w.put((raw[i / 8] >> (7 - i % 8)) & 1, 1);
        const BitWriter sbr = sbr_frame(v, frame, &header);
        // The fill element counts whole bytes, including the 4-bit extension type: 150 SBR bits
        // need (4 + 150 + 7) / 8 = 20 bytes, with 6 bits of padding.
        const int count = (4 + sbr.bits + 7) / 8;
        w.put(6, 3);  // FIL
        // Counts up to 14 fit the four-bit field. The value 15 announces a second field, and the
        // total is 15 + that field - 1, so 20 bytes are written as 15 and 6.
        if (count >= 15) {
            w.put(15, 4);
            w.put(static_cast<uint32_t>(count - 14), 8);
        } else {
            w.put(static_cast<uint32_t>(count), 4);
        }
        w.put(13, 4);  // SBR data
        append(&w, sbr);
        w.put(0, 8 * count - 4 - sbr.bits);
        w.put(7, 3);  // END
        // An ADTS payload must end on a byte boundary, since the frame length is given in bytes.
        if (w.bits % 8) w.put(0, 8 - w.bits % 8);
        const size_t frame_length = 7 + w.bytes.size();
        std::vector<uint8_t> head(adts.begin() + static_cast<ptrdiff_t>(at),
                                  adts.begin() + static_cast<ptrdiff_t>(at + 7));
        // The new length goes back into the same three bytes; the masks keep the neighbouring
        // header bits as they were.
        head[3] = static_cast<uint8_t>((head[3] & 0xFC) | (frame_length >> 11));
        head[4] = static_cast<uint8_t>(frame_length >> 3);
        head[5] = static_cast<uint8_t>((head[5] & 0x1F) | ((frame_length & 7) << 5));
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), w.bytes.begin(), w.bytes.end());
        // Advances by the old length, because the position refers to the input stream.
        at += length;
    }
    return out;
}

std::vector<int16_t> decode_own(const std::vector<uint8_t> &bytes, int *errors) {
    using namespace aacdec;
    NeAACDecHandle handle = NeAACDecOpen();
    uint32_t rate = 0;
    uint8_t channels = 0;
    const long used =
        NeAACDecInit(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &rate, &channels);
    // The core runs at 22050 Hz, so 44100 shows that the decoder reports the doubled SBR rate.
    EXPECT_EQ(rate, 44100u);
    std::vector<int16_t> pcm;
    // A negative result means that initialisation failed. Starting at the end then skips the loop
    // and returns no samples.
    size_t at = used < 0 ? bytes.size() : static_cast<size_t>(used);
    while (at < bytes.size()) {
        NeAACDecFrameInfo info;
        auto *out = static_cast<int16_t *>(
            NeAACDecDecode(handle, &info, bytes.data() + at, static_cast<uint32_t>(bytes.size() - at)));
        // A failed frame adds no samples but still moves on by what it consumed, so the output
        // gets shorter and the error count tells why.
        if (info.error) ++*errors;
        if (!info.error) pcm.insert(pcm.end(), out, out + info.samples);
        // Without this, a call that consumes nothing would be repeated forever.
        if (info.bytesconsumed == 0) break;
        at += info.bytesconsumed;
    }
    NeAACDecClose(handle);
    return pcm;
}

// Energy in dB of the frequencies lo..hi Hz of a 44.1 kHz mono signal, by direct DFT bins of
// 1024-sample blocks.
double band_energy_db(const std::vector<int16_t> &pcm, double lo, double hi) {
    constexpr int size = 1024;
    // Bins are 44100 / 1024 = 43 Hz apart, so 6000 Hz falls into bin 139. The upper bin is
    // excluded, which keeps adjoining bands from counting it twice.
    const int k0 = static_cast<int>(lo * size / 44100), k1 = static_cast<int>(hi * size / 44100);
    // The small start value keeps the logarithm finite for silence or for a signal shorter than
    // one block.
    double sum = 1e-3;
    for (size_t start = 0; start + size <= pcm.size(); start += size) {
        for (int k = k0; k < k1; ++k) {
            double re = 0, im = 0;
            for (int n = 0; n < size; ++n) {
                // A Hann window limits leakage from the strong low band into the high bins being
                // measured.
                const double x =
                    pcm[start + static_cast<size_t>(n)] * (0.5 - 0.5 * std::cos(2 * M_PI * n / size));
                re += x * std::cos(2 * M_PI * k * n / size);
                im -= x * std::sin(2 * M_PI * k * n / size);
            }
            sum += re * re + im * im;
        }
    }
    return 10 * std::log10(sum);
}
}  // namespace

TEST(SbrInject, InjectedSbrDecodesLikeFfmpegAndFaad) {
    // Pairs are a value and its width in bits. Here they are the grid class, the envelope count as
    // a power of two (0 gives one envelope, 1 gives two) and the frequency resolution.
    const std::vector<std::pair<uint32_t, int>> fixfix1 = {{0, 2}, {0, 2}, {1, 1}};
    const std::vector<std::pair<uint32_t, int>> fixfix2 = {{0, 2}, {1, 2}, {1, 1}};
    // FIXVAR ending 2 slots late with a transient; VARVAR from 2 to 1 slot late; VARFIX from 1.
    const std::vector<std::pair<uint32_t, int>> fixvar = {{1, 2}, {2, 2}, {1, 2}, {2, 2},
                                                          {2, 2}, {1, 1}, {1, 1}};
    // Its leading border of 2 has to equal the trailing border of the FIXVAR frame before it, and
    // its trailing 1 the leading border of the VARFIX frame after it. Changing one grid means
    // changing its neighbour.
    const std::vector<std::pair<uint32_t, int>> varvar = {{3, 2}, {2, 2}, {1, 2}, {1, 2}, {0, 2},
                                                          {2, 2}, {2, 2}, {1, 1}, {1, 1}};
    const std::vector<std::pair<uint32_t, int>> varfix = {{2, 2}, {1, 2}, {1, 2}, {3, 2},
                                                          {2, 2}, {1, 1}, {0, 1}};
    const Variant variants[] = {
        {"one fixed envelope", {fixfix1}, 2, 2, 1, 1, false, 0},
        {"two fixed envelopes with sinusoids", {fixfix2}, 2, 2, 1, 1, true, 0},
        {"all four grid classes", {fixfix2, fixvar, varvar, varfix}, 2, 2, 1, 1, false, 0},
        {"no limiter, no interpolation, smoothing", {fixfix2, fixvar, varvar, varfix}, 0, 3, 0, 0, true, 0},
        {"uncoupled pair", {fixfix2, fixvar, varvar, varfix}, 2, 2, 1, 1, true, 1},
        {"coupled pair", {fixfix2, fixvar, varvar, varfix}, 2, 2, 1, 1, false, 2},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        const int channels = v.pair ? 2 : 1;
        const std::vector<uint8_t> adts =
            read_file_bytes(test_media_path(v.pair ? "aac_stereo_22050.aac" : "aac_mono_22050.aac"));
        const std::vector<uint8_t> stream = inject(adts, v);
        // In a folder of its own: the media folder's .aac files are played by a test running alongside.
        const std::string folder = std::string(TOVIMAR_MEDIA_DIR) + "/sbr_inject";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/sbr_inject.aac";
        {
            // The inner scope closes the file, so its contents are complete before the other
            // decoders open it.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char *>(stream.data()),
                      static_cast<std::streamsize>(stream.size()));
        }
        int errors = 0;
        const std::vector<int16_t> ours = decode_own(stream, &errors);
        EXPECT_EQ(errors, 0);
        // Both references deliver two channels, also for the mono stream (ffmpeg in case of
        // parametric stereo); its left one is compared.
        const std::vector<int16_t> ffmpeg = ffmpeg_decode_s16(path);
        const std::string faad_out = path + ".raw";
        // The command must succeed, so the test fails where faad is not installed.
        ASSERT_EQ(std::system(("faad -q -f 2 -o '" + faad_out + "' '" + path + "' >/dev/null 2>&1").c_str()),
                  0);
        const std::vector<int16_t> faad = s16_samples(read_file_bytes(faad_out));
        std::remove(faad_out.c_str());
        std::remove(path.c_str());
        auto channel = [](const std::vector<int16_t> &pcm, int count, int c, size_t skip) {
            std::vector<int16_t> out;
            // The skip counts samples per channel: with two channels, channel 1 and a skip of
            // 2048, reading starts at index 4097 and takes every second sample.
            for (size_t i = skip * static_cast<size_t>(count) + static_cast<size_t>(c); i < pcm.size();
                 i += count)
                out.push_back(pcm[i]);
            return out;
        };
        for (int c = 0; c < channels; ++c) {
            SCOPED_TRACE(c);
            const std::vector<int16_t> own = channel(ours, channels, c, 0);
            const std::vector<int16_t> reference = channel(ffmpeg, 2, c, 0);
            // faad leaves out the first frame.
            const std::vector<int16_t> own_late = channel(ours, channels, c, 2048);
            const std::vector<int16_t> faad_channel = channel(faad, 2, c, 0);
            // Equal lengths are required first, since the comparison below pairs samples by
            // position.
            ASSERT_EQ(own.size(), reference.size());
            ASSERT_EQ(own_late.size(), faad_channel.size());
            // Measured: 64.8 to 65.8 dB against either.
            EXPECT_GE(snr_db(reference, own), 62.0);
            EXPECT_GE(snr_db(faad_channel, own_late), 62.0);
            // Steps of 1.26, about a third of an octave, give five bands starting at 6000, 7560,
            // 9526, 12002 and 15123 Hz. A wrong gain in one weak high band shows here, though it
            // would hardly move the overall ratio.
            for (double lo = 6000; lo < 16000; lo *= 1.26) {
                EXPECT_NEAR(band_energy_db(own, lo, lo * 1.26), band_energy_db(reference, lo, lo * 1.26), 0.5)
                    << lo;
                EXPECT_NEAR(band_energy_db(own_late, lo, lo * 1.26),
                            band_energy_db(faad_channel, lo, lo * 1.26), 0.5)
                    << lo;
            }
        }
    }
}

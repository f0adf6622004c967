// The SBR payload readers against a test-side writer: grids of all four classes, single, coupled
// and uncoupled pair elements, extended data and the CRC; and the grid rules' worked cases.

#include "codecs/aac/sbr_bitstream.h"

#include <gtest/gtest.h>

#include <vector>

#include "codecs/aac/tables.h"
#include "tests/codecs/aac/sbr_writer.h"

namespace {
using Writer = SbrWriter;

// Sbr gives the tests a header in a known state: band tables built for 16 high bands, sync state 2
// and channel mode 1. A test writes fields with Writer, reads them back through the sbrdec
// readers, then compares the frame data and the reader's position with what was written.
// sbrdec_reset_freq_tables() gets just the header and fills fb through the address given to
// sbrdec_init_header(), so an Sbr must stay where it was built: in a copy, the header would still
// refer to the first object's fb.
struct Sbr {
    sbrdec_freq_band_data fb{};
    sbrdec_header_data header{};
    Sbr() {
        sbrdec_init_header(&header, 22050, 1024, &fb);
        header.start_freq = 5;
        header.stop_freq = 9;
        EXPECT_EQ(sbrdec_reset_freq_tables(&header), 0);  // 8 low and 16 high bands, 3 noise bands
        header.sync_state = 2;
        header.channel_mode = 1;
    }
};

// A grid and the frame info it must give.
struct Grid {
    const char *what;
    // Pairs of value and bit count, in bitstream order, starting with the 2-bit grid class.
    std::vector<std::pair<uint32_t, int>> fields;
    // 1 for an accepted grid, 0 for a refused one, where the members below are filler and go
    // uncompared.
    int result;
    // Both border lists have one entry more than there are envelopes, since the last border closes
    // the last envelope.
    std::vector<int> borders, freq_res, noise_borders;
    int tran_env;
};
}  // namespace

TEST(SbrBitstream, GridsOfEveryClass) {
    // Relative borders are coded as 2 * value + 2. The first FIXVAR row ends at 16 + 2 = 18 and
    // has one relative border of 2 * 1 + 2 = 4 slots, counted back from the end: 18 - 4 = 14. Its
    // resolutions come last envelope first, so the bits 0, 1 give {1, 0}. VARFIX counts forward, 1
    // + (2 * 2 + 2) = 7, and keeps the order of the bits.
    const Grid grids[] = {
        {"FIXFIX one envelope", {{0, 2}, {0, 2}, {1, 1}}, 1, {0, 16}, {1}, {0, 16}, -1},
        {"FIXFIX four envelopes, low resolution",
         {{0, 2}, {2, 2}, {0, 1}},
         1,
         {0, 4, 8, 12, 16},
         {0, 0, 0, 0},
         {0, 8, 16},
         -1},
        {"FIXFIX eight envelopes", {{0, 2}, {3, 2}, {1, 1}}, 0, {}, {}, {}, 0},
        {"FIXVAR",
         {{1, 2}, {2, 2}, {1, 2}, {1, 2}, {0, 2}, {0, 1}, {1, 1}},
         1,
         {0, 14, 18},
         {1, 0},
         {0, 14, 18},
         -1},
        {"FIXVAR pointer 2 of 2",
         {{1, 2}, {2, 2}, {1, 2}, {1, 2}, {2, 2}, {1, 1}, {1, 1}},
         1,
         {0, 14, 18},
         {1, 1},
         {0, 14, 18},
         1},
        {"FIXVAR pointer 3 of 2", {{1, 2}, {2, 2}, {1, 2}, {1, 2}, {3, 2}}, 0, {}, {}, {}, 0},
        {"VARFIX pointer 1",
         {{2, 2}, {1, 2}, {1, 2}, {2, 2}, {1, 2}, {1, 1}, {0, 1}},
         1,
         {1, 7, 16},
         {1, 0},
         {1, 7, 16},
         -1},
        {"VARFIX pointer 2",
         {{2, 2}, {1, 2}, {1, 2}, {2, 2}, {2, 2}, {1, 1}, {0, 1}},
         1,
         {1, 7, 16},
         {1, 0},
         {1, 7, 16},
         1},
        {"VARVAR", {{3, 2}, {3, 2}, {3, 2}, {0, 2}, {0, 2}, {0, 1}, {1, 1}}, 1, {3, 19}, {1}, {3, 19}, -1},
        {"VARVAR seven envelopes", {{3, 2}, {0, 2}, {0, 2}, {3, 2}, {3, 2}}, 0, {}, {}, {}, 0},
        {"VARVAR three envelopes",
         {{3, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {0, 2}, {0, 2}, {0, 2}, {1, 1}, {0, 1}, {1, 1}},
         1,
         {1, 3, 15, 17},
         {1, 0, 1},
         {1, 15, 17},
         -1},
    };
    Sbr sbr;
    for (const Grid &g : grids) {
        SCOPED_TRACE(g.what);
        Writer w;
        for (auto [value, count] : g.fields) w.put(value, count);
        aac_bits r = w.reader();
        sbrdec_frame_data frame{};
        ASSERT_EQ(sbrdec_read_grid(&r, sbr.header, &frame), g.result);
        // Checked for refused grids too: the reader has to stop right after the field that made
        // the grid invalid.
        EXPECT_EQ(r.position, w.bits);
        if (!g.result) continue;
        const sbrdec_frame_info &f = frame.frame_info;
        std::vector<int> borders(f.borders, f.borders + f.num_envelopes + 1);
        std::vector<int> freq_res(f.freq_res, f.freq_res + f.num_envelopes);
        std::vector<int> noise(f.noise_borders, f.noise_borders + f.num_noise_envelopes + 1);
        EXPECT_EQ(borders, g.borders);
        EXPECT_EQ(freq_res, g.freq_res);
        EXPECT_EQ(noise, g.noise_borders);
        EXPECT_EQ(f.tran_env, g.tran_env);
    }
}

TEST(SbrBitstream, ElementsRoundTripThroughTheReaders) {
    for (int kind = 0; kind < 3; ++kind) {  // single, uncoupled pair, coupled pair
        SCOPED_TRACE(kind);
        Sbr sbr;
        // The mode has to agree with the element read below; a pair element under mode 1 is
        // refused.
        sbr.header.channel_mode = kind == 0 ? 1 : 2;
        const bool coupled = kind == 2;
        const int channels = kind == 0 ? 1 : 2;
        Writer w;
        w.put(0, 1);  // bs_data_extra
        if (kind) w.put(coupled ? 1 : 0, 1);
        // FIXFIX with two envelopes (3.0 dB codes), high resolution.
        for (int c = 0; c < (coupled ? 1 : channels); ++c) {
            // Class 0, then 1 for 2^1 = 2 envelopes, then one resolution bit shared by both. A
            // coupled pair sends this grid once for both channels.
            w.put(0, 2);
            w.put(1, 2);
            w.put(1, 1);
        }
        for (int c = 0; c < channels; ++c) {
            w.put(0, 1);  // envelope 0 across frequency
            w.put(1, 1);  // envelope 1 across time
            w.put(0, 1);  // noise 0 across frequency
            w.put(1, 1);
        }
        // Inverse filtering modes, one per noise band. The second channel of an uncoupled pair
        // gets 1, 2, 3, which still fits in 2 bits; a coupled pair sends one set.
        for (int c = 0; c < (coupled ? 1 : channels); ++c)
            for (int i = 0; i < 3; ++i) w.put(static_cast<uint32_t>(i + c), 2);
        // Envelope values: 16 high bands per envelope.
        auto envelope = [&](bool balance) {
            const int f_book = balance ? sbr_f_env_bal_3_0 : sbr_f_env_3_0;
            const int t_book = balance ? sbr_t_env_bal_3_0 : sbr_t_env_3_0;
            // The first band is an absolute start value, the other 15 are differences. The second
            // envelope runs across time, so all 16 of its values are differences, the first being
            // 0 % 3 - 1 = -1.
            w.put(balance ? 12 : 40, balance ? 5 : 6);
            for (int b = 1; b < 16; ++b) w.code(f_book, (b % 5) - 2);
            for (int b = 0; b < 16; ++b) w.code(t_book, (b % 3) - 1);
        };
        auto noise = [&](bool balance) {
            w.put(7, 5);
            // Noise across frequency is coded with the envelope books; noise across time has books
            // of its own.
            w.code(balance ? sbr_f_env_bal_3_0 : sbr_f_env_3_0, 2);
            w.code(balance ? sbr_f_env_bal_3_0 : sbr_f_env_3_0, -3);
            for (int b = 0; b < 3; ++b) w.code(balance ? sbr_t_noise_bal_3_0 : sbr_t_noise_3_0, b - 1);
        };
        if (kind == 0) {
            envelope(false);
            noise(false);
        } else if (coupled) {
            // Coupled order: the first channel's envelope and noise come before the second
            // channel's balance values.
            envelope(false);
            noise(false);
            envelope(true);
            noise(true);
        } else {
            // Uncoupled order: both envelopes come first, then both noise floors.
            envelope(false);
            envelope(false);
            noise(false);
            noise(false);
        }
        for (int c = 0; c < channels; ++c) {
            w.put(1, 1);  // sinusoids in every other high band
            for (int b = 0; b < 16; ++b) w.put(b % 2, 1);
        }
        w.put(1, 1);  // extended data: 3 bytes
        w.put(3, 4);
        // 2 + 16 + 6 bits make up the 3 bytes announced, and the position check below requires
        // them all to be consumed.
        w.put(2, 2);
        w.put(0xABCD, 16);
        w.put(0x3F, 6);

        aac_bits r = w.reader();
        sbrdec_frame_data left{}, right{};
        // Set beforehand so that the check below sees the reader clear it.
        sbr.header.frame_error = 1;
        const int result = kind == 0 ? sbrdec_read_single_element(&sbr.header, &left, &r)
                                     : sbrdec_read_pair_element(&sbr.header, &left, &right, &r);
        ASSERT_EQ(result, 1);
        EXPECT_EQ(r.position, w.bits);
        EXPECT_EQ(sbr.header.frame_error, 0);
        for (int c = 0; c < channels; ++c) {
            const sbrdec_frame_data &f = c ? right : left;
            const bool balance = coupled && c == 1;
            // Balance values are doubled on reading: a start value of 12 is stored as 24, a
            // difference of -1 as -2.
            const int scale = balance ? 2 : 1;
            EXPECT_EQ(f.coupling, coupled ? c + 1 : 0);
            EXPECT_EQ(f.frame_info.num_envelopes, 2);
            EXPECT_EQ(f.amp_res, 1);
            // Two envelopes of 16 bands. The values are still differences at this stage, as the
            // checks on entries 1, 16 and 17 show.
            EXPECT_EQ(f.num_scale_factors, 32);
            EXPECT_EQ(f.env_values[0], (balance ? 12 : 40) * scale);
            EXPECT_EQ(f.env_values[1], -1 * scale);
            EXPECT_EQ(f.env_values[16], -1 * scale);
            EXPECT_EQ(f.env_values[17], 0);
            EXPECT_EQ(f.noise_values[0], 7 * scale);
            EXPECT_EQ(f.noise_values[2], -3 * scale);
            EXPECT_EQ(f.noise_values[3], -1 * scale);
            EXPECT_EQ(f.invf_mode[2], coupled ? 2 : 2 + c);
            EXPECT_EQ(f.add_harmonics[1], 1);
            EXPECT_EQ(f.add_harmonics[2], 0);
        }
    }
}

TEST(SbrBitstream, ValidationAndChannelModeChecks) {
    Sbr sbr;
    // Two noise envelopes with one envelope fail; so do borders out of order.
    const std::vector<std::vector<std::pair<uint32_t, int>>> invalid = {
        {{0, 1}, {3, 2}, {3, 2}, {3, 2}, {2, 2}, {0, 2}, {3, 2}, {3, 2}, {0, 2}},  // VARVAR 3 + 8 + 8 = 19,
                                                                                   // 19
    };
    // The left border is 3 and two relative borders of 8 give 11 and 19, while the right border is
    // 16 + 3 = 19, so the third envelope would be empty.
    for (const auto &fields : invalid) {
        Writer w;
        for (auto [value, count] : fields) w.put(value, count);
        // Zero bits for the resolution flags and anything read after them.
        w.put(0, 32);
        aac_bits r = w.reader();
        sbrdec_frame_data frame{};
        EXPECT_EQ(sbrdec_read_single_element(&sbr.header, &frame, &r), 0);
    }
    // Pair data while the header says single: sync state 1, at most 9 bits read.
    Writer w;
    // The flag and its 8 reserved bits are the 9 bits that may be read; the ones behind them must
    // stay untouched.
    w.put(1, 1);
    w.put(0, 8);
    w.put(0xFF, 8);
    aac_bits r = w.reader();
    sbrdec_frame_data left{}, right{};
    sbr.header.channel_mode = 1;
    EXPECT_EQ(sbrdec_read_pair_element(&sbr.header, &left, &right, &r), 0);
    EXPECT_EQ(sbr.header.sync_state, 1);
    EXPECT_EQ(r.position, 9);
}

TEST(SbrBitstream, ExtendedDataAndCrc) {
    Writer big;
    big.put(1, 1);
    // A count of 15 is an escape: the next 8 bits are added, 15 + 255 = 270 bytes, after 1 + 4 + 8
    // = 13 bits of prefix.
    big.put(15, 4);
    big.put(255, 8);
    for (int i = 0; i < 270; ++i) big.put(0x5A, 8);
    aac_bits r = big.reader();
    EXPECT_EQ(sbrdec_read_extended_data(&r), 1);
    EXPECT_EQ(r.position, 13 + 8 * 270);

    // CRC of x^10 + x^9 + x^5 + x^4 + x + 1 over the bits after it, computed here bit by bit.
    struct Case {
        int count;
        bool corrupt;
    } cases[] = {{0, false}, {33, false}, {100, false}, {100, true}};
    // A count of 0 must match a CRC of 0; 33 and 100 bits both end inside a byte. The payload is
    // always 120 bits, so a check that ran past the count would take in bits the CRC does not
    // cover.
    for (const Case &c : cases) {
        std::vector<int> payload;
        for (int i = 0; i < 120; ++i) payload.push_back((i * 7 + 3) % 5 == 0);
        uint32_t crc = 0;
        for (int i = 0; i < c.count; ++i) {
            const uint32_t feedback = static_cast<uint32_t>(payload[i]) ^ ((crc >> 9) & 1);
            crc = (crc << 1) & 0x3FF;
            // 0x233 holds the terms below x^10; the x^10 term is the bit shifted out above.
            if (feedback) crc ^= 0x233;
        }
        Writer w;
        w.put(c.corrupt ? crc ^ 1 : crc, 10);
        for (int bit : payload) w.put(static_cast<uint32_t>(bit), 1);
        aac_bits reader = w.reader();
        EXPECT_EQ(sbrdec_check_crc(&reader, c.count), c.corrupt ? 0 : 1) << c.count;
        // The check looks ahead over the payload but leaves the position just behind the CRC,
        // where the payload's own reading begins.
        EXPECT_EQ(reader.position, 10);
    }
}

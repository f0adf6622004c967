// The SBR header reader and the band tables it leads to, on the worked values of the standard's
// rules as this decoder computes them in fixed point.

#include "codecs/aac/sbr_header.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// Compares band tables and header fields with literal expectations. The table tests set the header
// fields directly and rebuild, while the reading test packs fields into bytes and parses them,
// checking whether the parser asks for a rebuild. In both, the header must be initialised with its
// band data before use, since rebuilding writes through the header into that data. The reading
// test runs its headers through one shared state, so the order of its steps matters.
std::vector<int> bytes(const uint8_t *values, int count) {
    return std::vector<int>(values, values + count);
}

// The header keeps a pointer to the fb beside it, so a copy of this struct would still point at
// the original's tables. Construct it in place.
struct Tables {
    sbrdec_freq_band_data fb{};
    sbrdec_header_data header{};
    int result;
    Tables(int out_rate, int start, int stop, int scale, int alter, int xover, int noise) {
        // Initialisation takes the core rate, half the output rate: 22050 for 44100.
        sbrdec_init_header(&header, out_rate / 2, 1024, &fb);
        header.start_freq = static_cast<uint8_t>(start);
        header.stop_freq = static_cast<uint8_t>(stop);
        header.freq_scale = static_cast<uint8_t>(scale);
        header.alter_scale = static_cast<uint8_t>(alter);
        header.xover_band = static_cast<uint8_t>(xover);
        header.noise_bands = static_cast<uint8_t>(noise);
        // The result is stored, not asserted, because some tests expect -1.
        result = sbrdec_reset_freq_tables(&header);
    }
};

// sbr_header() with both extra blocks when the fields are given.
std::vector<uint8_t> header_bits(int amp_res, int start, int stop, int xover, int extra1[3], int extra2[4]) {
    // Eight zeroed bytes are ample: the fixed part takes 16 bits and the two extra blocks add 5
    // and 6.
    std::vector<uint8_t> out(8, 0);
    int at = 0;
    // Bits go in from the most significant end, so 5 in four bits is written as 0101. Zeros need
    // no write, as the buffer starts cleared.
    auto put = [&](int value, int count) {
        for (int b = count - 1; b >= 0; --b, ++at)
            if ((value >> b) & 1) out[at / 8] |= static_cast<uint8_t>(0x80 >> (at % 8));
    };
    put(amp_res, 1);
    put(start, 4);
    put(stop, 4);
    put(xover, 3);
    put(3, 2);  // reserved bits, set: they change nothing
    put(extra1 ? 1 : 0, 1);
    put(extra2 ? 1 : 0, 1);
    if (extra1) {
        put(extra1[0], 2);
        put(extra1[1], 1);
        put(extra1[2], 2);
    }
    if (extra2) {
        put(extra2[0], 2);
        put(extra2[1], 2);
        put(extra2[2], 1);
        put(extra2[3], 1);
    }
    return out;
}
}  // namespace

TEST(SbrHeader, StopChannelsPerOutputRate) {
    struct Case {
        int rate;
        std::vector<int> channels;
    } cases[] = {
        {44100, {23, 25, 27, 29, 31, 34, 37, 40, 43, 47, 51, 55, 59, 64}},
        {48000, {21, 23, 25, 27, 29, 32, 35, 38, 41, 45, 49, 54, 59, 64}},
        {22050, {35, 36, 38, 40, 42, 44, 46, 48, 50, 52, 55, 58, 61, 64}},
        {16000, {48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 60, 62, 64}},
        {24000, {32, 34, 36, 38, 40, 42, 44, 46, 49, 52, 55, 58, 61, 64}},
        {32000, {32, 34, 36, 38, 40, 42, 44, 46, 49, 52, 55, 58, 61, 64}},
    };
    for (const Case &c : cases) {
        std::vector<int> got;
        // Indices 14 and 15 are not looked up here. They occur in the table test, where stop 14
        // with a start at channel 10 ends at 20.
        for (int stop = 0; stop < 14; ++stop) got.push_back(sbrdec_stop_channel(c.rate, stop));
        EXPECT_EQ(got, c.channels) << c.rate;
    }
    EXPECT_EQ(sbrdec_stop_channel(64000, 3), -1);
}

TEST(SbrHeader, MasterAndBandTables) {
    // An empty vector means that the table is not checked in that case, not that it should be
    // empty.
    struct Case {
        int rate, start, stop, scale, alter, xover, noise;
        std::vector<int> master, high, low, noise_table;
    } cases[] = {
        {44100,
         5,
         9,
         2,
         1,
         0,
         2,
         {14, 15, 16, 17, 18, 19, 20, 22, 24, 26, 28, 30, 33, 36, 39, 43, 47},
         {14, 15, 16, 17, 18, 19, 20, 22, 24, 26, 28, 30, 33, 36, 39, 43, 47},
         {14, 16, 18, 20, 24, 28, 33, 39, 47},
         {14, 18, 28, 47}},
        {44100, 5, 9, 2, 1, 0, 0, {}, {}, {}, {14, 47}},
        {44100, 5, 9, 2, 1, 0, 3, {}, {}, {}, {14, 16, 18, 24, 33, 47}},
        {44100,
         5,
         9,
         2,
         1,
         3,
         2,
         {},
         {17, 18, 19, 20, 22, 24, 26, 28, 30, 33, 36, 39, 43, 47},
         {17, 18, 20, 24, 28, 33, 39, 47},
         {17, 20, 28, 47}},
        {44100,
         5,
         9,
         2,
         1,
         7,
         2,
         {},
         {22, 24, 26, 28, 30, 33, 36, 39, 43, 47},
         {22, 24, 28, 33, 39, 47},
         {22, 28, 47}},
        {48000,
         5,
         9,
         2,
         1,
         0,
         2,
         {13, 14, 15, 16, 17, 18, 19, 20, 22, 24, 26, 28, 31, 34, 37, 41, 45},
         {},
         {},
         {}},
        {44100, 5, 0, 2, 1, 0, 2, {14, 15, 16, 17, 18, 19, 20, 21, 23}, {}, {}, {}},
        {32000, 0, 14, 0, 0, 0, 2, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, {}, {}, {}},
        {44100,
         15,
         15,
         1,
         1,
         0,
         2,
         {32, 34, 36, 38, 40, 42, 45, 48, 51, 54, 57, 60, 64},
         {},
         {},
         {32, 45, 64}},
        {22050,
         3,
         11,
         1,
         0,
         1,
         2,
         {15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 49, 52, 55, 58},
         {},
         {16, 17, 19, 21, 23, 26, 30, 34, 38, 42, 46, 52, 58},
         {16, 21, 30, 42, 58}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " start " << c.start << " stop " << c.stop << " xover "
                                        << c.xover << " noise " << c.noise);
        Tables t(c.rate, c.start, c.stop, c.scale, c.alter, c.xover, c.noise);
        ASSERT_EQ(t.result, 0);
        if (!c.master.empty()) {
            // A table of n bands has n + 1 edges, the last being the end of the range.
            EXPECT_EQ(bytes(t.fb.master_table, t.fb.num_master + 1), c.master);
        }
        if (!c.high.empty()) {
            // The high table is the master table from the crossover edge on: with crossover 3, the
            // edges 14, 15 and 16 fall away and it starts at 17.
            EXPECT_EQ(bytes(t.fb.freq_band_table_hi, t.fb.num_sfb[1] + 1), c.high);
        }
        if (!c.low.empty()) {
            // Low bands join two high bands. With an odd number the first one stays single:
            // crossover 3 leaves 13 high bands, so the edges run 17, 18, 20, 24 and on to 47.
            EXPECT_EQ(bytes(t.fb.freq_band_table_lo, t.fb.num_sfb[0] + 1), c.low);
        }
        if (!c.noise_table.empty()) {
            // The band count follows noise * log2(high / low), rounded, and is at least 1. For 14
            // to 47 the logarithm is 1.75, so settings 0, 2 and 3 give 1, 3 and 5 bands.
            EXPECT_EQ(bytes(t.fb.freq_band_table_noise, t.fb.num_noise_bands + 1), c.noise_table);
            EXPECT_EQ(t.fb.num_invf_bands, t.fb.num_noise_bands);
        }
        // These limits hold in every case, including those whose low table is not listed.
        EXPECT_EQ(t.fb.low_subband, t.fb.freq_band_table_lo[0]);
        EXPECT_EQ(t.fb.high_subband, t.fb.freq_band_table_lo[t.fb.num_sfb[0]]);
    }
}

TEST(SbrHeader, HeadersThatAdmitNoTables) {
    struct Case {
        const char *what;
        int rate, start, stop, scale, alter, xover;
    } cases[] = {
        {"56 channels of range at 44.1 kHz", 44100, 0, 13, 2, 1, 0},
        {"an output rate without tables", 64000, 5, 9, 2, 1, 0},
        {"the first SBR channel above 32", 44100, 15, 15, 1, 1, 1},
        {"crossover band at the end of the master table", 44100, 5, 9, 2, 1, 16},
        {"crossover band beyond it", 44100, 5, 9, 2, 1, 7 + 10},
    };
    for (const Case &c : cases) {
        // Crossover values above 7 do not fit the three-bit field. Those cases first build tables
        // with crossover 0, then overwrite the field and rebuild. The master table has 17 edges,
        // so 16 selects the last one and leaves no band, and 17 lies past the end. In the 15/15
        // case, crossover 1 moves the first channel from 32 to 34.
        Tables t(c.rate, c.start, c.stop, c.scale, c.alter, c.xover > 7 ? 0 : c.xover, 2);
        if (c.xover > 7) {
            t.header.xover_band = static_cast<uint8_t>(c.xover);
            t.result = sbrdec_reset_freq_tables(&t.header);
        }
        EXPECT_EQ(t.result, -1) << c.what;
    }
}

TEST(SbrHeader, ReadingDecidesWhetherTablesAreRebuilt) {
    sbrdec_freq_band_data fb{};
    sbrdec_header_data header{};
    sbrdec_init_header(&header, 22050, 1024, &fb);
    EXPECT_EQ(header.out_sample_rate, 44100);
    // Slots are the frame length over 64: 1024 gives 16, and 960 gives 15 further down.
    EXPECT_EQ(header.num_time_slots, 16);
    aac_bits bits;

    // The first header rebuilds even when it repeats the defaults.
    std::vector<uint8_t> defaults = header_bits(1, 5, 0, 0, nullptr, nullptr);
    aac_bits_init(&bits, defaults.data(), static_cast<int64_t>(defaults.size()));
    EXPECT_EQ(sbrdec_read_header(&header, &bits, 0), 1);
    // Without extra blocks a header is 1 + 4 + 4 + 3 + 2 + 1 + 1 = 16 bits, and the reader must
    // stop exactly there.
    EXPECT_EQ(bits.position, 16);
    EXPECT_EQ(header.channel_mode, 1);
    // Set by hand to leave the initial state. From here on a repeated header no longer asks for a
    // rebuild.
    header.sync_state = 2;

    int extra1[3] = {1, 0, 3};
    int extra2[4] = {0, 3, 0, 0};
    struct Step {
        std::vector<uint8_t> bits;
        int element_id;
        int rebuild;
    } steps[] = {
        {header_bits(0, 5, 0, 0, nullptr, extra2), 1, 0},   // amp_res, limiter and channel mode alone
        {header_bits(0, 5, 0, 0, extra1, nullptr), 1, 1},   // freq_scale 1
        {header_bits(0, 5, 0, 0, nullptr, nullptr), 1, 1},  // back to freq_scale 2 without extra 1
        {header_bits(0, 5, 0, 0, nullptr, nullptr), 0, 0},
        {header_bits(0, 5, 0, 2, nullptr, nullptr), 0, 1},  // crossover band
    };
    // Each step is judged against the header left by the one before, so reordering the steps
    // changes the expected results.
    for (const Step &s : steps) {
        aac_bits_init(&bits, s.bits.data(), static_cast<int64_t>(s.bits.size()));
        EXPECT_EQ(sbrdec_read_header(&header, &bits, s.element_id), s.rebuild);
        EXPECT_EQ(header.channel_mode, s.element_id == 1 ? 2 : 1);
    }
    EXPECT_EQ(header.freq_scale, 2);
    // The first step had set this to 3. Later headers without the second extra block put the
    // default 2 back instead of keeping the old value.
    EXPECT_EQ(header.limiter_gains, 2);

    sbrdec_init_header(&header, 24000, 960, &fb);
    EXPECT_EQ(header.out_sample_rate, 48000);
    EXPECT_EQ(header.num_time_slots, 15);
}

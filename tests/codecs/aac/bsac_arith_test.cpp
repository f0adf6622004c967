// The BSAC decoder's tables, bit buffers and arithmetic decoder: the generated tables against the
// data files, the buffers' worked cases, and the decoder against a test-only encoder.

#include "codecs/aac/bsac_arith.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/aac/bsac_bitbuf.h"
#include "codecs/aac/bsac_tables.h"
#include "tests/codecs/aac/aac_table_rows.h"
#include "tests/codecs/aac/bsac_test_encoder.h"

namespace {
// Compares one data row with a model in memory. Column 2 holds the symbol count and the bounds
// start at column 3, so a 4-symbol model needs a row of 7 columns. Both ASSERTs come before the
// loop because it indexes the row and the bounds by that count. A failed ASSERT leaves only this
// helper, and the calling test goes on to its next model.
void expect_model(const std::vector<std::string> &row, const uint16_t *bound, int symbols) {
    SCOPED_TRACE(row[0]);
    ASSERT_EQ(std::stoi(row[2]), symbols);
    ASSERT_EQ(row.size(), static_cast<size_t>(3 + symbols));
    for (int s = 0; s < symbols; ++s) EXPECT_EQ(bound[s], std::stoi(row[3 + s])) << s;
}

// Writes the encoder's code at bit position `at` of a fresh input buffer and starts slot 0 there.
std::unique_ptr<bsac_acdec> decoder_over(const BsacTestEncoder &encoder, int32_t at = 0) {
    auto ac = std::make_unique<bsac_acdec>();
    bsac_acbuf_reset(ac.get());
    bsac_acbuf_set_pos(ac.get(), at);
    // Bits go in one at a time, so the code can have any length and start at any bit position.
    for (uint8_t bit : encoder.bits()) bsac_acbuf_put_bits(ac.get(), bit, 1);
    // Writing moved the position to the end of the code. It must be back at the start before the
    // first decision, which reads its opening bits from here.
    bsac_acbuf_set_pos(ac.get(), at);
    bsac_ac_init_slot(ac.get(), 0);
    bsac_ac_load_slot(ac.get(), 0);
    return ac;
}
}  // namespace

TEST(BsacTables, MatchTheDataFiles) {
    REQUIRE_SHARED_FILES({aac_table("bsac_arith_models.txt"), aac_table("bsac_cband_si_type.txt"),
                          aac_table("bsac_prob_flat_1016.txt"), aac_table("bsac_context_position.txt")});
    std::map<std::string, std::vector<std::string>> models;
    // Keyed by name, so a repeated name would replace the earlier row and show up as a wrong count
    // below.
    for (const auto &row : data_rows("bsac_arith_models.txt")) models[row[0]] = row;
    // The 19 names are the 7 scalefactor models, the 7 numbered cband_si models, the one for cband
    // 0 and the 4 compared singly, so no row goes unchecked.
    ASSERT_EQ(models.size(), 19u);
    // Scalefactor models are compared from index 1. Entry 0 has no counterpart among the names
    // looked up here.
    for (int k = 1; k < 8; ++k) {
        expect_model(models["scf_model" + std::to_string(k)], bsac_scf_models[k].bound,
                     bsac_scf_models[k].symbols);
    }
    for (int k = 0; k < 7; ++k) {
        expect_model(models["cband_si_model" + std::to_string(k)], bsac_cband_si_models[k].bound,
                     bsac_cband_si_models[k].symbols);
    }
    // The model for coding band 0 shares the array with the numbered ones and sits behind them at
    // index 7.
    expect_model(models["cband_si_cband0_model"], bsac_cband_si_models[7].bound,
                 bsac_cband_si_models[7].symbols);
    expect_model(models["ms_used_model"], bsac_model_ms_used, 2);
    expect_model(models["stereo_info_model"], bsac_model_stereo_info, 4);
    expect_model(models["noise_flag_model"], bsac_model_noise_flag, 2);
    expect_model(models["noise_mode_model"], bsac_model_noise_mode, 4);
    // cband_si types 27..31 reach cband_si 22: their model has the 23 symbols to do so.
    EXPECT_EQ(bsac_cband_si_models[6].symbols, 23);

    const auto types = data_rows("bsac_cband_si_type.txt");
    ASSERT_EQ(types.size(), 32u);
    // Column 0 is not read: row t is taken as type t, so the order of the rows in the data file
    // matters.
    for (int t = 0; t < 32; ++t) {
        EXPECT_EQ(bsac_cband_si_types[t].estimated_bits, std::stoi(types[t][1])) << t;
        EXPECT_EQ(bsac_cband_si_types[t].cband0_limit, std::stoi(types[t][2])) << t;
        EXPECT_EQ(bsac_cband_si_types[t].limit, std::stoi(types[t][3])) << t;
        EXPECT_EQ(bsac_cband_si_types[t].model, std::stoi(types[t][4])) << t;
        // Every limit is a symbol its model can give.
        EXPECT_LT(bsac_cband_si_types[t].limit, bsac_cband_si_models[bsac_cband_si_types[t].model].symbols)
            << t;
        EXPECT_LT(bsac_cband_si_types[t].cband0_limit, bsac_cband_si_models[7].symbols) << t;
    }

    const auto probabilities = data_rows("bsac_prob_flat_1016.txt");
    ASSERT_EQ(probabilities.size(), 1016u);
    for (int k = 0; k < 1016; ++k) EXPECT_EQ(bsac_probabilities[k], std::stoi(probabilities[k][0])) << k;
    // These literals hold the two entries in place even if the table and the data file were
    // changed together.
    EXPECT_EQ(bsac_probabilities[0], 14592);
    EXPECT_EQ(bsac_probabilities[15], 10240);

    const auto positions = data_rows("bsac_context_position.txt");
    ASSERT_EQ(positions.size(), 512u);
    for (const auto &row : positions) {
        // The index is built as (column 2 * 4 + column 0) * 8 + column 1. Columns 0, 1 and 2 of 3,
        // 4 and 0 give (0 * 4 + 3) * 8 + 4 = 28. With 8 values of column 1 and 4 of column 0, the
        // 512 rows leave 16 for column 2.
        const int index = (std::stoi(row[2]) * 4 + std::stoi(row[0])) * 8 + std::stoi(row[1]);
        // A dash in the data file marks a combination without a position, which the table stores
        // as -1.
        EXPECT_EQ(bsac_context_position[index], row[3] == "-" ? -1 : std::stoi(row[3])) << index;
    }
}

TEST(BsacBitBuffer, ReadsAcrossBytesAndAppendsBelowUsedBits) {
    bsac_bitbuf buffer;
    bsac_bitbuf_create(&buffer, 64);
    const uint8_t bytes[2] = {0xA5, 0x3C};
    ASSERT_TRUE(bsac_bitbuf_fill(&buffer, bytes, 2, 16));
    bsac_bitstream stream;
    bsac_bitstream_open(&stream, &buffer);
    EXPECT_EQ(stream.byte_count, 2);
    uint32_t word = 0;
    ASSERT_EQ(bsac_bitstream_get_bits(&stream, &word, 5), 0);
    // The bytes are 10100101 00111100. The first read took 10100, so these 11 bits are the last 3
    // of byte 0 followed by all of byte 1: 101 00111100 = 0x53C.
    ASSERT_EQ(bsac_bitstream_get_bits(&stream, &word, 11), 0);
    EXPECT_EQ(word, 0x53Cu);
    // Past the used bits: a partial word padded with zeros and a failure.
    EXPECT_EQ(bsac_bitstream_get_bits(&stream, &word, 3), 1);
    EXPECT_EQ(word, 0u);

    bsac_bitbuf target;
    bsac_bitbuf_create(&target, 64);
    const uint8_t head = 0xA0;  // 4 used bits: 1010
    ASSERT_TRUE(bsac_bitbuf_fill(&target, &head, 1, 4));
    // The reads above used the stream up; opening it again starts from the first bit of the same
    // buffer.
    bsac_bitstream_open(&stream, &buffer);
    // The source gives 1010 0101 0011, which lands directly behind the 4 used bits 1010. The
    // target then holds 1010 1010 0101 0011, and the source has 4 bits left, too few for the
    // append of 8 that follows.
    ASSERT_EQ(bsac_bitstream_append(&stream, &target, 12), 0);
    EXPECT_EQ(target.used, 16);
    EXPECT_EQ(target.data[0], 0xAA);  // the first 4 appended bits in the low half
    EXPECT_EQ(target.data[1], 0x53);
    // A source that runs out, and a target that is full, both fail.
    EXPECT_NE(bsac_bitstream_append(&stream, &target, 8), 0);
    bsac_bitstream_open(&stream, &buffer);
    EXPECT_NE(bsac_bitstream_append(&stream, &target, 64), 0);

    bsac_frame_reader reader;
    bsac_bitstream_open(&stream, &buffer);
    bsac_frame_start(&reader, &stream);
    EXPECT_EQ(bsac_frame_get_bits(&reader, 4), 0xAu);
    EXPECT_EQ(bsac_frame_get_bits(&reader, 0), 0u);
    // Only 12 bits remain, 0101 0011 1100, and they stay in the high end of the result with four
    // zeros below. The value alone does not reveal the shortfall.
    EXPECT_EQ(bsac_frame_get_bits(&reader, 16), 0x53C0u);  // 4 bits short, counted anyway
    // The count is 4 + 0 + 16, more than the 16 bits the stream holds, so a caller can tell from
    // it that a frame was read past its end.
    EXPECT_EQ(bsac_frame_bits_read(reader), 20);
    EXPECT_EQ(bsac_frame_stream_bytes(reader), 2);
}

TEST(BsacInputBuffer, WritesReadsAndKeepsPositions) {
    auto ac = std::make_unique<bsac_acdec>();
    bsac_acbuf_reset(ac.get());
    // Positions are bit numbers. The list mixes byte boundaries with positions inside a byte and
    // ends at 32767 = 4095 * 8 + 7.
    for (int32_t p : {0, 5, 8, 13, 4000, 32767}) {
        bsac_acbuf_set_pos(ac.get(), p);
        EXPECT_EQ(bsac_acbuf_get_pos(*ac), p);
    }
    bsac_acbuf_set_pos(ac.get(), 3);
    EXPECT_EQ(bsac_acbuf_put_bits(ac.get(), 0x2AB, 10), 10);
    EXPECT_EQ(bsac_acbuf_put_bits(ac.get(), 0xFFFFFFFFu, 32), 32);
    EXPECT_EQ(bsac_acbuf_put_bits(ac.get(), 1, 0), 0);
    // 3 + 10 + 32 = 45: the position advances by what was written, and the write of zero bits adds
    // nothing.
    EXPECT_EQ(bsac_acbuf_get_pos(*ac), 45);
    bsac_acbuf_set_pos(ac.get(), 3);
    EXPECT_EQ(bsac_acbuf_get_bits(ac.get(), 10), 0x2ABu);
    EXPECT_EQ(bsac_acbuf_get_bits(ac.get(), 32), 0xFFFFFFFFu);
    // A width of 33 does not fit the 32-bit result. The read gives 0 and, as the next check shows,
    // does not mark an overflow.
    EXPECT_EQ(bsac_acbuf_get_bits(ac.get(), 33), 0u);
    // The flag has not been reset since the loop of positions, so this also shows that 32767 is an
    // accepted position.
    EXPECT_EQ(ac->overflow, 0);
    // Positions and reads outside the buffer mark the frame instead of leaving the buffer.
    bsac_acbuf_set_pos(ac.get(), 4093 * 8);
    // The position 4093 * 8 = 32744 is below the 32767 accepted above, so it is the read that
    // marks the overflow: reading stops short of the highest position that can be set.
    EXPECT_EQ(bsac_acbuf_get_bits(ac.get(), 8), 0u);
    EXPECT_EQ(ac->overflow, 1);
    // Resetting before each case makes sure the overflow seen next comes from that case and not
    // from the one before.
    bsac_acbuf_reset(ac.get());
    bsac_acbuf_set_pos(ac.get(), -8);
    EXPECT_EQ(ac->overflow, 1);
    bsac_acbuf_reset(ac.get());
    bsac_acbuf_set_pos(ac.get(), 4095 * 8 + 4);
    // From bit 32764 a write of 32 bits would run past 32767. It is refused as a whole, with 0
    // bits reported as written.
    EXPECT_EQ(bsac_acbuf_put_bits(ac.get(), 0, 32), 0);
    EXPECT_EQ(ac->overflow, 1);
}

TEST(BsacArithmetic, DecodesWhatTheEncoderWrote) {
    // Mixed decisions and model symbols, with probabilities from the extremes the decoder meets
    // (the budget clamp gives 2 and 16382) to the middle.
    std::mt19937 random(47);
    // One decision as it was encoded. bsac_model is set when model is true and p0 otherwise; cost
    // is the number of bits the encoder reported, which the decoder must report as well.
    struct Step {
        bool model;
        uint32_t p0;
        const BsacModel *bsac_model;
        int symbol;
        int cost;
    };
    // These models exist as bare bound arrays, so they are paired with their symbol counts here.
    // The array outlives the rounds because steps keep pointers into it.
    static const BsacModel fixed[] = {
        {bsac_model_ms_used, 2}, {bsac_model_stereo_info, 4}, {bsac_model_noise_mode, 4}};
    for (int round = 0; round < 20; ++round) {
        BsacTestEncoder encoder;
        std::vector<Step> steps;
        for (int i = 0; i < 400; ++i) {
            Step step{};
            step.model = random() % 3 == 0;
            if (step.model) {
                // Values 0 to 6 pick scalefactor models 1 to 7, values 7 to 14 pick cband_si
                // models 0 to 7, and 15 to 17 pick the fixed ones. For example, 6 gives
                // bsac_scf_models[7] and 7 gives bsac_cband_si_models[0].
                const int which = static_cast<int>(random() % 18);
                step.bsac_model = which < 7    ? &bsac_scf_models[which + 1]
                                  : which < 15 ? &bsac_cband_si_models[which - 7]
                                               : &fixed[which - 15];
                step.symbol = static_cast<int>(random() % static_cast<unsigned>(step.bsac_model->symbols));
                step.cost = encoder.encode_symbol(step.bsac_model->bound, step.symbol);
            } else {
                const uint32_t choices[] = {2, 16382, 8192, 3840, 16128};
                // The random branch gives 1 to 16383 out of 16384, so neither symbol is ever left
                // with an empty interval.
                step.p0 = random() % 2 ? choices[random() % 5] : 1 + random() % 16383;
                step.symbol = static_cast<int>(random() % 2);
                step.cost = encoder.encode_bit(step.p0, step.symbol);
            }
            steps.push_back(step);
        }
        // Each round starts 8 bits further into the buffer, from 0 up to 152, so the result must
        // not depend on where the code begins.
        auto ac = decoder_over(encoder, 8 * round);
        int charged = 0;
        for (size_t i = 0; i < steps.size(); ++i) {
            int symbol = -1;
            const int cost = steps[i].model ? bsac_ac_decode_symbol(ac.get(), *steps[i].bsac_model, &symbol)
                                            : bsac_ac_decode_bit(ac.get(), steps[i].p0, &symbol);
            // A wrong symbol leaves the decoder with a different interval than the encoder had, so
            // every later step would be meaningless; the ASSERT stops at the first one.
            ASSERT_EQ(symbol, steps[i].symbol) << "round " << round << " step " << i;
            ASSERT_EQ(cost, steps[i].cost) << "round " << round << " step " << i;
            charged += cost;
        }
        // The first decision's 30 bits are charged to nobody; every other bit to one decision.
        EXPECT_EQ(charged, encoder.charged_bits());
        EXPECT_EQ(ac->overflow, 0);
    }
}

TEST(BsacArithmetic, SplitsIntervalsAtTheirBounds) {
    // After init the first decision reads 30 bits: value v, range 2^30, r = 2^16.
    struct Case {
        uint32_t value;
        uint32_t p0;
        int symbol;
    };
    // With r = 2^16 the split lies at p0 * 2^16. For p0 = 8192 that is 2^29, the middle of the
    // range, and the first two cases sit on either side of it. The last two take the lowest and
    // highest 30-bit values with the narrowest interval at each end.
    const Case cases[] = {
        {8192u << 16, 8192, 1},        // value equal to p0 * r: 1
        {(8192u << 16) - 1, 8192, 0},  // one less: 0
        {0, 2, 0},
        {(1u << 30) - 1, 16382, 1},
    };
    for (const Case &c : cases) {
        auto ac = std::make_unique<bsac_acdec>();
        bsac_acbuf_reset(ac.get());
        bsac_acbuf_set_pos(ac.get(), 0);
        bsac_acbuf_put_bits(ac.get(), c.value, 30);
        bsac_acbuf_set_pos(ac.get(), 0);
        bsac_ac_init_slot(ac.get(), 0);
        bsac_ac_load_slot(ac.get(), 0);
        int symbol = -1;
        const int cost = bsac_ac_decode_bit(ac.get(), c.p0, &symbol);
        EXPECT_EQ(symbol, c.symbol) << c.value;
        // The cost is this decision's renormalisation only: the range it leaves, up to 2^29.
        const uint32_t range = c.symbol == 0 ? c.p0 << 16 : (16384 - c.p0) << 16;
        // An even split leaves 2^29 and costs nothing. The two narrow cases leave 2 * 2^16 = 2^17
        // and need 12 doublings to reach 2^29.
        int expected = 0;
        while ((uint64_t{range} << expected) < (uint64_t{1} << 29)) ++expected;
        EXPECT_EQ(cost, expected) << c.value;
        // Still 30 even when the cost is 12: the shift is charged to this decision, but its bits
        // are not fetched until the next one.
        EXPECT_EQ(bsac_acbuf_get_pos(*ac), 30);
    }
    // A model's symbol 0 takes every value from r * bound[0] up, whatever the other bounds.
    auto ac = std::make_unique<bsac_acdec>();
    bsac_acbuf_reset(ac.get());
    bsac_acbuf_set_pos(ac.get(), 0);
    // This is the lowest value that belongs to symbol 0. Model bounds fall as the symbol rises, so
    // symbol 0 lies at the top of the range, whereas in a plain bit decision 0 lies at the bottom.
    bsac_acbuf_put_bits(ac.get(), uint32_t{bsac_scf_models[1].bound[0]} << 16, 30);
    bsac_acbuf_set_pos(ac.get(), 0);
    bsac_ac_init_slot(ac.get(), 0);
    bsac_ac_load_slot(ac.get(), 0);
    int symbol = -1;
    bsac_ac_decode_symbol(ac.get(), bsac_scf_models[1], &symbol);
    EXPECT_EQ(symbol, 0);
}

TEST(BsacArithmetic, SavedSlotsResumeSegments) {
    // Two segments coded one after the other; the first is interrupted, the second decoded, and
    // the first resumed from its slot and position.
    BsacTestEncoder first, second;
    std::vector<int> a, b;
    std::mt19937 random(7);
    for (int i = 0; i < 60; ++i) {
        a.push_back(static_cast<int>(random() % 2));
        // The probability runs from 3000 to 7900 and starts again at i = 50. Both halves of the
        // decoding below must repeat the same sequence from the same i.
        first.encode_bit(3000 + 100 * (i % 50), a.back());
        b.push_back(static_cast<int>(random() % 2));
        second.encode_bit(12000, b.back());
    }
    auto ac = std::make_unique<bsac_acdec>();
    bsac_acbuf_reset(ac.get());
    bsac_acbuf_set_pos(ac.get(), 16);
    for (uint8_t bit : first.bits()) bsac_acbuf_put_bits(ac.get(), bit, 1);
    bsac_acbuf_put_bits(ac.get(), 0, 32);
    // Taken after the 32 zero bits and before the second code is written, so it is the exact start
    // of the second segment.
    const int32_t second_at = bsac_acbuf_get_pos(*ac);
    for (uint8_t bit : second.bits()) bsac_acbuf_put_bits(ac.get(), bit, 1);
    bsac_acbuf_set_pos(ac.get(), 16);
    bsac_ac_init_slot(ac.get(), 3);
    bsac_ac_load_slot(ac.get(), 3);
    int symbol = 0;
    for (int i = 0; i < 30; ++i) {
        bsac_ac_decode_bit(ac.get(), 3000 + 100 * (i % 50), &symbol);
        ASSERT_EQ(symbol, a[i]) << i;
    }
    // Saving must come before slot 99 is initialised and loaded, since that replaces the working
    // state of the first segment.
    bsac_ac_save_slot(ac.get(), 3);
    // The read position is kept here, beside the slot, because decoding the second segment moves
    // it.
    const int32_t first_at = bsac_acbuf_get_pos(*ac);
    bsac_acbuf_set_pos(ac.get(), second_at);
    bsac_ac_init_slot(ac.get(), 99);
    bsac_ac_load_slot(ac.get(), 99);
    for (int i = 0; i < 60; ++i) {
        bsac_ac_decode_bit(ac.get(), 12000, &symbol);
        ASSERT_EQ(symbol, b[i]) << i;
    }
    bsac_ac_load_slot(ac.get(), 3);
    bsac_acbuf_set_pos(ac.get(), first_at);
    // Resumes at i = 30, where the probability is 6000. Agreement from here on shows that neither
    // the second segment nor the other slot disturbed the saved state.
    for (int i = 30; i < 60; ++i) {
        bsac_ac_decode_bit(ac.get(), 3000 + 100 * (i % 50), &symbol);
        ASSERT_EQ(symbol, a[i]) << i;
    }
}

TEST(BsacArithmetic, EquiprobableSymbolsCostTheirWidth) {
    // 512 equiprobable symbols (a noise reference) cost 9 bits each, four cost 2; only the first
    // decision after init starts from a range of 2^30, one bit wider.
    uint16_t bound512[512];
    // Each symbol gets 32 of the 16384 parts: symbol 0 starts at 16352 and symbol 511 at 0. As
    // 16384 / 32 = 512 = 2^9, a symbol narrows the range by 9 bits.
    for (int k = 0; k < 512; ++k) bound512[k] = static_cast<uint16_t>(16352 - 32 * k);
    BsacTestEncoder encoder;
    std::vector<int> symbols;
    for (int i = 0; i < 40; ++i) {
        // 97 is odd, so multiplying by it modulo 512 gives 40 different symbols spread over the
        // range: 0, 97, 194 and so on, wrapping to 70 at i = 6.
        symbols.push_back((i * 97) % 512);
        // The first symbol cuts 2^30 to 2^21, and 8 doublings bring it back to 2^29. Later ones
        // start at 2^29, fall to 2^20 and need 9.
        EXPECT_EQ(encoder.encode_symbol(bound512, symbols.back()), i == 0 ? 8 : 9);
        EXPECT_EQ(encoder.encode_symbol(bsac_model_noise_mode, i % 4), 2);
    }
    auto ac = decoder_over(encoder);
    for (int i = 0; i < 40; ++i) {
        int symbol = -1;
        // The bound array is passed without a symbol count. Its last bound is 0, which every value
        // reaches, so some symbol always matches.
        EXPECT_EQ(bsac_ac_decode_symbol(ac.get(), bound512, &symbol), i == 0 ? 8 : 9);
        EXPECT_EQ(symbol, symbols[i]);
        EXPECT_EQ(bsac_ac_decode_symbol(ac.get(), bsac_model_noise_mode, &symbol), 2);
        EXPECT_EQ(symbol, i % 4);
    }
}

/*
 * Checks the filter chain that stands between a decoder and an audio output. afilter_init turns an
 * input format and a wanted output format into a linked list of filters, afilter_calc_insize works
 * backwards from wanted output bytes to input bytes, and afilter_play runs a block through the
 * list. Chains mostly live in a small owner that releases them; one test links a filter by hand to
 * give it multipliers of its own.
 */
#include "decode/audio_filter.h"

#include <gtest/gtest.h>

namespace {
// afilter_fix_parameters fills in bytes_per_sample, which the frame size depends on. In a wanted
// output, a rate or channel count of 0 and a format of -1 mean "any".
AudioData pcm(int rate, int channels, int format) {
    AudioData data;
    data.rate = rate;
    data.channels = channels;
    data.format = format;
    afilter_fix_parameters(&data);
    return data;
}

// A chain from a decoder of the given kind to an output that wants `out`.
struct Chain {
    Chain(AudioData in, AudioData out) {
        chain.input = in;
        chain.output = out;
    }
    // Runs after a failed afilter_init as well, so afilter_uninit has to cope with that chain too.
    ~Chain() { afilter_uninit(&chain); }
    int count() const {
        int n = 0;
        for (AudioFilter *filter = chain.first; filter; filter = filter->next) ++n;
        return n;
    }
    AudioFilterChain chain;
};
}  // namespace

TEST(AudioFilter, BytesPerSampleFromTheFormatCode) {
    struct Case {
        int format, bytes;
    } cases[] = {{AF_FORMAT_S8, 1},       {AF_FORMAT_U8, 1},      {AF_FORMAT_S16_LE, 2},
                 {AF_FORMAT_S16_BE, 2},   {AF_FORMAT_S24_LE, 3},  {AF_FORMAT_S32_LE, 4},
                 {AF_FORMAT_FLOAT_LE, 4}, {AF_FORMAT_FLOAT_BE, 4}};
    for (const Case &c : cases) EXPECT_EQ(pcm(44100, 2, c.format).bytes_per_sample, c.bytes) << c.format;
}

TEST(AudioFilter, CalcInsizeForThePassThroughChain) {
    // A frame is channels times bytes per sample, and the wanted size rounds up to whole frames:
    // 4097 gives 4100 with 4-byte frames and 4098 with 6-byte ones. A small max_in caps the
    // result, so 65536 becomes 2048. A limit below one frame answers -1, as do 0 channels, which
    // would make the frame size 0.
    struct Case {
        int channels, format;
        int wanted, max_out, max_in;
        int expected;
    } cases[] = {
        {2, AF_FORMAT_S16_LE, 4097, 65536, 65536, 4100},
        // 4100 would exceed the maximum, and stepping down keeps room for one more frame.
        {2, AF_FORMAT_S16_LE, 4097, 4097, 65536, 4092},
        {2, AF_FORMAT_S16_LE, 4096, 65536, 65536, 4096},
        {2, AF_FORMAT_S16_LE, 4096, 4096, 65536, 4096},
        {2, AF_FORMAT_S16_LE, 1, 65536, 65536, 4},
        {2, AF_FORMAT_S16_LE, 0, 65536, 65536, 0},
        {2, AF_FORMAT_S16_LE, 65536, 65536, 2048, 2048},
        {2, AF_FORMAT_S16_LE, 4097, 3, 65536, -1},
        {2, AF_FORMAT_S16_LE, 4097, 65536, 3, -1},
        {1, AF_FORMAT_U8, 4097, 65536, 65536, 4097},
        {2, AF_FORMAT_S24_LE, 4097, 65536, 65536, 4098},
        {0, AF_FORMAT_S16_LE, 4097, 65536, 65536, -1},
    };
    for (const Case &c : cases) {
        Chain chain(pcm(44100, c.channels, c.format), pcm(0, 0, -1));
        ASSERT_EQ(afilter_init(&chain.chain), 0);
        EXPECT_EQ(afilter_calc_insize(&chain.chain, c.wanted, c.max_out, c.max_in), c.expected)
            << c.channels << " channels, format " << c.format << ", " << c.wanted << " of " << c.max_out
            << "/" << c.max_in;
    }
}

TEST(AudioFilter, CalcInsizeUsesTheFiltersMultipliers) {
    struct Case {
        // The input size is the wanted size times denominator over numerator: 4/6 gives 4096 * 6 /
        // 4 = 6144. A zero on either side leaves no usable ratio and answers -1.
        int numerator, denominator, wanted, expected;
    } cases[] = {
        {2, 1, 4096, 2048}, {1, 2, 4096, 8192}, {4, 6, 4096, 6144}, {0, 1, 4096, -1}, {1, 0, 4096, -1}};
    for (const Case &c : cases) {
        // Not the owner above: this filter lives on the stack, and the owner would run
        // afilter_uninit over it.
        AudioFilterChain chain;
        chain.input = pcm(44100, 2, AF_FORMAT_S16_LE);
        AudioFilter doubling;
        doubling.mul_numerator = c.numerator;
        doubling.mul_denominator = c.denominator;
        chain.first = chain.last = &doubling;
        EXPECT_EQ(afilter_calc_insize(&chain, c.wanted, 65536, 65536), c.expected)
            << c.numerator << "/" << c.denominator;
    }
}

TEST(AudioFilter, AnyOutputTakesWhatTheDecoderDelivers) {
    Chain chain(pcm(44100, 2, AF_FORMAT_S16_LE), pcm(0, 0, -1));
    ASSERT_EQ(afilter_init(&chain.chain), 0);
    // Even with nothing to convert, the chain holds one pass-through filter. The open output
    // fields are filled from the input.
    EXPECT_EQ(chain.count(), 1);
    EXPECT_STREQ(chain.chain.first->info->name, "ddd");
    EXPECT_EQ(chain.chain.output.rate, 44100);
    EXPECT_EQ(chain.chain.output.channels, 2);
    EXPECT_EQ(chain.chain.output.format, AF_FORMAT_S16_LE);
    EXPECT_EQ(chain.chain.output.bytes_per_sample, 2);
}

TEST(AudioFilter, NoConversionExists) {
    // Each refused case differs from the decoder in one property, so a failure points at one
    // conversion.
    struct Case {
        const char *what;
        AudioData out;
        int result;
    } cases[] = {
        {"same", pcm(44100, 2, AF_FORMAT_S16_LE), 0},
        {"resample", pcm(22050, 0, -1), -1},
        {"remix", pcm(0, 1, -1), -1},
        {"convert", pcm(0, 0, AF_FORMAT_FLOAT_LE), -1},
    };
    for (const Case &c : cases) {
        Chain chain(pcm(44100, 2, AF_FORMAT_S16_LE), c.out);
        EXPECT_EQ(afilter_init(&chain.chain), c.result) << c.what;
    }
}

TEST(AudioFilter, CreateByNameWithArgument) {
    AudioFilterChain chain;
    // The name is the text before "=" and must match in full: "dd" does not abbreviate "ddd". The
    // argument may be empty or missing.
    struct Case {
        const char *text;
        bool made;
    } cases[] = {{"ddd", true}, {"ddd=level:3", true}, {"ddd=", true}, {"dd", false}, {"channels=2", false}};
    for (const Case &c : cases) {
        AudioFilter *filter = afilter_create(&chain, c.text);
        EXPECT_EQ(filter != nullptr, c.made) << c.text;
        if (!filter) continue;
        EXPECT_EQ(filter->mul_numerator, 1);
        EXPECT_EQ(filter->mul_denominator, 1);
        // uninit is reached through the filter itself, so it has to run before the delete.
        filter->uninit(filter);
        delete filter;
    }
}

TEST(AudioFilter, PlayPassesBlocksThrough) {
    Chain chain(pcm(44100, 2, AF_FORMAT_S16_LE), pcm(0, 0, -1));
    ASSERT_EQ(afilter_init(&chain.chain), 0);
    uint8_t samples[16] = {1, 2, 3};
    AudioData block = pcm(44100, 2, AF_FORMAT_S16_LE);
    block.data = samples;
    block.length = 16;
    AudioData *out = afilter_play(&chain.chain, &block);
    // The result is the caller's own block and not a copy, so the samples must outlive the use of
    // the result.
    EXPECT_EQ(out, &block);
    EXPECT_EQ(out->data, samples);
    EXPECT_EQ(out->length, 16);
    // An empty block is passed on too and does not turn into null.
    block.length = 0;
    EXPECT_EQ(afilter_play(&chain.chain, &block), &block);
}

#include "demux/mkv_tables.h"

#include "base/fourcc.h"

const MkvVideoCodec mkv_video_codec_map[] = {
    {"V_MPEG1", fourcc("mpg1"), false},       {"V_MPEG2", fourcc("mpg2"), false},
    {"V_MPEG4/ISO/SP", fourcc("mp4v"), true}, {"V_MPEG4/ISO/ASP", fourcc("mp4v"), true},
    {"V_MPEG4/ISO/AP", fourcc("mp4v"), true}, {"V_MPEG4/ISO/AVC", fourcc("avc1"), true},
    {"V_THEORA", fourcc("theo"), true},       {nullptr, 0, false},
};

// PCM has no frames at all; MPEG audio, AAC, AC-3, DTS, FLAC, Vorbis and Opus frames each carry
// what they need (a bit reservoir or an overlap costs at most the first frame's sound, as at the
// start of the file). Left out: RealAudio, whose frames are interleaved in groups that must
// start together, and anything unknown.
const char *const mkv_clean_start_sound[] = {
    "A_PCM/", "A_MPEG/",  "A_AAC",  "A_AC3",    "A_EAC3", "A_DTS",
    "A_FLAC", "A_VORBIS", "A_OPUS", "A_MS/ACM", nullptr,
};

const int mkv_atrc_byte_rates[8] = {8269, 11714, 13092, 16538, 18260, 22050, 33075, 44100};

const int mkv_cook_byte_rates[34] = {1000, 1378,  2024, 2584,  4005,  5513,  8010, 4005,  750,
                                     2498, 4048,  5513, 8010,  11973, 8010,  2584, 4005,  2067,
                                     2584, 2584,  4005, 4005,  5513,  5513,  8010, 12059, 1550,
                                     8010, 12059, 5513, 12016, 16408, 22911, 33506};

const int mkv_sipr_byte_rates[4] = {813, 1062, 625, 2000};

const uint8_t mkv_sipr_nibble_swaps[38][2] = {
    {0, 63},  {1, 22},  {2, 44},  {3, 90},  {5, 81},  {7, 31},  {8, 86},  {9, 58},  {10, 36}, {12, 68},
    {13, 39}, {14, 73}, {15, 53}, {16, 69}, {17, 57}, {19, 88}, {20, 34}, {21, 71}, {24, 46}, {25, 94},
    {26, 54}, {28, 75}, {29, 50}, {32, 70}, {33, 92}, {35, 74}, {38, 85}, {40, 56}, {42, 87}, {43, 65},
    {45, 59}, {48, 79}, {49, 93}, {51, 89}, {55, 95}, {61, 76}, {67, 83}, {77, 80},
};

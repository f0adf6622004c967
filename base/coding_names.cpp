// The table of codings' names: each row one coding, with every tag the containers give it and the
// Matroska codec IDs of it that give no tag.

#include "base/coding_names.h"

#include <array>
#include <cstddef>
#include <cstdio>

#include "base/audio_formats.h"
#include "base/fourcc.h"

namespace {
using Tags = std::array<uint32_t, 32>;  // unused slots 0, which names nothing

struct CodingName {
    const char *name;
    // Nonzero marks sound. A tag is matched only against rows of its own kind, so 0x4 names MPEG-4
    // Part 2 for a picture track and nothing for a sound track.
    int audio;
    Tags tags;
    // Slots a row leaves out are null, which the search has to skip before comparing.
    const char *matroska_ids[3];
};

// A row's tags from a list the decoders' table uses too.
template <size_t count>
constexpr Tags listed(const uint32_t (&list)[count]) {
    // A shared list that outgrows the 32 slots stops the build here instead of writing past the
    // array.
    static_assert(count <= std::tuple_size_v<Tags>);
    // The braces zero the slots that the list does not fill, as the lookup expects of unused ones.
    Tags tags{};
    for (size_t i = 0; i < count; i++) tags[i] = list[i];
    return tags;
}

// Searched from the top, so the first row holding a tag gives the name. FourCCs starting "ms\0"
// carry a wave format tag in their last byte: in the GSM row, "ms\0\x31" stands beside the plain
// 0x31.
const CodingName coding_names[] = {
    // Pictures.
    {"H.264",
     0,
     {fourcc("avc1"), fourcc("AVC1"), fourcc("H264"), fourcc("h264"), fourcc("X264"), fourcc("x264"),
      fourcc("davc"), fourcc("DAVC"), 0x10000005},
     {}},
    {"HEVC",
     0,
     {fourcc("hvc1"), fourcc("hev1"), fourcc("HEVC"), fourcc("H265"), fourcc("h265")},
     {"V_MPEGH/ISO/HEVC"}},
    {"MPEG-4 Part 2",
     0,
     {fourcc("mp4v"), fourcc("MP4V"), fourcc("FMP4"), fourcc("fmp4"),
      fourcc("DIVX"), fourcc("divx"), fourcc("DIV1"), fourcc("div1"),
      fourcc("DX50"), fourcc("dx50"), fourcc("xvid"), fourcc("XVID"),
      fourcc("XviD"), fourcc("XVIX"), fourcc("MP4S"), fourcc("mp4s"),
      fourcc("M4S2"), fourcc("m4s2"), fourcc("BLZ0"), fourcc("UMP4"),
      fourcc("RMP4"), fourcc("3IV2"), fourcc("3iv2"), fourcc("DXGM"),
      fourcc("SEDG"), fourcc("SMP4"), fourcc("smp4"), 0x4,
      0x10000004},
     {}},
    {"H.263", 0, {fourcc("s263"), fourcc("h263"), fourcc("H263"), fourcc("U263")}, {}},
    {"Sorenson Spark", 0, {fourcc("FLV1")}, {}},
    {"VP6", 0, {fourcc("VP60"), fourcc("VP61"), fourcc("VP62"), fourcc("VP6F"), fourcc("VP6A")}, {}},
    {"VP8", 0, {fourcc("VP80")}, {"V_VP8"}},
    {"VP9", 0, {fourcc("VP90"), fourcc("vp09")}, {"V_VP9"}},
    {"AV1", 0, {fourcc("av01"), fourcc("AV01")}, {"V_AV1"}},
    {"Theora", 0, {fourcc("theo"), fourcc("THEO")}, {}},
    {"Motion JPEG",
     0,
     {fourcc("MJPG"), fourcc("mjpg"), fourcc("jpeg"), fourcc("mjpa"), fourcc("mjpb")},
     {"V_MJPEG"}},
    {"PNG", 0, {fourcc("png "), fourcc("MPNG")}, {}},
    {"JPEG 2000", 0, {fourcc("mjp2"), fourcc("MJ2C")}, {}},
    {"MPEG-1", 0, {fourcc("mpg1")}, {}},
    {"MPEG-2", 0, {fourcc("mpg2")}, {}},
    {"RealVideo",
     0,
     {fourcc("RV10"), fourcc("RV13"), fourcc("RV20"), fourcc("RV30"), fourcc("rv30"), fourcc("RV40"),
      fourcc("rv40")},
     {}},
    {"Windows Media Video", 0, {fourcc("WMV1"), fourcc("WMV2"), fourcc("WMV3"), fourcc("WMVP")}, {}},
    {"VC-1", 0, {fourcc("WVC1"), fourcc("WMVA"), fourcc("vc-1")}, {}},

    // Sound. RealAudio's "dnet" is AC-3.
    {"AC-3", 1, {audio_format_ac3, fourcc("ac-3"), fourcc("sac3"), fourcc("dnet")}, {}},
    {"E-AC-3", 1, {fourcc("ec-3")}, {"A_EAC3"}},
    {"DTS",
     1,
     {audio_format_dts, fourcc("dtsc"), fourcc("dtsh"), fourcc("dtsl"), fourcc("dtse"), fourcc("DTS ")},
     {"A_DTS/EXPRESS", "A_DTS/LOSSLESS"}},
    {"TrueHD", 1, {fourcc("mlpa")}, {"A_TRUEHD"}},
    {"A-law", 1, {0x6, fourcc("alaw")}, {}},
    {"µ-law", 1, {0x7, fourcc("ulaw")}, {}},
    {"GSM", 1, {0x31, fourcc("agsm"), fourcc("ms\0\x31")}, {}},
    {"G.726", 1, {0x45, 0x64}, {}},
    {"MS ADPCM", 1, {0x2, fourcc("ms\0\x02")}, {}},
    {"IMA ADPCM", 1, {0x11, fourcc("ima4"), fourcc("ms\0\x11")}, {}},
    {"MP2", 1, {audio_format_mp2}, {}},
    {"MP3", 1, listed(audio_tags_mp3), {}},
    {"AAC", 1, listed(audio_tags_aac), {}},
    {"USAC", 1, {audio_format_usac}, {}},
    {"MPEG-4 ALS", 1, {audio_format_aac_als}, {}},
    {"PCM", 1, listed(audio_tags_pcm), {}},
    {"WMA", 1, listed(audio_tags_wma), {}},
    {"WMA Pro", 1, {audio_format_wma_pro}, {}},
    {"WMA Lossless", 1, {audio_format_wma_lossless}, {}},
    {"Vorbis", 1, {fourcc("vrbs"), 0x566F}, {}},
    {"Opus", 1, {fourcc("Opus"), fourcc("opus")}, {"A_OPUS"}},
    {"FLAC", 1, {fourcc("fLaC"), 0xF1AC}, {}},
    {"ALAC", 1, {fourcc("alac")}, {"A_ALAC"}},
    {"AMR", 1, {fourcc("samr")}, {}},
    {"AMR-WB", 1, {fourcc("sawb")}, {}},
    {"QCELP", 1, {fourcc("Qclp")}, {}},
    {"QDesign Music", 1, {fourcc("QDMC"), fourcc("QDM2")}, {}},
    {"RealAudio Cook", 1, {fourcc("cook")}, {}},
    {"RealAudio 28.8", 1, {fourcc("28_8")}, {}},
    {"RealAudio Sipro", 1, {fourcc("sipr")}, {}},
    {"ATRAC3", 1, {fourcc("atrc")}, {}},
};
}  // namespace

// Goes through the table row by row. The result points at a string literal, so it stays valid and
// must not be freed.
const char *coding_name(uint32_t tag, int audio) {
    // Unused slots hold 0, so without this test a zero tag would match the first row of its kind
    // with a spare slot: "H.264" for pictures, "AC-3" for sound.
    if (tag == 0) return nullptr;
    for (const CodingName &row : coding_names) {
        // Both sides are reduced to true or false, so any nonzero `audio` means sound.
        if ((row.audio != 0) != (audio != 0)) continue;
        for (uint32_t known : row.tags)
            if (known == tag) return row.name;
    }
    return nullptr;
}

// Unknown tags are spelled out from their bytes: 0x44434241 becomes "format ABCD", while 0x1234,
// whose second byte is 0x12, becomes "format 0x1234".
std::string coding_name_or_tag(uint32_t tag, int audio) {
    if (const char *name = coding_name(tag, audio)) return name;
    char text[16];
    bool printable = true;
    for (int i = 0; i < 4; ++i) {
        // The lowest byte comes first, matching the order in which fourcc() packs the characters.
        const auto c = static_cast<char>((tag >> (8 * i)) & 0xff);
        // One byte outside space to '~' rules out the text form for the whole tag. Bytes from 0x80
        // up fail whether char is signed or not.
        printable = printable && c >= ' ' && c <= '~';
        text[i] = c;
    }
    text[4] = 0;
    // Overwrites the four characters; the longest result, "0xffffffff", takes 11 of the 16 bytes
    // with its terminator.
    if (!printable) std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(tag));
    return std::string("format ") + text;
}

// The whole ID has to match, case included: "A_DTS/LOSSLESS" gives "DTS", but "A_DTS" alone gives
// null. No `audio` argument is needed, because the stored IDs already differ by their "V_" or "A_"
// prefix.
const char *coding_name_of_matroska_id(std::string_view codec_id) {
    for (const CodingName &row : coding_names)
        for (const char *id : row.matroska_ids)
            if (id && codec_id == id) return row.name;
    return nullptr;
}

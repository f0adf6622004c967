// The built-in codec tables.

#include "decode/codec_tables.h"

#include <span>

#include "base/audio_formats.h"
#include "base/image_format.h"

namespace {
constexpr uint32_t yv12 = IMGFMT_YV12, i420 = IMGFMT_I420, iyuv = IMGFMT_IYUV, yuy2 = IMGFMT_YUY2,
                   uyvy = IMGFMT_UYVY, yvyu = IMGFMT_YVYU;
constexpr uint32_t bgr32 = IMGFMT_BGR32, bgr24 = IMGFMT_BGR24, bgr16 = IMGFMT_BGR16, bgr15 = IMGFMT_BGR15;

// The driver is not "avdec", so the library name stays empty.
constexpr CodecEntry realvideo_row =
    codec_entry("rv8/9/10", "RV8/9/10 decoder", "", "realvideo",
                {fourcc("RV30"), fourcc("rv30"), fourcc("RV40"), fourcc("rv40")}, {i420});

// The fast and slow tables differ in this row only by the driver; the library name "mpeg4" matters
// for "avdec". Lookups compare FourCCs exactly, so each spelling in upper or lower case needs its
// own slot. A pair hands the driver another FourCC: DIV1 is passed on as divx. 29 of the 32 slots
// are used, and codec_entry drops whatever goes beyond 32 without an error.
constexpr CodecEntry mpeg4_row(const char *driver) {
    return codec_entry("mpeg4", "MPEG4 ASP Decoder", "mpeg4", driver,
                       {
                           fourcc("FMP4"),
                           fourcc("fmp4"),
                           fourcc("DIVX"),
                           fourcc("divx"),
                           fourcc("xvid"),
                           fourcc("XVID"),
                           fourcc("XviD"),
                           fourcc("XVIX"),
                           {fourcc("DIV1"), fourcc("divx")},
                           {fourcc("div1"), fourcc("divx")},
                           fourcc("MP4S"),
                           fourcc("mp4s"),
                           fourcc("M4S2"),
                           fourcc("m4s2"),
                           fourcc("DX50"),
                           {fourcc("dx50"), fourcc("DX50")},
                           {fourcc("BLZ0"), fourcc("DX50")},
                           fourcc("mp4v"),
                           fourcc("MP4V"),
                           0x4,
                           fourcc("UMP4"),
                           fourcc("RMP4"),
                           fourcc("3IV2"),
                           fourcc("3iv2"),
                           fourcc("DXGM"),
                           fourcc("SEDG"),
                           fourcc("SMP4"),
                           fourcc("smp4"),
                           0x10000004,
                       },
                       {yv12, i420, yuy2, uyvy, yvyu, bgr32, bgr24, bgr16, bgr15});
}

// Shared by both video tables: the library name "h264" stands for whichever decoder
// codeclib_register_all chose for the device model.
constexpr CodecEntry h264_row =
    codec_entry("h264", "H.264", "h264", "avdec",
                {fourcc("H264"), fourcc("h264"), fourcc("X264"), fourcc("x264"), fourcc("avc1"),
                 fourcc("AVC1"), fourcc("davc"), fourcc("DAVC"), 0x10000005},
                {yv12, i420, iyuv});

constexpr CodecEntry wmv_row =
    codec_entry("wmv", "Windows Media Video", "", "wmvd",
                {fourcc("WMV1"), fourcc("WMV2"), fourcc("WMV3"), fourcc("WMVP")}, {yv12, yuy2, uyvy});

constexpr CodecEntry flv_row =
    codec_entry("flv", "Flash video Decoder", "flv", "avdec", {fourcc("FLV1")}, {yv12});

// A sound row whose FourCCs are the codings' lists given, one after another: the lists the table
// of the codings' names holds too.
constexpr CodecEntry sound_row(const char *name, const char *info, const char *library_codec_name,
                               const char *driver, std::initializer_list<std::span<const uint32_t>> lists) {
    // The empty FourCC list leaves all 32 slots at codec_empty_slot, so the ones not filled below
    // match no listed tag.
    CodecEntry entry = codec_entry(name, info, library_codec_name, driver, {});
    int slot = 0;
    for (std::span<const uint32_t> list : lists)
        for (uint32_t tag : list)
            if (slot < 32) {
                // Each tag maps to itself. In the pcm row the two wrapper tags take slots 0 and 1
                // and audio_tags_pcm follows from slot 2; tags past the 32nd are dropped.
                entry.fourcc[slot] = entry.fourcc_map[slot] = tag;
                slot++;
            }
    return entry;
}

// Listed in the mp3 row, so this format goes to the same driver, "mp3d".
constexpr uint32_t mp2_tags[] = {audio_format_mp2};
// These tags still stand in the wma row, so a lookup finds that row for them.
constexpr uint32_t wma_tags_not_decoded[] = {audio_format_wma_pro, audio_format_wma_lossless};
// No format at all, and an extensible one whose sub-format names the coding.
constexpr uint32_t pcm_wrapper_tags[] = {0x0, 0xfffe};
}  // namespace

// An unforced search takes the first row that lists the FourCC. The bound must agree with the
// header's and also sizes the working copy. With fewer rows than the bound the rest would be
// zeroed, and their slots would then hold 0, a tag the pcm row shows to be real, instead of
// codec_empty_slot.
constexpr CodecEntry codec_video_table_fast[7] = {
    realvideo_row,
    mpeg4_row("mpeg4d"),
    h264_row,
    wmv_row,
    flv_row,
    codec_entry("vp6", "VP6 decoder", "vp6", "avdec", {fourcc("VP60"), fourcc("VP61"), fourcc("VP62")},
                {yv12}),
    codec_entry("vp6f", "VP6 Flash decoder", "vp6f", "avdec", {fourcc("VP6F")}, {yv12}),
};

// Without the two VP6 rows, an unforced lookup of VP60 gives null here.
constexpr CodecEntry codec_video_table_slow[5] = {
    realvideo_row, mpeg4_row("avdec"), h264_row, wmv_row, flv_row,
};

constexpr CodecEntry codec_audio_table[5] = {
    codec_entry("cook", "RealAudio", "", "realaudio", {fourcc("cook")}),
    sound_row("wma", "Windows Media Audio", "", "wmad", {audio_tags_wma, wma_tags_not_decoded}),
    sound_row("mp3", "MPEG Audio layer 1-2-3", "", "mp3d", {mp2_tags, audio_tags_mp3}),
    sound_row("aac", "AAC decoder", "", "aacd", {audio_tags_aac}),
    sound_row("pcm", "Uncompressed PCM", nullptr, "pcm", {pcm_wrapper_tags, audio_tags_pcm}),
};

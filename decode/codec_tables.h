#pragma once
// Which decoder driver handles a track: built-in tables map a track's FourCC or format tag to a
// driver name (and, for "avdec", a decoder of the codec library). The device model chooses
// the video table, because only the fast models decode MPEG-4 ASP with the "mpeg4d" library.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/fourcc.h"

constexpr uint32_t codec_empty_slot = 0xffffffff;
// Flag bit of an entry whose driver failed for the current track; later searches skip it.
constexpr int codec_flag_tried = 0x8000;

struct CodecEntry {
    uint32_t fourcc[32];      // empty slots hold codec_empty_slot
    uint32_t fourcc_map[32];  // the FourCC handed to the driver for each slot
    uint32_t output_formats[16];
    uint8_t output_format_flags[16];
    uint32_t input_formats[16];
    uint8_t input_format_flags[16];
    const char *name;  // also the key of the tried mark
    const char *info;
    const char *comment;
    const char *library_codec_name;  // decoder name in the codec library, for "avdec"
    const char *driver;              // short name of the decoder driver; "null" takes any FourCC
    uint8_t guid[16];
    int16_t flags;
    int16_t status;
    int cpu_flags;
};

// The tables in use. codec_tables_init fills them from the built-in tables; tests may point
// them at arrays of their own (rows made with codec_entry) and call codec_tables_init to put
// the built-in tables back.
struct CodecTable {
    CodecEntry *entries;
    int count;
};
extern CodecTable codec_table_video;
extern CodecTable codec_table_audio;

// Chooses the tables for device_model, with every tried mark cleared. Answers 1.
int codec_tables_init();
void codec_clear_tried(int audio);
void codec_mark_tried(const char *name, int audio);
// The next entry after `start` (from the first when null) that lists `fourcc`, storing the
// slot's mapped FourCC in *map when map is given; with `force`, the first entry after `start`
// whatever it lists (map untouched). Null when the table runs out.
CodecEntry *codec_find_video(uint32_t fourcc, uint32_t *map, const CodecEntry *start, int force);
CodecEntry *codec_find_audio(uint32_t fourcc, uint32_t *map, const CodecEntry *start, int force);

// One FourCC slot of a row: the FourCC and what the driver is given for it.
struct CodecSlot {
    uint32_t fourcc;
    uint32_t map;
    constexpr CodecSlot(uint32_t same) : fourcc(same), map(same) {}
    constexpr CodecSlot(uint32_t from, uint32_t to) : fourcc(from), map(to) {}
};

// A working row (status 1) with empty slots beyond the given FourCCs (at most 32) and output
// formats (at most 16).
constexpr CodecEntry codec_entry(const char *name, const char *info, const char *library_codec_name,
                                 const char *driver, std::initializer_list<CodecSlot> fourccs,
                                 std::initializer_list<uint32_t> output_formats = {}) {
    CodecEntry entry{};
    for (int i = 0; i < 32; ++i) entry.fourcc[i] = entry.fourcc_map[i] = codec_empty_slot;
    for (int i = 0; i < 16; ++i) entry.output_formats[i] = entry.input_formats[i] = codec_empty_slot;
    int slot = 0;
    for (const CodecSlot &given : fourccs) {
        if (slot == 32) break;
        entry.fourcc[slot] = given.fourcc;
        entry.fourcc_map[slot++] = given.map;
    }
    slot = 0;
    for (uint32_t format : output_formats) {
        if (slot == 16) break;
        entry.output_formats[slot++] = format;
    }
    entry.name = name;
    entry.info = info;
    entry.library_codec_name = library_codec_name;
    entry.driver = driver;
    entry.status = 1;
    return entry;
}

// The built-in tables in search order: video for models 3 and 6, video for the others, audio.
extern const CodecEntry codec_video_table_fast[7];
extern const CodecEntry codec_video_table_slow[5];
extern const CodecEntry codec_audio_table[5];

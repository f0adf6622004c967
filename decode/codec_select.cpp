// Codec lookups and the tried marks. The marks live in the entries' flags, so the tables in use
// are working copies of the constant built-in tables.

#include <algorithm>
#include <cstring>
#include <iterator>

#include "decode/codec_tables.h"
#include "decode/device_model.h"

CodecTable codec_table_video = {nullptr, 0};
CodecTable codec_table_audio = {nullptr, 0};

namespace {
// Sized by the fast table, the larger one; with the slow table loaded, the rows beyond
// codec_table_video.count are not looked at.
CodecEntry video_entries[std::size(codec_video_table_fast)];
CodecEntry audio_entries[std::size(codec_audio_table)];

static_assert(std::size(codec_video_table_slow) <= std::size(video_entries));

CodecTable &table_of(int audio) {
    return audio ? codec_table_audio : codec_table_video;
}

// Searches the rows behind start for a slot equal to wanted. A start that is the last row, or not
// in the table at all, gives null. The tried flag is not tested here, so a caller that wants to
// pass over a row has to look at its flags.
CodecEntry *find_in(const CodecTable &table, uint32_t wanted, uint32_t *map, const CodecEntry *start,
                    int force) {
    int first = 0;
    if (start) {
        while (first < table.count && &table.entries[first] != start) ++first;
        ++first;
    }
    for (int index = first; index < table.count; ++index) {
        CodecEntry &entry = table.entries[index];
        // A "null" driver already matches at slot 0, so map then comes from that slot.
        bool takes_any = entry.driver && std::strcmp(entry.driver, "null") == 0;
        for (int slot = 0; slot < 32; ++slot) {
            if (entry.fourcc[slot] == wanted || takes_any) {
                if (map) *map = entry.fourcc_map[slot];
                return &entry;
            }
        }
        // Reached only when no slot matched, so a forced search still writes map if the row
        // happens to list the FourCC.
        if (force) return &entry;
    }
    return nullptr;
}
}  // namespace

// Copying the constant rows again is what clears the marks, since their flags are 0. Pointers from
// earlier lookups of the built-in tables then see the refilled rows.
int codec_tables_init() {
    if (device_model_is_fast()) {
        std::copy(std::begin(codec_video_table_fast), std::end(codec_video_table_fast), video_entries);
        codec_table_video = {video_entries, static_cast<int>(std::size(codec_video_table_fast))};
    } else {
        std::copy(std::begin(codec_video_table_slow), std::end(codec_video_table_slow), video_entries);
        codec_table_video = {video_entries, static_cast<int>(std::size(codec_video_table_slow))};
    }
    std::copy(std::begin(codec_audio_table), std::end(codec_audio_table), audio_entries);
    codec_table_audio = {audio_entries, static_cast<int>(std::size(codec_audio_table))};
    return 1;
}

void codec_clear_tried(int audio) {
    CodecTable &table = table_of(audio);
    for (int index = 0; index < table.count; ++index) {
        table.entries[index].flags = static_cast<int16_t>(table.entries[index].flags & ~codec_flag_tried);
    }
}

void codec_mark_tried(const char *name, int audio) {
    if (!name) return;
    CodecTable &table = table_of(audio);
    for (int index = 0; index < table.count; ++index) {
        CodecEntry &entry = table.entries[index];
        if (entry.name && std::strcmp(entry.name, name) == 0) {
            // The flag is the sign bit of the 16-bit field: marking flags of 0 stores -32768.
            entry.flags = static_cast<int16_t>(entry.flags | codec_flag_tried);
        }
    }
}

CodecEntry *codec_find_video(uint32_t fourcc, uint32_t *map, const CodecEntry *start, int force) {
    return find_in(codec_table_video, fourcc, map, start, force);
}

CodecEntry *codec_find_audio(uint32_t fourcc, uint32_t *map, const CodecEntry *start, int force) {
    return find_in(codec_table_audio, fourcc, map, start, force);
}

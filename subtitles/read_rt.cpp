// RealText: one "<time begin=... end=...>...<clear/>text" entry per line, in ten time forms.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "subtitles/subtitle_readers.h"
#include "subtitles/subtitle_text.h"

namespace {
enum Field { Bh, Bm, Bs, Bf, Eh, Em, Es, Ef };

struct TimePattern {
    const char *format;
    int count;
    Field fields[8];
};

// Tried in order; each starts from cleared fields, so that what a failed pattern converted does
// not add hours or minutes to the one that matches. The first %n marks the closing quote of the
// last time: a pattern whose numbers all convert but stop short of it has read only the front of
// a longer time ("0:00" of "0:00:07.5") and does not decide.
const TimePattern patterns[] = {
    {"<%*[tT]ime %*[bB]egin=\"%d.%d\" %*[Ee]nd=\"%d.%d\"%n%*[^<]<clear/>%n", 4, {Bs, Bf, Es, Ef}},
    {"<%*[tT]ime %*[bB]egin=\"%d.%d\" %*[Ee]nd=\"%d:%d.%d\"%n%*[^<]<clear/>%n", 5, {Bs, Bf, Em, Es, Ef}},
    {"<%*[tT]ime %*[bB]egin=\"%d:%d\" %*[Ee]nd=\"%d:%d\"%n%*[^<]<clear/>%n", 4, {Bm, Bs, Em, Es}},
    {"<%*[tT]ime %*[bB]egin=\"%d:%d\" %*[Ee]nd=\"%d:%d.%d\"%n%*[^<]<clear/>%n", 5, {Bm, Bs, Em, Es, Ef}},
    {"<%*[tT]ime %*[bB]egin=\"%d:%d.%d\" %*[Ee]nd=\"%d:%d.%d\"%n%*[^<]<clear/>%n",
     6,
     {Bm, Bs, Bf, Em, Es, Ef}},
    {"<%*[tT]ime %*[bB]egin=\"%d:%d:%d.%d\" %*[Ee]nd=\"%d:%d:%d.%d\"%n%*[^<]<clear/>%n",
     8,
     {Bh, Bm, Bs, Bf, Eh, Em, Es, Ef}},
    {"<%*[tT]ime %*[bB]egin=\"%d.%d\"%n%*[^<]<clear/>%n", 2, {Bs, Bf}},
    {"<%*[tT]ime %*[bB]egin=\"%d:%d\"%n%*[^<]<clear/>%n", 2, {Bm, Bs}},
    {"<%*[tT]ime %*[bB]egin=\"%d:%d.%d\"%n%*[^<]<clear/>%n", 3, {Bm, Bs, Bf}},
    {"<%*[tT]ime %*[bB]egin=\"%d:%d:%d.%d\"%n%*[^<]<clear/>%n", 4, {Bh, Bm, Bs, Bf}},
};

bool match_times(const char *line, int *value) {
    for (const TimePattern &pattern : patterns) {
        std::fill(value, value + 8, 0);
        // The pattern's fields, then its two %n; the arguments after those are never written.
        int times_end = -1, consumed = 0, spare = 0;
        int *f[10];
        for (int *&slot : f) slot = &spare;
        for (int i = 0; i < pattern.count; i++) f[i] = &value[pattern.fields[i]];
        f[pattern.count] = &times_end;
        f[pattern.count + 1] = &consumed;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int converted =
            std::sscanf(line, pattern.format, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]);
#pragma GCC diagnostic pop
        if (converted == pattern.count && times_end >= 0) return true;
    }
    return false;
}
}  // namespace

SubRead sub_read_rt(ByteStream *stream, SubtitleRecord *record) {
    char line[sub_line_size];
    while (record->lines == 0) {
        if (!sub_read_line(stream, line)) return SubRead::end;
        int value[8];
        if (!match_times(line, value)) continue;
        record->start = sub_clock(value[Bh], value[Bm], value[Bs], value[Bf] / 10);
        record->end = sub_clock(value[Eh], value[Em], value[Es], value[Ef] / 10);
        if (value[Eh] == 0 && value[Em] == 0 && value[Es] == 0 && value[Ef] == 0)
            record->end = record->start + 200;
        const char *clear = std::strstr(line, "<clear/>");
        if (clear && clear[8] != '\0') sub_split_bars(record, clear + 8);
    }
    return SubRead::record;
}

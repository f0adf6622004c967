// The lines of a VobSub .idx file.

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "subtitles/vobsub.h"

namespace {
// A cursor over one line that never passes its end.
struct Cursor {
    // Held by reference, so the line must outlive the cursor.
    const std::string &line;
    // Must not start past the line's end, where the compare in literal throws. That is why callers
    // check the length first or start behind a matched key.
    size_t at;
    // The zero at the end stops the scanning loops without a bounds check of their own.
    char peek() const { return at < line.size() ? line[at] : '\0'; }
    void blanks() {
        while (peek() == ' ' || peek() == '\t') at++;
    }
    bool literal(const char *text) {
        size_t n = std::strlen(text);
        if (line.compare(at, n, text) != 0) return false;
        at += n;
        return true;
    }
    // Exactly `count` digits of the base when count > 0, else at least one.
    bool number(int base, int count, uint64_t *value) {
        size_t start = at;
        uint64_t v = 0;
        while (count == 0 || static_cast<int>(at - start) < count) {
            char c = peek();
            int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                            ? std::tolower(c) - 'a' + 10
                            : -1;
            if (digit < 0) break;
            // Once the value reaches 2^56, further digits are consumed but no longer counted, so
            // the multiplication cannot overflow.
            if (v < (1ull << 56)) v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
            at++;
        }
        *value = v;
        // With count 2, "7:" fails, and "123" yields 12 and leaves the 3. The cursor may have
        // moved even when this is false.
        return count == 0 ? at > start : static_cast<int>(at - start) == count;
    }
};

// Clamped first, as converting a double outside the byte's range is undefined; the fraction is
// dropped.
uint8_t clamp_byte(double value) {
    return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
}

// Pure red 0xFF0000 gives 38.1, 282.7 and 106.5, which are clamped and cut to 38, 255 and 106 and
// stored as 0x26FF6A.
uint32_t stored_colour(uint32_t rgb) {
    double r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    uint8_t y = clamp_byte(0.1494 * r + 0.6061 * g + 0.2445 * b);
    uint8_t u = clamp_byte(128 + 0.6066 * r - 0.4322 * g - 0.1744 * b);
    uint8_t v = clamp_byte(128 - 0.08435 * r - 0.3422 * g + 0.4266 * b);
    return static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(u) << 8 | v;
}

// Entries of exactly six hexadecimal digits, each after optional blanks and optionally
// followed by a comma.
int read_colours(Cursor &cursor, uint32_t *out, int count) {
    for (int i = 0; i < count; i++) {
        cursor.blanks();
        uint64_t value;
        if (!cursor.number(16, 6, &value)) return i;
        out[i] = static_cast<uint32_t>(value);
        if (cursor.peek() == ',') cursor.at++;
    }
    return count;
}

bool parse_delay(VobsubReader *reader, const std::string &line) {
    // Skips the six characters of the key and one blank. In "delay: -00:00:01:500" the sign moves
    // the start to 8, and the fields at +0, +3, +6 and +9 give -1500.
    size_t at = 7;
    int sign = 1;
    if (line.size() > 7 && (line[7] == '+' || line[7] == '-')) {
        sign = line[7] == '-' ? -1 : 1;
        at = 8;
    }
    // The fixed places must lie inside the line.
    if (line.size() < at + 10) return false;
    // Three characters are taken per field; atoll stops at the colon, so "01:" is 1.
    auto field = [&](size_t offset) { return std::atoll(line.substr(at + offset, 3).c_str()); };
    int64_t delay = sign * (field(0) * 3600000 + field(3) * 60000 + field(6) * 1000 + field(9));
    // Added as timestamps are parsed, so it shifts just the entries on later lines.
    reader->delay = static_cast<int32_t>(std::clamp<int64_t>(delay, INT32_MIN, INT32_MAX));
    return true;
}

bool parse_id(VobsubReader *reader, Cursor cursor) {
    cursor.blanks();
    size_t start = cursor.at;
    while (std::isalpha(static_cast<unsigned char>(cursor.peek()))) cursor.at++;
    if (cursor.at == start || cursor.peek() == '\0') return false;
    std::string language = cursor.line.substr(start, cursor.at - start);
    cursor.at++;  // the comma
    cursor.blanks();
    if (!cursor.literal("index:")) return false;
    cursor.blanks();
    uint64_t index;
    if (!cursor.number(10, 0, &index) || index > 31) return false;
    if (vobsub_ensure_spu_stream(reader, static_cast<unsigned>(index)) < 0) return false;
    reader->streams[index].has_id = true;
    reader->streams[index].id = language;
    // Timestamps that follow go to this stream until the next id line.
    reader->index_stream = static_cast<uint32_t>(index);
    return true;
}

bool parse_timestamp(VobsubReader *reader, Cursor cursor) {
    cursor.blanks();
    uint64_t h, m, s, ms, position;
    // The time has fixed widths: 01:02:03:456 is 3723456 ms, which becomes 335111040 ticks of
    // 1/90000 s.
    if (!cursor.number(10, 2, &h) || !cursor.literal(":") || !cursor.number(10, 2, &m) ||
        !cursor.literal(":") || !cursor.number(10, 2, &s) || !cursor.literal(":") ||
        !cursor.number(10, 3, &ms) || !cursor.literal(","))
        return false;
    cursor.blanks();
    if (!cursor.literal("filepos:")) return false;
    cursor.blanks();
    if (!cursor.number(16, 0, &position)) return false;
    // A time before the first id line is dropped but is no error, or it would end the index.
    if (reader->streams.empty()) {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_WARN,
                  "[vobsub] warning, binning some index entries.  Check your index file\n");
        return true;
    }
    int64_t time = static_cast<int64_t>(((h * 60 + m) * 60 + s) * 1000 + ms) + reader->delay;
    VobsubPacket packet;
    // A time below zero cannot be kept in the unsigned pts; the marker makes place_packet drop the
    // payload and vobsub_packet_at step over the entry.
    packet.pts = time < 0 ? vobsub_no_time : static_cast<uint32_t>(time * 90);
    packet.file_pos = static_cast<int64_t>(position & 0x7FFFFFFFFFFFull);
    reader->streams[std::min<size_t>(reader->index_stream, reader->streams.size() - 1)].packets.push_back(
        packet);
    return true;
}

bool parse_custom_colors(VobsubReader *reader, const std::string &line) {
    // The parts are taken from fixed columns: the switch at 15, a hexadecimal number at 26 and
    // four colours at 40. The check keeps those starts inside the line or at its end.
    if (line.size() < 40) return false;
    Cursor colours{line, 40};
    int colour_result = read_colours(colours, reader->custom_palette, 4) == 4 ? 0 : -1;
    uint64_t index = 0;
    Cursor transparency{line, 26};
    transparency.number(16, 0, &index);
    int switch_result = 0;
    if (line.compare(15, 2, "ON") == 0 || line.compare(15, 1, "1") == 0)
        reader->use_custom_colors = 1;
    else if (line.compare(15, 3, "OFF") == 0 || line.compare(15, 1, "0") == 0)
        reader->use_custom_colors = 0;
    else
        switch_result = -1;
    return static_cast<int64_t>(index & 0xFFFF) + colour_result + switch_result >= 0;
}
}  // namespace

// A key counts only at the very start of the line and in this spelling. False ends the index, so
// lines with an unknown key must return true.
bool vobsub_parse_index_line(VobsubReader *reader, const std::string &line) {
    auto key = [&](const char *name) { return line.compare(0, std::strlen(name), name) == 0; };
    if (key("langidx:")) {
        Cursor cursor{line, 8};
        cursor.blanks();
        bool negative = cursor.literal("-");
        uint64_t value;
        if (!cursor.number(10, 0, &value)) return false;
        // A stream already chosen wins over the index. A number below zero selects no stream.
        if (vobsub_stream_option == -1)
            vobsub_stream_option =
                static_cast<int>(negative ? -static_cast<int64_t>(value & 0x7FFFFFFF) : value & 0x7FFFFFFF);
        return true;
    }
    if (key("delay:")) return parse_delay(reader, line);
    if (key("id:")) return parse_id(reader, Cursor{line, 3});
    if (key("palette:")) {
        Cursor cursor{line, 8};
        uint32_t rgb[16];
        // Read into a local array so that a short line leaves the reader's palette whole.
        if (read_colours(cursor, rgb, 16) != 16) return false;
        for (int i = 0; i < 16; i++) reader->palette[i] = stored_colour(rgb[i]);
        reader->palette_loaded = 1;
        return true;
    }
    if (key("size:")) {
        Cursor cursor{line, 5};
        cursor.blanks();
        uint64_t width, height;
        // Both numbers must parse before either is stored; "720x576" passes, "720 x 576" does not.
        if (!cursor.number(10, 0, &width) || !cursor.literal("x") || !cursor.number(10, 0, &height))
            return false;
        reader->frame_width = static_cast<uint32_t>(std::min<uint64_t>(width, 4096));
        reader->frame_height = static_cast<uint32_t>(std::min<uint64_t>(height, 4096));
        return true;
    }
    if (key("org:")) {
        Cursor cursor{line, 4};
        cursor.blanks();
        uint64_t x, y;
        if (!cursor.number(10, 0, &x) || !cursor.literal(",")) return false;
        cursor.blanks();
        if (!cursor.number(10, 0, &y)) return false;
        reader->org_x = static_cast<uint32_t>(x);
        reader->org_y = static_cast<uint32_t>(y);
        return true;
    }
    if (key("timestamp:")) return parse_timestamp(reader, Cursor{line, 10});
    if (key("custom colors:")) return parse_custom_colors(reader, line);
    if (key("forced subs:")) {
        Cursor cursor{line, 12};
        cursor.blanks();
        std::string value = line.substr(cursor.at, 3);
        // Compared by its first letters without regard to case, so "ON" and "on" both count.
        if (strncasecmp(value.c_str(), "on", 2) == 0) {
            reader->forced_only = 0xFFFFFFFFu;
        } else if (strncasecmp(value.c_str(), "off", 3) == 0) {
            reader->forced_only = 0;
        } else {
            return false;
        }
        return true;
    }
    return true;  // no key: ignored
}

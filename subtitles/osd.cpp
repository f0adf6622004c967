/*
 * Passes the current subtitle's lines to an installed callback and keeps a list of display
 * objects. A draw call goes through osd_update_subtitle, which reads current_subtitle and
 * remembers in osd_subtitle_shown whether the labels still have to be emptied. The object list is
 * separate state: osd_mark_changed and osd_range_needs_update walk it and never reach the
 * callback.
 */
#include "subtitles/osd.h"

#include <atomic>
#include <cstdlib>

#include "subtitles/current_subtitle.h"

OsdObject *osd_objects = nullptr;
int32_t osd_subtitle_shown = 0;

namespace {
// The release store at install pairs with the acquire load before a call, so a thread that sees
// the pointer also sees what was written before it was installed.
std::atomic<void (*)(int, char **)> show_lines_bridge{nullptr};
int32_t last_marked_type = 0;
}  // namespace

void osd_bridge_install(void (*show_subtitle_lines)(int count, char **lines)) {
    show_lines_bridge.store(show_subtitle_lines, std::memory_order_release);
}

void ui_show_subtitle_lines(int count, char **lines) {
    if (auto show = show_lines_bridge.load(std::memory_order_acquire)) show(count, lines);
}

int osd_draw_subtitle(int, int, const void *) {
    osd_update_subtitle();
    return 0;
}

void osd_update_subtitle() {
    if (current_subtitle) {
        osd_subtitle_shown = 1;
        if (current_subtitle->lines > 0)
            ui_show_subtitle_lines(current_subtitle->lines, current_subtitle->text);
        return;
    }
    // Empties the labels once, on the first call after the subtitle goes away; later calls find 0
    // and send nothing.
    if (osd_subtitle_shown == 1) ui_show_subtitle_lines(0, nullptr);
    osd_subtitle_shown = 0;
}

int osd_mark_changed(int type) {
    int previous = last_marked_type;
    last_marked_type = type;
    for (OsdObject *object = osd_objects; object; object = object->next) {
        if (object->type == type) object->flags |= osd_flag_changed;
    }
    return previous;
}

void osd_free_objects() {
    while (OsdObject *object = osd_objects) {
        osd_objects = object->next;
        std::free(object->bitmap);
        std::free(object->alpha);
        delete object;
    }
}

void osd_create_objects() {
    osd_free_objects();
    for (uint8_t type = 1; type <= 4; type++) {
        auto *object = new OsdObject;
        object->type = type;
        object->all_ones = 0xFFFFFFFFu;
        object->next = osd_objects;
        osd_objects = object;
    }
}

int osd_range_needs_update(int x1, int y1, int x2, int y2) {
    for (const OsdObject *o = osd_objects; o; o = o->next) {
        if (!(o->flags & osd_flag_visible)) continue;
        // Edges that touch count as meeting; the last two tests leave out boxes without width or
        // height.
        if (o->x1 <= x2 && o->x2 >= x1 && o->y1 <= y2 && o->y2 >= y1 && o->y1 < o->y2 && o->x1 < o->x2)
            return 1;
    }
    return 0;
}

uint32_t osd_utf8_decode(const char **text) {
    const auto *p = reinterpret_cast<const unsigned char *>(*text);
    uint32_t first = p[0];
    // The leading one bits: 0xFE and 0xFF both count 7.
    int n = 0;
    while (n < 7 && (first & (0x80u >> n))) n++;
    // Plain ASCII gives 0 and a stray continuation byte gives 1; both are returned as they stand.
    if (n <= 1) {
        *text += 1;
        return first;
    }
    // The mask keeps the payload bits of the first byte. For C3 A9, n is 2, C3 & 1F is 3, and 3 *
    // 64 + 29 hex is 233.
    uint32_t value = first & (0x7Fu >> n);
    for (int k = 1; k < n; k++) {
        // The terminating zero is no continuation byte, so the read stops there.
        if (p[k] < 0x80 || p[k] > 0xBF) {
            *text += 1;
            return first;
        }
        value = value * 64 + (p[k] - 0x80u);
    }
    *text += n;
    return value;
}

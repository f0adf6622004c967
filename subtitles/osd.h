#pragma once
// The on-screen display: text subtitles are not drawn into the picture but handed to the player
// screen's labels, once per shown picture; the object list of an on-screen text renderer stays
// empty, so marking a type changed only records it.

#include <cstdint>

// The player screen's subtitle labels: shows the lines, or empties the labels for (0, null).
// Installed by the application (tests install fakes); until then nothing is shown.
void ui_show_subtitle_lines(int count, char **lines);
void osd_bridge_install(void (*show_subtitle_lines)(int count, char **lines));

// The hand-off, called by the video output for each picture; the size and the draw callback
// are not used. Always 0.
int osd_draw_subtitle(int width, int height, const void *draw);
// The same hand-off without arguments.
void osd_update_subtitle();
// The object types: text subtitles and DVD sub-pictures.
constexpr int osd_type_subtitle = 2;
constexpr int osd_type_sub_picture = 4;
// Records the type (osd_type_subtitle or osd_type_sub_picture) and marks the objects of that type
// changed; the type marked before.
int osd_mark_changed(int type);
// 1 while lines have been handed to the screen and not yet cleared.
extern int32_t osd_subtitle_shown;

struct OsdObject {
    OsdObject *next = nullptr;
    uint8_t type = 0;  // 1 to 4
    uint8_t spare = 0;
    uint16_t flags = 0;  // 0x01 visible, 0x10 changed
    int32_t geometry[4] = {};
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int32_t work[8] = {};
    uint32_t all_ones = 0;
    uint8_t *bitmap = nullptr;  // owned (malloc)
    uint8_t *alpha = nullptr;   // owned (malloc)
};
constexpr uint16_t osd_flag_visible = 0x01;
constexpr uint16_t osd_flag_changed = 0x10;

extern OsdObject *osd_objects;
// Four objects of types 1 to 4, the list reading 4, 3, 2, 1.
void osd_create_objects();
void osd_free_objects();
// 1 when a visible, non-empty object's box meets the rectangle.
int osd_range_needs_update(int x1, int y1, int x2, int y2);

// The code point at *text, advancing *text past it; a malformed sequence gives its first byte
// and advances by one. Reads no further than the zero that ends the text.
uint32_t osd_utf8_decode(const char **text);

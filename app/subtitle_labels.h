#pragma once
// The player screen's subtitle labels: three rows under the picture for the upright screen and
// three turned a quarter with the picture in landscape, bold white text on nothing. The player
// screen and the developer tool's screen show the lines handed over through the same labels.
// Main thread.

#include "platform/uikit/ui_controls.h"

constexpr int subtitle_label_count = 6;

// Label `index` as the player screen has it: 0 to 2 the upright rows from the top, 3 to 5 the
// turned ones.
ns::Ref<ui::UILabel> subtitle_label_make(int index);

// Shows `count` lines on the upright rows or on the turned ones, after emptying all six: the set
// off the screen comes back with the next turn and must not bring back a subtitle whose time has
// passed. There are three rows: a subtitle of more lines shows nothing. A line that is not UTF-8
// shows empty.
void subtitle_labels_show(ui::UILabel *const labels[subtitle_label_count], bool landscape, int count,
                          const char *const *lines);

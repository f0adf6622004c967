/*
 * Makes the six subtitle labels and spreads a subtitle's lines over them through small tables of
 * label indices.
 */
#include "app/subtitle_labels.h"

#include <string>

#include "platform/foundation/ns_string.h"

ns::Ref<ui::UILabel> subtitle_label_make(int index) {
    static const cg::CGRect frames[subtitle_label_count] = {
        cg::CGRectMake(0, 294, 320, 30),    cg::CGRectMake(0, 324, 320, 30),
        cg::CGRectMake(0, 354, 320, 30),    cg::CGRectMake(-140, 240, 320, 30),
        cg::CGRectMake(-110, 240, 320, 30), cg::CGRectMake(-80, 240, 320, 30)};
    auto label = ns::make<ui::UILabel>(frames[index]);
    label->setBackgroundColor(ui::UIColor::clearColor());
    label->setTextColor(0xFFFFFF);
    label->setFont(ui::UIFont::boldSystemFontOfSize(20));
    // The turned labels are rotated by 1.57 radians, about a quarter turn, round their centres.
    // The bounds then make them 480 long without moving those centres, which stay at x 20, 50 and
    // 80 for indices 3, 4 and 5.
    if (index >= 3) {
        label->setTransform(cg::CGAffineTransformMakeRotation(1.57));
        label->setBounds(cg::CGRectMake(30 * (index - 3), 0, 480, 30));
    }
    return label;
}

void subtitle_labels_show(ui::UILabel *const labels[subtitle_label_count], bool landscape, int count,
                          const char *const *lines) {
    for (int i = 0; i < subtitle_label_count; i++) labels[i]->setText("");
    if (count < 1 || count > 3) return;
    // Upright, one line takes the top row, two the lower two; turned, the rows run the other way.
    static const int upright_rows[3][3] = {{0}, {1, 2}, {0, 1, 2}};
    static const int turned_rows[3][3] = {{4}, {4, 3}, {5, 4, 3}};
    // Two lines in landscape pick {4, 3}: the first goes to label 4, the second to label 3.
    // Unfilled entries of a row are 0, and the loop below stops at count before reaching them.
    const int(&rows)[3] = (landscape ? turned_rows : upright_rows)[count - 1];
    for (int i = 0; i < count; i++) labels[rows[i]]->setText(ns::stringWithUTF8String(lines[i]).value_or(""));
}

#pragma once
// UIFont and the text engine behind labels, buttons and fields: Liberation Sans faces (DejaVu
// Sans for the glyphs they lack) rendered by FreeType, one point per pixel. Text is UTF-8; a
// byte that does not decode shows as U+FFFD.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/quartz/canvas.h"

namespace ui {

struct UIFont {
    enum Face { System, Bold, Italic };
    Face face = System;
    double pointSize = 17;

    static UIFont systemFontOfSize(double size) { return {System, size}; }
    static UIFont boldSystemFontOfSize(double size) { return {Bold, size}; }
    static UIFont italicSystemFontOfSize(double size) { return {Italic, size}; }
    // The height of one line: ascender to descender.
    double lineHeight() const;
    double ascender() const;
};

enum class UITextAlignment { Left, Center, Right };
enum class UILineBreakMode { WordWrap, CharacterWrap, Clip, TailTruncation };

// The advance of the text on one line, in points.
double textWidth(const std::string &utf8, const UIFont &font);

// The lines the text takes in a box `width` wide: explicit line breaks always end a line;
// word wrap breaks at spaces (a word wider than the box at characters), character wrap
// anywhere; at most `max_lines` lines when it is above 0.
std::vector<std::string> layoutLines(const std::string &utf8, const UIFont &font, double width,
                                     UILineBreakMode mode, int max_lines);

// The text cut at the end with "..." so that it fits in `width`.
std::string truncateTail(const std::string &utf8, const UIFont &font, double width);

// One line rendered in the colour (0x00RRGGBB) with coverage as alpha; the baseline lies
// ascender() below the top.
cg::Bitmap renderLine(const std::string &utf8, const UIFont &font, uint32_t colour);

// False when no face could be loaded (text then draws nothing).
bool fontsAvailable();

// The code points of the UTF-8 text; a byte that does not start a valid sequence gives U+FFFD.
std::vector<uint32_t> decodeUTF8(const std::string &utf8);

}  // namespace ui

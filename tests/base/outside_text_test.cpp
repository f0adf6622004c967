#include "base/outside_text.h"

#include <gtest/gtest.h>

#include <string>

TEST(OutsideText, IsCutAndShowsOnlyPrintableCharacters) {
    struct Case {
        std::string text, shown;
        size_t limit;
    } cases[] = {
        {"Not Found", "Not Found", outside_text_limit},
        {"\x1b[2J\x1b[31mred\a\r\n\t\x7f\xc3\xa9", "?[2J?[31mred???????", outside_text_limit},
        {std::string("a\0b", 3), "a?b", outside_text_limit},
        {std::string(10000, 'x'), std::string(80, 'x'), outside_text_limit},
        {"abcdef", "abc", 3},
        {"", "", outside_text_limit},
    };
    for (const Case &c : cases) EXPECT_EQ(outside_text(c.text, c.limit), c.shown) << c.text;
}

TEST(OutsideText, ANameKeepsItsLanguageAndShowsControlBytesAsQuestionMarks) {
    EXPECT_EQ(outside_name("Caf\xc3\xa9 \x1b[2J\r\n\t\x7f!", 100), "Caf\xc3\xa9 ?[2J????!");
    EXPECT_EQ(outside_name(std::string(300, 'x'), 256), std::string(256, 'x'));
}

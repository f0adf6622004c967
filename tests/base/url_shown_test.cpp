#include "base/url_shown.h"

#include <gtest/gtest.h>

#include <string>

// A URL's password never reaches a line: its user part keeps the name and shows "***" for the
// password, wherever the URL's parts are; a path or a query holding ":" and "@" is no user part.
TEST(UrlShown, APasswordIsReplacedAndNothingElseChanges) {
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"http://user:s3cret@host/a.mp3", "http://user:***@host/a.mp3"},
        {"http://user:s3cret@host:8080?q=1", "http://user:***@host:8080?q=1"},
        {"http://user:s3cret@host#t=5", "http://user:***@host#t=5"},
        {"mms://u:p%40ss@[2001:db8::1]:1755/live", "mms://u:***@[2001:db8::1]:1755/live"},
        // An "@" the password holds unescaped: everything up to the last one is hidden.
        {"http://u:p@ss@host/x", "http://u:***@host/x"},
        {"http://:pw@host/", "http://:***@host/"},
        {"sip:alice:pw@host:5060", "sip:alice:***@host:5060"},
        {"http://guest@host/a.mp3", "http://guest@host/a.mp3"},
        {"http://host/a:b@c.mp3", "http://host/a:b@c.mp3"},
        {"http://host?u=a:b@c", "http://host?u=a:b@c"},
        {"http://host:80/a@b", "http://host:80/a@b"},
        {"/media/u:p@x.avi", "/media/u:p@x.avi"},
        {"u:p@x.avi", "u:p@x.avi"},
        {"Película.mkv", "Película.mkv"},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(url_shown(c.text), c.shown) << c.text;
}

// A text longer than any path played shows its first 80 characters cleaned, the password hidden
// before the cut.
TEST(UrlShown, ALongTextIsCutAfterItsPasswordIsHidden) {
    const std::string path = "/" + std::string(300, 'a') + ".mp3";
    EXPECT_EQ(url_shown("http://user:s3cret@host" + path), "http://user:***@host" + path.substr(0, 60));
    const std::string longest = "http://host/" + std::string(url_shown_longest - 12, 'b');
    EXPECT_EQ(url_shown(longest), longest);
    EXPECT_EQ(url_shown(longest + "\x1b"), longest.substr(0, 80));
}

// A control byte would break the line or drive the terminal: it shows as the escape a request
// sends it as, the rest of the text as it is.
TEST(UrlShown, ControlBytesShowAsTheirEscapes) {
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"http://host/a\r\nX-Injected: 1", "http://host/a%0D%0AX-Injected: 1"},
        {"http://user:s3cret@host/a\tb", "http://user:***@host/a%09b"},
        {"/media/a\x1b[2J\x7f\x01.mp3", "/media/a%1B[2J%7F%01.mp3"},
        {"Película\n.mkv", "Película%0A.mkv"},
    };
    for (const Case &c : cases) EXPECT_EQ(url_shown(c.text), c.shown);
}

/*
 * Checks which Cookie field cookies_field returns for a host and a path, given cookie files in the
 * tab-separated Netscape layout. Each test writes its files under a temporary HOME made by the
 * fixture, then compares the returned string. The files have to be in place before the first
 * lookup, because what was loaded is kept until cookies_reset.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "stream/cookies.h"
#include "stream/net_connect.h"
#include "tests/support/net_fixture.h"

namespace {
// A home folder of its own, with the browsers' cookie files written into it.
class HttpCookies : public NetFixture {
  protected:
    void SetUp() override {
        NetFixture::SetUp();
        // mkdtemp replaces the six X characters in place, so the string must be writable and holds
        // the real folder name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "tovimar-home-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home = pattern;
        // Copied into a string before setenv, which may invalidate the pointer getenv returned.
        const char *old = std::getenv("HOME");
        old_home = old ? old : "";
        setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override {
        setenv("HOME", old_home.c_str(), 1);
        std::filesystem::remove_all(home);
        NetFixture::TearDown();
    }
    // Creates missing parent folders and replaces an existing file. The temporary ofstream closes
    // at the end of its statement, so the text is written out before the next lookup.
    void write(const std::string &relative, const std::string &text) {
        std::filesystem::path path = std::filesystem::path(home) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // One cookie as seven tab-separated fields. The second and the fifth stay fixed, since no test
    // here varies them.
    static std::string line(const std::string &domain, const std::string &path, const std::string &secure,
                            const std::string &name, const std::string &value) {
        return domain + "\tTRUE\t" + path + "\t" + secure + "\t0\t" + name + "\t" + value + "\n";
    }

    std::string home;
    std::string old_home;
};
}  // namespace

TEST_F(HttpCookies, CookiesApplyByDomainPathAndSecurity) {
    write(".netscape/cookies.txt", "# Netscape HTTP Cookie File\n" +
                                       line("example.com", "/", "FALSE", "site", "1") +
                                       line(".example.com", "/radio", "FALSE", "radio", "2") +
                                       line("example.com", "/", "TRUE", "secret", "3") +
                                       line("other.org", "/", "FALSE", "other", "4") + "short\tline\n");
    struct Case {
        const char *host;
        const char *path;
        const char *field;
    };
    // A domain covers its subdomains in any letter case, but only at a dot: badexample.com ends in
    // example.com and still gets nothing. Under /radio/live both site (path /) and radio (path
    // /radio) apply. The cookie marked TRUE, secret, appears in no result.
    const Case cases[] = {
        {"example.com", "/", "Cookie: site=1;"},
        {"www.example.com", "/radio/live", "Cookie: site=1; radio=2;"},
        {"WWW.EXAMPLE.COM", "/x", "Cookie: site=1;"},
        {"badexample.com", "/radio", ""},
        {"example.com.evil.net", "/", ""},
        {"other.org", "/", "Cookie: other=4;"},
        {"nowhere.net", "/", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(cookies_field(c.host, c.path), c.field) << c.host << c.path;
}

TEST_F(HttpCookies, ProfilesAreReadBeforeTheNetscapeJarAndTheFirstCookieOfANameWins) {
    // Written before a.profile, yet its cookie is expected after a's, so the order cannot come
    // from creation.
    write(".mozilla/default/b.profile/cookies.txt", line("example.com", "/", "FALSE", "b", "2"));
    write(".mozilla/default/a.profile/cookies.txt",
          line("example.com", "/", "FALSE", "a", "1") + line("example.com", "/", "FALSE", "same", "mozilla"));
    write(".mozilla/default/.hidden/cookies.txt", line("example.com", "/", "FALSE", "hidden", "x"));
    write(".netscape/cookies.txt", line("example.com", "/", "FALSE", "same", "netscape") +
                                       line("example.com", "/", "FALSE", "n", "3"));
    EXPECT_EQ(cookies_field("example.com", "/"), "Cookie: a=1; same=mozilla; b=2; n=3;");
}

TEST_F(HttpCookies, AtMostTwentyAreSent) {
    std::string jar;
    // Names run from c0 to c24, so the twentieth cookie is c19 and c20 is the first left out.
    for (int i = 0; i < 25; ++i)
        jar += line("example.com", "/", "FALSE", std::string(1, 'c') + std::to_string(i), "v");
    write(".netscape/cookies.txt", jar);
    std::string field = cookies_field("example.com", "/");
    EXPECT_NE(field.find("c19=v;"), std::string::npos);
    EXPECT_EQ(field.find("c20="), std::string::npos);
}

TEST_F(HttpCookies, AByteAbove127EndsTheFile) {
    // The line holding the high bytes gives no cookie either, and the plain line after it is not
    // reached.
    write(".netscape/cookies.txt", line("example.com", "/", "FALSE", "before", "1") +
                                       line("example.com", "/", "FALSE", "caf\xc3\xa9", "2") +
                                       line("example.com", "/", "FALSE", "after", "3"));
    EXPECT_EQ(cookies_field("example.com", "/"), "Cookie: before=1;");
}

TEST_F(HttpCookies, TheSettingsFileReplacesTheHomeJarsAndIsLoadedOnce) {
    write(".netscape/cookies.txt", line("example.com", "/", "FALSE", "home", "1"));
    write("elsewhere.txt", line("example.com", "/", "FALSE", "setting", "2"));
    std::string path = home + "/elsewhere.txt";
    net_cookies_file = path.c_str();
    EXPECT_EQ(cookies_field("example.com", "/"), "Cookie: setting=2;");
    // The lookup after this rewrite still answers setting=2; only the one after cookies_reset
    // reads the file again and gives changed=3.
    write("elsewhere.txt", line("example.com", "/", "FALSE", "changed", "3"));
    EXPECT_EQ(cookies_field("example.com", "/"), "Cookie: setting=2;");
    cookies_reset();
    EXPECT_EQ(cookies_field("example.com", "/"), "Cookie: changed=3;");
}

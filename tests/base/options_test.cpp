/*
 * Checks the option tables: arrays of named fields, closed by an entry with a null name, that say
 * where in a plain struct each setting lives and how it is parsed. optstruct_alloc makes an
 * instance from the defaults, the setters and the URL parser fill it through the table, and
 * optstruct_free releases it with the same table. The URL option stores nothing itself but hands
 * the parts of the URL to the fields of another table by name.
 */
#include "base/options.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>

namespace {
// What a network stream driver receives: every part of a URL as its own setting.
struct NetOptions {
    char *protocol;
    char *username;
    char *password;
    char *hostname;
    char *port;
    char *filename;
};

// All members are null, so a part that a URL lacks can be told from one that is empty.
const NetOptions net_defaults{};

// Makes an entry for a string member whose option name equals the member's name. The zeros stand
// for no flags and no limits, and the last null for no target table.
#define NET_FIELD(name) \
    { #name, offsetof(NetOptions, name), &option_type_string, 0, 0, 0, nullptr }
const OptionField net_fields[] = {
    NET_FIELD(protocol),
    NET_FIELD(username),
    NET_FIELD(password),
    NET_FIELD(hostname),
    NET_FIELD(port),
    NET_FIELD(filename),
    {nullptr, 0, nullptr, 0, 0, 0, nullptr},
};
const OptionStruct net_options = {"net", sizeof(NetOptions), &net_defaults, net_fields};

// The same without a password field.
const OptionField guest_fields[] = {
    NET_FIELD(protocol), NET_FIELD(username), NET_FIELD(hostname),
    NET_FIELD(port),     NET_FIELD(filename), {nullptr, 0, nullptr, 0, 0, 0, nullptr},
};
// It shares the NetOptions layout, so the password member still exists, but no field names it and
// it stays null.
const OptionStruct guest_options = {"guest", sizeof(NetOptions), &net_defaults, guest_fields};

// Keeps null apart from "" in comparisons; a std::string must not be built from a null pointer.
std::string text_or_none(const char *text) {
    return text ? std::string(text) : std::string("(none)");
}

// The last member points to the table that receives the parts. The offset is 0 because the field
// has no storage of its own.
OptionField url_field(const OptionStruct *target) {
    return {"url", 0, &option_type_parse_url, 0, 0, 0, target};
}
}  // namespace

TEST(Options, UrlFillsEveryNetworkField) {
    // The cases fix how a URL is cut. "%20" in the path is decoded, the query stays in the
    // filename, and brackets around an IPv6 host are dropped. An '@' or ':' after the first slash
    // belongs to the path. A port that is not a number, such as "12ab", becomes "-1", while an
    // empty part leaves its member null. Text without "://" goes whole into filename.
    struct Case {
        const OptionStruct *options;
        const char *url;
        const char *protocol, *username, *password, *hostname, *port, *filename;
    } cases[] = {
        {&net_options, "mms://user:pw@host:1755/dir/a%20b.asf?x", "mms", "user", "pw", "host", "1755",
         "dir/a b.asf?x"},
        {&net_options, "http://[2001:db8::1]:8080/live", "http", nullptr, nullptr, "2001:db8::1", "8080",
         "live"},
        {&net_options, "http://[::1]/x", "http", nullptr, nullptr, "::1", nullptr, "x"},
        {&net_options, "http://host/a:b", "http", nullptr, nullptr, "host", nullptr, "a:b"},
        {&net_options, "http://host/dir@x", "http", nullptr, nullptr, "host", nullptr, "dir@x"},
        {&net_options, "http://guest@host", "http", "guest", nullptr, "host", nullptr, nullptr},
        {&net_options, "http://host/", "http", nullptr, nullptr, "host", nullptr, nullptr},
        {&net_options, "ftp://host:", "ftp", nullptr, nullptr, "host", nullptr, nullptr},
        {&net_options, "ftp://host:12ab/", "ftp", nullptr, nullptr, "host", "-1", nullptr},
        {&net_options, "http://:80/x", "http", nullptr, nullptr, nullptr, "80", "x"},
        {&net_options, "/plain/path", nullptr, nullptr, nullptr, nullptr, nullptr, "/plain/path"},
        {&guest_options, "http://user:pw@host/x", "http", nullptr, nullptr, "host", nullptr, "x"},
    };
    for (const Case &c : cases) {
        auto *instance = static_cast<NetOptions *>(optstruct_alloc(c.options));
        ASSERT_NE(instance, nullptr);
        OptionField field = url_field(c.options);
        // The result is 1 even when a part finds no field: the guest table has no password, so
        // "pw" is dropped without an error.
        EXPECT_EQ(url_option_parse(&field, "url", c.url, instance), 1) << c.url;
        EXPECT_EQ(text_or_none(instance->protocol), text_or_none(c.protocol)) << c.url;
        EXPECT_EQ(text_or_none(instance->username), text_or_none(c.username)) << c.url;
        EXPECT_EQ(text_or_none(instance->password), text_or_none(c.password)) << c.url;
        EXPECT_EQ(text_or_none(instance->hostname), text_or_none(c.hostname)) << c.url;
        EXPECT_EQ(text_or_none(instance->port), text_or_none(c.port)) << c.url;
        EXPECT_EQ(text_or_none(instance->filename), text_or_none(c.filename)) << c.url;
        optstruct_free(c.options, instance);
    }
}

TEST(Options, FileDriverTakesWholeUrlOrPlainPath) {
    struct Case {
        const char *url;
        const char *string, *filename;
    } cases[] = {
        {"file:///tmp/a b.avi", "/tmp/a b.avi", nullptr},
        {"file://x", "x", nullptr},
        {"file://", nullptr, nullptr},
        {"/tmp/a%20b.avi", nullptr, "/tmp/a%20b.avi"},
        {"", nullptr, ""},
    };
    for (const Case &c : cases) {
        auto *instance = static_cast<FileOptions *>(optstruct_alloc(&file_driver_options));
        ASSERT_NE(instance, nullptr);
        OptionField field = url_field(&file_driver_options);
        EXPECT_EQ(url_option_parse(&field, "url", c.url, instance), 1) << c.url;
        EXPECT_EQ(text_or_none(instance->string), text_or_none(c.string)) << c.url;
        EXPECT_EQ(text_or_none(instance->filename), text_or_none(c.filename)) << c.url;
        optstruct_free(&file_driver_options, instance);
    }
}

TEST(Options, UrlParseReportsOnlyStructuralErrors) {
    OptionField no_struct = url_field(nullptr);
    // A URL field without a target table is refused with -5.
    EXPECT_EQ(url_option_parse(&no_struct, "url", "http://h/x", nullptr), -5);

    // With no filename field a plain path has nowhere to go, which is the -3 below. For a real URL
    // the missing fields are passed over, and the host is still stored.
    const OptionField host_only[] = {NET_FIELD(hostname), {nullptr, 0, nullptr, 0, 0, 0, nullptr}};
    const OptionStruct host_options = {"host", sizeof(NetOptions), &net_defaults, host_only};
    OptionField field = url_field(&host_options);
    void *instance = optstruct_alloc(&host_options);
    EXPECT_EQ(url_option_parse(&field, "url", "plain", instance), -3);
    EXPECT_EQ(url_option_parse(&field, "url", "http://h/x", instance), 1);
    EXPECT_STREQ(static_cast<NetOptions *>(instance)->hostname, "h");
    optstruct_free(&host_options, instance);

    // Without an instance nothing is stored, and nothing breaks.
    OptionField net = url_field(&net_options);
    EXPECT_EQ(url_option_parse(&net, "url", "mms://u:p@h:1/x", nullptr), 1);
    EXPECT_EQ(url_option_parse(&net, "url", "plain", nullptr), 1);
}

TEST(Options, RefusedFieldKeepsItsDefault) {
    // A named array, so that its address can be compared with the instance's pointer. Each
    // instance needs its own text, or freeing it would touch the shared defaults.
    char default_host[] = "fallback";
    NetOptions defaults{};
    defaults.hostname = default_host;
    OptionField fields[] = {
        {"hostname", offsetof(NetOptions, hostname), &option_type_string, option_has_minimum, 3, 0, nullptr},
        NET_FIELD(filename),
        {nullptr, 0, nullptr, 0, 0, 0, nullptr},
    };
    const OptionStruct options = {"strict", sizeof(NetOptions), &defaults, fields};
    auto *instance = static_cast<NetOptions *>(optstruct_alloc(&options));
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(instance->hostname, default_host);  // an own copy
    OptionField field = url_field(&options);
    // "ab" is shorter than the minimum of 3, so the host is refused and the default stays. Parsing
    // still goes on to the filename and reports 1.
    EXPECT_EQ(url_option_parse(&field, "url", "http://ab/x", instance), 1);
    EXPECT_STREQ(instance->hostname, "fallback");
    EXPECT_STREQ(instance->filename, "x");
    optstruct_free(&options, instance);
}

TEST(Options, StringLengthLimits) {
    struct Case {
        int flags;
        double minimum, maximum;
        const char *text;
        int result;
    } cases[] = {
        {option_has_minimum, 3, 0, "ab", -4},
        {option_has_minimum, 3, 0, "abc", 1},
        {option_has_maximum, 0, 2, "abc", -4},
        {option_has_maximum, 0, 2, "ab", 1},
        {option_has_minimum | option_has_maximum, 1, 1, "", -4},
        {0, 3, 2, "", 1},
        {0, 0, 0, nullptr, -2},
    };
    // Limits are inclusive and count only when their flag is set: three letters meet a minimum of
    // 3, and with flags 0 the limits 3 and 2 are ignored. A length outside them gives -4, a
    // missing text -2.
    for (const Case &c : cases) {
        OptionField field{"s", 0, &option_type_string, c.flags, c.minimum, c.maximum, nullptr};
        char *value = nullptr;
        EXPECT_EQ(optstr_parse(&field, "s", c.text, &value), c.result) << text_or_none(c.text);
        // A refused text must leave the destination untouched, here null.
        EXPECT_EQ(text_or_none(value), c.result == 1 ? std::string(c.text) : "(none)");
        // Also runs after a refusal, so freeing a null value has to work; afterwards the pointer
        // is null again.
        optstr_free(&value);
        EXPECT_EQ(value, nullptr);
    }
}

TEST(Options, SetFindsFieldWithoutRegardToCase) {
    auto *instance = static_cast<FileOptions *>(optstruct_alloc(&file_driver_options));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(optstruct_set(&file_driver_options, instance, "FileName", "one"), 1);
    // The second set replaces the first through another spelling of the same name. A mere
    // beginning of the name, "file", matches nothing and gives 0, as do a null value and a null
    // instance.
    EXPECT_EQ(optstruct_set(&file_driver_options, instance, "filename", "two"), 1);
    EXPECT_STREQ(instance->filename, "two");
    EXPECT_EQ(optstruct_set(&file_driver_options, instance, "file", "x"), 0);
    EXPECT_EQ(optstruct_set(&file_driver_options, instance, "string", nullptr), 0);
    EXPECT_EQ(optstruct_set(&file_driver_options, nullptr, "string", "x"), 0);

    // Printing returns a new string that the caller must free. Null and empty values both print as
    // null, so the caller cannot tell them apart.
    char *shown = optstr_print(nullptr, &instance->filename);
    EXPECT_STREQ(shown, "two");
    EXPECT_NE(shown, instance->filename);
    std::free(shown);
    EXPECT_EQ(optstr_print(nullptr, &instance->string), nullptr);
    char empty[] = "";
    char *empty_value = empty;
    EXPECT_EQ(optstr_print(nullptr, &empty_value), nullptr);
    optstruct_free(&file_driver_options, instance);
}

// The destination gets its own text, not the source's pointer. A null source clears it, so the old
// value does not linger.
TEST(Options, CopyReplacesAndKeepsNone) {
    char *destination = strdup("old");
    char source_text[] = "new";
    char *source = source_text;
    optstr_copy(nullptr, &destination, &source);
    EXPECT_STREQ(destination, "new");
    EXPECT_NE(destination, source);
    source = nullptr;
    optstr_copy(nullptr, &destination, &source);
    EXPECT_EQ(destination, nullptr);
}

TEST(Options, AllocRefusesMissingDefaultsAndUnstorableTypes) {
    // Without defaults there is nothing to start an instance from, so allocation gives null.
    const OptionStruct no_defaults = {"bare", sizeof(NetOptions), nullptr, net_fields};
    EXPECT_EQ(optstruct_alloc(&no_defaults), nullptr);

    // A copy of the string type with one flag added, so the shared type stays as it is. One such
    // field makes the allocation fail for the whole table, even though the others could be stored.
    OptionType unstorable = option_type_string;
    unstorable.flags |= option_type_not_stored;
    const OptionField fields[] = {NET_FIELD(protocol),
                                  {"x", 0, &unstorable, 0, 0, 0, nullptr},
                                  {nullptr, 0, nullptr, 0, 0, 0, nullptr}};
    const OptionStruct with_unstorable = {"odd", sizeof(NetOptions), &net_defaults, fields};
    EXPECT_EQ(optstruct_alloc(&with_unstorable), nullptr);
    // Freeing a null instance is allowed and does nothing.
    optstruct_free(&net_options, nullptr);
}

// "af*" has the prefix flag, so it takes "AF-volume" and also the bare "af", but not "a". "vo*"
// lacks the flag and matches only its literal name, in any case. A lone "*" does not catch
// everything: "nam" finds nothing, and just the name "*" reaches it.
TEST(Options, FindMatchesStarPrefixOnlyForTypesThatAllowIt) {
    OptionType prefix_type = option_type_string;
    prefix_type.flags |= option_type_prefix_match;
    const OptionField fields[] = {
        {"vo*", 0, &option_type_string, 0, 0, 0, nullptr}, {"af*", 0, &prefix_type, 0, 0, 0, nullptr},
        {"*", 0, &prefix_type, 0, 0, 0, nullptr},          {"Name", 0, &option_type_string, 0, 0, 0, nullptr},
        {nullptr, 0, nullptr, 0, 0, 0, nullptr},
    };
    struct Case {
        const char *name;
        int index;  // -1: none
    } cases[] = {
        {"AF-volume", 1}, {"af", 1}, {"a", -1}, {"vo-x", -1}, {"VO*", 0}, {"name", 3}, {"*", 2}, {"nam", -1},
    };
    for (const Case &c : cases) {
        const OptionField *found = optlist_find(fields, c.name);
        // The distance from the start of the table is the index of the entry found.
        EXPECT_EQ(found ? found - fields : -1, c.index) << c.name;
    }
}

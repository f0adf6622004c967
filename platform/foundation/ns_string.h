#pragma once
// NSString's services as the screens use them, on UTF-8 std::string: path components,
// prefix and suffix tests, UTF-8 checking and case-insensitive comparison.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ns {

// stringWithUTF8String: none for a null pointer or text that is not valid UTF-8.
std::optional<std::string> stringWithUTF8String(const char *text);
bool isValidUTF8(const std::string &text);
// The code points of UTF-8 text; a byte that does not start a valid sequence gives U+FFFD
// (and clears *valid when given).
std::vector<uint32_t> decodeUTF8(const std::string &text, bool *valid = nullptr);
void appendUTF8(std::string &out, uint32_t code);

bool hasPrefix(const std::string &text, const std::string &prefix);
bool hasSuffix(const std::string &text, const std::string &suffix);
bool contains(const std::string &text, const std::string &part);

// The text after the last dot of the last path component; "" when there is none.
std::string pathExtension(const std::string &path);
std::string lastPathComponent(const std::string &path);
// "/var/mobile" -> "/var", "/var" -> "/", "name" -> "".
std::string stringByDeletingLastPathComponent(const std::string &path);
std::string stringByDeletingPathExtension(const std::string &path);
std::string stringByAppendingPathComponent(const std::string &path, const std::string &component);

// <0, 0, >0 as the texts compare ignoring ASCII case.
int caseInsensitiveCompare(const std::string &a, const std::string &b);

}  // namespace ns

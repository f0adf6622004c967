#pragma once
// The property dictionaries the platform's C interfaces take: text keys and values that are
// 32-bit integers, booleans or texts.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

using CFStringRef = const char *;
using CFValue = std::variant<bool, int32_t, std::string>;

struct CFDictionary {
    std::map<std::string, CFValue> values;
};
using CFMutableDictionaryRef = CFDictionary *;
using CFDictionaryRef = const CFDictionary *;

inline void CFDictionarySetValue(CFMutableDictionaryRef dictionary, CFStringRef key, CFValue value) {
    dictionary->values[key] = std::move(value);
}

// The value under the key when it has the asked type.
template <typename T>
std::optional<T> CFDictionaryGetTyped(CFDictionaryRef dictionary, CFStringRef key) {
    auto found = dictionary->values.find(key);
    if (found == dictionary->values.end()) return std::nullopt;
    if (const T *value = std::get_if<T>(&found->second)) return *value;
    return std::nullopt;
}

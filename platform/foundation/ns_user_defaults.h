#pragma once
// NSUserDefaults: texts by key, kept in a small file under the device root,
// "/private/var/mobile/Library/Preferences/tovimar.defaults" (one "key<TAB>value" line each,
// with backslash, tab and line breaks escaped). Written on every change. Main thread only.

#include <map>
#include <optional>
#include <string>

namespace ns {

class NSUserDefaults {
  public:
    static NSUserDefaults *standardUserDefaults();

    void setObject_forKey(const std::string &value, const std::string &key);
    std::optional<std::string> objectForKey(const std::string &key);
    void removeObjectForKey(const std::string &key);
    // Writes the file; true on success.
    bool synchronize();
    // Reads the file again (tests, and after the data root moved).
    void reload();

    static std::string filePath();

  private:
    void load();
    bool loaded_ = false;
    std::map<std::string, std::string> values_;
};

}  // namespace ns

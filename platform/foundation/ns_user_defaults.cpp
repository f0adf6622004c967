/*
 * Keeps texts in a map in memory and mirrors it to a file: the first access reads the file, and
 * each set or removal rewrites it whole. Escaping keeps raw tabs and line ends out of keys and
 * values, so the first tab splits a line and a newline ends it. The shared instance has no lock
 * and relies on the main thread.
 */
#include "platform/foundation/ns_user_defaults.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/foundation/run_loop.h"
#include "platform/system/data_root.h"

namespace ns {
namespace {

// The backslash is escaped as well, or a text holding a backslash and a "t" would come back as a
// tab.
std::string escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // A backslash at the very end has nothing to escape and is kept; one before an unlisted
        // character gives that character.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

}  // namespace

NSUserDefaults *NSUserDefaults::standardUserDefaults() {
    static NSUserDefaults defaults;
    return &defaults;
}

std::string NSUserDefaults::filePath() {
    return platform_path("/private/var/mobile/Library/Preferences/tovimar.defaults");
}

void NSUserDefaults::load() {
    if (loaded_) return;
    // Set even when the file cannot be opened: the map is then empty and is not read again until
    // reload().
    loaded_ = true;
    values_.clear();
    std::ifstream in(filePath());
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        values_[unescape(line.substr(0, tab))] = unescape(line.substr(tab + 1));
    }
}

void NSUserDefaults::reload() {
    NS_ASSERT_MAIN_THREAD();
    loaded_ = false;
    load();
}

void NSUserDefaults::setObject_forKey(const std::string &value, const std::string &key) {
    NS_ASSERT_MAIN_THREAD();
    load();
    values_[key] = value;
    synchronize();
}

std::optional<std::string> NSUserDefaults::objectForKey(const std::string &key) {
    NS_ASSERT_MAIN_THREAD();
    load();
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void NSUserDefaults::removeObjectForKey(const std::string &key) {
    NS_ASSERT_MAIN_THREAD();
    load();
    values_.erase(key);
    synchronize();
}

bool NSUserDefaults::synchronize() {
    NS_ASSERT_MAIN_THREAD();
    // Without this, a first call here would overwrite the file with an empty map.
    load();
    std::string path = filePath();
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && !platform_make_dirs(path.substr(0, slash))) return false;
    // Written beside and renamed, so a crash never leaves half a file.
    std::string temp = path + ".new";
    {
        // The scope closes the file before it is renamed.
        std::ofstream out(temp, std::ios::trunc);
        for (const auto &[key, value] : values_) out << escape(key) << '\t' << escape(value) << '\n';
        if (!out.flush()) return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace ns

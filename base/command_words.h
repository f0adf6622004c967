#pragma once
// A command line's words as a POSIX command reads them, for the application and the developer
// tool alike: the first "--" ends the options, and each word after it is an operand, a leading
// dash and all ("play -- --x.mkv"). No file or folder is called "".

#include <string>

// The line that names an empty name given after `named`: "--script \"\": an empty file name".
// `named` is how the command line gave it ("\"\"" for an operand, "--script \"\"");
// `what` is "file" or "folder".
inline std::string empty_name_line(const std::string &named, const char *what = "file") {
    return named + ": an empty " + what + " name";
}

struct CommandWords {
    bool options_ended = false;
    // True for that "--", which the caller steps over.
    bool ends_options(const std::string &word) {
        if (options_ended || word != "--") return false;
        options_ended = true;
        return true;
    }
    // A word to read as an option: one that starts with "--" before the options ended (a word
    // with one leading dash is a file's name).
    bool is_option(const std::string &word) const { return !options_ended && word.compare(0, 2, "--") == 0; }
    // Empty, or the line that names an operand with no name.
    static std::string operand_problem(const std::string &word) {
        return word.empty() ? empty_name_line("\"\"") : "";
    }
};

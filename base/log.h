#pragma once
// The message log: "/Applications/tovimar.app/log.txt" under the data root, appended to one
// message at a time. Outside text (paths, URLs, server replies) goes in as an argument of "%s",
// never as the format.

#include <string>

#define LOG_FILE_PATH "/Applications/tovimar.app/log.txt"

// Tells the log where its file is: `file_path` answers the real path of LOG_FILE_PATH at the
// moment of each message (the data root may move under tests). Until told, messages are dropped.
void log_set_file(std::string (*file_path)());

// The module a message is filed under; each has its own verbosity.
enum : int {
    LOG_MODULE_GLOBAL = 0,
    LOG_MODULE_DEMUXER = 7,
};

// Levels, most severe first; up to LOG_LEVEL_WARN reaches the file.
enum : int {
    LOG_LEVEL_FATAL = 0,
    LOG_LEVEL_ERROR = 1,
    LOG_LEVEL_WARN = 2,
    LOG_LEVEL_INFO = 4,
    LOG_LEVEL_VERBOSE = 6,
};

// Appends the formatted message and "\r\n" when level <= 2; drops it otherwise.
void log_write(int module, int level, const char *format, ...) __attribute__((format(printf, 3, 4)));

// 1 when level <= the module's verbosity (every verbosity is 0).
int log_level_enabled(int module, int level);

// Assertion reports of the AAC-family decoders go nowhere.
void assert_report_sink(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The close step of a directory listing: nothing to release.
void *dirlist_close(void *listing);

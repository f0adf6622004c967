#pragma once
// The message log: "/Applications/tovimar.app/log.txt" under the data root, appended to one
// message at a time. Outside text (paths, URLs, server replies) goes in as an argument of "%s",
// never as the format.

#define LOG_FILE_PATH "/Applications/tovimar.app/log.txt"

// Appends the formatted message and "\r\n" when level <= 2; drops it otherwise.
void log_write(int module, int level, const char *format, ...) __attribute__((format(printf, 3, 4)));

// 1 when level <= the module's verbosity (every verbosity is 0).
int log_level_enabled(int module, int level);

// Assertion reports of the AAC-family decoders go nowhere.
void assert_report_sink(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The close step of a directory listing: nothing to release.
void *dirlist_close(void *listing);

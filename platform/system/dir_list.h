#pragma once
// The directory listing the subtitle search walks: one listing at a time, process-wide, taken
// whole when it is opened so that entries appearing or vanishing meanwhile change nothing.

// The entry count of the directory, 0 when the path does not exist (the previous listing then
// stays). Names longer than 255 bytes are left out: cut short they would name another file.
int dirlist_open(const char *path);
// The next entry name, or null after the last; valid until the next call. Names come in byte
// order; "." and ".." are not among them.
const char *dirlist_next();

#pragma once
// The device's fixed paths ("/private/var/mobile/.tovimar", "/var/mobile/Media", ...) keep their
// spelling everywhere and are placed under one root folder on this machine, so that the player
// runs unprivileged and tests run in a temporary folder.

#include <string>

// The root: $TOVIMAR_ROOT, else $XDG_DATA_HOME/tovimar, else ~/.local/share/tovimar.
std::string platform_data_root();

// Overrides the root for this process (tests); an empty text returns to the environment's.
void platform_set_data_root(const std::string &root);

// The real location of a device path: the root followed by the path.
std::string platform_path(const char *device_path);

// Where the player opens a path it was handed: a device path of the phone's media and data
// folders ("/var/mobile/...", "/private/var/mobile/...") at its place under the root; any other
// path (this machine's own files, URLs) as it stands.
std::string platform_open_path(const char *path);

// Creates a folder and its parents; 1 when it exists afterwards, else 0.
int platform_make_dirs(const std::string &path);

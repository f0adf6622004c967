#pragma once
// The settings file of the single-view interface: created empty whenever its settings page is
// left; nothing is ever written into it.

#define INI_FILE_PATH "/Applications/tovimar.app/tovimar.ini"

// Creates the file, or empties it when it exists, and closes it again. False when it cannot be
// opened.
bool app_create_ini_file();

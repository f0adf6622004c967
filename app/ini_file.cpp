/*
 * Empties the settings file by opening it in a truncating mode, writing nothing.
 */
#include "app/ini_file.h"

#include <cstdio>

#include "platform/system/data_root.h"

bool app_create_ini_file() {
    std::FILE *file = std::fopen(platform_path(INI_FILE_PATH).c_str(), "w+");
    if (!file) return false;
    std::fclose(file);
    return true;
}

// The process entry: detect the device model, prepare the data folders and play what was
// given. Until the screens and outputs exist, playback runs headless.

#include <cstdio>
#include <string>

#include "app/device_model.h"
#include "engine/device_model.h"
#include "engine/log.h"
#include "platform/system/data_root.h"

int main(int argc, char **argv) {
    device_model_detect();
    std::string app_folder = platform_path("/Applications/tovimar.app");
    std::string data_folder = platform_path("/private/var/mobile/.tovimar");
    if (!platform_make_dirs(app_folder) || !platform_make_dirs(data_folder) ||
        !platform_make_dirs(platform_path("/var/mobile/Media"))) {
        std::fprintf(stderr, "tovimar: cannot create the data folders under %s\n", platform_data_root().c_str());
        return 1;
    }
    log_write(0, 1, "tovimar: started on model %d (%s)", device_model, device_model_name);
    std::printf("tovimar: data root %s\n", platform_data_root().c_str());
    std::printf("tovimar: device model %d (%s)\n", device_model, device_model_name);
    for (int i = 1; i < argc; i++) {
        log_write(0, 1, "tovimar: asked to play %s", argv[i]);
        std::printf("tovimar: %s: playback is not built yet\n", argv[i]);
    }
    std::printf("tovimar: log written to %s\n", platform_path(LOG_FILE_PATH).c_str());
    return 0;
}

#include "engine/engine_init.h"

#include "decode/codec_tables.h"
#include "engine/play_file.h"
#include "engine/ui_bridge.h"
#include "stream/mms_http.h"
#include "stream/net_connect.h"

void engine_init() {
    if (!codec_tables_init()) {
        play_uninit(PLAYER_INIT_ALL);
        return;
    }
    net_hooks.show_connecting = [](const char *, int) { ui_show_connecting(); };
    // The MMS-over-HTTP stream choice reads and answers the engine's own track choices.
    mms_audio_track_id = &audio_track_id;
    mms_video_track_id = &video_track_id;
}

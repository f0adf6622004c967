#include "engine/engine_init.h"

#include "decode/codec_tables.h"
#include "engine/play_file.h"
#include "engine/ui_bridge.h"
#include "stream/net_connect.h"

void engine_init() {
    if (!codec_tables_init()) {
        play_uninit(PLAYER_INIT_ALL);
        return;
    }
    net_hooks.show_connecting = [](const char *, int) { ui_show_connecting(); };
}

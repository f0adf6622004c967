#include "engine/engine_init.h"

#include "decode/codec_tables.h"
#include "engine/play_file.h"
#include "engine/ui_bridge.h"
#include "output/vo_screen.h"
#include "stream/net_connect.h"
#include "subtitles/osd.h"

void engine_init() {
    if (!codec_tables_init()) {
        play_uninit(PLAYER_INIT_ALL);
        return;
    }
    // The screen output hands the current subtitle's lines to the player screen with each picture.
    vo_osd_handoff.store(
        [](int width, int height, VoDrawCallback) { return osd_draw_subtitle(width, height, nullptr); },
        std::memory_order_release);
    net_hooks.show_connecting = [](const char *, int) { ui_show_connecting(); };
}

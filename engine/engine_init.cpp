/*
 * Connects the lower layers to the engine by storing function pointers and addresses of the
 * engine's own variables. The hooks go in first, so they stay in place even when the codec tables
 * fail, which leaves the network notice and track choices unset.
 */
#include "engine/engine_init.h"

#include "decode/audio_decoder.h"
#include "decode/codec_tables.h"
#include "decode/video_decoder.h"
#include "demux/demuxer.h"
#include "engine/command.h"
#include "engine/play_file.h"
#include "engine/ui_bridge.h"
#include "output/vo_screen.h"
#include "stream/mms_http.h"
#include "stream/net_connect.h"
#include "stream/stream.h"
#include "subtitles/current_subtitle.h"
#include "subtitles/osd.h"

void engine_install_hooks() {
    // Asking this consumes: with "pause" then "quit" queued, the first call frees the pause and
    // answers 0, the second answers 1. The pending hook finds that quit at once and takes nothing.
    stream_interrupt_hook = cmdq_check_interrupt;
    stream_quit_pending_hook = cmdq_quit_pending;
    stream_quit_flag = &quit_requested;
    demux_hooks.audio_resync = adec_resync;
    demux_hooks.audio_skip_frame = adec_skip_frame;
    demux_hooks.audio_decodable = adec_decoder_exists;
    demux_hooks.video_decodable = vdec_decoder_exists;
    demux_hooks.clear_subtitle = [] { current_subtitle = nullptr; };
    // The screen output hands the current subtitle's lines to the player screen with each picture.
    vo_osd_handoff.store([](int width, int height, VoDrawCallback) { return osd_draw_subtitle(width, height, nullptr); },
                         std::memory_order_release);
}

void engine_init() {
    engine_install_hooks();
    if (!codec_tables_init()) {
        // Before a file is set up no part is flagged, so this releases nothing but still raises
        // quit_requested.
        play_uninit(PLAYER_INIT_ALL);
        return;
    }
    net_hooks.show_connecting = [](const char *, int) { ui_show_connecting(); };
    // The MMS-over-HTTP stream choice reads and answers the engine's own track choices.
    mms_audio_track_id = &audio_track_id;
    // An address, so later changes to the choice show on both sides.
    mms_video_track_id = &video_track_id;
}

/*
 * Surrounds each test with a freshly reset engine whose clock, decoders, outputs, screen and
 * container format are fakes. SetUp resets the process-wide engine state, installs the fakes and
 * then starts the trace; TearDown resets that state first and drops the fakes in reverse order of
 * creation. In between, a test scripts tracks and packets into a format, makes a file to play, and
 * reads back the trace and the number of frames drawn. The trace lives in variables of this file
 * behind a mutex, as the hook is a plain function without access to the fixture.
 */
#include "tests/support/player_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "decode/codec_tables.h"
#include "engine/command.h"
#include "engine/play_file.h"
#include "engine/player_state.h"
#include "engine/playlist.h"
#include "output/screen_state.h"
#include "stream/cache.h"

namespace {
std::mutex trace_lock;
std::vector<std::string> trace_events;

void record(const char *event) {
    std::lock_guard lock(trace_lock);
    trace_events.emplace_back(event);
}

// Back to the values a process starts with.
void reset_engine() {
    player_state_reset();
    cmdq_clear_before(UINT64_MAX);
    quit_requested.store(0);
    cache_settings_reset();
    playlist_clear();
    playlist_set_random_source(nullptr);
    player_ctx = PlayerContext{};
    player_init_flags = 0;
    playback_session_started = 0;
    consecutive_drops = 0;
    subtitle_fps = 0;
    subtitle_delay = 0;
    play_subtitle_services = SubtitleServices{};
    play_video_driver = nullptr;
    play_audio_driver = nullptr;
    player_trace.store(nullptr);
    screen_landscape.store(1);
}
}  // namespace

void PlayerTest::SetUp() {
    TempRootTest::SetUp();
    reset_engine();
    clock = std::make_unique<ScheduledClock>();
    fakes = std::make_unique<FakeDecoders>();
    fakevd_state().width = 32;
    fakevd_state().height = 16;
    fakead_state().from_packets = true;
    fake_audio_output_reset();
    fake_video_output_reset();
    ui = std::make_unique<FakeUi>();
    format.check_answer = testfmt_type;
    format.open_fails = false;
    format.seekable = true;
    format.packets_per_fill = 1;
    format.length_answer = DEMUXER_CTRL_NOTIMPL;
    format.checks = format.opens = format.closes = format.fills = format.seeks = 0;
    format.last_seek_position = 0;
    format.last_seek_flags = 0;
    formats = std::make_unique<TestFmtList>(std::initializer_list<TestFmt *>{&format});
    play_video_driver = &fake_video_output;
    play_audio_driver = &fake_audio_output;
    clear_trace();
    // Hooked up last, after the list is emptied, so the trace holds nothing from the setup itself.
    player_trace.store(record);
}

void PlayerTest::TearDown() {
    // The driver pointers and the trace hook go back to null while the fakes still exist.
    reset_engine();
    formats.reset();
    ui.reset();
    fakes.reset();
    clock.reset();
    TempRootTest::TearDown();
}

std::string PlayerTest::make_file(const std::string &name) {
    std::string path = root + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << "tst";
    return path;
}

// Builds the packets of each stream in turn and then merges them by time. One second with
// 4096-byte packets gives 25 video packets and 43 audio packets: 176400 bytes cut to 172 chunks of
// 1024 are 176128. `audio_packet` must be above 0, since the audio loop advances by it.
void PlayerTest::script(TestFmt &format, double seconds, bool video, bool audio, int audio_packet,
                        int audio_tail) {
    format.tracks.clear();
    format.packets.clear();
    if (video) format.tracks.push_back({'v', 0, fourcc("FAKE"), 25.0f});
    if (audio) format.tracks.push_back({'a', 1, fourcc("FAKA")});
    std::vector<TestFmtPacket> packets;
    if (video) {
        // Rounded to the nearest frame: 0.11 s is 2.75 frames and gives 3.
        int frames = static_cast<int>(seconds * 25 + 0.5);
        for (int i = 0; i < frames; i++) packets.push_back({'v', 0, i * 0.04, 64, 1});
    }
    if (audio) {
        int64_t total = audio_bytes(seconds);
        for (int64_t at = 0; at < total; at += audio_packet) {
            // The last packet takes what is left: 0.03 s is 5120 bytes, sent as 4096 and 1024.
            int size = static_cast<int>(std::min<int64_t>(audio_packet, total - at));
            packets.push_back({'a', 1, static_cast<double>(at) / audio_bytes_per_second, size});
        }
        if (audio_tail > 0)
            packets.push_back({'a', 1, static_cast<double>(total) / audio_bytes_per_second, audio_tail});
    }
    // The sort is stable, so where times are equal, as at 0, the video packet pushed first stays
    // ahead of the audio one.
    std::stable_sort(packets.begin(), packets.end(),
                     [](const TestFmtPacket &a, const TestFmtPacket &b) { return a.pts < b.pts; });
    format.packets = packets;
}

std::vector<std::string> PlayerTest::trace() {
    // The copy is made under the lock, so the caller can go through it while record still appends.
    std::lock_guard lock(trace_lock);
    return trace_events;
}

void PlayerTest::clear_trace() {
    std::lock_guard lock(trace_lock);
    trace_events.clear();
}

size_t PlayerTest::frames_drawn() {
    FakeVideoOutput &vo = fake_video_output_state();
    std::lock_guard lock(vo.mutex);
    return vo.frames.size();
}

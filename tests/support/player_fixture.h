#pragma once
// A player for tests: "testfmt" scripts in place of the containers, the fake decoders, the fake
// outputs in place of the real ones, the fake player screen, and a scheduled manual clock, so
// that whole files and runs play in milliseconds and commands arrive at exact playback times.
// The files played are empty files under the temporary root; the script decides what they hold.

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_audio_output.h"
#include "tests/support/fake_decoders.h"
#include "tests/support/fake_ui.h"
#include "tests/support/fake_video_output.h"
#include "tests/support/scheduled_clock.h"
#include "tests/support/temp_root.h"
#include "tests/support/testfmt.h"

class PlayerTest : public TempRootTest {
  public:
    static constexpr int audio_bytes_per_second = 44100 * 2 * 2;
    // The audio of that many seconds, cut to whole chunks of the audio output.
    static constexpr int64_t audio_bytes(double seconds) {
        return static_cast<int64_t>(seconds * audio_bytes_per_second) / 1024 * 1024;
    }

  protected:
    static constexpr int testfmt_type = 45;  // no product format has it, so no type-specific rules apply

    void SetUp() override;
    void TearDown() override;

    // A file under the root (folders made as needed); its path.
    std::string make_file(const std::string &name);
    // Tracks and interleaved packets: video at 25 frames a second, audio of the fake decoder's
    // format in packets of `audio_packet` bytes, audio_bytes(seconds) in all, plus `audio_tail`
    // bytes at the end.
    static void script(TestFmt &format, double seconds, bool video, bool audio, int audio_packet = 4096,
                       int audio_tail = 0);
    // The steps play_file and the hooks reported, in order.
    std::vector<std::string> trace();
    void clear_trace();
    // Frames the fake output drew.
    size_t frames_drawn();

    std::unique_ptr<ScheduledClock> clock;
    std::unique_ptr<FakeDecoders> fakes;
    std::unique_ptr<FakeUi> ui;
    TestFmt format{"tst", testfmt_type, true};
    std::unique_ptr<TestFmtList> formats;
};

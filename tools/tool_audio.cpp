// "ao-test": plays a 16-bit PCM WAV file through the audio output as the engine would, so the
// output and its sinks can be heard or captured from the shell:
//
//   tovimar-tool ao-test [--ao queue[:SINK] | --ao NAME[:SUB]] [--volume V] IN.wav
//
// "queue:SINK" chooses the queue's sink (sdl, null, manual, wav:OUT.wav, wav-realtime:OUT.wav)
// and opens the default driver; any other text goes to the driver selection as it stands.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/sample_format.h"
#include "output/audio_output.h"
#include "platform/audiotoolbox/audio_sink.h"
#include "platform/audiotoolbox/wav_file.h"
#include "platform/celestial/system_volume.h"
#include "tools/tool_command.h"

namespace {
constexpr size_t max_input_bytes = 256u << 20;

// Chooses the sink for "queue[:SINK]" and answers true; false for other driver texts.
bool select_queue_sink(const std::string &choice, bool *valid) {
    *valid = true;
    if (choice == "queue") return true;
    if (choice.compare(0, 6, "queue:") != 0) return false;
    *valid = audio_queue_set_sink(choice.substr(6));
    return true;
}

int run_ao_test(const std::vector<std::string> &args) {
    std::string driver_text = "queue";
    std::string input;
    float volume = 1.0f;
    ToolWords words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (words.ends_options(arg)) continue;
        const bool valued = arg == "--ao" || arg == "--volume";
        if (!words.is_option(arg)) {
            if (std::string problem = ToolWords::operand_problem(arg); !problem.empty())
                return tool_mistake("ao-test", problem);
            if (!input.empty()) return tool_mistake("ao-test", arg + ": one file only");
            input = arg;
        } else if (valued && i + 1 == args.size()) {
            return tool_mistake("ao-test", arg + ": needs a value");
        } else if (arg == "--ao") {
            driver_text = args[++i];
        } else if (arg == "--volume") {
            double value = 0;
            if (!tool_read_number(args[++i], 0, 1, &value))
                return tool_mistake("ao-test", arg + " " + args[i] + ": not a volume from 0 to 1");
            volume = static_cast<float>(value);
        } else {
            return tool_mistake("ao-test", arg + ": no such option");
        }
    }
    if (input.empty()) return tool_usage("ao-test");

    std::vector<uint8_t> bytes;
    std::string error;
    WavPcm pcm;
    if (!wav_read_file(input, max_input_bytes, &bytes, &error) || !wav_parse_pcm16(bytes, &pcm, &error)) {
        std::fprintf(stderr, "ao-test: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }

    bool sink_valid = true;
    bool queue_choice = select_queue_sink(driver_text, &sink_valid);
    if (!sink_valid) {
        std::fprintf(stderr, "ao-test: unknown sink in %s\n", driver_text.c_str());
        return 2;
    }
    system_volume.store(volume);
    const char *list[] = {driver_text.c_str(), nullptr};
    const AudioOutputDriver *driver =
        ao_open_best_driver(queue_choice ? nullptr : list, 0, pcm.rate, pcm.channels, AF_FORMAT_S16_LE, 0);
    if (!driver) {
        std::fprintf(stderr, "ao-test: no audio output opened for %s\n", driver_text.c_str());
        return 1;
    }

    // The final part chunk is filled with silence, as the output takes whole chunks only.
    std::vector<uint8_t> samples(
        bytes.begin() + static_cast<std::ptrdiff_t>(pcm.data_offset),
        bytes.begin() + static_cast<std::ptrdiff_t>(pcm.data_offset + pcm.data_bytes));
    size_t chunk = static_cast<size_t>(ao_params.chunk_size);
    if (samples.size() % chunk) samples.resize(samples.size() + chunk - samples.size() % chunk, 0);

    size_t at = 0;
    int idle_polls = 0;
    while (at < samples.size()) {
        int space = driver->get_space();
        size_t offer = std::min(samples.size() - at, static_cast<size_t>(space < 0 ? 0 : space));
        int taken = offer >= chunk ? driver->play(samples.data() + at, static_cast<int>(offer), 0) : 0;
        if (taken > 0) {
            at += static_cast<size_t>(taken);
            idle_polls = 0;
            continue;
        }
        // A sink that plays keeps freeing buffers; one that does not (its queue is gone, or
        // "manual") would hold the tool for ever.
        if (++idle_polls > 500) {
            std::fprintf(stderr, "ao-test: the output took nothing for 5 s\n");
            driver->uninit(1);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Not immediate: what is queued plays out first.
    driver->uninit(0);
    std::printf("played %zu bytes, %d Hz, %d channels\n", samples.size(), pcm.rate, pcm.channels);
    return 0;
}

ToolRegistration ao_test_registration({"ao-test", "[--ao queue[:SINK]|NAME[:SUB]] [--volume V] IN.wav",
                                       run_ao_test});
}  // namespace

// "play": the headless player. Puts the paths in the playlist, starts a run on the first and
// sends the player screen's commands at set playback times:
//
//   tovimar-tool play [--model N] [--vo y4m:FILE|null|screen] [--ao wav:FILE|null|queue[:SINK]]
//                     [--realtime] [--snapshot-every SECONDS DIR] [--landscape] [--volume V]
//                     [--heard FILE] [--at SECONDS COMMAND]... PATH_OR_URL...
//
// COMMAND is "pause", "quit", "seek ..." (any text of the command language, one word: quoted
// when it holds a value, as in --at 2 "seek 1"), one of the player screen's buttons "next",
// "prev", "stop", "repeat", "random", or "position", which prints the position the player screen
// shows then ("position SECONDS"). It prints each step of the run: every file started, the
// teardown order, the end hook, and each change of the subtitle lines the player screen would
// show with the picture of that time ("subtitle TIME LINE|LINE" or "subtitle TIME clear").
//
// Without --realtime the run goes on a manual clock: a sleep advances it at once and the
// outputs play out in its time, so a run is deterministic, drops no frame for lack of machine
// time and goes as fast as the machine decodes; commands and snapshots happen in the sleep
// that passes their time, and random picks follow a fixed sequence. "--ao queue" plays in real
// time whatever the clock, so it belongs with --realtime (or with its "wav:" sink, which keeps
// the run's clock).
//
// --heard FILE writes the sound as it was played out on the clock (what a listener heard, not
// what was queued) and prints "shown N CLOCK_US HEARD" at each picture put on the screen: the
// N-th picture handed to the output, the clock then, and the bytes of FILE's data heard by then;
// so that the sound heard with each picture can be read from the file.
//
// --landscape turns the screen view as a tap does, once each file's start hook has put it
// upright. --volume sets the system volume (0..1) the audio-queue output applies.
//
// Ctrl-C, SIGTERM and SIGHUP end the run as "stop" does (a "quit" ends only the file playing
// when "repeat" walks on), with the outputs closed (a WAV file's header counts what it holds);
// the status is then 128 + the signal's number. A closed standard output or error (a pipe into
// `head`) costs nothing: the run plays on and its outputs are whole.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "base/outside_text.h"
#include "base/url_shown.h"
#include "decode/codec_tables.h"
#include "decode/codeclib/codeclib.h"
#include "decode/device_model.h"
#include "demux/demuxer.h"
#include "demux/demuxer_list.h"
#include "engine/command.h"
#include "engine/engine_init.h"
#include "engine/play_file.h"
#include "engine/player_state.h"
#include "engine/player_thread.h"
#include "engine/playlist.h"
#include "engine/ui_bridge.h"
#include "output/screen_bridges.h"
#include "platform/audiotoolbox/audio_sink.h"
#include "platform/celestial/system_volume.h"
#include "platform/foundation/run_loop.h"
#include "platform/system/clock.h"
#include "platform/system/stop_signals.h"
#include "subtitles/osd.h"
#include "tools/screen_host.h"
#include "tools/tool_command.h"
#include "tools/tool_demuxer_input.h"
#include "tools/tool_play_outputs.h"
#include "tools/tool_snapshot_folder.h"
#include "tools/tool_testfmt.h"
#include "tools/tool_testfmt_decoders.h"

namespace {
struct PlayOptions {
    int model = 0;
    std::string vo = "null";
    std::string ao = "null";
    bool realtime = false;
    double snapshot_every = 0;
    std::string snapshot_dir;
    bool landscape = false;
    float volume = 1.0f;
    std::string heard;
    std::multimap<double, std::string> commands;
    std::vector<std::string> paths;
};

bool is_button(const std::string &command) {
    return command == "next" || command == "prev" || command == "stop" || command == "repeat" ||
           command == "random" || command == "position";
}

// Empty when the command is one the player screen sends, else what is wrong with it. The command
// language reads a word that is no number as 0: here such a word is a mistake.
std::string command_problem(const std::string &command) {
    if (is_button(command)) return "";
    PlayerCommand *parsed = cmd_parse(command.c_str());
    if (!parsed)
        return "not a command (pause, quit, seek SECONDS [TYPE], next, prev, stop, repeat, random, position)";
    const CommandRow *row = command_table;
    while (row->name && row->id != parsed->id) row++;
    const int given = parsed->argument_count;
    cmd_free(parsed);
    std::vector<std::string> words;
    for (size_t at = 0; at < command.size();) {
        size_t end = command.find(' ', at);
        if (end == std::string::npos) end = command.size();
        if (end > at) words.push_back(command.substr(at, end - at));
        at = end + 1;
    }
    for (int i = 0; i < given && i + 1 < static_cast<int>(words.size()); i++) {
        const int type = row->slots[i].type;
        double number = 0;
        if ((type == CMD_ARG_INT || type == CMD_ARG_FLOAT) &&
            !tool_read_number(words[i + 1], -std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::max(), &number))
            return words[i + 1] + " is not a number";
    }
    // Relative, percent or absolute: the player would take any other type as a percentage.
    if (row->id == CMD_SEEK && words.size() > 2 && words[2] != "0" && words[2] != "1" && words[2] != "2")
        return words[2] + " is not a seek type (0 relative, 1 percent, 2 absolute)";
    return "";
}

// Empty when an output's file name is given, else the line that names the empty one.
std::string empty_path_problem(const std::string &named, const std::string &path) {
    return path.empty() ? empty_name_line(named) : "";
}

// "--at SECONDS COMMAND" at args[at]: empty when it holds (the command then kept), else the line
// that names what is wrong. `named` is "--at SECONDS".
std::string read_at_command(const std::vector<std::string> &args, size_t at, const std::string &named,
                            PlayOptions *options) {
    double seconds = 0;
    if (!tool_read_seconds(args[at + 1], &seconds))
        return named + ": not a time in seconds from 0 and " + tool_seconds_bound;
    const std::string &command = args[at + 2];
    if (std::string why = command_problem(command); !why.empty()) {
        // "--at 2 seek 1": the command's value was given as a word of its own.
        double value = 0;
        const bool value_apart = at + 3 < args.size() && command.find(' ') == std::string::npos &&
                                 tool_read_number(args[at + 3], -1e9, 1e9, &value);
        return named + " " + command + ": " + why +
               (value_apart ? "; a command with a value is one word in quotes: --at " + args[at + 1] + " \"" +
                                  command + " " + args[at + 3] + "\""
                            : "");
    }
    options->commands.emplace(seconds, command);
    return "";
}

// Empty when the options go together, else the line that names two that do not.
std::string combination_problem(const PlayOptions &options) {
    if (!options.snapshot_dir.empty() && options.vo != "screen") return "--snapshot-every needs --vo screen";
    if (options.landscape && options.vo != "screen") return "--landscape needs --vo screen";
    // Only the tool's own outputs play out on the clock.
    if (!options.heard.empty() && (options.vo == "screen" || options.ao.compare(0, 5, "queue") == 0))
        return "--heard needs the tool's outputs (not --vo screen nor --ao queue)";
    return "";
}

// The time of one picture at the highest rate a screen shows.
constexpr double shortest_snapshot_interval = 1.0 / 60;

// The values that follow the option.
size_t option_values(const std::string &arg) {
    return arg == "--at" || arg == "--snapshot-every"                                                    ? 2
           : arg == "--model" || arg == "--vo" || arg == "--ao" || arg == "--volume" || arg == "--heard" ? 1
                                                                                                         : 0;
}

// The picture output (--vo) or the sound output (--ao) `named` asks for: empty when it is one,
// else the line that names what is wrong.
std::string read_output(const std::string &arg, const std::string &value, const std::string &named,
                        PlayOptions *options) {
    if (arg == "--vo") {
        options->vo = value;
        if (options->vo != "null" && options->vo != "screen" && options->vo.compare(0, 4, "y4m:") != 0)
            return named + ": not a picture output (y4m:FILE, null or screen)";
        if (options->vo.compare(0, 4, "y4m:") == 0) return empty_path_problem(named, options->vo.substr(4));
        return "";
    }
    options->ao = value;
    if (options->ao != "null" && options->ao.compare(0, 4, "wav:") != 0 && options->ao != "queue" &&
        options->ao.compare(0, 6, "queue:") != 0)
        return named + ": not a sound output (wav:FILE, null, queue or queue:SINK)";
    if (options->ao.compare(0, 4, "wav:") == 0) return empty_path_problem(named, options->ao.substr(4));
    return "";
}

// Empty when the options hold, else the line that names what is wrong.
std::string parse_options(const std::vector<std::string> &args, PlayOptions *options) {
    ToolWords words;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &arg = args[i];
        if (words.ends_options(arg)) continue;
        if (!words.is_option(arg)) {
            if (std::string problem = ToolWords::operand_problem(arg); !problem.empty()) return problem;
            options->paths.push_back(arg);
            continue;
        }
        const size_t values = option_values(arg);
        if (i + values >= args.size()) return arg + ": needs " + (values == 2 ? "two values" : "a value");
        const std::string named =
            values == 0 ? arg : arg + " " + (args[i + 1].empty() ? "\"\"" : args[i + 1]);
        std::string problem;
        if (arg == "--model") {
            if (!tool_read_device_model(args[++i], &options->model))
                return named + ": " + tool_device_model_range;
        } else if (arg == "--vo" || arg == "--ao") {
            problem = read_output(arg, args[++i], named, options);
        } else if (arg == "--realtime") {
            options->realtime = true;
        } else if (arg == "--snapshot-every") {
            if (!tool_read_seconds(args[i + 1], &options->snapshot_every) || options->snapshot_every <= 0)
                return named + ": not a number of seconds above 0 and " + tool_seconds_bound;
            // A shorter interval writes the same screen over and over, as fast as the disk takes
            // it (a billionth of a second filled half a gigabyte in minutes).
            if (options->snapshot_every < shortest_snapshot_interval)
                return named + ": shorter than a picture's time (1/60 s at the fastest)";
            options->snapshot_dir = args[i + 2];
            if (options->snapshot_dir.empty()) return named + " \"\": an empty folder name";
            i += 2;
        } else if (arg == "--landscape") {
            options->landscape = true;
        } else if (arg == "--volume") {
            double volume = 0;
            if (!tool_read_number(args[++i], 0, 1, &volume)) return named + ": not a volume from 0 to 1";
            options->volume = static_cast<float>(volume);
        } else if (arg == "--heard") {
            options->heard = args[++i];
            problem = empty_path_problem(named, options->heard);
        } else if (arg == "--at") {
            problem = read_at_command(args, i, named, options);
            i += 2;
        } else {
            return arg + ": no such option";
        }
        if (!problem.empty()) return problem;
    }
    return combination_problem(*options);
}

// What the player screen does for a command; the lines printed come from any thread.
std::mutex print_lock;
void say(const std::string &line) {
    std::lock_guard<std::mutex> lock(print_lock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Set when a "quit" or "stop" ended the run: what it gave until then is not a failure.
std::atomic<bool> ended_by_user{false};

void send(double at, const std::string &command) {
    if (command == "quit" || command == "stop") ended_by_user.store(true);
    char when[32];
    std::snprintf(when, sizeof when, "%.3f", at);
    say("at " + std::string(when) + " " + command);
    if (command == "next") req_next.store(1);
    if (command == "prev") req_prev.store(1);
    if (command == "stop") req_stop.store(1);
    if (command == "repeat") flag_repeat.store(flag_repeat.load() ^ 1);
    if (command == "random") flag_random.store(flag_random.load() ^ 1);
    if (command == "position") {
        std::snprintf(when, sizeof when, "%.6f", play_position_published.load());
        say("position " + std::string(when));
    }
    if (command == "next" || command == "prev" || command == "stop" || command == "quit") {
        player_send_quit();
    } else if (!is_button(command)) {
        PlayerCommand *parsed = cmd_parse(command.c_str());
        if (parsed && !cmdq_push(parsed)) cmd_free(parsed);
    }
}

// The manual clock with the run's timetable: work due at a time runs in the sleep that passes
// it, on the sleeping (player) thread, so that it happens at exactly that playback time.
class TimetableClock : public Clock {
  public:
    // `command`: work that may end a pause (the run's commands, not its snapshots).
    void at(double seconds, std::function<void()> work, bool command = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (command) {
            commands_due_++;
            work = [this, work = std::move(work)] {
                commands_due_--;
                work();
            };
        }
        timetable_.emplace(static_cast<uint64_t>(seconds * 1e6 + 0.5), std::move(work));
    }
    uint64_t now_us() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    void sleep_us(int64_t microseconds) override {
        if (microseconds <= 0) return;
        // A pause that no command to come can end waits for one from outside (a signal's stop)
        // in real time, as on the real clock: polled at once, it would take a whole core.
        if (player_paused.load() && commands_due_.load() == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
        std::unique_lock<std::mutex> lock(mutex_);
        uint64_t target = now_ + static_cast<uint64_t>(microseconds);
        while (!timetable_.empty() && timetable_.begin()->first <= target) {
            auto work = std::move(timetable_.begin()->second);
            now_ = std::max(now_, timetable_.begin()->first);
            timetable_.erase(timetable_.begin());
            lock.unlock();
            audio_queue_settle_clock();
            work();
            lock.lock();
        }
        now_ = std::max(now_, target);
        lock.unlock();
        // The queue's sound that ends by now has been played, as the tool's own output counts it.
        audio_queue_settle_clock();
    }

  private:
    std::mutex mutex_;
    std::atomic<int> commands_due_{0};
    uint64_t now_ = 0;
    std::multimap<uint64_t, std::function<void()>> timetable_;
};

// The same random picks on every run.
uint32_t random_state = 1;
int fixed_random() {
    random_state = random_state * 1103515245u + 12345u;
    return static_cast<int>(random_state >> 16 & 0x7fff);
}

// What follows each start hook, on the player thread; set while a run is on.
std::function<void()> after_start_hook;

// Files that reached playback in this run, and files that failed: a run where files failed
// and none played has failed (one stopped by the user has not), and so has one where a file
// failed after it started (its bytes stopped short): it did not play to its end.
std::atomic<int> files_started{0};
std::atomic<int> files_failed{0};
std::atomic<int> files_cut_off{0};
// Whether the file playing now reached its start; player thread.
bool file_started = false;
// The list's entries the run tried ("play PATH"), each once; player thread, read once it ended.
std::set<std::string> files_tried;

void print_notice(const char *message) {
    std::lock_guard<std::mutex> lock(print_lock);
    std::fprintf(stderr, "play: %s\n", message);
}

void print_failure(const char *message) {
    files_failed.fetch_add(1);
    if (file_started) files_cut_off.fetch_add(1);
    print_notice(message);
}

// Why a run gave neither a picture nor a sound, said only when it did: the error messages the
// decoders and demuxers wrote while files played (the product drops them), and for each file
// what its streams held when it ended.
std::mutex why_lock;
std::vector<std::string> library_messages;
std::vector<std::string> file_notes;
bool file_noted = true;
constexpr size_t library_messages_kept = 8;

void keep_library_message(int level, int error_level, const char *format, va_list args) {
    if (level > error_level || !format) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    if (message.empty()) return;
    std::lock_guard<std::mutex> lock(why_lock);
    if (!library_messages.empty() && library_messages.back() == message) return;
    library_messages.push_back(message);
    if (library_messages.size() > library_messages_kept) library_messages.erase(library_messages.begin());
}

void keep_codeclib_message(void *, int level, const char *format, va_list args) {
    keep_library_message(level, CODECLIB_LOG_ERROR, format, args);
}

void keep_av_message(void *, int level, const char *format, va_list args) {
    keep_library_message(level, AV_LOG_ERROR, format, args);
}

std::string stream_note(const char *kind, const char *product, const DemuxStream *ds,
                        const CodecEntry *codec) {
    int packets = ds ? ds->packets_taken : 0;
    std::string decoder = codec && codec->name ? std::string(" (") + codec->name + ")" : "";
    if (packets == 0) return std::string("the demuxer gave no ") + kind + " packet" + decoder;
    return "no " + std::string(product) + " from " + std::to_string(packets) + " " + kind + " packets" +
           decoder;
}

// What the file playing had at its start hook.
struct StartedFile {
    bool video = false, audio = false;
    const CodecEntry *video_codec = nullptr, *audio_codec = nullptr;
};
StartedFile started_file;

// On the player thread, at the first decoder's uninit, while the demuxer still holds the streams.
void note_file(const char *event) {
    if (file_noted ||
        (std::strcmp(event, "uninit audio decoder") != 0 && std::strcmp(event, "uninit video decoder") != 0))
        return;
    file_noted = true;
    const PlayerContext &ctx = player_ctx;
    std::string note = url_shown(play_file_name);
    const char *separator = ": ";
    if (started_file.video) {
        note += separator + stream_note("video", "picture", ctx.video_ds, started_file.video_codec);
        separator = "; ";
    }
    if (started_file.audio)
        note += separator + stream_note("audio", "sound", ctx.audio_ds, started_file.audio_codec);
    std::lock_guard<std::mutex> lock(why_lock);
    file_notes.push_back(note);
}

void print_event(const char *event) {
    bool started = std::strcmp(event, "start hook") == 0;
    if (std::strncmp(event, "play ", 5) == 0) {
        file_started = false;
        files_tried.insert(event + 5);
    }
    if (started) {
        file_started = true;
        files_started.fetch_add(1);
        // The decoders have opened and set their silent logs; what they report from here on is
        // kept.
        codeclib_log_set_callback(keep_codeclib_message);
        av_log_set_callback(keep_av_message);
        const PlayerContext &ctx = player_ctx;
        started_file.video = ctx.video_header != nullptr;
        started_file.audio = ctx.audio_header != nullptr;
        started_file.video_codec = ctx.video_header ? ctx.video_header->codec : nullptr;
        started_file.audio_codec = ctx.audio_header ? ctx.audio_header->codec : nullptr;
        file_noted = false;
    }
    note_file(event);
    say(event);
    if (after_start_hook && started) after_start_hook();
}

void print_dismiss(uint64_t token) {
    say("dismiss player of run " + std::to_string(token));
}

void print_rotation(int degrees) {
    say("rotate " + std::to_string(degrees));
}

void print_connecting() {
    say("connecting ...");
}

// The screen of a run with --vo screen, whose labels show the lines as the player screen's do;
// main thread.
ScreenHost *subtitle_host = nullptr;

// The player screen's subtitle labels: each change of the lines handed over, with the movie's time of
// the picture they go with.
std::string subtitle_on_screen;
void print_subtitle_lines(int count, char **lines) {
    std::string text;
    for (int i = 0; i < count; i++) text += std::string(i ? "|" : "") + lines[i];
    if (count == 0) text = "clear";
    if (text == subtitle_on_screen) return;
    subtitle_on_screen = text;
    // The player screen keeps what it shows when the first line handed over is empty.
    if (count == 0 || lines[0][0] != '\0')
        ns::RunLoop::main().post([shown = std::vector<std::string>(lines, lines + count)] {
            if (subtitle_host) subtitle_host->showSubtitle(shown);
        });
    char when[32];
    // The lines go with the picture the decoder gave out last, which one that reorders pictures
    // gives out packets after the one just read.
    const PlayerContext &ctx = player_ctx;
    const bool picture_timed = ctx.picture_times.held >= 0;
    double pts = ctx.video_header ? play_movie_time(picture_timed ? ctx.picture_times.last_presented
                                                                  : ctx.video_header->pts)
                                  : 0.0;
    std::snprintf(when, sizeof when, "%.3f", pts);
    say("subtitle " + std::string(when) + " " + text);
}

std::string base_name(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The tool's own outputs and the drivers that feed them; false, said, when the sink is unknown.
bool open_outputs(const PlayOptions &options) {
    if (options.vo.compare(0, 4, "y4m:") == 0) tool_picture_output_to(options.vo.substr(4), say);
    if (options.ao.compare(0, 4, "wav:") == 0) tool_sound_output_to(options.ao.substr(4));
    if (!options.heard.empty()) tool_heard_sound_to(options.heard, say);
    play_video_driver = options.vo == "screen" ? nullptr : &tool_picture_output;
    play_audio_driver = options.ao.compare(0, 5, "queue") == 0 ? nullptr : &tool_sound_output;
    if (options.ao.compare(0, 6, "queue:") == 0 && !audio_queue_set_sink(options.ao.substr(6))) {
        std::fprintf(stderr, "play: unknown sink in %s\n", options.ao.c_str());
        return false;
    }
    return true;
}

// What the player screen and the player report go to the tool's printing; a screen host shows
// the rotation itself.
void install_printing(bool screen) {
    if (!screen) screen_bridges_install(nullptr, print_rotation);
    UiBridges bridges;
    bridges.dismiss_player = print_dismiss;
    bridges.show_connecting = print_connecting;
    ui_bridges_install(bridges);
    subtitle_on_screen.clear();
    osd_bridge_install(print_subtitle_lines);
    player_trace.store(print_event);
    player_failure.store(print_failure);
    player_notice.store(print_notice);
}

void remove_printing() {
    player_trace.store(nullptr);
    player_failure.store(nullptr);
    player_notice.store(nullptr);
    ui_bridges_install(UiBridges{});
}

// One run of the player: its clock, its screen, and the timetable of its commands and snapshots.
class PlayRun {
  public:
    explicit PlayRun(const PlayOptions &options) : options_(options) {
        if (!options.realtime) {
            platform_set_clock(&timetable_);
            playlist_set_random_source(fixed_random);
        }
        if (options.vo == "screen")
            host_ = std::make_unique<ScreenHost>(ScreenHostOptions{false, options.realtime, 1});
        subtitle_host = host_.get();
    }
    ~PlayRun() {
        after_start_hook = nullptr;
        subtitle_host = nullptr;
        host_.reset();
        screen_bridges_install(nullptr, nullptr);
        platform_set_clock(nullptr);
    }
    bool has_screen() const { return host_ != nullptr; }

    // On the manual clock everything timed waits in the timetable; in real time the main loop's
    // turns send it.
    void schedule() {
        if (options_.landscape) after_start_hook = [this] { turn_after_start(); };
        next_command_ = options_.commands.begin();
        next_snapshot_ = options_.snapshot_every;
        if (options_.realtime) return;
        for (const auto &timed : options_.commands)
            timetable_.at(
                timed.first, [timed] { send(timed.first, timed.second); }, true);
        if (options_.snapshot_every > 0) snapshot_at(options_.snapshot_every);
    }

    // Until the player is idle: the signals, the timed work of a real-time run and the screen.
    void run_to_end() {
        start_ = std::chrono::steady_clock::now();
        while (player_busy()) {
            stop_on_signal();
            stop_on_output_failure();
            if (options_.realtime) send_due();
            if (host_) {
                pump_screen();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(options_.realtime ? 5 : 1));
            }
        }
        player_wait_idle();
    }

  private:
    // An output given up ends the run: what follows would be written nowhere.
    void stop_on_output_failure() {
        if (output_stop_sent_ || tool_output_failures().empty()) return;
        output_stop_sent_ = true;
        req_stop.store(1);
        player_send_quit();
    }

    // A signal ends the run as the Stop button does, at whatever step it lands; it is taken once.
    void stop_on_signal() {
        if (stop_sent_ || !stop_signal_caught()) return;
        stop_sent_ = true;
        ended_by_user.store(true);
        req_stop.store(1);
        player_send_quit();
    }

    void send_due() {
        double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        for (; next_command_ != options_.commands.end() && next_command_->first <= now; ++next_command_)
            send(next_command_->first, next_command_->second);
        if (host_ && options_.snapshot_every > 0 && now >= next_snapshot_) {
            host_->drain();
            snapshot();
            next_snapshot_ += options_.snapshot_every;
        }
    }

    void pump_screen() {
        if (int seen = starts_.load(); seen != turned_for_) {
            host_->setLandscape(true);
            turned_for_ = seen;
        }
        if (!host_->pump(0.01)) {
            // The window was closed: the player screen's Stop.
            req_stop.store(1);
            player_send_quit();
        }
    }

    // The trace comes before the hook puts the screen upright: on the manual clock the turn
    // waits for the player's next sleep, in real time for the main loop's next round.
    void turn_after_start() {
        if (options_.realtime) {
            starts_.fetch_add(1);
            return;
        }
        timetable_.at(static_cast<double>(timetable_.now_us()) / 1e6,
                      [this] { ns::RunLoop::main().postAndWait([this] { host_->setLandscape(true); }); });
    }

    // Snapshots are taken on the main thread, which the player waits for on the manual clock.
    void snapshot() {
        char name[32];
        std::snprintf(name, sizeof name, "/snap-%04d.png", ++snapshots_);
        if (!tool_output_failures().empty()) return;
        std::string path = options_.snapshot_dir + name;
        errno = 0;
        if (host_->snapshot(path) == 0)
            say("snapshot " + path);
        else
            tool_output_failed(path, errno ? std::strerror(errno) : "the screen could not be written");
    }

    // Redraws the player posted before come first in the main loop's queue.
    void snapshot_at(double at) {
        timetable_.at(at, [this, at] {
            ns::RunLoop::main().postAndWait([this] { snapshot(); });
            snapshot_at(at + options_.snapshot_every);
        });
    }

    const PlayOptions &options_;
    TimetableClock timetable_;
    std::unique_ptr<ScreenHost> host_;
    int snapshots_ = 0;
    std::atomic<int> starts_{0};
    int turned_for_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::multimap<double, std::string>::const_iterator next_command_;
    double next_snapshot_ = 0;
    bool stop_sent_ = false;
    bool output_stop_sent_ = false;
};

// The run's status: failed when nothing in the list played, or when the outputs the tool counts
// got nothing although no user ended the run (with why), or when a file stopped short.
int run_status(const PlayOptions &options) {
    if (std::vector<std::string> failures = tool_output_failures(); !failures.empty()) {
        for (const std::string &line : failures)
            std::fprintf(stderr, "play: cannot write %s\n", line.c_str());
        return 1;
    }
    if (files_started.load() == 0 && files_failed.load() > 0) {
        // A file that cannot play ends the run: the entries after it were never tried.
        std::fprintf(stderr, "play: %s\n",
                     files_tried == std::set<std::string>(options.paths.begin(), options.paths.end())
                         ? "nothing in the list could be played"
                     : files_tried.size() == 1
                         ? "the first file could not be played, which ends the run (the rest "
                           "of the list is not tried)"
                         : "no file tried could be played (the rest of the list is not tried)");
        return 1;
    }
    // Only the outputs the tool counts can tell; the screen and the audio queue cannot.
    bool counted = options.vo != "screen" && options.ao.compare(0, 5, "queue") != 0;
    if (counted && !ended_by_user.load() && tool_pictures_handed() == 0 && tool_sound_bytes_taken() == 0) {
        std::lock_guard<std::mutex> lock(why_lock);
        std::fprintf(stderr, "play: the run gave no picture and no sound\n");
        for (const std::string &message : library_messages)
            std::fprintf(stderr, "play: %s\n", message.c_str());
        for (const std::string &note : file_notes) std::fprintf(stderr, "play: %s\n", note.c_str());
        return 1;
    }
    // Files asked for that all stayed unwritten, for want of pictures or sound, are no output
    // either; a picture file left out beside sound written is (a song with --vo y4m: and --ao wav:
    // or --heard).
    if (!ended_by_user.load()) {
        const std::string y4m = options.vo.compare(0, 4, "y4m:") == 0 ? options.vo.substr(4) : "";
        const std::string wav = options.ao.compare(0, 4, "wav:") == 0 ? options.ao.substr(4) : "";
        const bool no_pictures = !y4m.empty() && tool_pictures_handed() == 0;
        const bool no_sound = !wav.empty() && tool_sound_bytes_taken() == 0;
        const bool written = (!y4m.empty() && !no_pictures) ||
                             ((!wav.empty() || !options.heard.empty()) && tool_sound_bytes_taken() > 0);
        if ((no_pictures || no_sound) && !written) {
            if (no_pictures)
                std::fprintf(stderr, "play: %s: no pictures to write (what played has none)\n", y4m.c_str());
            if (no_sound)
                std::fprintf(stderr, "play: %s: no sound to write (what played has none)\n", wav.c_str());
            return 1;
        }
    }
    return files_cut_off.load() > 0 ? 1 : 0;
}

int run_play(const std::vector<std::string> &args) {
    PlayOptions options;
    if (std::string problem = parse_options(args, &options); !problem.empty()) {
        return tool_mistake("play", problem);
    }
    if (options.paths.empty()) return tool_usage("play");
    if (!options.snapshot_dir.empty() && !tool_make_snapshot_folder("play", options.snapshot_dir)) return 1;
    stop_signals_install(nullptr);
    if (options.model) device_model = options.model;
    engine_init();
    tool_install_testfmt_decoders();
    demuxer_set_probe_list(tool_probe_list());
    if (!open_outputs(options)) return 2;
    {
        PlayRun run(options);
        install_printing(run.has_screen());
        for (const std::string &path : options.paths)
            playlist_add_item(base_name(path).c_str(), path.c_str());
        run.schedule();
        system_volume.store(options.volume);
        if (!player_start(options.paths[0].c_str())) {
            std::fprintf(stderr, "play: %s: longer than %d bytes\n",
                         outside_text(url_shown(options.paths[0])).c_str(), current_path_max);
            return stop_signal_status(1);
        }
        run.run_to_end();
        tool_outputs_close();
        if (options.vo != "screen") say("pictures " + std::to_string(tool_pictures_handed()));
        // Pictures left out because the machine fell behind the sound are no fault of the file.
        if (const int64_t dropped = pictures_dropped_late.load())
            say("pictures dropped as late " + std::to_string(dropped));
        if (options.ao.compare(0, 5, "queue") != 0)
            say("audio bytes " + std::to_string(tool_sound_bytes_taken()));
        remove_printing();
    }
    demuxer_set_probe_list(nullptr);
    return stop_signal_status(run_status(options));
}

ToolRegistration play_registration(
    {"play",
     "[--model N] [--vo y4m:FILE|null|screen] [--ao wav:FILE|null|queue[:SINK]] [--realtime] "
     "[--snapshot-every SECONDS DIR] [--landscape] [--volume V] [--heard FILE] [--at SECONDS COMMAND]... "
     "PATH_OR_URL...",
     run_play,
     "  PATH_OR_URL...  the player screen's list: the run plays the first; \"next\", \"prev\", \"repeat\"\n"
     "                  and \"random\" walk the list as the screen's buttons do (without them the run\n"
     "                  ends with the first file, and a first file that cannot play ends it)\n"
     "  --model N       the device model, 1 to 7 (as TOVIMAR_MACHINE names it)\n"
     "  --vo, --ao      where pictures and sound go; y4m: and wav: write files, null only counts\n"
     "  --realtime      plays on the real clock (else a manual clock that goes as fast as it decodes)\n"
     "  --at SECONDS COMMAND  sends COMMAND at that playback time: pause, quit, seek SECONDS [TYPE],\n"
     "                  next, prev, stop, repeat, random, or position (prints the position shown);\n"
     "                  a command with a value is one word, in quotes: --at 2 \"seek 1\"\n"
     "  --volume V      the system volume, 0 to 1, that --ao queue applies\n"
     "  --heard FILE    writes the sound as played out on the clock, with a line at each picture\n"
     "  --snapshot-every SECONDS DIR  PNGs of the screen into DIR, made when missing (with --vo screen)\n"
     "  --landscape     turns the screen view after each file's start (with --vo screen)\n"});
}  // namespace

// Set-up and teardown of one file: stream, cache, demuxer, video properties, subtitle files,
// the video and audio chains, then the loop, then the release of exactly what was set up.

#include "engine/play_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <type_traits>

#include "base/coding_names.h"
#include "base/log.h"
#include "base/url_shown.h"
#include "decode/audio_decoder.h"
#include "decode/codec_tables.h"
#include "decode/mpeg4_adapter.h"
#include "decode/mpeg4_tools.h"
#include "decode/video_decoder.h"
#include "decode/video_filter.h"
#include "demux/demuxer.h"
#include "demux/video_reader.h"
#include "engine/command.h"
#include "engine/player_state.h"
#include "engine/player_thread.h"
#include "output/audio_output.h"
#include "output/video_output.h"
#include "platform/system/timer.h"
#include "stream/cache.h"
#include "stream/net_control.h"
#include "stream/stream.h"
#include "subtitles/current_subtitle.h"
#include "subtitles/subtitle_dumpers.h"
#include "subtitles/vobsub.h"

PlayerContext player_ctx;
int player_init_flags = 0;

float forced_fps = 0;
int frame_drop_mode = 0;
std::atomic<int64_t> pictures_dropped_late{0};
float audio_delay = 0;
int autosync_factor = 0;
int audio_track_id = -1;
int video_track_id = -1;

float playback_speed = 1.0f;
float seek_target = 0;
int seek_mode = 0;
std::string play_file_name;
int playback_session_started = 0;

const VideoOutputDriver *play_video_driver = nullptr;
const AudioOutputDriver *play_audio_driver = nullptr;
SubtitleServices play_subtitle_services;
std::vector<std::string> subtitle_files;
int subtitle_autoload = 1;

std::atomic<void (*)(const char *event)> player_trace{nullptr};

void player_trace_event(const char *event) {
    if (auto trace = player_trace.load(std::memory_order_acquire)) trace(event);
}

std::atomic<void (*)(const char *message)> player_failure{nullptr};
std::atomic<void (*)(const char *message)> player_notice{nullptr};

namespace {
// The stream's answer to the aspect question.
constexpr int stream_ctrl_get_aspect_ratio = 8;
constexpr int audio_rate_min = 8000;
constexpr int audio_rate_max = 192000;

void drop_video(PlayerContext &ctx) {
    if (ctx.video_ds) ctx.video_ds->header = nullptr;
    ctx.video_header = nullptr;
}

void drop_audio(PlayerContext &ctx) {
    if (ctx.audio_ds) {
        ctx.audio_ds->header = nullptr;
        ctx.audio_ds->track_id = -2;
    }
    ctx.audio_header = nullptr;
}

const VideoOutputDriver *open_video_output() {
    if (!play_video_driver) return vo_open_best_driver(nullptr);
    return play_video_driver->preinit(nullptr) == 0 ? play_video_driver : nullptr;
}

const AudioOutputDriver *open_audio_output(int rate, int channels, int format) {
    if (!play_audio_driver) return ao_open_best_driver(nullptr, 0, rate, channels, format, 0);
    return play_audio_driver->init(rate, channels, format, 0) ? play_audio_driver : nullptr;
}

void set_forced_rate(VideoStreamHeader *header) {
    header->frame_rate = forced_fps;
    header->frame_duration = 1.0f / header->frame_rate;
}

void load_subtitle(PlayerContext &ctx, const char *name) {
    const SubtitleServices &subs = play_subtitle_services;
    if (ctx.subtitle_count >= play_max_subtitle_files || !subs.load_file) return;
    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_FATAL, "add sub %s ", name);
    if (SubtitleData *data = subs.load_file(name, ctx.video_header->frame_rate))
        ctx.subtitles[ctx.subtitle_count++] = data;
}

void dump_subtitles(SubtitleData *data, float fps) {
    switch (subtitle_dump_kind) {
        case 3:
            sub_print_list_stub(data);
            break;
        case 4:
            dump_mpsub(data, fps);
            break;
        case 6:
            dump_srt(data, fps);
            break;
        case 7:
            dump_sub(data, fps);
            break;
        case 8:
            dump_jacosub(data, fps);
            break;
        case 9:
            dump_smi(data, fps);
            break;
        default:
            break;
    }
}

void load_subtitles(PlayerContext &ctx) {
    const SubtitleServices &subs = play_subtitle_services;
    for (const std::string &name : subtitle_files) load_subtitle(ctx, name.c_str());
    if (subtitle_autoload && subs.find_files) {
        if (char **names = subs.find_files("", play_file_name.c_str())) {
            for (char **name = names; *name; name++) {
                load_subtitle(ctx, *name);
                std::free(*name);
            }
            std::free(names);
        }
    }
    if (ctx.subtitle_count > 0) {
        current_subtitle_data = ctx.subtitles[0];
        if (subs.lookup_reset) subs.lookup_reset();
        if (subs.osd_mark_changed) subs.osd_mark_changed(osd_type_subtitle);
        // Only the real loader's records can be written out.
        if (subs.load_file == sub_load_file)
            dump_subtitles(current_subtitle_data, ctx.video_header->frame_rate);
    }
}

// Why a file did not play, in the message log and to whoever listens.
void report_failure(const char *path, const char *why) {
    const std::string shown = url_shown(path);
    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "%s: %s", shown.c_str(), why);
    std::string message = shown + ": " + why;
    if (auto listener = player_failure.load(std::memory_order_acquire)) listener(message.c_str());
}

// What a file that plays goes without, in the message log and to whoever listens.
void report_notice(const char *path, const std::string &what) {
    const std::string shown = url_shown(path);
    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "%s: %s", shown.c_str(), what.c_str());
    std::string message = shown + ": " + what;
    if (auto listener = player_notice.load(std::memory_order_acquire)) listener(message.c_str());
}

// Why the sound track was refused at its opening (no decoder takes it, a rate no output takes),
// and why the pictures were left out; empty when they were not.
std::string sound_refusal;
std::string picture_refusal;

// Picture packets without a picture on the screen after which the pictures are taken for ones
// no decoder of the model decodes (a decoder holds at most 16 back).
constexpr int packets_before_missing_pictures = 50;
bool missing_pictures_said = false;
// The own MPEG-4 Part 2 decoder's count of B-VOPs left out when the file started; said once.
int64_t b_vops_left_out_before = 0;
bool b_frames_said = false;

// What a line about a left-out track calls its codec: the container's own name when no format
// stands for it.
std::string track_codec_name(uint32_t format, const std::string &codec_name, int audio) {
    return codec_name.empty() ? coding_name_or_tag(format, audio) : codec_name;
}

uint32_t track_format(const AudioStreamHeader *header) {
    return adec_track_format(header);
}
uint32_t track_format(const VideoStreamHeader *header) {
    return vdec_track_format(header);
}

// The line for a track the demuxer's own choice passed over, for no decoder takes it, in favour of
// the one of its kind that plays: what is refused and which plays instead, tracks counted from 1 in
// the file's order. Empty when none was passed over or the one that plays is no other.
template <typename Header>
std::string passed_over_line(Header *const *headers, int slots, int passed_over, const Header *playing) {
    constexpr bool sound = std::is_same_v<Header, AudioStreamHeader>;
    if (passed_over < 0 || passed_over >= slots || !headers[passed_over] || !playing ||
        headers[passed_over] == playing)
        return "";
    int number = 0;
    for (int i = 0; i < slots; i++) {
        if (headers[i]) number++;
        if (headers[i] == playing) break;
    }
    const Header *refused = headers[passed_over];
    std::string line = !refused->damage.empty()
                           ? refused->damage
                           : std::string("no decoder on this device model takes the ") +
                                 (sound ? "sound" : "pictures") + " (" +
                                 track_codec_name(track_format(refused), refused->codec_name, sound) + ")";
    return line + "; playing the " + (sound ? "sound" : "picture") + " track " + std::to_string(number) +
           " (" + track_codec_name(track_format(playing), playing->codec_name, sound) + ") instead";
}

// Why a file plays nothing: every reason a track was left out, in one line.
std::string nothing_plays(const char *otherwise) {
    if (picture_refusal.empty() && sound_refusal.empty()) return otherwise;
    if (picture_refusal.empty()) return sound_refusal;
    if (sound_refusal.empty()) return picture_refusal;
    return picture_refusal + "; " + sound_refusal;
}

// Whether the tracks played got any packet from the demuxer: a file that started and ended
// without one gave nothing (its media data out of reach).
bool gave_packets(const PlayerContext &ctx) {
    return (ctx.audio_ds && ctx.audio_ds->packets_taken > 0) ||
           (ctx.video_ds && ctx.video_ds->packets_taken > 0);
}

// Whether the demuxer said of every track played that its packets had ended (a track dropped
// counts as ended).
bool tracks_ended(const PlayerContext &ctx) {
    auto ended = [](const DemuxStream *ds) { return !ds || ds->track_id == -2 || ds->eof; };
    return ended(ctx.audio_ds) && ended(ctx.video_ds);
}

// Where the source's bytes stopped short of what its server announced (a connection closed or
// reset early); empty when they did not.
std::string cut_short(const PlayerContext &ctx) {
    const ByteStream *stream = ctx.demuxer ? ctx.demuxer->stream : ctx.stream;
    return stream ? net_body_cut_short_reason(stream->net_control) : "";
}

// Why a seek of the source could not be made in the end (a server that kept refusing it for the
// moment); empty when none failed so.
std::string seek_not_served(const PlayerContext &ctx) {
    const ByteStream *stream = ctx.demuxer ? ctx.demuxer->stream : ctx.stream;
    return stream ? net_seek_failure(stream->net_control) : "";
}

// The set-up stopped by an interrupted open or prefill: the command that interrupted it goes.
// Stopped by anything but a "quit", the file failed.
// A "quit" asked for meanwhile (behind a seek, say) makes it a quit all the same.
void abandon(PlayerContext &ctx, const char *path, const char *why) {
    bool quit = quit_requested.load(std::memory_order_relaxed) != 0;
    if (PlayerCommand *command = cmdq_get(0)) {
        quit = quit || command->id == CMD_QUIT;
        cmd_free(command);
    }
    if (quit)
        play_uninit(PLAYER_INIT_ALL);
    else
        report_failure(path, why);
    ctx.end_code = 1;
}

// A set-up that fails after the opening began: a "quit" that cut its reads short says nothing of
// the file, and the run ends as a quit.
// `quit` is the flag as it stood before the failed step: a step that tears everything down
// raises it itself.
void fail_set_up(PlayerContext &ctx, const char *path, const char *why,
                 bool quit = quit_requested.load(std::memory_order_relaxed)) {
    if (quit)
        abandon(ctx, path, why);
    else
        report_failure(path, why);
}

// A sound track whose decoder gave up on it while it played: said, and the file failed when
// nothing else of it played.
void report_sound_given_up(const PlayerContext &ctx, const char *path) {
    const std::string &why = adec_given_up();
    if (!ctx.audio_header || why.empty()) return;
    if (ctx.picture_shown)
        report_notice(path, why + "; playing the pictures only");
    else
        report_failure(path, why.c_str());
}

// Forgets the file before: the context's records and what was said of its tracks.
void start_afresh(PlayerContext &ctx, const char *path) {
    play_file_name = path;
    player_init_flags |= PLAYER_INIT_INPUT;
    ctx.end_code = 0;
    ctx.stream = nullptr;
    ctx.demuxer = nullptr;
    ctx.audio_header = nullptr;
    ctx.video_header = nullptr;
    ctx.audio_ds = ctx.video_ds = ctx.sub_ds = nullptr;
    ctx.pictures_ended = false;
    ctx.picture_shown = false;
    missing_pictures_said = false;
    b_frames_said = false;
    b_vops_left_out_before = mpeg4_adapter_b_vops_left_out.load(std::memory_order_relaxed);
    sound_refusal.clear();
    picture_refusal.clear();
}

// The byte stream, with its cache filled as far as asked; false when the file ends here.
bool open_stream(PlayerContext &ctx, const char *path) {
    ctx.stream = stream_open_url(path, nullptr, &ctx.file_format);
    if (!ctx.stream) {
        abandon(ctx, path, stream_open_failure().c_str());
        return false;
    }
    player_init_flags |= PLAYER_INIT_STREAM;

    if (int kb = cache_size_kb.load(); kb > 0) {
        if (!stream_start_cache_kb(ctx.stream, kb)) {
            abandon(ctx, path, cache_fill_failure);
            return false;
        }
    }
    return true;
}

// The demuxer and the streams and tracks it chose; false when the file ends here.
bool open_demuxer(PlayerContext &ctx, const char *path) {
    ctx.demuxer = demuxer_open(ctx.stream, ctx.file_format, audio_track_id, video_track_id, subtitle_track_id,
                               play_file_name.c_str());
    if (!ctx.demuxer) {
        const std::string &refusal = demuxer_refusal();
        const std::string cut = cut_short(ctx);
        const char *why = !refusal.empty() ? refusal.c_str()
                          : !cut.empty()   ? cut.c_str()
                                           : "no demuxer takes it";
        fail_set_up(ctx, path, why);
        return false;
    }
    stream_opened(ctx.stream);
    if (ctx.demuxer->type == DEMUXER_TYPE_PLAYLIST) {
        // A reference movie lists other files; they are not played.
        demuxer_free(ctx.demuxer);
        ctx.demuxer = nullptr;
        report_failure(path, "a reference movie; the files it lists are not played");
        return false;
    }
    player_init_flags |= PLAYER_INIT_DEMUXER;
    ctx.audio_ds = ctx.demuxer->audio;
    ctx.video_ds = ctx.demuxer->video;
    ctx.sub_ds = ctx.demuxer->sub;
    ctx.audio_header = static_cast<AudioStreamHeader *>(ctx.audio_ds->header);
    ctx.video_header = static_cast<VideoStreamHeader *>(ctx.video_ds->header);
    return true;
}

// Leaves out the tracks that cannot play whatever the decoders: one the file leaves unreadable
// (said to be, rather than one no decoder takes), pictures without a readable header or a rate.
void drop_unplayable_tracks(PlayerContext &ctx) {
    if (ctx.video_header && !ctx.video_header->damage.empty()) {
        picture_refusal = ctx.video_header->damage;
        drop_video(ctx);
    }
    if (ctx.audio_header && !ctx.audio_header->damage.empty()) {
        sound_refusal = ctx.audio_header->damage;
        drop_audio(ctx);
    }

    if (ctx.video_header) {
        if (!vstream_read_properties(ctx.video_header)) {
            picture_refusal = "the pictures' header cannot be read";
            drop_video(ctx);
        } else if (forced_fps != 0) {
            set_forced_rate(ctx.video_header);
        } else if (ctx.video_header->frame_rate == 0) {
            picture_refusal = "the pictures have no frame rate";
            drop_video(ctx);
        }
    }
}

// The decoders and outputs of the tracks left, the subtitles with the pictures; false when the
// file ends here. `quit_asked` is the quit flag as it stood before the first of them.
bool open_decoders(PlayerContext &ctx, const char *path, bool *quit_asked) {
    if (!ctx.video_header && !ctx.audio_header) {
        fail_set_up(ctx, path, nothing_plays("no track can be played").c_str());
        return false;
    }

    if (ctx.video_header) load_subtitles(ctx);

    *quit_asked = quit_requested.load(std::memory_order_relaxed);
    if (ctx.video_header && !play_init_video() && !ctx.audio_header) {
        fail_set_up(ctx, path, nothing_plays("the video cannot be decoded or shown").c_str(), *quit_asked);
        return false;
    }
    ctx.frames_pending = 0;
    shown_pictures_reset(&ctx.picture_times);

    if (ctx.audio_header) {
        if (!play_init_audio()) {
            fail_set_up(ctx, path, "the audio cannot be decoded or played", *quit_asked);
            return false;
        }
        if (ctx.audio_header && ctx.audio_header->codec) {
            log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_FATAL, "a/v codec=%s %x\n", ctx.audio_header->codec->name,
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(ctx.video_header)));
        }
    }
    return true;
}

// The clocks at the start: the tracks' own start delays, and the silence before sound that
// starts after the pictures.
void set_start_clocks(PlayerContext &ctx) {
    play_take_length();
    if (ctx.video_header) {
        ctx.video_header->clock = 0;
        audio_delay += ctx.video_header->start_delay;
    }
    if (ctx.audio_header) {
        const float device_delay = audio_delay - (ctx.video_header ? ctx.video_header->start_delay : 0.0f);
        audio_delay -= ctx.audio_header->start_delay;
        // Sound that starts after the pictures starts with silence, so that the pictures before
        // it keep their own times instead of running to catch up with a sound not yet there.
        if (ctx.video_header && audio_delay < device_delay) {
            ctx.audio_header->silence_seconds = device_delay - audio_delay;
            audio_delay = device_delay;
        }
        ctx.audio_lead = -audio_delay;
        ctx.sound_given = 0;
    } else {
        dstream_flush(ctx.audio_ds);
    }
}

// Why the decoder gave no picture: the coding tool it refused the stream for, else none named.
std::string pictures_not_decoded(const PlayerContext &ctx) {
    const std::string coding = coding_name_or_tag(ctx.video_header->format, 0);
    if (const char *tool = mpeg4_refused_tool())
        return coding + " with " + tool + " does not decode on this device model";
    return "no " + coding + " picture decodes on this device model";
}

// What plays without a track of the file, and in place of which.
void say_tracks_left_out(const PlayerContext &ctx, const char *path) {
    if (const Demuxer *owner = ctx.audio_ds ? ctx.audio_ds->demuxer : nullptr) {
        const std::string line = passed_over_line(owner->audio_headers, demux_max_audio_headers,
                                                  owner->audio_passed_over, ctx.audio_header);
        if (!line.empty()) report_notice(path, line);
    }
    if (const Demuxer *owner = ctx.video_ds ? ctx.video_ds->demuxer : nullptr) {
        const std::string line = passed_over_line(owner->video_headers, demux_max_video_headers,
                                                  owner->video_passed_over, ctx.video_header);
        if (!line.empty()) report_notice(path, line);
    }
    if (!ctx.audio_header && !sound_refusal.empty())
        report_notice(path, sound_refusal + "; playing the pictures only");
    if (!ctx.video_header && !picture_refusal.empty())
        report_notice(path, picture_refusal + "; playing the sound only");
}

// Steps up to the start of the loop; false when the file ends without playing.
bool set_up(PlayerContext &ctx, const char *path) {
    start_afresh(ctx, path);
    if (!open_stream(ctx, path) || !open_demuxer(ctx, path)) return false;
    drop_unplayable_tracks(ctx);
    bool quit_asked = false;
    if (!open_decoders(ctx, path, &quit_asked)) return false;
    set_start_clocks(ctx);
    if (!ctx.video_header) {
        dstream_flush(ctx.video_ds);
        ctx.video_ds->track_id = -2;
        if (!ctx.audio_header) {
            fail_set_up(ctx, path, nothing_plays("no track can be played").c_str(), quit_asked);
            return false;
        }
    }
    say_tracks_left_out(ctx, path);
    if (ctx.video_header && forced_fps != 0) set_forced_rate(ctx.video_header);
    player_on_playback_start();
    return true;
}
}  // namespace

void play_note_missing_pictures(bool ended) {
    const PlayerContext &ctx = player_ctx;
    if (missing_pictures_said || !ctx.video_header || !ctx.video_ds) return;
    // A decoder that refuses its stream for a coding tool it lacks is not waited for.
    const char *refused_tool = mpeg4_refused_tool();
    // A header part way that asks for such a tool (recordings joined) ends the pictures there.
    if (ctx.picture_shown && refused_tool) {
        missing_pictures_said = true;
        char when[32];
        std::snprintf(when, sizeof when, "%.2f", ctx.picture_times.last);
        report_notice(play_file_name.c_str(),
                      pictures_not_decoded(ctx) + "; the pictures stop at " + when + " s");
        return;
    }
    if (ctx.picture_shown || !ctx.audio_header) return;
    const int packets = ctx.video_ds->packets_taken;
    if (packets == 0 || (!refused_tool && !ended && packets < packets_before_missing_pictures)) return;
    // Packets the demuxer could not read where the file places them are the damage it names, not
    // a decoder this device model lacks.
    if (!demuxer_refusal().empty()) return;
    missing_pictures_said = true;
    report_notice(play_file_name.c_str(), pictures_not_decoded(ctx) + "; playing the sound only");
}

void play_note_left_out_b_frames() {
    const PlayerContext &ctx = player_ctx;
    if (b_frames_said || !ctx.video_header ||
        mpeg4_adapter_b_vops_left_out.load(std::memory_order_relaxed) == b_vops_left_out_before)
        return;
    b_frames_said = true;
    report_notice(play_file_name.c_str(), "the B-frames of " +
                                              coding_name_or_tag(ctx.video_header->format, 0) +
                                              " are not shown on this device model");
}

void play_take_length() {
    play_duration.store(play_truncate_to_int(demuxer_time_length(player_ctx.demuxer)),
                        std::memory_order_relaxed);
}

int play_init_video() {
    PlayerContext &ctx = player_ctx;
    VideoStreamHeader *header = ctx.video_header;
    vo_setup_count = 0;
    ctx.video_output = open_video_output();
    if (!ctx.video_output) {
        picture_refusal = "no video output opens";
        drop_video(ctx);
        return 0;
    }
    header->video_output = ctx.video_output;
    player_init_flags |= PLAYER_INIT_VIDEO_OUTPUT;

    double aspect = -1.0;
    stream_send_control(ctx.stream, stream_ctrl_get_aspect_ratio, &aspect);
    if (aspect != -1.0) header->stream_aspect = static_cast<float>(aspect);

    const VideoFilterArg args[] = {{"_oldargs_", ctx.video_output}, {nullptr, nullptr}};
    header->first_filter = vfilter_open_chain(vfilter_open_filter(nullptr, "vo", args));

    vdec_init_best(header, nullptr, nullptr);
    if (!header->initialised) {
        picture_refusal = !header->damage.empty()
                              ? header->damage
                              : "no decoder on this device model takes the pictures (" +
                                    track_codec_name(header->format, header->codec_name, 0) + ")";
        // The decoder framework releases the chain only for a decoder that started.
        vfilter_uninit_chain(header->first_filter);
        header->first_filter = nullptr;
        play_uninit(PLAYER_INIT_VIDEO_OUTPUT);
        drop_video(ctx);
        return 0;
    }
    player_init_flags |= PLAYER_INIT_VIDEO_DECODER;
    header->buffered_pts_count = 0;
    header->next_frame_duration = 0;
    header->last_timestamp = no_pts_value;
    return 1;
}

int play_init_audio() {
    PlayerContext &ctx = player_ctx;
    AudioStreamHeader *header = ctx.audio_header;
    if (!header) return 1;
    if (!adec_init_best(header, nullptr, nullptr)) {
        // Damage the demuxer met while the decoder looked for its first frames is what is wrong.
        sound_refusal = !header->damage.empty() ? header->damage : adec_refusal();
        if (sound_refusal.empty())
            sound_refusal = "no decoder on this device model takes the sound (" +
                            track_codec_name(header->format, header->codec_name, 1) + ")";
        drop_audio(ctx);
        return 1;
    }
    player_init_flags |= PLAYER_INIT_AUDIO_DECODER;
    ao_params.rate = 0;
    ao_params.channels = 0;
    ao_params.format = -1;

    if (!adec_preinit_filters(header,
                              static_cast<int>(static_cast<float>(header->sample_rate) * playback_speed),
                              header->channels, header->sample_format, &ao_params.rate, &ao_params.channels,
                              &ao_params.format)) {
        play_uninit(PLAYER_INIT_ALL);
        return 0;
    }
    ctx.audio_output = open_audio_output(ao_params.rate, ao_params.channels, ao_params.format);
    if (!ctx.audio_output) {
        play_uninit(PLAYER_INIT_AUDIO_DECODER);
        drop_audio(ctx);
        return 1;
    }
    player_init_flags |= PLAYER_INIT_AUDIO_OUTPUT;

    int rate = static_cast<int>(static_cast<float>(header->sample_rate) * playback_speed);
    if (rate != ao_params.rate) {
        rate = std::clamp(rate, audio_rate_min, audio_rate_max);
        playback_speed = static_cast<float>(rate) / static_cast<float>(header->sample_rate);
    }
    adec_init_filters(header, rate, header->channels, header->sample_format, &ao_params.rate,
                      &ao_params.channels, &ao_params.format, 4 * ao_params.chunk_size,
                      ao_params.buffer_size);
    return 1;
}

void play_uninit(int mask) {
    PlayerContext &ctx = player_ctx;
    int parts = mask & player_init_flags;
    // What stops the cache's filler before the stream goes. A track refused on its own (the
    // picture output, a decoder) leaves the stream to the other track, which reads on.
    if (mask & (PLAYER_INIT_STREAM | PLAYER_INIT_DEMUXER)) quit_requested.store(1);
    if (parts & PLAYER_INIT_AUDIO_DECODER) {
        player_init_flags &= ~PLAYER_INIT_AUDIO_DECODER;
        if (ctx.audio_header) adec_uninit(ctx.audio_header);
        ctx.audio_header = nullptr;
        player_trace_event("uninit audio decoder");
    }
    if (parts & PLAYER_INIT_VIDEO_DECODER) {
        player_init_flags &= ~PLAYER_INIT_VIDEO_DECODER;
        if (ctx.video_header) vdec_uninit(ctx.video_header);
        ctx.video_header = nullptr;
        player_trace_event("uninit video decoder");
    }
    if (parts & PLAYER_INIT_DEMUXER) {
        player_init_flags &= ~PLAYER_INIT_DEMUXER;
        ctx.stream = ctx.demuxer->stream;
        demuxer_free(ctx.demuxer);
        ctx.demuxer = nullptr;
        player_trace_event("free demuxer");
    }
    if (parts & PLAYER_INIT_STREAM) {
        player_init_flags &= ~PLAYER_INIT_STREAM;
        stream_destroy(ctx.stream);
        ctx.stream = nullptr;
        player_trace_event("destroy stream");
    }
    if (parts & PLAYER_INIT_VIDEO_OUTPUT) {
        player_init_flags &= ~PLAYER_INIT_VIDEO_OUTPUT;
        ctx.video_output->uninit();
        ctx.video_output = nullptr;
        player_trace_event("uninit video output");
    }
    if (parts & PLAYER_INIT_AUDIO_OUTPUT) {
        player_init_flags &= ~PLAYER_INIT_AUDIO_OUTPUT;
        int immediate = ctx.end_code == 0 ? 1 : 0;
        ctx.audio_output->uninit(immediate);
        ctx.audio_output = nullptr;
        player_trace_event(immediate ? "uninit audio output immediate=1" : "uninit audio output immediate=0");
    }
}

namespace {
// The settings of the file before: each file starts from these.
void reset_play_settings() {
    playback_speed = 1.0f;
    seek_target = 0;
    seek_mode = 0;
    subtitle_track_id = -2;
    subtitle_language.clear();
    vobsub_stream_option = -1;
    play_position.store(0.0);
    play_position_published.store(0.0);
    play_duration.store(0);
    demuxer_name_hint.clear();
}

// Says how the file that played ended, where it did not play to its end or went on past
// something wrong.
void report_the_end(PlayerContext &ctx, const char *path, bool quit) {
    const std::string cut = quit ? "" : cut_short(ctx);
    // The reading stopped where the demuxer could not read on: the file did not play to its end.
    const bool ended_early = !quit && demuxer_refusal_ended_reading();
    if (!cut.empty()) {
        // The server sent less than it announced: the file is not whole, though a demuxer that
        // reads by its index (MP4) may have found all it looked for.
        report_failure(path, cut.c_str());
    } else if (!quit && !gave_packets(ctx)) {
        // Ended, with nothing refused, before a single packet: the file has tracks but no frames.
        const std::string &why = demuxer_refusal();
        report_failure(path, !why.empty()        ? why.c_str()
                             : tracks_ended(ctx) ? "the file holds no frames"
                                                 : "the demuxer gave nothing to play");
    } else if (!quit && !ctx.audio_header && ctx.video_header && !ctx.picture_shown) {
        // Pictures alone, and the decoder gave none the output took: nothing played.
        picture_refusal = pictures_not_decoded(ctx);
        report_failure(path, nothing_plays("").c_str());
    } else if (ended_early) {
        report_failure(path, demuxer_refusal().c_str());
    } else {
        if (!quit && !demuxer_refusal().empty()) {
            // Damage read past, or a seek the stream could not serve: said, though the file
            // played on.
            report_notice(path, demuxer_refusal());
        }
        // Said after a quit too: the seek failed before it.
        const std::string seek_failure = seek_not_served(ctx);
        if (!seek_failure.empty()) report_notice(path, seek_failure);
        if (!quit) report_sound_given_up(ctx, path);
    }
}

void drop_subtitles(PlayerContext &ctx) {
    if (play_subtitle_services.data_free) {
        for (int i = 0; i < ctx.subtitle_count; i++) play_subtitle_services.data_free(ctx.subtitles[i]);
    }
    for (int i = 0; i < ctx.subtitle_count; i++) ctx.subtitles[i] = nullptr;
    ctx.subtitle_count = 0;
    current_subtitle = nullptr;
    current_subtitle_data = nullptr;
}
}  // namespace

int play_file(const char *path) {
    PlayerContext &ctx = player_ctx;
    reset_play_settings();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    timer_start();

    std::string event = "play " + url_shown(path);
    player_trace_event(event.c_str());

    bool quit = false;
    if (set_up(ctx, path)) {
        quit = play_loop() != 0;
        report_the_end(ctx, path, quit);
    }
    if (!quit) {
        play_uninit(PLAYER_INIT_ALL);
        if (ctx.end_code == 0) ctx.end_code = 1;
    }
    // A "quit" comes straight here with the end code still 0, so the audio stops at once.
    play_uninit(PLAYER_INIT_ALL);
    drop_subtitles(ctx);
    return 1;
}

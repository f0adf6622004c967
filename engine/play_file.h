#pragma once
// Playing one file on the player thread: the set-up of the stream, demuxer, decoders and
// outputs, the playback loop with its synchronisation, frame dropping, pause and seek, and the
// teardown that releases exactly what was set up. Runs are serialised (engine/player_thread.h),
// so the records here belong to the one player thread that is playing.

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/checked.h"
#include "engine/shown_picture.h"
#include "subtitles/osd.h"
#include "subtitles/subtitle_data.h"
#include "subtitles/subtitle_lookup.h"
#include "subtitles/subtitle_options.h"
#include "subtitles/subtitle_search.h"
#include "subtitles/vobsub.h"

struct AudioOutputDriver;
struct AudioStreamHeader;
struct ByteStream;
struct Demuxer;
struct DemuxStream;
struct PlayerCommand;
struct SpuDecoder;
struct VideoOutputDriver;
struct VideoStreamHeader;

constexpr int play_max_subtitle_files = 128;

struct PlayerContext {
    int pause_state = 1;  // 1 playing, 2 pause requested; a seek leaves 4 (back) or 5 (forward)
    const AudioOutputDriver *audio_output = nullptr;
    int end_code = 0;  // non-zero ends the loop; 1 at the end of the file
    ByteStream *stream = nullptr;
    Demuxer *demuxer = nullptr;
    AudioStreamHeader *audio_header = nullptr;
    VideoStreamHeader *video_header = nullptr;
    DemuxStream *audio_ds = nullptr;
    DemuxStream *video_ds = nullptr;
    DemuxStream *sub_ds = nullptr;
    const VideoOutputDriver *video_output = nullptr;
    int frames_pending = 0;  // decoded frames not yet shown, 0 or 1
    // Times of the pictures the decoder gives out (its packets' times run ahead with B-frames)
    // and of the one on the screen, which a relative seek counts from.
    ShownPictureTimes picture_times;
    bool picture_shown = false;  // one was put on the screen since the file started
    double audio_lead = 0;       // seconds of audio written ahead of the video clock
    double sound_given = 0;      // seconds of audio written since the start or the last seek
    // The video stream has ended while the sound goes on: the last picture stays on the screen
    // and the sound paces the loop and gives the position.
    bool pictures_ended = false;
    double sound_clock_offset = 0;  // added to the sound's position once the pictures have ended
    // Sound alone: after a seek its position is not known until the sound from the landing is
    // heard (its stream's time reads 0 until a packet is read); the landing is shown until then.
    bool sound_landing_due = false;
    double sound_landing = 0;  // on the position's clock
    int subtitle_count = 0;
    SubtitleData *subtitles[play_max_subtitle_files] = {};
    int file_format = 0;  // from the stream open; STREAM_FORMAT_PLAYLIST marks a playlist
};
extern PlayerContext player_ctx;

// What is set up, bit by bit; play_uninit clears the bits it releases.
enum : int {
    PLAYER_INIT_VIDEO_OUTPUT = 0x1,
    PLAYER_INIT_AUDIO_OUTPUT = 0x2,
    PLAYER_INIT_STREAM = 0x40,
    PLAYER_INIT_INPUT = 0x80,  // set for each file, never cleared
    PLAYER_INIT_DEMUXER = 0x200,
    PLAYER_INIT_AUDIO_DECODER = 0x400,
    PLAYER_INIT_VIDEO_DECODER = 0x800,
    PLAYER_INIT_ALL = 0xffff,
};
extern int player_init_flags;

// Per-file options, set by the player thread before each file.
extern float forced_fps;     // 0: the container's frame rate
extern int frame_drop_mode;  // the drop level handed to the decoder for a late frame
// Pictures dropped as late against the sound since the process started.
extern std::atomic<int64_t> pictures_dropped_late;
extern float audio_delay;    // seconds
extern int autosync_factor;  // 0: no smoothing of the audio delay
extern int audio_track_id;   // -1 automatic, -2 none
extern int video_track_id;

// Reset for each file.
extern float playback_speed;
extern float seek_target;  // by seek_mode: relative seconds, absolute seconds, or a fraction
extern int seek_mode;      // 0 relative, 1 absolute seconds, 3 absolute fraction
extern std::string play_file_name;

// 1 from the first start hook of a run until its end hook.
extern int playback_session_started;
// Frames dropped in a row, across files.
extern int consecutive_drops;

// The outputs a file opens; null takes the output layer's default choice. The developer tools
// and the tests put their own drivers here before a run starts.
extern const VideoOutputDriver *play_video_driver;
extern const AudioOutputDriver *play_audio_driver;

// What the engine uses of the subtitle code: the subtitle readers by default; tests put fakes
// here. A null slot does nothing.
struct SubtitleServices {
    // Null-terminated array of names, each and the array allocated with malloc; the caller frees them.
    char **(*find_files)(const char *extra_folder, const char *movie_path) = sub_find_files;
    SubtitleData *(*load_file)(const char *name, float frame_rate) = sub_load_file;
    void (*data_free)(SubtitleData *data) = sub_data_free;
    // Sets current_subtitle for the key: hundredths of a second or a frame number.
    void (*find_current)(SubtitleData *data, int key) = sub_find_current;
    // 1 when the file's times are hundredths of a second rather than frames.
    int (*is_time_based)(const SubtitleData *data) = sub_is_time_based;
    // Marks the on-screen objects of a type (2 text subtitle) as changed.
    void (*osd_mark_changed)(int type) = [](int type) { ::osd_mark_changed(type); };
    // A fresh lookup for the file that comes into use.
    void (*lookup_reset)() = sub_lookup_reset;
};
extern SubtitleServices play_subtitle_services;
// The DVD sub-picture decoder and the VobSub reader that feeds it; nothing sets them in this
// system, so the sub-picture step of play_update_subtitles stays idle.
extern SpuDecoder *spu_decoder;
extern VobsubReader *vobsub_reader;
// Subtitle files named for every movie, loaded before the ones found beside it.
extern std::vector<std::string> subtitle_files;
// Non-zero: the files beside the movie are searched for subtitles.
extern int subtitle_autoload;

// Called on the player thread with each step a developer may want to follow: "play PATH",
// "start hook", each part play_uninit releases, "end hook". Null: nothing.
extern std::atomic<void (*)(const char *event)> player_trace;
void player_trace_event(const char *event);

// Called on the player thread with the reason a file did not play ("PATH: cannot open", ...),
// the line the message log gets too. Null: nobody listens.
extern std::atomic<void (*)(const char *message)> player_failure;
// Called on the player thread with what a file that plays goes without and why ("PATH: 1 Hz
// sound: the output takes at least 1000 Hz; playing the pictures only"), the line the message
// log gets too. Null: nobody listens.
extern std::atomic<void (*)(const char *message)> player_notice;

// Plays the path or URL until its end, a failure or a "quit"; always 1.
int play_file(const char *path);
// Releases every part whose bit is set in mask and in player_init_flags, in a fixed order, and
// sets quit_requested first when the mask reaches the demuxer or the stream.
void play_uninit(int mask);
// 1 when the video chain is up; 0 drops the video for this file.
int play_init_video();
// 0 when the file cannot go on (everything is torn down); 1 otherwise, with or without sound.
int play_init_audio();
// For a picture packet that put nothing on the screen (ended: the pictures have run out): beside
// a sound, pictures of which none came out of the first packets, or of the whole track, are
// named in one notice while the sound plays on.
void play_note_missing_pictures(bool ended);
// Says once per file that the device model's MPEG-4 Part 2 decoder left B-frames out.
void play_note_left_out_b_frames();
// Sets play_duration from the demuxer, once the decoders are up: a format that knows no length
// of its own is timed by the byte rates, which a decoder may be the one to report.
void play_take_length();

// The loop; 1 when a "quit" ended it, 0 when the end code did.
int play_loop();
// 1 when the command was handled ("seek", "pause"); the caller frees it.
int play_execute_command(PlayerContext *context, PlayerCommand *command);
// Holds playback until a command is queued; the time it held, as the interval timer measured.
float play_pause_loop();
// 0 when the demuxer seeked, -1 when it refused.
int play_seek(PlayerContext *context, double position, int mode);
// The subtitle step for the picture given out at `time` (the container's time); reset after a seek.
void play_update_subtitles(VideoStreamHeader *header, DemuxStream *sub, int reset, double time);
// Player thread: computes the playing position and publishes it.
void play_publish_position();
// The time stamp of the sound being heard: the decoder's position less what the decoder, the
// filter buffer and the output still hold. Needs the context's audio header.
double play_sound_position(const PlayerContext &ctx);
// The movie's own time of a time stamp of the file playing: seconds from the movie's start,
// the one time base of the subtitles, the position, the length and seeking.
double play_movie_time(double pts);
// Main thread (the player screen's timer): copies the published position while a file plays.
void play_update_position();

// The timing of the frame against the audio clock: the audio output's delay, the time to the
// frame before it, and the audio lead give the time to wait; a frame more than the threshold
// ahead is held back for a later pass, which times it again, after waiting no more than `wait`
// in this one. A held frame keeps its time to frame: the next pass's smoothing starts from it.
struct FrameTiming {
    float time_to_frame;
    bool held;
    float wait;  // the longest this pass waits for a held frame
};
FrameTiming play_time_frame(float delay, float time_to_frame, double audio_lead, int autosync, float speed);
// True when a frame is late enough to be dropped: av is the audio heard minus the audio lead.
bool play_frame_is_late(double av, int drops_in_a_row, float frame_time, int pause_state);

// Whole seconds of a time from a file, saturated to the int range (NaN gives 0).
inline int play_truncate_to_int(double value) {
    return saturate_cast<int>(value);
}

#pragma once
// The application's data at launch and suspend: the hidden data folder with its three list
// files, the system volume it follows, and the orderly end of playback before the lists are
// written.

#include <string>

// Default entries of a new streams list and a new bookmarks list.
extern const char *const app_default_stream_title;
extern const char *const app_default_stream_url;
extern const char *const app_default_bookmark_title;
extern const char *const app_default_bookmark_url;

// The media folder where the user's files live.
#define MEDIA_FOLDER "/var/mobile/Media"

// At process start: makes the application, data and media folders; on the first launch (no
// data folder yet) places the bundle's demo clip in the media folder. False when a folder
// cannot be made.
bool app_prepare_folders();

// Makes the data folder (no shell; an existing folder is fine) and any missing list file:
// an empty playlist, a streams list and a bookmarks list holding their default entry. Files
// that exist are not touched. Then loads the three lists. Main thread.
void app_prepare_lists();

// Reads the active category's volume into system_volume and follows its change notices.
void app_follow_system_volume();
// Stops following the volume (termination).
void app_stop_following_volume();

// Stops playback and waits for the run to end (pumping the main run loop, at most `wait_ms`),
// then joins the finished player threads. False when the run did not end in time.
bool app_end_playback(int wait_ms);

// Suspend: stops playback and waits for the run to end (pumping the main run loop, at most
// `wait_ms`), then writes the three list files and frees the lists. Answers false when the run
// did not end in time (the lists are then written but kept, as the player may still walk them).
// A suspension asked for during the wait does the writing; this one then writes nothing.
bool app_suspend_save(int wait_ms);

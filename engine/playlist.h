#pragma once
// The three lists of titled entries (playlist of local files, stream URLs, bookmarked web
// pages), their list files, and the playlist's random pick. Loaded at launch, edited by the
// screens on the main thread while the player thread walks the playlist, written back only at
// suspend. Every operation takes the one lock of the list model.

#define LISTS_FOLDER "/private/var/mobile/.tovimar"
#define PLAYLIST_FILE_PATH LISTS_FOLDER "/playlist.m3u"
#define STREAMLIST_FILE_PATH LISTS_FOLDER "/streaming.m3u"
#define BOOKMARKLIST_FILE_PATH LISTS_FOLDER "/bookmark.m3u"

#include <string>
#include <vector>

// An entry of the three lists; its record is the list model's own.
struct PlaylistNode;

struct PlaylistHead {
    int count;  // a mark for the file browser, not the number of nodes
    PlaylistNode *current;
    PlaylistNode *first;
};

// An entry keeps its title and path however long, and its lines as the file had them. A path
// or title of more than m3u_entry_max bytes, or one holding a line break, is refused.

// Playlist. The add operations answer 0 when the path is refused (already listed, too long),
// else non-zero; the first node of an empty list becomes current. A relative path is played
// from the folder of the list file it was read from (as given when it was added).
int playlist_add_item(const char *title, const char *path);
int playlist_add_batch_item(const char *title, const char *path);
// Removing the current node makes the next node current, else the previous one, else none.
void playlist_remove(const char *path);
void playlist_clear();
int playlist_count_entries();
// The index-th entry's title and path as listed: 0, or -1 past the end.
int playlist_get_entry(int index, std::string *title, std::string *path);
// Where the player opens a listed path: a relative one in the folder of its list file.
std::string playlist_play_path(const std::string &path);
// Makes current the first node whose path occurs inside the given path: 0, or -1 when none
// does (the current node stays).
int playlist_select_by_path(const char *path);
// 0, or -1 without a current node; wraps from the last node to the first.
int playlist_next();
// Stays on the first node.
void playlist_prev();
// The current entry's path as the player opens it (playlist_play_path).
int playlist_copy_current(std::string *path);
// Copies the path of a random node not yet picked in this cycle; a cycle ends when every node
// has been picked once. 0, or -1 for an empty playlist. The current node does not move.
int playlist_pick_random(std::string *path);
void playlist_set_count(int count);
int playlist_get_count();

// Stream and bookmark lists. The add operations refuse a URL without "://", one already
// listed, or one too long (answer 0).
int streamlist_add(const char *title, const char *url);
void streamlist_remove(const char *url);
void streamlist_clear();
int streamlist_count_entries();
int streamlist_get_entry(int index, std::string *title, std::string *url);
int bookmarklist_add(const char *title, const char *url);
void bookmarklist_remove(const char *url);
int bookmarklist_count_entries();
int bookmarklist_get_entry(int index, std::string *title, std::string *url);

// List files, by their real location. Reading appends the file's new entries to the list as
// edits of it (the launch's reading is lists_load_all); a file that cannot be read adds nothing.
// Writing replaces the file whole, and only when the list was changed since it was read or
// written; when the file changed on disk meanwhile (another run wrote it), this run's changes
// are made to the file as it is now. 0 written or nothing to write, 1 written over another's
// change, -1 not written (the file stays as it was).
void playlist_load_m3u(const char *file);
void streamlist_load_m3u(const char *file);
void bookmarklist_load_m3u(const char *file);
int playlist_save(const char *file);
int streamlist_save(const char *file);
int bookmarklist_save(const char *file);

// Launch: empties the three lists and reads the three list files from the data folder. A stop
// signal ends a reading early; the list then holds the entries before it, and a write-back of
// it rereads its file first.
int lists_load_all();
// Writes the three list files of the data folder that changed; answers a line for each that was
// not written or that another run had changed meanwhile.
std::vector<std::string> lists_save_all();
// Suspend: lists_save_all, then frees the lists and the random-pick state.
std::vector<std::string> lists_save_and_free();
// Frees the three lists and the random-pick state without writing anything.
void lists_free_all();

// The random source of the pick: by default seeded with the current time in seconds at each
// pick. Tests install their own; null restores the default.
void playlist_set_random_source(int (*source)());

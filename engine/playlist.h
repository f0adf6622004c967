#pragma once
// The three lists of titled entries (playlist of local files, stream URLs, bookmarked web
// pages), their list files, and the playlist's random pick. Loaded at launch, edited by the
// screens on the main thread while the player thread walks the playlist, written back only at
// suspend. Every operation takes the one lock of the list model.

#define LISTS_FOLDER "/private/var/mobile/.tovimar"
#define PLAYLIST_FILE_PATH LISTS_FOLDER "/playlist.m3u"
#define STREAMLIST_FILE_PATH LISTS_FOLDER "/streaming.m3u"
#define BOOKMARKLIST_FILE_PATH LISTS_FOLDER "/bookmark.m3u"

constexpr int PLAYLIST_TITLE_SIZE = 120;  // title bytes with the terminator
constexpr int PLAYLIST_PATH_SIZE = 256;   // path bytes with the terminator

struct PlaylistNode {
    int kind;  // always 0
    char name[PLAYLIST_TITLE_SIZE];
    char path[PLAYLIST_PATH_SIZE];  // the key of the entry
    PlaylistNode *previous;
    PlaylistNode *next;
};

struct PlaylistHead {
    int count;  // a mark for the file browser, not the number of nodes
    PlaylistNode *current;
    PlaylistNode *first;
};

// Buffers handed to the get-entry and copy operations hold at least PLAYLIST_TITLE_SIZE
// (titles) and PLAYLIST_PATH_SIZE (paths) bytes.
//
// Titles longer than 119 bytes are cut at a UTF-8 character boundary. Paths longer than 255
// bytes are refused: a cut path would name another file.

// Playlist. The add operations answer 0 when the path is refused (already listed, too long),
// else non-zero; the first node of an empty list becomes current.
int playlist_add_item(const char *title, const char *path);
int playlist_add_batch_item(const char *title, const char *path);
// Removing the current node makes the next node current, else the previous one, else none.
void playlist_remove(const char *path);
void playlist_clear();
int playlist_count_entries();
int playlist_get_entry(int index, char *title, char *path);
// Makes current the first node whose path occurs inside the given path: 0, or -1 when none
// does (the current node stays).
int playlist_select_by_path(const char *path);
// 0, or -1 without a current node; wraps from the last node to the first.
int playlist_next();
// Stays on the first node.
void playlist_prev();
int playlist_copy_current(char *path);
// Copies the path of a random node not yet picked in this cycle; a cycle ends when every node
// has been picked once. 0, or -1 for an empty playlist. The current node does not move.
int playlist_pick_random(char *path);
void playlist_set_count(int count);
int playlist_get_count();

// Stream and bookmark lists. The add operations refuse a URL without "://", one already
// listed, or one longer than 255 bytes (answer 0).
int streamlist_add(const char *title, const char *url);
void streamlist_remove(const char *url);
void streamlist_clear();
int streamlist_count_entries();
int streamlist_get_entry(int index, char *title, char *url);
int bookmarklist_add(const char *title, const char *url);
void bookmarklist_remove(const char *url);
int bookmarklist_count_entries();
int bookmarklist_get_entry(int index, char *title, char *url);

// List files, by their real location. Reading appends the file's new entries to the list;
// a file that cannot be read adds nothing. A stop signal ends a reading early, and the list
// then holds only the entries before it: it is not written back until a clear (its file
// still holds the rest). Writing replaces the file; one that cannot be opened, or a list so cut
// short, stays as it was (answer -1, else 0).
void playlist_load_m3u(const char *file);
void streamlist_load_m3u(const char *file);
void bookmarklist_load_m3u(const char *file);
int playlist_save(const char *file);
int streamlist_save(const char *file);
int bookmarklist_save(const char *file);

// Launch: empties the three lists and reads the three list files from the data folder.
int lists_load_all();
// Writes the three list files of the data folder.
void lists_save_all();
// Suspend: writes the three list files, then frees the lists and the random-pick state.
void lists_save_and_free();
// Frees the three lists and the random-pick state without writing anything.
void lists_free_all();

// The random source of the pick: by default seeded with the current time in seconds at each
// pick. Tests install their own; null restores the default.
void playlist_set_random_source(int (*source)());

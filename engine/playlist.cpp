#include "engine/playlist.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/playlist_file.h"
#include "platform/system/data_root.h"

namespace {
// The screens edit the lists on the main thread while the player thread walks the playlist:
// the three lists and the random-pick state share this one lock.
std::mutex list_lock;

// Every live playlist node in the order it was added; a removed node leaves at once, so the
// pick never reaches it.
struct RandomPick {
    std::vector<PlaylistNode *> candidates;
    std::vector<bool> picked;  // picked in the current cycle, parallel to candidates
    size_t picked_count = 0;
};
RandomPick random_pick;

int default_random() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return std::rand();
}
int (*random_source)() = default_random;

void random_reset() {
    random_pick.candidates.clear();
    random_pick.picked.clear();
    random_pick.picked_count = 0;
}

void random_forget(PlaylistNode *node) {
    auto &candidates = random_pick.candidates;
    for (size_t i = 0; i < candidates.size(); i++) {
        if (candidates[i] != node) continue;
        if (random_pick.picked[i]) random_pick.picked_count--;
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(i));
        random_pick.picked.erase(random_pick.picked.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    // With every remaining node picked the cycle is over.
    if (random_pick.picked_count >= candidates.size()) {
        random_pick.picked.assign(candidates.size(), false);
        random_pick.picked_count = 0;
    }
}

// Cuts before a UTF-8 continuation byte never splits a character.
void copy_title(char *to, const char *title) {
    if (!title) title = "";
    size_t length = std::strlen(title);
    if (length > PLAYLIST_TITLE_SIZE - 1) {
        length = PLAYLIST_TITLE_SIZE - 1;
        while (length > 0 && (static_cast<unsigned char>(title[length]) & 0xC0) == 0x80) length--;
    }
    std::memcpy(to, title, length);
    to[length] = '\0';
}

bool path_fits(const char *path) {
    return path && std::strlen(path) < PLAYLIST_PATH_SIZE;
}

// A list and what keeps each of its steps in proportion to one entry, not to the list's length:
// the paths for the duplicate check, the last node for the append, the size, and the node last
// reached by index, from which the next index is one step (the screens and the tool ask for the
// entries in order).
struct TitledList {
    PlaylistHead head{};
    std::unordered_map<std::string_view, PlaylistNode *> by_path;  // views into the nodes' paths
    PlaylistNode *last = nullptr;
    int size = 0;
    int reached_index = -1;
    PlaylistNode *reached = nullptr;
    // A load a stop cut short: the file still holds entries the list lacks, so it is not written.
    bool cut_short = false;
};
TitledList playlist_list;
TitledList streamlist_list;
TitledList bookmarklist_list;
PlaylistHead &playlist_head = playlist_list.head;

PlaylistNode *find_node(const TitledList &list, const char *path) {
    auto found = list.by_path.find(path);
    return found == list.by_path.end() ? nullptr : found->second;
}

PlaylistNode *node_at(TitledList &list, int index) {
    if (index < 0 || index >= list.size) return nullptr;
    PlaylistNode *node = list.head.first;
    int at = 0;
    if (list.reached && list.reached_index <= index) {
        node = list.reached;
        at = list.reached_index;
    }
    for (; node && at < index; at++) node = node->next;
    list.reached_index = index;
    list.reached = node;
    return node;
}

// Appends unless the path is listed already or too long; answers the new node.
PlaylistNode *append(TitledList &list, const char *title, const char *path) {
    if (!path_fits(path) || find_node(list, path)) return nullptr;
    PlaylistNode *node = new PlaylistNode{};
    copy_title(node->name, title);
    std::strcpy(node->path, path);
    list.by_path.emplace(node->path, node);
    list.size++;
    if (!list.last) {
        list.head.first = node;
        list.head.current = node;
    } else {
        list.last->next = node;
        node->previous = list.last;
    }
    list.last = node;
    return node;
}

int playlist_append(const char *title, const char *path) {
    PlaylistNode *node = append(playlist_list, title, path);
    if (!node) return 0;
    random_pick.candidates.push_back(node);
    random_pick.picked.push_back(false);
    return 1;
}

int url_append(TitledList &list, const char *title, const char *url) {
    if (!url || !std::strstr(url, "://")) return 0;
    return append(list, title, url) ? 1 : 0;
}

// Unlinks the node with the path and answers it for the caller to free, or null.
PlaylistNode *unlink_node(TitledList &list, const char *path) {
    if (!path) return nullptr;
    PlaylistNode *node = find_node(list, path);
    if (!node) return nullptr;
    PlaylistHead &head = list.head;
    if (node->previous) node->previous->next = node->next;
    if (node->next) node->next->previous = node->previous;
    if (head.first == node) head.first = node->next;
    if (list.last == node) list.last = node->previous;
    if (head.current == node) head.current = node->next ? node->next : node->previous;
    list.by_path.erase(node->path);
    list.size--;
    list.reached = nullptr;
    return node;
}

void free_nodes(TitledList &list) {
    for (PlaylistNode *node = list.head.first; node;) {
        PlaylistNode *next = node->next;
        delete node;
        node = next;
    }
    list.head.first = nullptr;
    list.head.current = nullptr;
    list.by_path.clear();
    list.last = nullptr;
    list.size = 0;
    list.reached = nullptr;
    list.cut_short = false;
}

int get_entry(TitledList &list, int index, char *title, char *path) {
    const PlaylistNode *node = node_at(list, index);
    if (!node) return -1;
    if (title) std::memcpy(title, node->name, std::strlen(node->name) + 1);
    if (path) std::memcpy(path, node->path, std::strlen(node->path) + 1);
    return 0;
}

int save(const TitledList &list, const char *file) {
    if (list.cut_short) return -1;
    std::vector<const PlaylistNode *> nodes;
    nodes.reserve(static_cast<size_t>(list.size));
    for (const PlaylistNode *node = list.head.first; node; node = node->next) nodes.push_back(node);
    return m3u_write(file, nodes);
}

void free_all_locked() {
    free_nodes(playlist_list);
    free_nodes(streamlist_list);
    free_nodes(bookmarklist_list);
    random_reset();
}
}  // namespace

int playlist_add_item(const char *title, const char *path) {
    std::lock_guard<std::mutex> guard(list_lock);
    return playlist_append(title, path);
}

int playlist_add_batch_item(const char *title, const char *path) {
    return playlist_add_item(title, path);
}

void playlist_remove(const char *path) {
    std::lock_guard<std::mutex> guard(list_lock);
    PlaylistNode *gone = unlink_node(playlist_list, path);
    if (!gone) return;
    random_forget(gone);
    delete gone;
}

void playlist_clear() {
    std::lock_guard<std::mutex> guard(list_lock);
    free_nodes(playlist_list);
    random_reset();
}

int playlist_count_entries() {
    std::lock_guard<std::mutex> guard(list_lock);
    return playlist_list.size;
}

int playlist_get_entry(int index, char *title, char *path) {
    std::lock_guard<std::mutex> guard(list_lock);
    return get_entry(playlist_list, index, title, path);
}

int playlist_select_by_path(const char *path) {
    if (!path) return -1;
    std::lock_guard<std::mutex> guard(list_lock);
    for (PlaylistNode *node = playlist_head.first; node; node = node->next) {
        if (std::strstr(path, node->path)) {
            playlist_head.current = node;
            return 0;
        }
    }
    return -1;
}

int playlist_next() {
    std::lock_guard<std::mutex> guard(list_lock);
    if (!playlist_head.current) return -1;
    playlist_head.current = playlist_head.current->next ? playlist_head.current->next : playlist_head.first;
    return 0;
}

void playlist_prev() {
    std::lock_guard<std::mutex> guard(list_lock);
    if (playlist_head.current && playlist_head.current->previous) {
        playlist_head.current = playlist_head.current->previous;
    }
}

int playlist_copy_current(char *path) {
    std::lock_guard<std::mutex> guard(list_lock);
    if (!playlist_head.current) return -1;
    std::memcpy(path, playlist_head.current->path, std::strlen(playlist_head.current->path) + 1);
    return 0;
}

int playlist_pick_random(char *path) {
    std::lock_guard<std::mutex> guard(list_lock);
    auto &pick = random_pick;
    size_t count = pick.candidates.size();
    if (count == 0) return -1;
    // One draw among the nodes not yet picked in this cycle: no repeats, and no redrawing.
    size_t left = count - pick.picked_count;
    size_t chosen = static_cast<unsigned>(random_source()) % left;
    size_t r = 0;
    for (;; r++) {
        if (pick.picked[r]) continue;
        if (chosen == 0) break;
        chosen--;
    }
    pick.picked[r] = true;
    if (++pick.picked_count == count) {
        pick.picked.assign(count, false);
        pick.picked_count = 0;
    }
    std::memcpy(path, pick.candidates[r]->path, std::strlen(pick.candidates[r]->path) + 1);
    return 0;
}

void playlist_set_count(int count) {
    std::lock_guard<std::mutex> guard(list_lock);
    playlist_head.count = count;
}

int playlist_get_count() {
    std::lock_guard<std::mutex> guard(list_lock);
    return playlist_head.count;
}

int streamlist_add(const char *title, const char *url) {
    std::lock_guard<std::mutex> guard(list_lock);
    return url_append(streamlist_list, title, url);
}

void streamlist_remove(const char *url) {
    std::lock_guard<std::mutex> guard(list_lock);
    delete unlink_node(streamlist_list, url);
}

void streamlist_clear() {
    std::lock_guard<std::mutex> guard(list_lock);
    free_nodes(streamlist_list);
}

int streamlist_count_entries() {
    std::lock_guard<std::mutex> guard(list_lock);
    return streamlist_list.size;
}

int streamlist_get_entry(int index, char *title, char *url) {
    std::lock_guard<std::mutex> guard(list_lock);
    return get_entry(streamlist_list, index, title, url);
}

int bookmarklist_add(const char *title, const char *url) {
    std::lock_guard<std::mutex> guard(list_lock);
    return url_append(bookmarklist_list, title, url);
}

void bookmarklist_remove(const char *url) {
    std::lock_guard<std::mutex> guard(list_lock);
    delete unlink_node(bookmarklist_list, url);
}

int bookmarklist_count_entries() {
    std::lock_guard<std::mutex> guard(list_lock);
    return bookmarklist_list.size;
}

int bookmarklist_get_entry(int index, char *title, char *url) {
    std::lock_guard<std::mutex> guard(list_lock);
    return get_entry(bookmarklist_list, index, title, url);
}

void playlist_load_m3u(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    if (m3u_read(file, M3U_LOCAL_PATHS, playlist_append) < 0) playlist_list.cut_short = true;
}

void streamlist_load_m3u(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    if (m3u_read(file, M3U_URLS, [](const char *title, const char *url) {
            return append(streamlist_list, title, url) ? 1 : 0;
        }) < 0)
        streamlist_list.cut_short = true;
}

void bookmarklist_load_m3u(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    if (m3u_read(file, M3U_URLS, [](const char *title, const char *url) {
            return append(bookmarklist_list, title, url) ? 1 : 0;
        }) < 0)
        bookmarklist_list.cut_short = true;
}

int playlist_save(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    return save(playlist_list, file);
}

int streamlist_save(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    return save(streamlist_list, file);
}

int bookmarklist_save(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    return save(bookmarklist_list, file);
}

int lists_load_all() {
    {
        std::lock_guard<std::mutex> guard(list_lock);
        free_all_locked();
        playlist_head.count = streamlist_list.head.count = bookmarklist_list.head.count = 0;
    }
    playlist_load_m3u(platform_path(PLAYLIST_FILE_PATH).c_str());
    streamlist_load_m3u(platform_path(STREAMLIST_FILE_PATH).c_str());
    bookmarklist_load_m3u(platform_path(BOOKMARKLIST_FILE_PATH).c_str());
    return 0;
}

void lists_save_all() {
    playlist_save(platform_path(PLAYLIST_FILE_PATH).c_str());
    streamlist_save(platform_path(STREAMLIST_FILE_PATH).c_str());
    bookmarklist_save(platform_path(BOOKMARKLIST_FILE_PATH).c_str());
}

void lists_save_and_free() {
    lists_save_all();
    lists_free_all();
}

void lists_free_all() {
    std::lock_guard<std::mutex> guard(list_lock);
    free_all_locked();
}

void playlist_set_random_source(int (*source)()) {
    std::lock_guard<std::mutex> guard(list_lock);
    random_source = source ? source : default_random;
}

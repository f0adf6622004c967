#include "engine/playlist.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "engine/playlist_file.h"
#include "platform/system/data_root.h"

namespace {
// The screens edit the lists on the main thread while the player thread walks the playlist:
// the three heads and the random-pick state share this one lock.
std::mutex list_lock;
PlaylistHead playlist_head;
PlaylistHead streamlist_head;
PlaylistHead bookmarklist_head;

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

PlaylistNode *find_node(const PlaylistHead &head, const char *path) {
    for (PlaylistNode *node = head.first; node; node = node->next) {
        if (std::strcmp(node->path, path) == 0) return node;
    }
    return nullptr;
}

PlaylistNode *node_at(const PlaylistHead &head, int index) {
    if (index < 0) return nullptr;
    PlaylistNode *node = head.first;
    for (; node && index > 0; index--) node = node->next;
    return node;
}

int count_nodes(const PlaylistHead &head) {
    int count = 0;
    for (PlaylistNode *node = head.first; node; node = node->next) count++;
    return count;
}

// Appends unless the path is listed already or too long; answers the new node.
PlaylistNode *append(PlaylistHead &head, const char *title, const char *path) {
    if (!path_fits(path) || find_node(head, path)) return nullptr;
    PlaylistNode *node = new PlaylistNode{};
    copy_title(node->name, title);
    std::strcpy(node->path, path);
    if (!head.first) {
        head.first = node;
        head.current = node;
        return node;
    }
    PlaylistNode *last = head.first;
    while (last->next) last = last->next;
    last->next = node;
    node->previous = last;
    return node;
}

int playlist_append(const char *title, const char *path) {
    PlaylistNode *node = append(playlist_head, title, path);
    if (!node) return 0;
    random_pick.candidates.push_back(node);
    random_pick.picked.push_back(false);
    return 1;
}

int url_append(PlaylistHead &head, const char *title, const char *url) {
    if (!url || !std::strstr(url, "://")) return 0;
    return append(head, title, url) ? 1 : 0;
}

// Unlinks the first node with the path and answers it for the caller to free, or null.
PlaylistNode *unlink_node(PlaylistHead &head, const char *path) {
    if (!path) return nullptr;
    PlaylistNode *node = find_node(head, path);
    if (!node) return nullptr;
    if (node->previous) node->previous->next = node->next;
    if (node->next) node->next->previous = node->previous;
    if (head.first == node) head.first = node->next;
    if (head.current == node) head.current = node->next ? node->next : node->previous;
    return node;
}

void free_nodes(PlaylistHead &head) {
    for (PlaylistNode *node = head.first; node;) {
        PlaylistNode *next = node->next;
        delete node;
        node = next;
    }
    head.first = nullptr;
    head.current = nullptr;
}

int get_entry(const PlaylistHead &head, int index, char *title, char *path) {
    const PlaylistNode *node = node_at(head, index);
    if (!node) return -1;
    if (title) std::memcpy(title, node->name, std::strlen(node->name) + 1);
    if (path) std::memcpy(path, node->path, std::strlen(node->path) + 1);
    return 0;
}

int save(const PlaylistHead &head, const char *file) {
    std::vector<const PlaylistNode *> nodes;
    for (const PlaylistNode *node = head.first; node; node = node->next) nodes.push_back(node);
    return m3u_write(file, nodes);
}

void free_all_locked() {
    free_nodes(playlist_head);
    free_nodes(streamlist_head);
    free_nodes(bookmarklist_head);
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
    PlaylistNode *gone = unlink_node(playlist_head, path);
    if (!gone) return;
    random_forget(gone);
    delete gone;
}

void playlist_clear() {
    std::lock_guard<std::mutex> guard(list_lock);
    free_nodes(playlist_head);
    random_reset();
}

int playlist_count_entries() {
    std::lock_guard<std::mutex> guard(list_lock);
    return count_nodes(playlist_head);
}

int playlist_get_entry(int index, char *title, char *path) {
    std::lock_guard<std::mutex> guard(list_lock);
    return get_entry(playlist_head, index, title, path);
}

void playlist_select_by_path(const char *path) {
    if (!path) return;
    std::lock_guard<std::mutex> guard(list_lock);
    for (PlaylistNode *node = playlist_head.first; node; node = node->next) {
        if (std::strstr(path, node->path)) {
            playlist_head.current = node;
            return;
        }
    }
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
    return url_append(streamlist_head, title, url);
}

void streamlist_remove(const char *url) {
    std::lock_guard<std::mutex> guard(list_lock);
    delete unlink_node(streamlist_head, url);
}

void streamlist_clear() {
    std::lock_guard<std::mutex> guard(list_lock);
    free_nodes(streamlist_head);
}

int streamlist_count_entries() {
    std::lock_guard<std::mutex> guard(list_lock);
    return count_nodes(streamlist_head);
}

int streamlist_get_entry(int index, char *title, char *url) {
    std::lock_guard<std::mutex> guard(list_lock);
    return get_entry(streamlist_head, index, title, url);
}

int bookmarklist_add(const char *title, const char *url) {
    std::lock_guard<std::mutex> guard(list_lock);
    return url_append(bookmarklist_head, title, url);
}

void bookmarklist_remove(const char *url) {
    std::lock_guard<std::mutex> guard(list_lock);
    delete unlink_node(bookmarklist_head, url);
}

int bookmarklist_count_entries() {
    std::lock_guard<std::mutex> guard(list_lock);
    return count_nodes(bookmarklist_head);
}

int bookmarklist_get_entry(int index, char *title, char *url) {
    std::lock_guard<std::mutex> guard(list_lock);
    return get_entry(bookmarklist_head, index, title, url);
}

void playlist_load_m3u(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    m3u_read(file, M3U_LOCAL_PATHS, playlist_append);
}

void streamlist_load_m3u(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    m3u_read(file, M3U_URLS,
             [](const char *title, const char *url) { return append(streamlist_head, title, url) ? 1 : 0; });
}

void bookmarklist_load_m3u(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    m3u_read(file, M3U_URLS, [](const char *title, const char *url) {
        return append(bookmarklist_head, title, url) ? 1 : 0;
    });
}

int playlist_save(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    return save(playlist_head, file);
}

int streamlist_save(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    return save(streamlist_head, file);
}

int bookmarklist_save(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    return save(bookmarklist_head, file);
}

int lists_load_all() {
    {
        std::lock_guard<std::mutex> guard(list_lock);
        free_all_locked();
        playlist_head.count = streamlist_head.count = bookmarklist_head.count = 0;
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

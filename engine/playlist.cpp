#include "engine/playlist.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/playlist_file.h"
#include "platform/system/data_root.h"

// An entry: the record is followed by its lines as written (for an entry added here, a title
// line and a path line made for it), in which its title and path lie. A list's records live in
// its arena, so that an entry costs little more than its text and a list is freed in one go.
struct PlaylistNode {
    PlaylistNode *previous;
    PlaylistNode *next;
    uint32_t size;  // bytes of the lines
    uint32_t title_at, title_size, path_at, path_size;
    uint32_t folder;  // the list's folder a relative path is played from
    bool untitled;    // no title line: the title is "Untitled"

    const char *text() const { return reinterpret_cast<const char *>(this + 1); }
    std::string_view lines() const { return {text(), size}; }
    std::string_view path() const { return {text() + path_at, path_size}; }
    std::string title() const { return untitled ? "Untitled" : std::string(text() + title_at, title_size); }
};

namespace {
// The screens edit the lists on the main thread while the player thread walks the playlist:
// the three lists and the random-pick state share this one lock.
std::mutex list_lock;

// Blocks of memory handed out in order and freed together; they grow with the list, so that a
// short list takes little.
class Arena {
  public:
    void *take(size_t bytes) {
        bytes = (bytes + 7) & ~size_t{7};
        if (bytes > largest_block / 4) {
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
            return blocks_.back().get();
        }
        if (bytes > left_) {
            next_block_ = std::max(next_block_, bytes);
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(next_block_));
            at_ = blocks_.back().get();
            left_ = next_block_;
            next_block_ = std::min(next_block_ * 2, largest_block);
        }
        void *taken = at_;
        at_ += bytes;
        left_ -= bytes;
        return taken;
    }

  private:
    static constexpr size_t largest_block = 1 << 20;
    size_t next_block_ = 4096;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char *at_ = nullptr;
    size_t left_ = 0;
};

// The nodes by path, in one table (open addressing, linear probing) that is freed in one go.
class PathIndex {
  public:
    PlaylistNode *find(std::string_view path) const {
        if (slots_.empty()) return nullptr;
        for (size_t i = slot_of(path);; i = (i + 1) & mask()) {
            if (!slots_[i]) return nullptr;
            if (slots_[i]->path() == path) return slots_[i];
        }
    }
    void insert(PlaylistNode *node) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        size_t i = slot_of(node->path());
        while (slots_[i]) i = (i + 1) & mask();
        slots_[i] = node;
        used_++;
    }
    void erase(const PlaylistNode *node) {
        if (slots_.empty()) return;
        size_t i = slot_of(node->path());
        while (slots_[i] && slots_[i] != node) i = (i + 1) & mask();
        if (!slots_[i]) return;
        // Moves back the nodes after the hole that it would cut from their home slot.
        for (size_t j = (i + 1) & mask(); slots_[j]; j = (j + 1) & mask()) {
            size_t home = slot_of(slots_[j]->path());
            if (((j - home) & mask()) >= ((j - i) & mask())) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = nullptr;
        used_--;
    }

  private:
    size_t mask() const { return slots_.size() - 1; }
    size_t slot_of(std::string_view path) const { return std::hash<std::string_view>{}(path)&mask(); }
    void grow() {
        std::vector<PlaylistNode *> old(slots_.empty() ? 16 : slots_.size() * 2, nullptr);
        old.swap(slots_);
        used_ = 0;
        for (PlaylistNode *node : old)
            if (node) insert(node);
    }
    std::vector<PlaylistNode *> slots_;
    size_t used_ = 0;
};

// A change made to a list, replayed onto its file as it is on disk when another run changed it.
struct ListEdit {
    bool add;
    std::string title, path;
};

// A list and what keeps each of its steps in proportion to one entry, not to the list's length:
// the paths for the duplicate check, the last node for the append, the size, and the node last
// reached by index, from which the next index is one step (the screens and the tool ask for the
// entries in order).
struct TitledList {
    explicit TitledList(M3uEntryRule entry_rule) : rule(entry_rule) {}
    M3uEntryRule rule;
    PlaylistHead head{};
    Arena arena;
    PathIndex by_path;
    PlaylistNode *last = nullptr;
    int size = 0;
    int reached_index = -1;
    PlaylistNode *reached = nullptr;
    // The file's lines that are no entry: those before an entry, and those after the last.
    std::unordered_map<const PlaylistNode *, std::string> kept_before;
    std::string tail;
    // The folders of the files read, for the relative paths; the first is none.
    std::vector<std::string> folders{""};

    // The write-back: the file the list mirrors, as it was on disk then, and the changes since.
    std::string file;
    ListFileStamp stamp;
    std::vector<ListEdit> edits;
    bool changed = false;
    // A load a stop cut short: the file holds entries the list lacks, so it is read again
    // before a write.
    bool cut_short = false;
};
TitledList playlist_list(M3U_LOCAL_PATHS);
TitledList streamlist_list(M3U_URLS);
TitledList bookmarklist_list(M3U_URLS);
PlaylistHead &playlist_head = playlist_list.head;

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
    random_pick = RandomPick{};
}

void random_add(PlaylistNode *node) {
    random_pick.candidates.push_back(node);
    random_pick.picked.push_back(false);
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

bool is_playlist(const TitledList &list) {
    return &list == &playlist_list;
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

// Links a node made from `lines` at the end of the list.
PlaylistNode *link_node(TitledList &list, std::string_view lines, std::string_view title, bool untitled,
                        std::string_view path, uint32_t folder) {
    auto *node = static_cast<PlaylistNode *>(list.arena.take(sizeof(PlaylistNode) + lines.size()));
    char *text = reinterpret_cast<char *>(node + 1);
    std::memcpy(text, lines.data(), lines.size());
    auto offset = [&](std::string_view part) { return static_cast<uint32_t>(part.data() - lines.data()); };
    *node = PlaylistNode{list.last,
                         nullptr,
                         static_cast<uint32_t>(lines.size()),
                         untitled ? 0 : offset(title),
                         static_cast<uint32_t>(title.size()),
                         offset(path),
                         static_cast<uint32_t>(path.size()),
                         folder,
                         untitled};
    list.by_path.insert(node);
    list.size++;
    if (!list.last) {
        list.head.first = node;
        list.head.current = node;
    } else {
        list.last->next = node;
    }
    list.last = node;
    if (is_playlist(list)) random_add(node);
    return node;
}

bool fits(const char *text) {
    return text && std::strlen(text) <= m3u_entry_max && !std::strpbrk(text, "\r\n");
}

// Appends an entry added here, unless its path is listed already or cannot be written as a line.
PlaylistNode *append_new(TitledList &list, const char *title, const char *path) {
    if (!fits(path) || !*path || list.by_path.find(path)) return nullptr;
    std::string lines = "#";
    // A line break would end the title line early; the title keeps its words.
    for (const char *c = title ? title : ""; *c && lines.size() <= m3u_entry_max; c++)
        lines += *c == '\r' || *c == '\n' ? ' ' : *c;
    const size_t title_size = lines.size() - 1;
    lines += "\r\n";
    const size_t path_at = lines.size();
    lines += path;
    lines += "\r\n";
    std::string_view all(lines);
    return link_node(list, all, all.substr(1, title_size), false, all.substr(path_at, std::strlen(path)), 0);
}

// An edit of the list: marks it changed and keeps it for a replay onto the file.
void note_edit(TitledList &list, bool add, std::string title, std::string_view path) {
    list.changed = true;
    list.edits.push_back({add, std::move(title), std::string(path)});
}

int add_entry(TitledList &list, const char *title, const char *path) {
    if (list.rule == M3U_URLS && (!path || !std::strstr(path, "://"))) return 0;
    PlaylistNode *node = append_new(list, title, path);
    if (!node) return 0;
    note_edit(list, true, node->title(), node->path());
    return 1;
}

// Unlinks the node; the file's other lines before it stay, before the node after it.
void unlink_node(TitledList &list, PlaylistNode *node) {
    PlaylistHead &head = list.head;
    if (node->previous) node->previous->next = node->next;
    if (node->next) node->next->previous = node->previous;
    if (head.first == node) head.first = node->next;
    if (list.last == node) list.last = node->previous;
    if (head.current == node) head.current = node->next ? node->next : node->previous;
    if (auto kept = list.kept_before.find(node); kept != list.kept_before.end()) {
        std::string lines = std::move(kept->second);
        list.kept_before.erase(kept);
        if (node->next) {
            list.kept_before[node->next].insert(0, lines);
        } else {
            list.tail.insert(0, lines);
        }
    }
    list.by_path.erase(node);
    list.size--;
    list.reached = nullptr;
    if (is_playlist(list)) random_forget(node);
}

bool remove_entry(TitledList &list, const char *path) {
    if (!path) return false;
    PlaylistNode *node = list.by_path.find(path);
    if (!node) return false;
    note_edit(list, false, "", node->path());
    unlink_node(list, node);
    return true;
}

// Empties the list of its entries; the file's other lines stay.
void clear_entries(TitledList &list) {
    std::string kept;
    for (PlaylistNode *node = list.head.first; node; node = node->next) {
        note_edit(list, false, "", node->path());
        if (auto found = list.kept_before.find(node); found != list.kept_before.end()) kept += found->second;
    }
    TitledList emptied(list.rule);
    emptied.tail = kept + list.tail;
    emptied.file = std::move(list.file);
    emptied.stamp = list.stamp;
    emptied.edits = std::move(list.edits);
    emptied.changed = list.changed;
    emptied.cut_short = list.cut_short;
    emptied.head.count = list.head.count;
    list = std::move(emptied);
    if (is_playlist(list)) random_reset();
}

void free_list(TitledList &list) {
    list = TitledList(list.rule);
    if (is_playlist(list)) random_reset();
}

int get_entry(TitledList &list, int index, std::string *title, std::string *path) {
    const PlaylistNode *node = node_at(list, index);
    if (!node) return -1;
    if (title) *title = node->title();
    if (path) *path = node->path();
    return 0;
}

std::string play_path(const TitledList &list, const PlaylistNode *node) {
    std::string_view path = node->path();
    const std::string &folder = list.folders[node->folder];
    if (path[0] == '/' || folder.empty()) return std::string(path);
    return folder + "/" + std::string(path);
}

// Reads a file's entries into the list. The launch's reading (`as_read`) makes the list mirror
// the file; any other is an edit of the list.
int load(TitledList &list, const char *file, bool as_read, bool stoppable) {
    const std::string folder = list_file_folder(file);
    if (list.folders.back() != folder) list.folders.push_back(folder);
    const auto folder_index = static_cast<uint32_t>(list.folders.size() - 1);
    std::string tail;
    ListFileStamp stamp;
    PlaylistNode *before = list.last;
    int read = m3u_read(
        file, list.rule, stoppable,
        [&](const M3uEntry &entry) {
            if (list.by_path.find(entry.path)) return false;
            PlaylistNode *node =
                link_node(list, entry.lines, entry.title, entry.untitled, entry.path, folder_index);
            if (!entry.kept.empty()) list.kept_before.emplace(node, std::string(entry.kept));
            if (!as_read) note_edit(list, true, node->title(), node->path());
            return true;
        },
        &tail, &stamp);
    // Lines after the list's own last entry go before the first one read here.
    if (!list.tail.empty() && list.last != before) {
        PlaylistNode *first_read = before ? before->next : list.head.first;
        list.kept_before[first_read].insert(0, list.tail);
        list.tail.clear();
    }
    list.tail += tail;
    if (as_read) {
        list.file = file;
        list.stamp = stamp;
        list.cut_short = read < 0;
    } else if (!tail.empty()) {
        list.changed = true;
    }
    return read;
}

bool write_lines(const TitledList &list, std::FILE *out) {
    bool line_open = false;  // the bytes so far end inside a line
    auto put = [&](std::string_view bytes) {
        if (bytes.empty()) return true;
        if (line_open && std::fwrite("\r\n", 1, 2, out) != 2) return false;
        line_open = bytes.back() != '\n';
        return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    };
    for (const PlaylistNode *node = list.head.first; node; node = node->next) {
        if (auto kept = list.kept_before.find(node); kept != list.kept_before.end() && !put(kept->second))
            return false;
        if (!put(node->lines())) return false;
    }
    return put(list.tail);
}

// The list written as the file it mirrors, marked as that file's.
int write_list(TitledList &list, const char *file, std::string *why) {
    ListFileStamp stamp;
    if (list_file_replace(
            file, [&](std::FILE *out) { return write_lines(list, out); }, &stamp, why) != 0)
        return -1;
    list.file = file;
    list.stamp = stamp;
    list.edits.clear();
    list.changed = false;
    list.cut_short = false;
    return 0;
}

// The list's changes made to the file as it is on disk now: the file read again, the changes
// replayed onto it and written, and the list then holds that.
int merge_and_write(TitledList &list, const char *file, std::string *why) {
    // Not the playlist itself: the random pick learns the merged list's nodes once it is.
    TitledList merged(list.rule);
    merged.head.count = list.head.count;
    const bool playlist = is_playlist(list);
    load(merged, file, true, false);
    for (const ListEdit &edit : list.edits) {
        if (edit.add) {
            append_new(merged, edit.title.c_str(), edit.path.c_str());
        } else if (PlaylistNode *node = merged.by_path.find(edit.path)) {
            unlink_node(merged, node);
        }
    }
    if (write_list(merged, file, why) != 0) return -1;
    std::string current = list.head.current ? std::string(list.head.current->path()) : "";
    list = std::move(merged);
    if (playlist) {
        random_reset();
        for (PlaylistNode *node = list.head.first; node; node = node->next) random_add(node);
    }
    if (PlaylistNode *node = list.by_path.find(current)) list.head.current = node;
    return 1;
}

// One list's write-back; a line for a list not written, or written over another's change.
int save(TitledList &list, const char *file, std::string *line) {
    if (!list.changed) return 0;
    ListFolderLock lock(file);
    std::string why = "another run kept writing the lists for a second";
    int result = -1;
    if (!lock.busy()) {
        const ListFileStamp expected = list.file == file ? list.stamp : ListFileStamp{};
        if (!list.cut_short && list_file_stamp(file) == expected) {
            result = write_list(list, file, &why);
        } else {
            result = merge_and_write(list, file, &why);
            if (result > 0 && line)
                *line = std::string(file) +
                        " was changed by another run since it was read: this run's changes were made to it "
                        "as it is now";
        }
    }
    if (result < 0 && line)
        *line = "cannot write " + std::string(file) + ": " + why + "; this run's changes to it are not kept";
    return result;
}

void free_all_locked() {
    free_list(playlist_list);
    free_list(streamlist_list);
    free_list(bookmarklist_list);
    random_reset();
}

struct ListFile {
    TitledList &list;
    const char *device_path;
};
const ListFile list_files[] = {
    {playlist_list, PLAYLIST_FILE_PATH},
    {streamlist_list, STREAMLIST_FILE_PATH},
    {bookmarklist_list, BOOKMARKLIST_FILE_PATH},
};
}  // namespace

int playlist_add_item(const char *title, const char *path) {
    std::lock_guard<std::mutex> guard(list_lock);
    return add_entry(playlist_list, title, path);
}

int playlist_add_batch_item(const char *title, const char *path) {
    return playlist_add_item(title, path);
}

void playlist_remove(const char *path) {
    std::lock_guard<std::mutex> guard(list_lock);
    remove_entry(playlist_list, path);
}

void playlist_clear() {
    std::lock_guard<std::mutex> guard(list_lock);
    clear_entries(playlist_list);
}

int playlist_count_entries() {
    std::lock_guard<std::mutex> guard(list_lock);
    return playlist_list.size;
}

int playlist_get_entry(int index, std::string *title, std::string *path) {
    std::lock_guard<std::mutex> guard(list_lock);
    return get_entry(playlist_list, index, title, path);
}

std::string playlist_play_path(const std::string &path) {
    std::lock_guard<std::mutex> guard(list_lock);
    const PlaylistNode *node = playlist_list.by_path.find(path);
    return node ? play_path(playlist_list, node) : path;
}

int playlist_select_by_path(const char *path) {
    if (!path) return -1;
    std::lock_guard<std::mutex> guard(list_lock);
    const std::string_view in(path);
    for (PlaylistNode *node = playlist_head.first; node; node = node->next) {
        if (in.find(node->path()) != std::string_view::npos) {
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

int playlist_copy_current(std::string *path) {
    std::lock_guard<std::mutex> guard(list_lock);
    if (!playlist_head.current) return -1;
    *path = play_path(playlist_list, playlist_head.current);
    return 0;
}

int playlist_pick_random(std::string *path) {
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
    *path = play_path(playlist_list, pick.candidates[r]);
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
    return add_entry(streamlist_list, title, url);
}

void streamlist_remove(const char *url) {
    std::lock_guard<std::mutex> guard(list_lock);
    remove_entry(streamlist_list, url);
}

void streamlist_clear() {
    std::lock_guard<std::mutex> guard(list_lock);
    clear_entries(streamlist_list);
}

int streamlist_count_entries() {
    std::lock_guard<std::mutex> guard(list_lock);
    return streamlist_list.size;
}

int streamlist_get_entry(int index, std::string *title, std::string *url) {
    std::lock_guard<std::mutex> guard(list_lock);
    return get_entry(streamlist_list, index, title, url);
}

int bookmarklist_add(const char *title, const char *url) {
    std::lock_guard<std::mutex> guard(list_lock);
    return add_entry(bookmarklist_list, title, url);
}

void bookmarklist_remove(const char *url) {
    std::lock_guard<std::mutex> guard(list_lock);
    remove_entry(bookmarklist_list, url);
}

int bookmarklist_count_entries() {
    std::lock_guard<std::mutex> guard(list_lock);
    return bookmarklist_list.size;
}

int bookmarklist_get_entry(int index, std::string *title, std::string *url) {
    std::lock_guard<std::mutex> guard(list_lock);
    return get_entry(bookmarklist_list, index, title, url);
}

void playlist_load_m3u(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    load(playlist_list, file, false, true);
}

void streamlist_load_m3u(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    load(streamlist_list, file, false, true);
}

void bookmarklist_load_m3u(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    load(bookmarklist_list, file, false, true);
}

int playlist_save(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    return save(playlist_list, file, nullptr);
}

int streamlist_save(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    return save(streamlist_list, file, nullptr);
}

int bookmarklist_save(const char *file) {
    std::lock_guard<std::mutex> guard(list_lock);
    return save(bookmarklist_list, file, nullptr);
}

int lists_load_all() {
    {
        std::lock_guard<std::mutex> guard(list_lock);
        free_all_locked();
    }
    for (const ListFile &file : list_files) {
        std::lock_guard<std::mutex> guard(list_lock);
        load(file.list, platform_path(file.device_path).c_str(), true, true);
    }
    return 0;
}

std::vector<std::string> lists_save_all() {
    std::vector<std::string> lines;
    for (const ListFile &file : list_files) {
        std::lock_guard<std::mutex> guard(list_lock);
        std::string line;
        save(file.list, platform_path(file.device_path).c_str(), &line);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> lists_save_and_free() {
    std::vector<std::string> lines = lists_save_all();
    lists_free_all();
    return lines;
}

void lists_free_all() {
    std::lock_guard<std::mutex> guard(list_lock);
    free_all_locked();
}

void playlist_set_random_source(int (*source)()) {
    std::lock_guard<std::mutex> guard(list_lock);
    random_source = source ? source : default_random;
}

// Fuzz target for the list files: the input is written to a file in a temporary folder and
// loaded into the playlist, the stream list or the bookmark list (first byte), then every
// entry is read back, the list is saved and loaded again, and emptied.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/playlist.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/fuzz_temp_folder.h"

namespace {
struct ListOps {
    void (*load)(const char *file);
    int (*count)();
    int (*get)(int index, std::string *title, std::string *path);
    int (*save)(const char *file);
};
const ListOps lists[] = {
    {playlist_load_m3u, playlist_count_entries, playlist_get_entry, playlist_save},
    {streamlist_load_m3u, streamlist_count_entries, streamlist_get_entry, streamlist_save},
    {bookmarklist_load_m3u, bookmarklist_count_entries, bookmarklist_get_entry, bookmarklist_save},
};

void empty_list(int which) {
    if (which == 0) playlist_clear();
    if (which == 1) streamlist_clear();
    if (which == 2) {
        std::string url;
        while (bookmarklist_count_entries() > 0 && bookmarklist_get_entry(0, nullptr, &url) == 0)
            bookmarklist_remove(url.c_str());
    }
}

bool write_file(const std::string &path, const uint8_t *data, size_t size) {
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && ok;
}
}  // namespace

std::vector<std::string> fuzz_builtin_seeds() {
    using namespace std::string_literals;
    return {
        "\x00#Song\r\n/var/mobile/Media/a.mp3\r\n#\r\n/b.avi\r\n/b.avi\r\n"s,
        "\x01#Radio\r\nhttp://example.com/stream\r\n#No entry\r\nnot a url\r\nmms://host/x\r\n"s,
        "\x02#T\xc3\xa9tulo largo \xe2\x82\xac\xe2\x82\xac\nhttp://x/y\n\n\t  \r\n/local/only\n"s,
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > fuzz_max_input) return 0;
    int which = data[0] % 3;
    const ListOps &ops = lists[which];
    std::string in = fuzz_temp_folder() + "/in.m3u", out = fuzz_temp_folder() + "/out.m3u";
    if (!write_file(in, data + 1, size - 1)) std::abort();
    ops.load(in.c_str());
    std::string title, path;
    int count = ops.count();
    for (int i = 0; i <= count; i++) ops.get(i, &title, &path);
    if (which == 0) {
        for (int i = 0; i < 3; i++) playlist_next();
        playlist_prev();
        playlist_copy_current(&path);
        playlist_pick_random(&path);
    }
    ops.save(out.c_str());
    empty_list(which);
    ops.load(out.c_str());
    empty_list(which);
    lists_free_all();
    // Each input writes a file of its own.
    std::remove(out.c_str());
    return 0;
}

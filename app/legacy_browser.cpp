/*
 * Turns one path into both the rows of a table and the contents of the playlist. setPath stores
 * the path and calls reloadData, which refills _files and then reloads the table. The table
 * callbacks and selectedFile read _files by row index, so a change to _files has to be followed by
 * a table reload. A tap goes to the delegate as a joined path, and the delegate decides whether to
 * call setPath again.
 */
#include "app/legacy_browser.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "app/legacy_panels.h"
#include "engine/playlist.h"

std::string legacy_browser_path;
uint8_t legacy_m3u_mode = 0;

namespace {

constexpr const char *media_suffixes[] = {".avi", ".mp3", ".mp4", ".mov", ".wmv",
                                          ".wma", ".flv", ".ts",  ".aac"};
constexpr const char *stream_schemes[] = {"ftp://",  "rtsp://", "mms://",  "rtp://", "http://",
                                          "cmmb://", "dvbh://", "tdmb://", "1seg://"};
// Longer names do not fit the platform's name buffer; a cut name would be another file.
constexpr size_t name_max = 255;

bool is_media_name(const std::string &name) {
    return std::any_of(std::begin(media_suffixes), std::end(media_suffixes),
                       [&name](const char *suffix) { return legacy_ends_with_nocase(name, suffix); });
}

bool is_listed_entry(const std::string &path) {
    for (const char *scheme : stream_schemes)
        if (path.find(scheme) != std::string::npos) return true;
    return is_media_name(path);
}

}  // namespace

bool legacy_ends_with_nocase(const std::string &name, const char *suffix) {
    size_t length = std::strlen(suffix);
    // The length test has to come first, or a short name would make the pointer start before the
    // string. For "a.MP3" and ".mp3" the comparison starts at 5 - 4 = 1.
    return name.size() >= length && strcasecmp(name.c_str() + name.size() - length, suffix) == 0;
}

std::string legacy_append_path(const std::string &path, const std::string &component) {
    // An empty or all-slash component gives npos, which substr would answer with an exception, so
    // it becomes an empty tail. "/a" with "//b" gives "/a/b", and "/a/" with "b" gives the same.
    size_t skip = component.find_first_not_of('/');
    std::string tail = skip == std::string::npos ? "" : component.substr(skip);
    if (path.empty()) return tail;
    if (path.back() == '/') return path + tail;
    return path + "/" + tail;
}

FileBrowser::FileBrowser(const cg::CGRect &frame) : UIView(frame) {
    cg::CGRect bounds = this->bounds();
    auto column = ns::make<ui::UITableColumn>("FileName", "filename", bounds.size.width);
    _table = ns::make<ui::UITable>(cg::CGRectMake(0, 0, bounds.size.width, bounds.size.height));
    _table->addTableColumn(column.get());
    _table->setSeparatorStyle(1);
    _table->setDelegate(this);
    _table->setDataSource(this);
    addSubview(_table.get());
}

void FileBrowser::setPath(const std::string &path) {
    path_ = path;
    // This must be set before reloadData, which has the status view show legacy_browser_path.
    legacy_browser_path = path;
    reloadData();
}

void FileBrowser::setExtensions(const std::vector<std::string> &extensions) {
    _extensions.clear();
    for (const std::string &extension : extensions) addExtension(extension);
}

void FileBrowser::addExtension(const std::string &extension) {
    std::string lower = extension;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be in a plain char.
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::find(_extensions.begin(), _extensions.end(), lower) == _extensions.end())
        _extensions.push_back(lower);
}

void FileBrowser::reloadData() {
    std::error_code error;
    // A path that does not exist leaves the rows, the table and the playlist as they were.
    if (!std::filesystem::exists(path_, error)) return;
    std::printf("opennig is %s \n", path_.c_str());
    legacy_status_show_path();
    _files.clear();
    playlist_clear();
    // The root has no parent, so it gets no ".." row. Elsewhere selectedFile turns this row into a
    // path ending in "/..", which MainView looks for.
    if (path_ != "/") _files.push_back("..");

    if (legacy_ends_with_nocase(path_, ".m3u")) {
        playlist_set_count(1);
        playlist_load_m3u(path_.c_str());
        std::string entry;
        // The filter decides only which entries become rows; a skipped entry is not taken out of
        // the playlist here.
        for (int i = 0; playlist_get_entry(i, nullptr, &entry) == 0; i++)
            if (is_listed_entry(entry)) _files.push_back(entry);
    } else {
        playlist_set_count(0);
        // The platform gives a folder's entries in name order, by character code.
        std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
        // With the error_code forms an unreadable folder gives an empty listing instead of an
        // exception, and a failure midway keeps the entries read so far.
        for (std::filesystem::directory_iterator it(path_, error), end; !error && it != end;
             it.increment(error)) {
            // A separate error keeps one entry whose type cannot be read from ending the loop; it
            // is then handled as a file.
            std::error_code kind_error;
            entries.emplace_back(it->path().filename().string(), it->is_directory(kind_error));
        }
        // Folders and files are sorted together by byte value, so "B.mp3" comes before "a.mp3".
        std::sort(entries.begin(), entries.end());
        for (const auto &[name, folder] : entries) {
            if (name.size() > name_max) continue;
            if (folder) {
                std::printf("dir is %s \n", name.c_str());
                _files.push_back(name);
                continue;
            }
            if (name.find('/') != std::string::npos) continue;
            if (is_media_name(name)) {
                _files.push_back(name);
                // The row holds the bare name but the playlist gets the joined path. Folders and
                // .m3u files become rows without entering the playlist.
                playlist_add_item("", legacy_append_path(path_, name).c_str());
            } else if (legacy_ends_with_nocase(name, ".m3u")) {
                _files.push_back(name);
            }
        }
    }
    _table->reloadData();
}

std::string FileBrowser::selectedFile() const {
    int row = _table->selectedRow();
    // The sign is tested before the cast, since a negative row would turn into a huge index.
    if (row < 0 || static_cast<size_t>(row) >= _files.size()) return "";
    return legacy_append_path(path_, _files[static_cast<size_t>(row)]);
}

int FileBrowser::numberOfRowsInTable(ui::UITable *) {
    return static_cast<int>(_files.size());
}

ns::Ref<ui::UITableViewCell> FileBrowser::table_cellForRow_column(ui::UITable *, int row,
                                                                  ui::UITableColumn *) {
    auto cell = ns::make<ui::UISimpleTableCell>();
    // A row outside the list still gets a cell, just without a title.
    if (row >= 0 && static_cast<size_t>(row) < _files.size())
        cell->setTitle(_files[static_cast<size_t>(row)]);
    return cell;
}

void FileBrowser::tableRowSelected(ns::NSNotification *) {
    std::string file = selectedFile();
    if (_delegate && !file.empty()) _delegate->fileBrowser_fileSelected(this, file);
}

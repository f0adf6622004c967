/*
 * Builds the list of subtitle files for a movie, best match first. sub_find_files reduces the
 * movie name and preferred language to normalized keys, then collect scans the movie's folder and
 * after it the extra one. An entry becomes a candidate when its extension is listed, priority_of
 * rates its key above zero and the file opens. The candidates are then sorted and copied into an
 * array the caller owns. Both folders share one limit, so a first scan that fills it leaves the
 * second folder unread.
 */
#include "subtitles/subtitle_search.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/system/dir_list.h"
#include "subtitles/subtitle_options.h"

namespace {
const char *const subtitle_extensions[] = {"utf", "utf8", "utf-8", "sub", "srt", "smi", "rt",
                                           "txt", "ssa",  "aqt",   "jss", "js",  "ass"};
constexpr size_t max_candidates = 128;

bool is_alnum(char c) {
    // The cast matters for bytes above 127: where char is signed they would be negative, which
    // isalnum does not accept.
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

std::string normalized(const std::string &name) {
    // The result is never longer than the name, so one extra byte for the terminator is enough;
    // the resize then cuts the string there.
    std::string out(name.size() + 1, '\0');
    sub_normalize_name(out.data(), name.c_str());
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool has_alnum(const std::string &text) {
    return std::any_of(text.begin(), text.end(), is_alnum);
}

bool listed_extension(const std::string &extension) {
    for (const char *known : subtitle_extensions) {
        if (strcasecmp(extension.c_str(), known) == 0) return true;
    }
    return false;
}

// 0: the entry is not a subtitle of this movie.
int priority_of(const std::string &entry_key, const std::string &movie_key, const std::string &language_key,
                bool in_movie_folder) {
    bool has_language = !language_key.empty();
    // For movie key "film" and language "en", "Film.en.srt" has the key "film en" and gets 10,
    // while plain "Film.srt" gets 8.
    if (has_language && subtitle_match_level >= 1 && entry_key == movie_key + " " + language_key) return 10;
    if (entry_key == movie_key) return 8;
    if (subtitle_match_level >= 1) {
        size_t at = entry_key.find(movie_key);
        if (at != std::string::npos) {
            std::string after = entry_key.substr(at + movie_key.size());
            if (has_language) return after.find(language_key) != std::string::npos ? 6 : 4;
            // Without a preferred language, more text after the movie name lowers the rating: for
            // "film", "the film" gets 6 and "film 2" gets 4.
            return has_alnum(after) ? 4 : 6;
        }
    }
    if (in_movie_folder && subtitle_match_level >= 2) return 2;
    return 0;
}

bool opens_for_reading(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    std::fclose(file);
    return true;
}

void collect(const std::string &folder, bool movie_folder, const std::string &movie_key,
             const std::string &language_key, std::vector<SubtitleCandidate> &candidates) {
    if (candidates.size() >= max_candidates || dirlist_open(folder.c_str()) == 0) return;
    while (const char *entry = dirlist_next()) {
        std::string name = entry;
        size_t dot = name.rfind('.');
        std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
        // A name without a dot gets an empty extension, which matches nothing in the list.
        std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
        if (!listed_extension(extension)) continue;
        int priority = priority_of(normalized(stem), movie_key, language_key, movie_folder);
        if (priority == 0) continue;
        // No separator is added, so the folder must end with a slash. The movie's folder does, as
        // sub_find_files keeps the slash when cutting the path.
        std::string path = folder + name;
        if (!opens_for_reading(path)) continue;
        candidates.push_back({priority, path});
        if (candidates.size() >= max_candidates) break;
    }
}
}  // namespace

void sub_normalize_name(char *dst, const char *src) {
    const char *p = src;
    while (*p && !is_alnum(*p)) p++;
    char *out = dst;
    bool gap = false;
    for (; *p; p++) {
        if (is_alnum(*p)) {
            // The blank is written only when another run follows, so none trails at the end:
            // "Film--(2001)!" becomes "film 2001".
            if (gap) *out++ = ' ';
            gap = false;
            *out++ = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        } else {
            gap = true;
        }
    }
    *out = '\0';
}

int sub_candidate_compare(const SubtitleCandidate *a, const SubtitleCandidate *b) {
    if (a->priority > b->priority) return -1;
    if (a->priority < b->priority) return 1;
    return std::strcoll(a->path.c_str(), b->path.c_str());
}

char **sub_find_files(const char *extra_dir, const char *movie_path) {
    std::string movie = movie_path ? movie_path : "";
    size_t slash = movie.rfind('/');
    std::string folder = slash == std::string::npos ? "./" : movie.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? movie : movie.substr(slash + 1);
    size_t dot = file.rfind('.');
    std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
    for (char &c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string movie_key = normalized(stem);
    std::string language_key = has_alnum(subtitle_language) ? normalized(subtitle_language) : "";

    std::vector<SubtitleCandidate> candidates;
    collect(folder, true, movie_key, language_key, candidates);
    collect(extra_dir ? extra_dir : "", false, movie_key, language_key, candidates);
    // Entries that compare equal stay in the order found, with the movie's folder first.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const SubtitleCandidate &a, const SubtitleCandidate &b) {
                         return sub_candidate_compare(&a, &b) < 0;
                     });
    // The zeroed extra element terminates the array. n advances only for a successful copy, so a
    // failed one leaves no hole that would end the list early.
    auto **names = static_cast<char **>(std::calloc(candidates.size() + 1, sizeof(char *)));
    if (!names) return nullptr;
    size_t n = 0;
    for (const SubtitleCandidate &candidate : candidates) {
        if (char *copy = strdup(candidate.path.c_str())) names[n++] = copy;
    }
    return names;
}

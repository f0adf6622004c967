#pragma once
// Finding the subtitle files that belong to a movie, best first.

#include <string>

struct SubtitleCandidate {
    int priority;
    std::string path;
};

// Names of subtitle files beside the movie (and in the extra folder), best first: a newly
// allocated null-terminated array of newly allocated strings; the caller frees each and the array.
char **sub_find_files(const char *extra_dir, const char *movie_path);
// The name reduced to lower-case letters and digits with single blanks between the runs; dst
// holds at least as many bytes as src.
void sub_normalize_name(char *dst, const char *src);
// Higher priority first, then the collation order of the paths.
int sub_candidate_compare(const SubtitleCandidate *a, const SubtitleCandidate *b);

// Every ADTS file of the test media played to its end through the developer tool, as a user plays
// it: the end of a stream, frames the own decoder fails and a refused stream all end normally.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/media.h"
#include "tests/support/tool_run.h"

namespace {
std::vector<std::string> files_in(const std::string &dir, const std::vector<std::string> &extensions) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string extension = entry.path().extension().string();
        if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end())
            found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool refused(const std::string &file) {
    // Main profile and 7350 Hz ADTS: the track does not open, so nothing can be played.
    const std::string name = std::filesystem::path(file).filename().string();
    return name == "aac_main.aac" || name == "aac_7350.aac";
}
}  // namespace

TEST(AacdPlay, EveryAdtsFilePlaysToItsEnd) {
    std::vector<std::string> files = files_in(TOVIMAR_MEDIA_DIR, {".aac"});
    ASSERT_GE(files.size(), 29u);
    for (const std::string &shared : files_in(shared_media_path("aac_he"), {".aac"})) files.push_back(shared);
    std::vector<ToolRun> runs(files.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> players;
    for (int t = 0; t < 2; ++t) {
        players.emplace_back([&] {
            for (size_t i = next++; i < files.size(); i = next++)
                runs[i] = run_tool("", "play --vo null --ao null " + files[i], true);
        });
    }
    for (std::thread &player : players) player.join();
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const ToolRun &run = runs[i];
        for (const std::string &line : run.lines) {
            EXPECT_EQ(line.find("Sanitizer"), std::string::npos) << line;
            EXPECT_EQ(line.find("runtime error"), std::string::npos) << line;
        }
        const bool nothing_played = !run.starting_with("play: nothing in the list could be played").empty();
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), refused(files[i]) ? 1 : 0);
        EXPECT_EQ(nothing_played, refused(files[i]));
    }
}

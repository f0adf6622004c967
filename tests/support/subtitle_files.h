#pragma once
// Loading subtitle text written by a test, and records as short comparable strings.

#include <string>
#include <vector>

#include "tests/support/temp_root.h"

struct SubtitleData;
struct SubtitleRecord;

// One small file per format, after the formats' own examples, and the records it loads into
// for a 25 frames-per-second video with the options at their start values.
struct SubtitleFixture {
    const char *format;
    const char *text;
    int time_based;
    std::vector<std::string> records;  // as describe_record writes them
};
const std::vector<SubtitleFixture> &subtitle_format_fixtures();

// "start end line|line|..." for one record.
std::string describe_record(const SubtitleRecord &record);
std::vector<std::string> describe_records(const SubtitleData *data);

// A temporary folder with the subtitle options and reader state at their start values.
class SubtitleTest : public TempRootTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Writes the text to a file of that name and loads it for a video of that rate.
    SubtitleData *load(const std::string &text, float fps = 25.0f, const std::string &name = "sub.txt");
    std::vector<SubtitleData *> loaded;
};

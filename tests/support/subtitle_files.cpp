#include "tests/support/subtitle_files.h"

#include "subtitles/current_subtitle.h"
#include "subtitles/subtitle_data.h"
#include "subtitles/subtitle_options.h"

std::string describe_record(const SubtitleRecord &record) {
    std::string text = std::to_string(record.start) + " " + std::to_string(record.end) + " ";
    for (int i = 0; i < record.lines; i++) text += std::string(i ? "|" : "") + record.text[i];
    return text;
}

std::vector<std::string> describe_records(const SubtitleData *data) {
    std::vector<std::string> out;
    if (!data) return out;
    for (int i = 0; i < data->count; i++) out.push_back(describe_record(data->records[i]));
    return out;
}

void SubtitleTest::SetUp() {
    TempRootTest::SetUp();
    subtitle_fps = 0;
    subtitle_delay = 0;
    subtitle_overlap_mode = 1;
    subtitle_raw_text = 0;
    subtitle_language.clear();
    subtitle_match_level = 0;
    sub_reset_reader_state();
}

void SubtitleTest::TearDown() {
    for (SubtitleData *data : loaded) sub_data_free(data);
    loaded.clear();
    current_subtitle = nullptr;
    subtitle_fps = 0;
    subtitle_delay = 0;
    TempRootTest::TearDown();
}

SubtitleData *SubtitleTest::load(const std::string &text, float fps, const std::string &name) {
    std::string path = root + "/" + name;
    write_file(path, text);
    SubtitleData *data = sub_load_file(path.c_str(), fps);
    if (data) loaded.push_back(data);
    return data;
}

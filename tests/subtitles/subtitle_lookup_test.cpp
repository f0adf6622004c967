// Which record the lookup picks for a key, and when it tells the OSD.

#include "subtitles/subtitle_lookup.h"

#include <gtest/gtest.h>

#include "subtitles/current_subtitle.h"
#include "subtitles/osd.h"
#include "subtitles/subtitle_data.h"
#include "subtitles/subtitle_options.h"
#include "subtitles/subtitle_text.h"

namespace {
class SubtitleLookup : public ::testing::Test {
  protected:
    SubtitleRecord records[3];
    SubtitleData data;
    void SetUp() override {
        const uint32_t times[3][2] = {{100, 200}, {300, 400}, {500, 600}};
        for (int i = 0; i < 3; i++) {
            records[i].start = times[i][0];
            records[i].end = times[i][1];
        }
        data.records = records;
        data.count = 3;
        data.time_based = 1;
        current_subtitle = nullptr;
        sub_lookup_reset();
        subtitle_delay = 0;
        subtitle_fps = 0;
        osd_create_objects();
    }
    void TearDown() override {
        osd_free_objects();
        current_subtitle = nullptr;
        subtitle_delay = 0;
    }
    // The text subtitle object's changed mark, taken off.
    bool marked() {
        for (OsdObject *object = osd_objects; object; object = object->next) {
            if (object->type != 2) continue;
            bool was = object->flags & osd_flag_changed;
            object->flags = 0;
            return was;
        }
        return false;
    }
    int shown() { return current_subtitle ? static_cast<int>(current_subtitle - records) : -1; }
};
}  // namespace

TEST_F(SubtitleLookup, KeysWalkTheRecordsAndRememberTheGaps) {
    struct Step {
        int key;
        int record;  // -1 none
        bool marks;
        int gap_start, gap_end;
    } steps[] = {
        {150, 0, true, -1, -1},      // found by the search
        {180, 0, false, -1, -1},     // inside the current record: nothing to do
        {250, -1, true, 200, 300},   // between two records
        {260, -1, false, 200, 300},  // inside the known gap
        {350, 1, true, 200, 300},    // the next record, without a search
        {450, -1, true, 400, 500},   // the gap after it
        {600, 2, true, 400, 500},    // the last record, end included
        {0, -1, true, 400, 500},     // a key of 0 or below clears
        {50, -1, true, 49, 100},     // before the first record
        {70, -1, false, 49, 100},
        {700, -1, true, 600, 0x7FFFFFFF},  // after the last
        {90000, -1, false, 600, 0x7FFFFFFF},
        {320, 1, true, 600, 0x7FFFFFFF},  // a jump back
        {-5, -1, true, 600, 0x7FFFFFFF},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.key);
        sub_find_current(&data, step.key);
        EXPECT_EQ(shown(), step.record);
        EXPECT_EQ(marked(), step.marks);
        EXPECT_EQ(subtitle_gap_start, step.gap_start);
        EXPECT_EQ(subtitle_gap_end, step.gap_end);
    }
}

TEST_F(SubtitleLookup, NothingHappensWithoutRecords) {
    sub_find_current(nullptr, 150);
    SubtitleData empty;
    sub_find_current(&empty, 150);
    EXPECT_EQ(current_subtitle, nullptr);
    EXPECT_FALSE(marked());
}

TEST_F(SubtitleLookup, AnIndexFromALongerFileIsBroughtIn) {
    subtitle_index = 40;
    sub_find_current(&data, 550);
    EXPECT_EQ(shown(), 2);
}

TEST_F(SubtitleLookup, StepMovesTheDelaySoThatASubtitleStartsNow) {
    sub_find_current(&data, 150);  // index 0
    sub_step(&data, 0.5f, 1);      // record 0 has not started at 0.5 s: it starts now
    EXPECT_EQ(subtitle_index, 0);
    EXPECT_FLOAT_EQ(subtitle_delay, 0.5f);
    subtitle_delay = 0;
    sub_step(&data, 1.5f, 1);
    EXPECT_EQ(subtitle_index, 1);
    EXPECT_FLOAT_EQ(subtitle_delay, 1.5f);
    sub_step(&data, 3.5f, 5);  // past the last record: stops at it
    EXPECT_EQ(subtitle_index, 2);
    EXPECT_FLOAT_EQ(subtitle_delay, 5.0f - 3.5f);
    sub_step(&data, 3.5f, -9);
    EXPECT_EQ(subtitle_index, 0);
    EXPECT_TRUE(marked());
}

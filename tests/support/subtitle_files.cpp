/*
 * Supplies sample subtitle texts with the records expected from them, and a test fixture that
 * loads such texts from disk. Records are compared as strings, so describe_record and the expected
 * strings in the table must keep the same form. SubtitleTest puts the global subtitle options in a
 * known state before each test and owns what its load method returns.
 */
#include "tests/support/subtitle_files.h"

#include "subtitles/current_subtitle.h"
#include "subtitles/subtitle_data.h"
#include "subtitles/subtitle_options.h"

// Times in the expected strings are hundredths of a second where time_based is 1, and frame
// numbers where it is 0. So the mpl2 tag [10], in tenths, becomes 100, and the sami start of 1000
// ms becomes 100 as well. Where a text gives no end, the record may stop one unit before the next
// start, as in 299 before 300. The jacosub entry counts 30 units to the second, so 1.15 is one and
// a half seconds, or 150.
const std::vector<SubtitleFixture> &subtitle_format_fixtures() {
    static const std::vector<SubtitleFixture> fixtures = {
        {"microdvd", "{10}{}Hello|World\n{10}{25}\n{30}{40}Bye\n", 0, {"10 29 Hello|World", "30 40 Bye"}},
        {"mpl2", "[10][25]Hello|World\n[30][40]|Second\n", 1, {"100 250 Hello|World", "300 400 |Second"}},
        {"subrip",
         "0:00:01.50,0:00:03.00\nHello|World[br]!\n0:00:04.00,0:00:05.00\nBye\r\n",
         1,
         {"150 300 Hello|World|!", "400 500 Bye"}},
        {"subviewer",
         "1\r\n00:00:01,500 --> 00:00:03,000\r\n<i>Hi</i> there\r\nLine two\r\n\r\n2\r\n00:00:04.5 --> "
         "00:00:05,000\r\n \t\r\n00:00:06,000 --> 00:00:07,000\r\nBye\r\n",
         1,
         {"150 300 Hi there|Line two", "600 700 Bye"}},
        {"sami",
         "<SAMI><BODY>\n<SYNC Start=1000><P>Hello<br>World\n<SYNC Start=3000><P>&nbsp;\n<SYNC "
         "Start=0x1388><P "
         "Class=x>Tab\there  two\n</BODY></SAMI>\n",
         1,
         {"100 299 Hello|World", "500 20500 Tab here two"}},
        {"vplayer",
         "0:00:00:Hello\n0:00:05 Hello\n0:00:07:|skip\n0:00:09:A|B\n",
         1,
         {"500 899 Hello", "900 1500 A|B"}},
        {"rt",
         "<time begin=\"12.5\" end=\"14.0\"/><clear/>Hi\n<time begin=\"20.0\"/><clear/>\n"
         "<Time Begin=\"1:30.0\"/><clear/>There\n",
         1,
         {"1200 1400 Hi", "9000 9200 There"}},
        {"rt",
         "<time begin=\"12.0\"/><clear/>Hi\n<time begin=\"0:0:20.5\" end=\"0:0:21.0\">x<clear/>A|B\n",
         1,
         {"1200 1400 Hi", "2000 2100 A|B"}},
        {"ssa",
         "[Events]\nDialogue: Marked=0,0:00:01.00,0:00:02.00,Default,,0000,0000,0000,,Hello, world\n"
         "Dialogue: Marked=0,0:00:03.00,0:00:04.00,Default,,0000,0000,0000,,{\\b1}A\\NB\\nC\n",
         1,
         {"100 200 Hello, world", "300 400 A\\NB|C"}},
        {"pjs", "10,20,\"Hi\"\n  30,40,\"There\n\n50,60,\"Never\"\n", 1, {"100 200 Hi", "300 400 There"}},
        {"mpsub",
         "FORMAT=TIME\n\n1 2\nHi\n\n0 1\n  There\nAgain\n",
         1,
         {"100 299 Hi", "300 400 There|Again"}},
        {"mpsub", "FORMAT=25\n\n10 20\nHi\n", 0, {"10 30 Hi"}},
        {"aqt", "-->> 10\nHello\n\n-->> 100\nWorld|Two\nThird\n", 0, {"10 99 Hello", "100 250 World|Third"}},
        {"subviewer 2.0",
         "{T 00:00:01:50\nHello\nWorld\n}\n{T 00:00:03:00\n}\n{T 00:00:04:00\nBye\n",
         1,
         {"105 399 Hello|World", "400 1000 Bye"}},
        {"subrip 0.9",
         "[00:00:01]\nHello|World\n[00:00:03]\nBye\n",
         1,
         {"100 299 Hello|World", "300 900 Bye"}},
        {"jacosub",
         "#TIMERES 30\n0:00:01.15 0:00:02.00 D Hi\n0:00:03.00 0:00:04.00 RDB Skip\n@150 @180 JL {c} "
         "Left\\nSide~x "
         "\\\nand more\n",
         1,
         {"150 200 Hi", "500 600 Left|Side x and more"}},
    };
    return fixtures;
}

std::string describe_record(const SubtitleRecord &record) {
    std::string text = std::to_string(record.start) + " " + std::to_string(record.end) + " ";
    // The bar goes before each line but the first, giving "150 300 Hi there|Line two". A bar
    // inside a line's own text looks the same as a line boundary.
    for (int i = 0; i < record.lines; i++) text += std::string(i ? "|" : "") + record.text[i];
    return text;
}

std::vector<std::string> describe_records(const SubtitleData *data) {
    std::vector<std::string> out;
    // No data gives an empty list, the same answer as data without records; a test that must tell
    // them apart has to check the pointer.
    if (!data) return out;
    for (int i = 0; i < data->count; i++) out.push_back(describe_record(data->records[i]));
    return out;
}

// The options are globals shared by the whole test program, so a value left by an earlier test
// would change how the next text loads. The base class runs first because it creates the folder
// that load writes into.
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
    // Frees everything load handed out, so a test must not free those pointers itself or use them
    // after it ends.
    for (SubtitleData *data : loaded) sub_data_free(data);
    loaded.clear();
    // Cleared so that the global cannot go on pointing at a record that was just freed.
    current_subtitle = nullptr;
    subtitle_fps = 0;
    subtitle_delay = 0;
    TempRootTest::TearDown();
}

// The file goes into this test's temporary folder under the given name. A failed load returns null
// and leaves nothing to free.
SubtitleData *SubtitleTest::load(const std::string &text, float fps, const std::string &name) {
    std::string path = root + "/" + name;
    write_file(path, text);
    SubtitleData *data = sub_load_file(path.c_str(), fps);
    if (data) loaded.push_back(data);
    return data;
}

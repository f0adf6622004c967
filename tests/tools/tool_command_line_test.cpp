// The tool's command line as a person meets it: help asked for, mistakes named, outputs that
// cannot be written, and a paused run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/temp_root.h"

namespace {
using Lines = std::vector<std::string>;

struct Outcome {
    int status = -1;  // the exit status
    Lines out, err;
};

class ToolCommandLine : public TempRootTest {
  protected:
    // Started in `folder` when one is given.
    Outcome run(const std::string &arguments, const std::string &environment = "",
                const std::string &folder = "") {
        const std::string errors = root + "/stderr.txt";
        CommandOutput output =
            run_shell_command((folder.empty() ? "" : "cd " + folder + " && ") + "TOVIMAR_ROOT=" + root + " " +
                              environment + " " + TOVIMAR_TOOL_PATH + " " + arguments + " 2>" + errors);
        Outcome result;
        result.status = WIFEXITED(output.status) ? WEXITSTATUS(output.status) : -1;
        result.out = output_lines(output.out);
        result.err = output_lines(read_file(errors));
        return result;
    }

    std::string clip() {
        const std::string path = root + "/a.tfm";
        std::string text = "TESTFMT\ntrack v 0 format TSTV fps 25\ntrack a 1 format TSTA\n";
        for (int i = 0; i < 50; i++) {
            text += "packet v 0 " + (i ? std::to_string(i * 0.04) : std::string("none")) + " 64 1\n";
            text += "packet a 1 " + std::to_string(i * 0.04) + " 7056 1\n";
        }
        write_file(path, text);
        return path;
    }
};

TEST_F(ToolCommandLine, HelpAskedForGoesToStandardOutput) {
    for (const char *arguments :
         {"--help", "-h", "help", "help play", "play --help", "play -h", "probe --help", "dump --help",
          "cat --help", "help cat", "codecs --help", "subs --help", "play --vo null --help", "ao-test -h",
          "screen-test --help", "lists --help", "paths --help"}) {
        SCOPED_TRACE(arguments);
        Outcome help = run(arguments);
        EXPECT_EQ(help.status, 0);
        ASSERT_FALSE(help.out.empty());
        EXPECT_EQ(help.out[0].rfind("usage: tovimar-tool ", 0), 0u) << help.out[0];
        EXPECT_TRUE(help.err.empty()) << help.err[0];
    }
    // What several paths do is in play's help.
    bool paths_said = false;
    for (const std::string &line : run("play --help").out)
        paths_said = paths_said || line.find("PATH_OR_URL...  the player screen's list") != std::string::npos;
    EXPECT_TRUE(paths_said);
}

// A command without what it needs shows its usage; a bad value is named in one line. Both on
// standard error, with status 2.
TEST_F(ToolCommandLine, MistakesAreNamedWithStatusTwo) {
    const std::string a = clip();
    // Named only: a mistake is found before any file is read.
    const std::string wav = root + "/x.wav", srt = root + "/x.srt";
    // Seek-script lines that are no POSITION [LENGTH] in bytes.
    const std::string word = root + "/word.txt", half = root + "/half.txt", minus = root + "/minus.txt";
    write_file(word, "0 10\nabc\n");
    write_file(half, "# the start\n0 10\n\n10 abc\n");
    write_file(minus, "-5\n");
    struct Case {
        std::string arguments, environment, named;
    } cases[] = {
        {"", "", "usage: tovimar-tool COMMAND"},
        {"dance", "", "tovimar-tool: dance: no such command"},
        {"probe", "", "usage: tovimar-tool probe FILE"},
        {"dump", "", "usage: tovimar-tool dump FILE"},
        {"cat", "", "usage: tovimar-tool cat URL"},
        {"cat --cache abc " + a, "", "cat: --cache abc: not a size"},
        {"cat --cache -1 " + a, "", "cat: --cache -1: not a size"},
        {"cat " + a + " --seek-script", "", "cat: --seek-script: needs a value"},
        {"cat --bogus " + a, "", "cat: --bogus: no such option"},
        {"cat --cache 1048577 " + a, "", "cat: --cache 1048577: not a size in KiB from 0 to 1048576"},
        {"cat " + a + " --seek-script " + word, "",
         "cat: --seek-script " + word + ": line 2 \"abc\": not POSITION"},
        {"cat " + a + " --seek-script " + half, "",
         "cat: --seek-script " + half + ": line 4 \"10 abc\": not"},
        {"cat " + a + " --seek-script " + minus, "", "cat: --seek-script " + minus + ": line 1 \"-5\": not"},
        {"cat " + a + " --seek-script ''", "", "cat: --seek-script \"\": an empty file name"},
        {"probe --bogus " + a, "", "probe: --bogus: no such option"},
        // No file is called "".
        {"play '' " + a, "", "play: \"\": an empty file name"},
        {"cat ''", "", "cat: \"\": an empty file name"},
        {"probe ''", "", "probe: \"\": an empty file name"},
        {"dump -- ''", "", "dump: \"\": an empty file name"},
        {"subs ''", "", "subs: \"\": an empty file name"},
        {"ao-test ''", "", "ao-test: \"\": an empty file name"},
        {"dump " + a + " --bogus", "", "dump: --bogus: no such option"},
        {"play", "", "usage: tovimar-tool play "},
        {"play --vo null", "", "usage: tovimar-tool play "},
        {"play --at -1 pause " + a, "", "play: --at -1: not a time"},
        {"play --at abc pause " + a, "", "play: --at abc: not a time"},
        {"play --at 1 'seek abc' " + a, "", "play: --at 1 seek abc: abc is not a number"},
        {"play --at 1 'seek 5 x' " + a, "", "play: --at 1 seek 5 x: x is not a number"},
        {"play --at 1 dance " + a, "", "play: --at 1 dance: not a command"},
        {"play --at 1 'seek 5 3' " + a, "", "play: --at 1 seek 5 3: 3 is not a seek type (0 relative"},
        // A command's value given as a word of its own: the line says how it is given.
        {"play --at 2 seek 1 " + a, "", "play: --at 2 seek: not a command"},
        {"play --at 2 seek 1 " + a, "", "a command with a value is one word in quotes: --at 2 \"seek 1\""},
        {"play --at 1", "", "play: --at: needs two values"},
        {"play --volume 2 " + a, "", "play: --volume 2: not a volume"},
        {"play --model abc " + a, "", "play: --model abc: not a device model"},
        {"play --model 9 " + a, "", "play: --model 9: not a device model"},
        {"play --model 3x " + a, "", "play: --model 3x: not a device model"},
        {"play --vo foo " + a, "", "play: --vo foo: not a picture output"},
        {"play --ao foo " + a, "", "play: --ao foo: not a sound output"},
        {"play --snapshot-every 0 /tmp " + a, "", "play: --snapshot-every 0: not a number of seconds"},
        // A time too large names the bound it passed.
        {"play --snapshot-every 1e6 /tmp " + a, "",
         "play: --snapshot-every 1e6: not a number of seconds above 0 and under 1000000"},
        {"play --snapshot-every 1e7 /tmp " + a, "",
         "play: --snapshot-every 1e7: not a number of seconds above 0 and"},
        {"play --snapshot-every 4e9 /tmp " + a, "",
         "play: --snapshot-every 4e9: not a number of seconds above 0 and"},
        {"play --at 1e6 pause " + a, "", "play: --at 1e6: not a time in seconds from 0 and under 1000000"},
        // An output named with an empty path is no output.
        {"play --vo y4m: " + a, "", "play: --vo y4m:: an empty file name"},
        {"play --ao wav: " + a, "", "play: --ao wav:: an empty file name"},
        {"play --heard '' " + a, "", "play: --heard \"\": an empty file name"},
        {"play --vo screen --snapshot-every 1 '' " + a, "",
         "play: --snapshot-every 1 \"\": an empty folder name"},
        {"play --landscape " + a, "", "play: --landscape needs --vo screen"},
        {"play --bogus " + a, "", "play: --bogus: no such option"},
        {"play " + a, "TOVIMAR_MACHINE=bogus", "TOVIMAR_MACHINE=bogus: no device model"},
        {"ao-test", "", "usage: tovimar-tool ao-test "},
        {"ao-test --volume 2 " + wav, "", "ao-test: --volume 2: not a volume"},
        {"ao-test " + wav + " --ao", "", "ao-test: --ao: needs a value"},
        {"ao-test --bogus " + wav, "", "ao-test: --bogus: no such option"},
        {"ao-test " + wav + " " + wav, "", "ao-test: " + wav + ": one file only"},
        {"codecs --model 9 video H264", "", "codecs: --model 9: not a device model"},
        // The models play and the README take, no others.
        {"codecs --model 0 video H264", "", "codecs: --model 0: not a device model (1 to 7)"},
        {"codecs --model -1 video H264", "", "codecs: --model -1: not a device model (1 to 7)"},
        {"codecs video --model", "", "codecs: --model: needs a value"},
        {"codecs video ABCDE", "", "codecs: ABCDE: not a FourCC"},
        {"codecs H264 XVID", "", "codecs: XVID: one FOURCC only"},
        {"codecs --bogus H264", "", "codecs: --bogus: no such option"},
        {"subs " + srt + " --fps abc", "", "subs: --fps abc: not a frame rate"},
        {"subs " + srt + " --fps", "", "subs: --fps: needs a value"},
        {"subs " + srt + " --dump foo " + root + "/out", "", "subs: --dump foo: not a subtitle format"},
        {"subs " + srt + " --dump sami", "", "subs: --dump: needs two values"},
        {"subs " + srt + " --dump subrip ''", "", "subs: --dump subrip \"\": an empty file name"},
        {"subs --find ''", "", "subs: --find \"\": an empty file name"},
        {"subs --spu ''", "", "subs: --spu \"\": an empty file name"},
        {"subs --spu " + srt + " --lang 32", "", "subs: --lang 32: not a language"},
        {"subs --bogus " + srt, "", "subs: --bogus: no such option"},
        {"subs " + srt + " " + srt, "", "subs: " + srt + ": one FILE only"},
        {"screen-test --size 0x0 --snapshot " + root, "", "screen-test: --size 0x0: not a size"},
        {"screen-test --show abc", "", "screen-test: --show abc: not a time"},
        {"screen-test --show 0", "", "screen-test: --show 0: not a time in seconds above 0"},
        {"screen-test --show 1e6", "",
         "screen-test: --show 1e6: not a time in seconds above 0 and under 1000000"},
        {"screen-test --snapshot ''", "", "screen-test: --snapshot \"\": an empty folder name"},
        {"screen-test --snapshot", "", "screen-test: --snapshot: needs a value"},
        {"screen-test --bogus", "", "screen-test: --bogus: no such option"},
        {"lists next dance", "", "lists: dance: no such step"},
        {"lists select", "", "lists: select: needs a value"},
        {"paths --bogus", "", "paths: --bogus: no such option"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments + " " + c.environment);
        Outcome mistake = run(c.arguments, c.environment);
        EXPECT_EQ(mistake.status, 2);
        EXPECT_TRUE(mistake.out.empty()) << mistake.out[0];
        ASSERT_FALSE(mistake.err.empty());
        EXPECT_NE(mistake.err[0].find(c.named), std::string::npos) << mistake.err[0];
        // A value named is the whole answer.
        if (c.named.rfind("usage:", 0) != 0) {
            EXPECT_EQ(mistake.err.size(), 1u) << mistake.err[1];
        }
    }
}

// "--" ends the options: each word after it is a file, a leading dash and all, "--help" too.
TEST_F(ToolCommandLine, DoubleDashEndsTheOptions) {
    const std::string a = clip();
    ASSERT_EQ(std::rename(a.c_str(), (root + "/--x.tfm").c_str()), 0);
    write_file(root + "/--x.srt", "1\n00:00:01,000 --> 00:00:02,000\nhello\n\n");
    struct Case {
        std::string arguments;
        int status;
        std::string said;  // a line of standard output, or of standard error when failed
    } cases[] = {
        {"play -- --x.tfm", 0, "play --x.tfm"},
        {"play --vo null -- --x.tfm -- --x.tfm", 0, "play --x.tfm"},
        {"probe -- --x.tfm", 0, "video 0 id 0 format TSTV size 0x0 fps 25.000 bytes/s 0 selected"},
        {"dump -- --x.tfm", 0, "v 0 0.000000 64 1"},
        {"cat -- --x.tfm", 0, "TESTFMT"},
        {"subs -- --x.srt", 0, "format subviewer"},
        {"subs --find -- --x.tfm", 0, "found ./--x.srt"},
        {"codecs -- video H264", 0, "model 7"},
        {"lists -- next", 0, "next none"},
        {"probe -- --help", 1, "--help: cannot open (no such file or directory)"},
        {"play -- --help", 1, "play: --help: cannot open (no such file or directory)"},
        {"cat -- --nosuch", 1, "cat: --nosuch: cannot open (no such file or directory)"},
        {"screen-test -- --show", 2, "screen-test: --show: not an option (screen-test takes no file)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome outcome = run(c.arguments, "", root);
        EXPECT_EQ(outcome.status, c.status) << (outcome.err.empty() ? "" : outcome.err[0]);
        const Lines &lines = c.status == 0 ? outcome.out : outcome.err;
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.said), lines.end())
            << (lines.empty() ? "nothing" : lines[0]);
        for (const std::string &line : outcome.err) EXPECT_EQ(line.find("no such option"), std::string::npos);
    }
}

// A folder is no file: each command that reads one says so in one line, the player too.
TEST_F(ToolCommandLine, AFolderIsRefusedInOneLine) {
    for (const char *command : {"cat", "probe", "dump"}) {
        SCOPED_TRACE(command);
        Outcome folder = run(std::string(command) + " " + root);
        EXPECT_EQ(folder.status, 1);
        EXPECT_EQ(folder.err, (Lines{std::string(command == std::string("cat") ? "cat: " : "") + root +
                                     ": is a folder, not a file"}));
        EXPECT_TRUE(folder.out.empty());
    }
    Outcome subs = run("subs " + root);
    EXPECT_EQ(subs.status, 1);
    EXPECT_EQ(subs.err, (Lines{"subs: " + root + ": is a folder, not a file"}));
    Outcome play = run("play " + root);
    EXPECT_EQ(play.status, 1);
    EXPECT_EQ(play.err, (Lines{"play: " + root + ": is a folder, not a file",
                               "play: nothing in the list could be played"}));
    EXPECT_TRUE(play.out.empty() || play.out.back() == "audio bytes 0");
}

// The list's first file that cannot play ends the run: the last line says whether the rest of
// the list was tried.
TEST_F(ToolCommandLine, TheLastLineOfAFailedListSaysWhatWasTried) {
    const std::string a = clip();
    const std::string missing = root + "/missing.tfm";
    struct Case {
        std::string arguments, last;
    } cases[] = {
        {missing, "play: nothing in the list could be played"},
        {missing + " " + a,
         "play: the first file could not be played, which ends the run (the rest of the list is not tried)"},
        {missing + " " + missing, "play: nothing in the list could be played"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome failed = run("play " + c.arguments);
        EXPECT_EQ(failed.status, 1);
        ASSERT_FALSE(failed.err.empty());
        EXPECT_EQ(failed.err.front(), "play: " + missing + ": cannot open (no such file or directory)");
        EXPECT_EQ(failed.err.back(), c.last);
        // The file that was never tried was never started.
        for (const std::string &line : failed.out) EXPECT_NE(line, "play " + a);
    }
}

// play --snapshot-every and screen-test --snapshot make a missing folder, with the folders above
// it; one that cannot be made is said in one line, status 1, before anything plays.
TEST_F(ToolCommandLine, SnapshotFoldersAreMadeAlike) {
    const std::string a = clip();
    write_file(root + "/file", "");
    struct Case {
        std::string arguments, folder;
    } cases[] = {
        {"play --vo screen --snapshot-every 0.5 " + root + "/p/q " + a, root + "/p/q"},
        {"screen-test --snapshot " + root + "/s/t", root + "/s/t"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome made = run(c.arguments, "SDL_AUDIODRIVER=dummy");
        EXPECT_EQ(made.status, 0) << (made.err.empty() ? "" : made.err[0]);
        EXPECT_TRUE(std::filesystem::is_directory(c.folder));
        EXPECT_FALSE(std::filesystem::is_empty(c.folder));
    }
    for (const char *command : {"play --vo screen --snapshot-every 0.5 ", "screen-test --snapshot "}) {
        SCOPED_TRACE(command);
        const std::string name = command[0] == 'p' ? "play" : "screen-test";
        Outcome refused = run(command + root + "/file/x" + (name == "play" ? " " + a : ""));
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err,
                  (Lines{name + ": cannot create the folder " + root + "/file/x: Not a directory"}));
        EXPECT_TRUE(refused.out.empty());
    }
}

// The cache's sizes from the least to the largest the help gives copy the stream whole.
TEST_F(ToolCommandLine, TheCatCacheTakesEverySizeItsHelpGives) {
    const std::string a = clip();
    for (const char *kb : {"1", "1048576"}) {
        SCOPED_TRACE(kb);
        Outcome copied = run("cat --cache " + std::string(kb) + " " + a + " >" + root + "/copy");
        EXPECT_EQ(copied.status, 0) << (copied.err.empty() ? "" : copied.err[0]);
        EXPECT_EQ(read_file(root + "/copy"), read_file(a));
    }
}

// An output in a folder that does not exist, or on a full disk: the line names the file and
// why, the run fails and stops there.
TEST_F(ToolCommandLine, OutputsThatCannotBeWrittenAreSaidAndFailTheRun) {
    const std::string a = clip();
    const std::string missing = root + "/nosuchdir";
    struct Case {
        std::string options, file, why;
    } cases[] = {
        {"--vo y4m:" + missing + "/x.y4m", missing + "/x.y4m", "No such file or directory"},
        {"--ao wav:" + missing + "/x.wav", missing + "/x.wav", "No such file or directory"},
        {"--heard " + missing + "/h.wav", missing + "/h.wav", "No such file or directory"},
        {"--vo y4m:/dev/full", "/dev/full", "No space left on device"},
        {"--ao wav:/dev/full", "/dev/full", "No space left on device"},
        {"--heard /dev/full", "/dev/full", "No space left on device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        Outcome failed = run("play " + c.options + " " + a, "SDL_AUDIODRIVER=dummy");
        EXPECT_EQ(failed.status, 1);
        int named = 0;
        for (const std::string &line : failed.err)
            if (line.rfind("play: cannot write " + c.file + ": " + c.why, 0) == 0) named++;
        EXPECT_EQ(named, 1) << (failed.err.empty() ? "" : failed.err[0]);
    }
    // A picture file that fails past its 256 KB buffer, long before the film's end: the run stops
    // at the failure, far short of the film's 250 pictures, and names it with its reason.
    Outcome filled = run("play --vo y4m:/dev/full --ao null " + test_media_path("avi_seek_mp3.avi"));
    EXPECT_EQ(filled.status, 1);
    EXPECT_EQ(filled.err, (Lines{"play: cannot write /dev/full: No space left on device"}));
    int pictures = -1;
    for (const std::string &line : filled.out)
        if (line.rfind("pictures ", 0) == 0) pictures = std::atoi(line.c_str() + 9);
    EXPECT_GT(pictures, 0);
    EXPECT_LT(pictures, 125);
    // What a command prints is its output too.
    for (const char *command : {"cat", "probe", "dump"}) {
        SCOPED_TRACE(command);
        Outcome full = run(std::string(command) + " " + a + " >/dev/full");
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err,
                  (Lines{std::string(command) + ": cannot write standard output: No space left on device"}));
    }
    // A subtitle dump names the file it could not write.
    const std::string srt = root + "/x.srt";
    write_file(srt, "1\n00:00:01,000 --> 00:00:02,000\nhello\n\n");
    for (const std::pair<std::string, std::string> &out :
         {std::pair<std::string, std::string>{missing + "/x.srt", "No such file or directory"},
          {"/dev/full", "No space left on device"}}) {
        SCOPED_TRACE(out.first);
        Outcome dump = run("subs " + srt + " --dump subrip " + out.first);
        EXPECT_EQ(dump.status, 1);
        EXPECT_EQ(dump.err, (Lines{"subs: cannot write " + out.first + ": " + out.second}));
    }
    // Both outputs missing: each is named.
    Outcome both = run("play --vo y4m:" + missing + "/x.y4m --ao wav:" + missing + "/x.wav " + a);
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.err.size(), 2u);
}

// What a run was asked for and could not do fails it, said in one line: a file to write with
// nothing to put in it (no file is made), and a select that finds no entry.
TEST_F(ToolCommandLine, WhatHadNothingToDoFailsTheRun) {
    std::string sound = "TESTFMT\ntrack a 0 format TSTA\n",
                pictures = "TESTFMT\ntrack v 0 format TSTV fps 25\n";
    for (int i = 0; i < 25; i++) {
        sound += "packet a 0 " + std::to_string(i * 0.04) + " 7056 1\n";
        pictures += "packet v 0 " + std::to_string(i * 0.04) + " 64 1\n";
    }
    write_file(root + "/song.tfm", sound);
    write_file(root + "/still.tfm", pictures);
    const std::string y4m = root + "/song.y4m", wav = root + "/still.wav";
    struct Case {
        std::string arguments, said, unmade;
    } cases[] = {
        {"play --vo y4m:" + y4m + " --ao null " + root + "/song.tfm",
         "play: " + y4m + ": no pictures to write (what played has none)", y4m},
        {"play --ao wav:" + wav + " --vo null " + root + "/still.tfm",
         "play: " + wav + ": no sound to write (what played has none)", wav},
        {"lists select /var/mobile/Media/nosuch.mp3",
         "lists: select /var/mobile/Media/nosuch.mp3: no entry of the playlist is in it, nothing selected",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome failed = run(c.arguments, "SDL_AUDIODRIVER=dummy");
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.err, (Lines{c.said}));
        if (!c.unmade.empty()) {
            EXPECT_FALSE(std::filesystem::exists(c.unmade));
        }
        for (const std::string &line : failed.out) EXPECT_EQ(line.rfind("select ", 0), std::string::npos);
    }
    // A picture file that could not be made took no picture.
    Outcome unmade = run("play --vo y4m:" + root + "/nosuchdir/x.y4m --ao null " + root + "/still.tfm");
    EXPECT_EQ(unmade.status, 1);
    EXPECT_NE(std::find(unmade.out.begin(), unmade.out.end(), "pictures 0"), unmade.out.end())
        << (unmade.out.empty() ? "" : unmade.out[0]);
}

// A reader that goes away (a pipe into `head -1`) took what it wanted, also from a shell that
// ignores SIGPIPE, where the writes fail instead of ending the command: no line, status 0.
TEST_F(ToolCommandLine, AReaderThatGoesAwayIsNoFailureWhereSigpipeIsIgnored) {
    // Far more lines than a pipe holds, so that writes still come once the reader is gone.
    std::string text = "TESTFMT\ntrack v 0 format TSTV fps 25\n";
    for (int i = 0; i < 20000; i++) text += "packet v 0 " + std::to_string(i * 0.04 + 0.04) + " 64 1\n";
    const std::string big = root + "/big.tfm";
    write_file(big, text);
    for (const char *command : {"dump", "cat"}) {
        SCOPED_TRACE(command);
        const std::string errors = root + "/stderr.txt", status = root + "/status.txt";
        CommandOutput run = run_shell_command("trap '' PIPE; { TOVIMAR_ROOT=" + root + " " +
                                              TOVIMAR_TOOL_PATH + " " + command + " " + big + " 2>" + errors +
                                              "; echo $? >" + status + "; } | head -1");
        EXPECT_EQ(output_lines(run.out).size(), 1u);
        EXPECT_EQ(read_file(status), "0\n");
        EXPECT_EQ(read_file(errors), "");
    }
}

// Paused with no command to come, the run waits for a signal: it takes little processor time
// while it waits, and a SIGTERM still ends it.
TEST_F(ToolCommandLine, APausedRunWaitsWithoutSpinningAndEndsOnASignal) {
    const std::string a = clip();
    const std::string printed = root + "/paused.out";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TOVIMAR_ROOT", root.c_str(), 1);
        std::freopen(printed.c_str(), "w", stdout);
        execl(TOVIMAR_TOOL_PATH, TOVIMAR_TOOL_PATH, "play", "--at", "1", "pause", a.c_str(), nullptr);
        _exit(127);
    }
    // The processor time the run (the tool's program, which execs the whole one) took in all.
    auto cpu_seconds = [child] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t at = text.rfind(')');
        if (at == std::string::npos) return -1.0;
        std::istringstream fields(text.substr(at + 2));
        std::string field;
        long long user = 0, system = 0;
        for (int i = 3; i <= 15 && fields >> field; i++) {
            if (i == 14) user = std::stoll(field);
            if (i == 15) system = std::stoll(field);
        }
        return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    };
    // Past its start and into the pause, which comes a second into the clip on the manual clock:
    // the command is printed as it is sent, and the run then has only the pause to wait in.
    for (int i = 0; i < 600 && read_file(printed).find("at 1.000 pause") == std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double before = cpu_seconds();
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    const double used = cpu_seconds() - before;
    ASSERT_GE(before, 0.0) << "the run ended on its own";
    // A spinning wait takes a whole core, half of one at twice the machine's load.
    EXPECT_LT(used, wall / 4) << used << " s of processor time in " << wall << " s";
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 143);
}
}  // namespace

// tovimar-tool cat: every kind of source comes out byte for byte, with and without the cache.
// Standard input is a pipe from a child shell, since the tests themselves may have none.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/scripted_stream.h"
#include "tests/support/temp_root.h"

namespace {
class CatToolTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        source = root + "/source.bin";
        data = patterned_bytes(300000, 7);
        write_file(source, data);
    }

    // Runs a shell command line with "TOOL" replaced by the tool's path; its output lands in a file.
    std::string run(std::string command, int *status) {
        for (size_t at; (at = command.find("TOOL")) != std::string::npos;)
            command.replace(at, 4, TOVIMAR_TOOL_PATH);
        std::string out = root + "/out.bin";
        *status = std::system(("( " + command + " ) > " + out + " 2>/dev/null </dev/null").c_str());
        return read_file(out);
    }

    std::string source;
    std::string data;
};
}  // namespace

TEST_F(CatToolTest, CopiesEverySourceByteForByte) {
    const std::string sources[] = {
        "TOOL cat " + source,
        "TOOL cat file://" + source,
        "cat " + source + " | TOOL cat -",
        "TOOL cat " + source + " --memory",
    };
    for (const std::string &command : sources) {
        for (const char *cache : {"", " --cache 64", " --cache 320"}) {
            std::string line = command + cache;
            int status;
            std::string out = run(line, &status);
            EXPECT_EQ(status, 0) << line;
            EXPECT_TRUE(out == data) << line << ": " << out.size() << " bytes";
        }
    }
}

TEST_F(CatToolTest, SeekScriptReadsTheListedPieces) {
    std::string script = root + "/script.txt";
    // Forward, backward within a cache's history, backward beyond it, and to the end.
    write_file(script, "1000 500\n250000 3000\n249000 100\n# comment\n5 10\n299990\n");
    std::string expected = data.substr(1000, 500) + data.substr(250000, 3000) + data.substr(249000, 100) +
                           data.substr(5, 10) + data.substr(299990);
    for (const char *cache : {"", " --cache 64"}) {
        for (const char *memory : {"", " --memory"}) {
            std::string line = "TOOL cat " + source + " --seek-script " + script + cache + memory;
            int status;
            EXPECT_TRUE(run(line, &status) == expected) << line;
            EXPECT_EQ(status, 0) << line;
        }
    }
}

TEST_F(CatToolTest, StandardInputSeeksForwardOnly) {
    std::string script = root + "/script.txt";
    write_file(script, "1000 500\n200000 10\n");
    int status;
    std::string line = "cat " + source + " | TOOL cat - --seek-script " + script;
    EXPECT_TRUE(run(line, &status) == data.substr(1000, 500) + data.substr(200000, 10)) << line;
    EXPECT_EQ(status, 0);

    // Inside the buffered bytes a pipe can still go back; beyond them it cannot.
    write_file(script, "1000 500\n10 10\n5000 10\n10 10\n");
    run("cat " + source + " | TOOL cat - --seek-script " + script, &status);
    EXPECT_NE(status, 0);
}

TEST_F(CatToolTest, MissingSourceFails) {
    int status;
    run("TOOL cat " + root + "/absent", &status);
    EXPECT_NE(status, 0);
    run("TOOL cat HTTP://nowhere/x", &status);
    EXPECT_NE(status, 0);
}

// The mobile-TV receiver input reads the receiver's files from the media folder under the
// data root.

#include "stream/mobile_tv.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "platform/system/data_root.h"
#include "stream/cache.h"
#include "stream/net_control.h"
#include "stream/stream.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/stream_reading.h"
#include "tests/support/temp_root.h"

namespace {
class MobileTv : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        cache_settings_reset();
        // Needs the base SetUp to have run, since real_path maps the media folder into the data
        // root of this test.
        platform_make_dirs(real_path(MTV_MEDIA_FOLDER));
    }
    void TearDown() override {
        cache_settings_reset();
        TempRootTest::TearDown();
    }
};
}  // namespace

TEST_F(MobileTv, ReceiverFilesAreReadFromTheMediaFolderWithTheirDemuxerHint) {
    const std::string cmmb = patterned_bytes(10000, 3);
    const std::string dvbh = patterned_bytes(5000, 4);
    write_file(real_path(MTV_MEDIA_FOLDER "/cmmb.mfs"), cmmb);
    write_file(real_path(MTV_MEDIA_FOLDER "/dvb-h-ipv4.ts"), dvbh);
    struct Case {
        const char *url;
        // A reference, so the table does not copy the contents; both strings are declared before
        // it and outlive it.
        const std::string &contents;
        const char *hint;
    };
    // The scheme alone picks the file, and whatever follows it is ignored. The two files differ in
    // pattern and length, so reading the wrong one would show.
    const Case cases[] = {{"cmmb://channel/1", cmmb, "mfs"},
                          {"dvbh://", dvbh, "dvb-h"},
                          {"dvbh://anything/at/all?x=1", dvbh, "dvb-h"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        StreamPtr s = open_url(c.url);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->type, STREAM_TYPE_STREAM);
        EXPECT_EQ(s->demuxer_hint, c.hint);
        EXPECT_TRUE(read_all(s.get()) == c.contents);
        // Opening a receiver file leaves the cache size at -1, where an MMS open sets one.
        EXPECT_EQ(cache_size_kb.load(), -1);
    }
}

TEST_F(MobileTv, SystemsWithoutAFileAndMissingFilesOpenAndEndAtOnce) {
    // No receiver file is written in this test, yet each open must succeed and yield an empty
    // stream instead of null.
    for (const char *url : {"1seg://", "tdmb://ensemble", "cmmb://"}) {
        SCOPED_TRACE(url);
        StreamPtr s = open_url(url);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(stream_get_byte(s.get()), STREAM_EOF_BYTE);
        EXPECT_TRUE(stream_at_end(s.get()));
    }
}

TEST_F(MobileTv, SeeksAreRefusedAndTheStreamStaysWhereItIs) {
    write_file(real_path(MTV_MEDIA_FOLDER "/dvb-h-ipv4.ts"), patterned_bytes(9000, 5));
    StreamPtr s = open_url("dvbh://");
    ASSERT_NE(s, nullptr);
    std::string first(100, '\0');
    ASSERT_EQ(stream_get_bytes(s.get(), first.data(), 100), 100);
    // Position 6000 lies inside the 9000 bytes, so the 0 is a refusal of seeking as such and not
    // of a position out of range.
    EXPECT_EQ(stream_seek_to(s.get(), 6000), 0);
    std::string next(100, '\0');
    ASSERT_EQ(stream_get_bytes(s.get(), next.data(), 100), 100);
    // Where the reader stood: the bytes it was reading are still its.
    EXPECT_EQ(next, patterned_bytes(9000, 5).substr(100, 100));
}

TEST_F(MobileTv, DestroyingTheStreamClosesTheReceiverFile) {
    write_file(real_path(MTV_MEDIA_FOLDER "/cmmb.mfs"), "mfs");
    StreamPtr s = open_url("cmmb://");
    ASSERT_NE(s, nullptr);
    // Copied out first because the stream no longer exists after the reset.
    const int fd = s->fd;
    ASSERT_GT(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    s.reset();
    errno = 0;
    // On a closed descriptor F_GETFD fails with EBADF. Clearing errno beforehand makes sure the
    // value stems from this call.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

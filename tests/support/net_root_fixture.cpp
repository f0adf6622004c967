/*
 * Nests the network reset inside the temporary data root's lifetime: the root is set up first and
 * torn down last.
 */
#include "tests/support/net_root_fixture.h"

#include "base/log.h"

void NetRootFixture::SetUp() {
    TempRootTest::SetUp();
    net_reset_all();
    net_record_notices();
}

void NetRootFixture::TearDown() {
    net_reset_all();
    TempRootTest::TearDown();
}

std::string NetRootFixture::log_text() const {
    return read_file(real_path(LOG_FILE_PATH));
}

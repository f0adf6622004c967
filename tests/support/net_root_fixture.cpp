#include "tests/support/net_root_fixture.h"

#include <cstdlib>

#include "base/log.h"
#include "engine/command.h"
#include "stream/cache.h"
#include "stream/cookies.h"
#include "stream/net_connect.h"

namespace {
void reset_all() {
    net_settings_reset();
    net_hooks_reset();
    net_timing_reset();
    cookies_reset();
    cache_settings_reset();
    cmdq_clear_before(UINT64_MAX);
    unsetenv("http_proxy");
    connect_notices().clear();
}
}  // namespace

void NetRootFixture::SetUp() {
    TempRootTest::SetUp();
    reset_all();
    net_hooks.show_connecting = [](const char *address, int port) {
        connect_notices().push_back({address, port});
    };
}

void NetRootFixture::TearDown() {
    reset_all();
    TempRootTest::TearDown();
}

std::string NetRootFixture::log_text() const {
    return read_file(real_path(LOG_FILE_PATH));
}

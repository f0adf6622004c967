/*
 * Keeps process-wide network state from passing between tests: the same reset runs before and
 * after each one, and a hook copies every connect notice into one static list.
 */
#include "tests/support/net_fixture.h"

#include <cstdlib>

#include "engine/command.h"
#include "stream/cache.h"
#include "stream/cookies.h"
#include "stream/net_connect.h"

std::vector<ConnectNotice> &connect_notices() {
    static std::vector<ConnectNotice> notices;
    return notices;
}

void net_reset_all() {
    net_settings_reset();
    net_hooks_reset();
    net_timing_reset();
    cookies_reset();
    cache_settings_reset();
    cmdq_clear_before(UINT64_MAX);
    unsetenv("http_proxy");
    connect_notices().clear();
}

void net_record_notices() {
    net_hooks.show_connecting = [](const char *address, int port) {
        connect_notices().push_back({address, port});
    };
}

void NetFixture::SetUp() {
    net_reset_all();
    // Must follow the reset, which puts the hooks back to their defaults and would drop the
    // recorder.
    net_record_notices();
}

void NetFixture::TearDown() {
    net_reset_all();
}

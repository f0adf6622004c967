#pragma once
// Base of the network tests: every process-wide network setting, hook and the cache size start
// from their defaults, "http_proxy" is unset, the command queue is empty, and the connect
// notices are recorded.

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct ConnectNotice {
    std::string address;
    int port;
};

// The notices shown since the fixture's SetUp, in order.
std::vector<ConnectNotice> &connect_notices();

// Puts every process-wide network setting, hook, the cache size and the command queue back to
// their defaults, unsets "http_proxy" and forgets the notices.
void net_reset_all();
// Records each connect notice in connect_notices().
void net_record_notices();

class NetFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

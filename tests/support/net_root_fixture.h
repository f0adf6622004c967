#pragma once
// The network test base for drivers that write to the message log: NetFixture's clean
// network settings and recorded connect notices, over a temporary data root that takes the log.

#include "tests/support/net_fixture.h"
#include "tests/support/temp_root.h"

class NetRootFixture : public TempRootTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // The message log written so far.
    std::string log_text() const;
};

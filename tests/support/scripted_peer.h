#pragma once
// A TCP peer on 127.0.0.1 that plays one conversation from a script: send these bytes, receive
// that many, stay quiet for a while (nothing may arrive), and so on. Used for the protocols
// whose server side is a fixed exchange (PNM). Each connection plays the script from the start.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/loopback_server.h"

struct PeerStep {
    enum Kind { send, receive, quiet } kind;
    std::string bytes;  // send: what to send
    int count = 0;      // receive: bytes expected
    int ms = 0;         // receive: longest wait; quiet: how long nothing may arrive
};
inline PeerStep peer_send(std::string bytes) {
    return {PeerStep::send, std::move(bytes), 0, 0};
}
inline PeerStep peer_receive(int count, int ms = 3000) {
    return {PeerStep::receive, "", count, ms};
}
inline PeerStep peer_quiet(int ms) {
    return {PeerStep::quiet, "", 0, ms};
}

class ScriptedPeer {
  public:
    explicit ScriptedPeer(std::vector<PeerStep> script);
    int port() const { return server_->port(); }
    // What each receive step got, in order (a short one when the wait ran out).
    std::vector<std::string> received() const;
    // Index of the first step that failed (a short receive, bytes during a quiet step), or -1.
    int failed_step() const;
    int connections() const;

  private:
    void play(int fd);

    std::vector<PeerStep> script_;
    mutable std::mutex lock_;
    std::vector<std::string> received_;
    int failed_step_ = -1;
    int connections_ = 0;
    std::unique_ptr<LoopbackServer> server_;
};

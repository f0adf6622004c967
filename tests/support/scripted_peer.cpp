/*
 * Plays a fixed conversation to each client that connects, noting what arrived and which step
 * failed first. The results are guarded by one mutex and the getters return copies, so a test can
 * read them while a connection is still being played.
 */
#include "tests/support/scripted_peer.h"

#include <sys/socket.h>

ScriptedPeer::ScriptedPeer(std::vector<PeerStep> script) : script_(std::move(script)) {
    // Started only once the script is in place, since its handler reads it. As the last member,
    // the server is also destroyed first, before the results the handler writes to.
    server_ = std::make_unique<LoopbackServer>([this](int fd, const std::string &, int) { play(fd); }, false);
}

std::vector<std::string> ScriptedPeer::received() const {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
}

int ScriptedPeer::failed_step() const {
    std::lock_guard<std::mutex> guard(lock_);
    return failed_step_;
}

int ScriptedPeer::connections() const {
    std::lock_guard<std::mutex> guard(lock_);
    return connections_;
}

void ScriptedPeer::play(int fd) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++connections_;
    }
    auto fail = [this](size_t step) {
        std::lock_guard<std::mutex> guard(lock_);
        // Only the first failure is kept, across connections too.
        if (failed_step_ < 0) failed_step_ = static_cast<int>(step);
    };
    for (size_t step = 0; step < script_.size(); ++step) {
        const PeerStep &s = script_[step];
        if (s.kind == PeerStep::send) {
            if (!send_all(fd, s.bytes)) return fail(step);
        } else if (s.kind == PeerStep::receive) {
            std::string got = receive_some(fd, static_cast<size_t>(s.count), s.ms);
            {
                std::lock_guard<std::mutex> guard(lock_);
                // Stored before the length check, so a short receive can be seen too: 6 bytes
                // where 10 were due are kept, and then the step fails.
                received_.push_back(got);
            }
            if (static_cast<int>(got.size()) < s.count) return fail(step);
        } else if (!receive_some(fd, 1, s.ms).empty()) {
            return fail(step);
        }
    }
    // Until the client closes, so that what it still sends never meets a closed socket.
    shutdown(fd, SHUT_WR);
    // Also ends once the client has sent nothing for 3 seconds.
    while (!receive_some(fd, 1, 3000).empty()) {
    }
}

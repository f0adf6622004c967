#include "tests/support/scripted_peer.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace {
// Bytes until `count` arrived or `ms` passed without any.
std::string receive_some(int fd, int count, int ms) {
    std::string out;
    while (static_cast<int>(out.size()) < count) {
        pollfd peer{fd, POLLIN, 0};
        if (poll(&peer, 1, ms) <= 0) break;
        char chunk[4096];
        ssize_t got = recv(fd, chunk, std::min<size_t>(sizeof chunk, count - out.size()), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(chunk, static_cast<size_t>(got));
    }
    return out;
}
}  // namespace

ScriptedPeer::ScriptedPeer(std::vector<PeerStep> script) : script_(std::move(script)) {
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
        if (failed_step_ < 0) failed_step_ = static_cast<int>(step);
    };
    for (size_t step = 0; step < script_.size(); ++step) {
        const PeerStep &s = script_[step];
        if (s.kind == PeerStep::send) {
            if (!send_all(fd, s.bytes)) return fail(step);
        } else if (s.kind == PeerStep::receive) {
            std::string got = receive_some(fd, s.count, s.ms);
            {
                std::lock_guard<std::mutex> guard(lock_);
                received_.push_back(got);
            }
            if (static_cast<int>(got.size()) < s.count) return fail(step);
        } else if (!receive_some(fd, 1, s.ms).empty()) {
            return fail(step);
        }
    }
    // Until the client closes, so that what it still sends never meets a closed socket.
    shutdown(fd, SHUT_WR);
    while (!receive_some(fd, 1, 3000).empty()) {
    }
}

#pragma once
// A connected socket whose peer has sent the fuzz input and closed its sending side, for the
// targets whose parsers read straight from a socket. Inputs larger than the socket buffer are
// cut to it, so that writing never blocks.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

class PeerSocket {
  public:
    PeerSocket(const uint8_t *data, size_t size) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) return;
        int room = 1 << 20;
        setsockopt(fds_[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        setsockopt(fds_[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        for (size_t sent = 0; sent < size;) {
            ssize_t n = send(fds_[1], data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        shutdown(fds_[1], SHUT_WR);
    }
    ~PeerSocket() {
        if (fds_[0] >= 0) close(fds_[0]);
        if (fds_[1] >= 0) close(fds_[1]);
    }
    PeerSocket(const PeerSocket &) = delete;
    PeerSocket &operator=(const PeerSocket &) = delete;

    // The client's end; -1 when no socket pair could be made.
    int fd() const { return fds_[0]; }

  private:
    int fds_[2] = {-1, -1};
};

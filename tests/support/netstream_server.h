#pragma once
// A netstream ("mpst") server on 127.0.0.1 that offers the files of one folder: open, fill,
// seek, reset and close requests, answered as the setup says (including broken answers).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/loopback_server.h"

struct NetstreamServerSetup {
    std::string folder;
    int format = 0;      // file-format code announced
    uint32_t flags = 6;  // stream flags announced (bits 4 and 2: seekable)
    int32_t sector_size = 0;
    int open_reply_length = 31;
    // When not 0, every fill is answered with a packet of this length field: 3 is an empty
    // answer; above 3 the bytes come from the file; a length over 4096 is sent as a header only.
    int fill_reply_length = 0;
};

class NetstreamServer {
  public:
    explicit NetstreamServer(NetstreamServerSetup setup);
    int port() const { return server_->port(); }
    // "mpst://127.0.0.1:PORT/" + file.
    std::string url(const std::string &file) const;
    // Request commands in the order they came.
    std::vector<int> commands() const;
    std::vector<int64_t> seeks() const;

  private:
    void serve(int fd);

    NetstreamServerSetup setup_;
    mutable std::mutex lock_;
    std::vector<int> commands_;
    std::vector<int64_t> seeks_;
    std::unique_ptr<LoopbackServer> server_;
};

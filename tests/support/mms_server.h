#pragma once
// Scripted MMS servers on 127.0.0.1. The MMS-over-TCP server answers the client's commands,
// sends an ASF header in header packets and the media packets after the start command, with
// pings where the script asks for them. The MMS-over-HTTP server answers the two requests
// with chunked ASF and drops every MMS-over-TCP attempt on the same port, forcing the fallback.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/loopback_server.h"

struct MmstCommand {
    int command;
    uint32_t sequence;
    uint32_t prefix1;
    uint32_t prefix2;
    std::string payload;  // padded
    std::string raw;      // the whole packet
};

struct MmstScript {
    std::string header;       // sent in header packets after command 0x15
    int header_piece = 1000;  // payload bytes per header packet
    bool ping_before_file_answer = false;
    bool ping_between_header_packets = false;
    std::vector<std::string> packets;  // media packet payloads after command 7
    int ping_every = 0;                // a ping after every this many media packets
    bool end_report = true;            // 0x1E after the last packet
};

// A command packet laid out as the client lays out its own.
std::string mmst_command_packet(int command, uint32_t sequence, uint32_t prefix1, uint32_t prefix2,
                                const std::string &payload);
std::string mmst_data_packet(int kind, uint32_t sequence, const std::string &payload);

class MmstServer {
  public:
    explicit MmstServer(MmstScript script);
    int port() const { return server_->port(); }
    std::string url(const std::string &path) const;
    std::vector<MmstCommand> commands() const;
    // Pings sent and the ping answers that came back.
    int pings_sent() const;

  private:
    void serve(int fd);
    bool ping(int fd);

    MmstScript script_;
    mutable std::mutex lock_;
    std::vector<MmstCommand> commands_;
    int pings_ = 0;
    uint32_t sequence_ = 0;
    std::unique_ptr<LoopbackServer> server_;
};

struct MmshScript {
    std::string stream;  // "$H", "$D" and "$E" chunks, as "-f asf_stream" writes them
    std::string first_type = "application/vnd.ms.wms-hdr.asfv1";
    std::string second_type = "application/x-mms-framed";
    std::string features = "\"seekable,stridable\"";
    // When set, sent verbatim to the first request instead of the header chunks.
    std::string first_reply;
};

class MmshServer {
  public:
    explicit MmshServer(MmshScript script);
    int port() const { return server_->port(); }
    std::string url(const std::string &path) const;
    std::vector<std::string> requests() const;
    int mms_attempts() const;

  private:
    void serve(int fd);

    MmshScript script_;
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    int mms_attempts_ = 0;
    std::unique_ptr<LoopbackServer> server_;
};

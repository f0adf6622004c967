/*
 * Serves a receiver's file through the same hooks the stream layer uses for network streams.
 * mtv_streaming_start picks a row of mtv_systems by the URL's first four characters, lets the
 * row's open set the demuxer hint and give the descriptor, and installs the row's read in the
 * control. Rows without a file open to -1 and read 0, which ends the stream.
 */
#include "stream/mobile_tv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/system/data_root.h"
#include "stream/net_control.h"
#include "stream/stream.h"

namespace {
constexpr int mtv_prebuffer = 65536;

int open_receiver_file(const char *device_path) {
    std::string path = platform_path(device_path);
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// A negative descriptor, a read error and the end of the file all give 0, which the read hook's
// contract takes as the end of the stream.
int read_receiver_file(int fd, unsigned char *buffer, int length) {
    if (fd < 0 || length <= 0) return 0;
    ssize_t count;
    do {
        count = ::read(fd, buffer, static_cast<size_t>(length));
    } while (count < 0 && errno == EINTR);
    return count > 0 ? static_cast<int>(count) : 0;
}

int mtv_cmmb_open(ByteStream *s) {
    s->demuxer_hint = "mfs";
    return open_receiver_file(MTV_MEDIA_FOLDER "/cmmb.mfs");
}
int mtv_cmmb_read(int fd, unsigned char *buffer, int length, NetStreamControl *) {
    return read_receiver_file(fd, buffer, length);
}
int mtv_dvbh_open(ByteStream *s) {
    s->demuxer_hint = "dvb-h";
    return open_receiver_file(MTV_MEDIA_FOLDER "/dvb-h-ipv4.ts");
}
int mtv_dvbh_read(int fd, unsigned char *buffer, int length, NetStreamControl *) {
    return read_receiver_file(fd, buffer, length);
}
int mtv_tdmb_open(ByteStream *) {
    return -1;
}
int mtv_tdmb_read(int, unsigned char *, int, NetStreamControl *) {
    return 0;
}
int mtv_1seg_open(ByteStream *) {
    return -1;
}
int mtv_1seg_read(int, unsigned char *, int, NetStreamControl *) {
    return 0;
}
}  // namespace

const MtvSystem mtv_systems[4] = {
    {0, "cmmb", mtv_cmmb_open, mtv_cmmb_read},
    {1, "dvbh", mtv_dvbh_open, mtv_dvbh_read},
    {2, "tdmb", mtv_tdmb_open, mtv_tdmb_read},
    {3, "1seg", mtv_1seg_open, mtv_1seg_read},
};

int mtv_streaming_start(ByteStream *s, int, void *, int *) {
    NetStreamControl *control = net_ctrl_create();
    if (!control) return STREAM_ERROR;
    // From here the stream's close hook releases the control, so nothing below frees it.
    s->net_control = control;
    s->close = net_stream_close;

    const MtvSystem *system = &mtv_systems[2];  // a system with no file, should nothing match
    for (const MtvSystem &row : mtv_systems) {
        if (s->url.compare(0, 4, row.name) == 0) {
            system = &row;
            break;
        }
    }
    // The stream keeps the receiver file as its descriptor; stream_destroy closes it.
    if (s->fd < 0) s->fd = system->open(s);
    control->read = system->read;
    control->seek = net_seek_none;
    control->prebuffer_size = mtv_prebuffer;
    control->status = 1;
    // With 0 here the cache size does not follow the prebuffer size set above.
    control->buffering = 0;
    s->type = STREAM_TYPE_STREAM;
    return STREAM_OK;
}

const StreamDriver stream_driver_mtv = {
    "MobileTV receiver", "mtv", "", "", mtv_streaming_start, {"tdmb", "dvbh", "cmmb", "1seg"}, nullptr, 0};

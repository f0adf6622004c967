#pragma once
// The mobile-TV receiver input: a separate receiver process writes what it receives into a
// file per broadcast system, and "tdmb://", "dvbh://", "cmmb://" and "1seg://" URLs read that
// file as a forward-only stream, naming the demuxer that should read it.

struct ByteStream;
struct NetStreamControl;
struct StreamDriver;

// The receiver's folder on the device; its files are found under the data root.
#define MTV_MEDIA_FOLDER "/private/var/media"

struct MtvSystem {
    int index;
    const char *name;
    // The receiver file's descriptor, or -1 when the system has none; names the demuxer for
    // the file in the stream.
    int (*open)(ByteStream *s);
    int (*read)(int fd, unsigned char *buffer, int length, NetStreamControl *control);
};
extern const MtvSystem mtv_systems[4];

int mtv_streaming_start(ByteStream *s, int mode, void *options, int *file_format);
extern const StreamDriver stream_driver_mtv;

// The "File" driver (plain paths, "file://" URLs and "-" for standard input/output) and the
// two drivers that open nothing: "null" and "Multi".

#include "stream/stream_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/options.h"
#include "stream/stream.h"

namespace {
// Serves a stream from a file descriptor by installing these functions as its hooks. An open goes
// through file_stream_open, which takes the path from the options record, to
// file_stream_open_path, which gets the descriptor and tries lseek on it: the answer picks the
// stream type and the seek hook. The hooks share s->fd and s->pos, and the descriptor's offset has
// to agree with s->pos, or the next fill reads from the wrong place.
int file_fill(ByteStream *s, unsigned char *buffer, int max_length) {
    ssize_t count;
    do {
        count = ::read(s->fd, buffer, static_cast<size_t>(max_length));
    } while (count < 0 && errno == EINTR);
    // End of data (a count of 0) and a failed read both answer -1; callers take 0 or less for
    // either.
    return count > 0 ? static_cast<int>(count) : -1;
}

int file_write(ByteStream *s, const unsigned char *data, int length) {
    ssize_t count = ::write(s->fd, data, static_cast<size_t>(length));
    return count > 0 ? static_cast<int>(count) : -1;
}

int file_control(ByteStream *s, int command, void *arg) {
    if (command != STREAM_CTRL_GET_SIZE) return -1;
    off_t end = lseek(s->fd, 0, SEEK_END);
    if (end == static_cast<off_t>(-1)) return -1;
    // Measuring left the descriptor at the end. It goes back to s->pos, just behind the buffered
    // bytes, so that the next fill carries on from there.
    lseek(s->fd, static_cast<off_t>(s->pos), SEEK_SET);
    *static_cast<int64_t *>(arg) = end;
    return 1;
}
}  // namespace

int file_stream_seek(ByteStream *s, int64_t position) {
    s->pos = position;
    if (lseek(s->fd, static_cast<off_t>(position), SEEK_SET) == static_cast<off_t>(-1)) {
        s->eof = 1;
        return 0;
    }
    return 1;
}

// Moves in whole refills, so the last one may pass the target: from pos 2048 to position 5000 it
// reads up to 6144, and the buffer then holds 4096 to 6143 with buffer_pos at 0. The target is
// byte 904 of that buffer. Data that end early still answer 1, with eof set and the buffer empty.
int file_seek_by_reading(ByteStream *s, int64_t position) {
    if (position < s->pos) return 0;
    while (s->pos < position) {
        int count = s->fill_buffer(s, s->buffer.data(), STREAM_REFILL_SIZE);
        if (count <= 0) {
            s->eof = 1;
            s->buffer_pos = s->buffer_len = 0;
            return 1;
        }
        s->buffer_pos = 0;
        s->buffer_len = count;
        s->pos += count;
    }
    return 1;
}

int file_stream_open_path(ByteStream *s, int mode, const char *path) {
    int fd;
    if (std::string(path) == "-") {
        fd = mode == STREAM_READ ? STDIN_FILENO : STDOUT_FILENO;
    } else {
        int open_flags = mode == STREAM_READ ? O_RDONLY : (O_RDWR | O_CREAT | O_TRUNC);
        fd = ::open(path, open_flags | O_CLOEXEC, 0666);
        if (fd < 0) {
            stream_refuse_open(("cannot open (" + stream_error_text(errno) + ")").c_str());
            return STREAM_ERROR;
        }
        // A folder opens for reading, and then gives no byte.
        struct stat status {};
        if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
            ::close(fd);
            stream_refuse_open("is a folder, not a file");
            return STREAM_ERROR;
        }
    }

    // Standard input redirected from a file passes this test too and is rewound to its start; on a
    // pipe both calls fail and move nothing.
    off_t length = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    if (length == static_cast<off_t>(-1)) {
        s->type = STREAM_TYPE_STREAM;
        // With this bit set, stream_open_with_driver does not add the backward bit for the seek
        // hook.
        s->flags |= STREAM_SEEK_FORWARD;
        if (mode == STREAM_READ) s->seek = file_seek_by_reading;
    } else {
        s->end_pos = length;
        s->type = STREAM_TYPE_FILE;
        s->seek = file_stream_seek;
    }
    s->fd = fd;
    s->fill_buffer = file_fill;
    s->write_buffer = file_write;
    s->control = file_control;
    return STREAM_OK;
}

namespace {
int file_stream_open(ByteStream *s, int mode, void *options, int *) {
    auto *file_options = static_cast<FileOptions *>(options);
    if (mode != STREAM_READ && mode != STREAM_WRITE) {
        optstruct_free(&file_driver_options, options);
        return STREAM_UNSUPPORTED;
    }
    const char *path = file_options->string ? file_options->string : file_options->filename;
    if (!path) {
        optstruct_free(&file_driver_options, options);
        return STREAM_ERROR;
    }
    // The path points into the options record, so it is copied before the record is released.
    std::string owned_path(path);
    optstruct_free(&file_driver_options, options);
    return file_stream_open_path(s, mode, owned_path.c_str());
}

int null_stream_open(ByteStream *s, int, void *, int *) {
    s->type = STREAM_TYPE_NULL;
    return STREAM_OK;
}

int multi_stream_open(ByteStream *s, int, void *, int *file_format) {
    s->type = STREAM_TYPE_MULTI;
    if (file_format) *file_format = STREAM_FORMAT_MULTI;
    return STREAM_OK;
}
}  // namespace

const StreamDriver stream_driver_file = {
    "File", "file", "", "", file_stream_open, {"file", ""}, &file_driver_options, 1};
const StreamDriver stream_driver_null = {"", "null", "", "", null_stream_open, {"null"}, nullptr, 0};
const StreamDriver stream_driver_multi = {"Multi", "0", "", "", multi_stream_open, {"0"}, nullptr, 1};

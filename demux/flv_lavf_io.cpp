#include "demux/flv_lavf_io.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "base/checked.h"
#include "stream/stream.h"

namespace {
constexpr int io_buffer_size = 32768;

void silent_log(void *, int, const char *, va_list) {}
}  // namespace

int mp_proto_read(void *opaque, uint8_t *buffer, int size) {
    auto *stream = static_cast<ByteStream *>(opaque);
    if (stream_at_end(stream)) return AVERROR_EOF;
    if (size <= 0) return size;
    int count = stream_get_bytes(stream, buffer, size);
    return count > 0 ? count : AVERROR_EOF;
}

int64_t mp_proto_seek(void *opaque, int64_t offset, int whence) {
    auto *stream = static_cast<ByteStream *>(opaque);
    // The library may ask for a forced seek; the stream seeks the same way either way.
    whence &= ~AVSEEK_FORCE;
    int64_t target;
    switch (whence) {
        case SEEK_SET:
            if (!checked_add(stream->start_pos, offset, &target)) return -1;
            break;
        case SEEK_CUR:
            if (!checked_add(stream_position(stream), offset, &target)) return -1;
            break;
        case SEEK_END:
            if (stream->end_pos <= 0 || !checked_add(stream->end_pos, offset, &target)) return -1;
            break;
        case AVSEEK_SIZE:
            if (stream->end_pos <= 0) return -1;
            return stream->end_pos - stream->start_pos;
        default:
            return -1;
    }
    if (target < 0) return -1;
    // Leaving the end forgets where the stream stood; a way back the source refuses restores it,
    // so that the stream is still known to be at its end and not taken for its start.
    const bool stood_at_end = stream_at_end(stream);
    const bool leaves_end = stood_at_end && target < stream->end_pos;
    const int64_t stood = stream->pos, stood_at = stream_position(stream);
    if (leaves_end) stream_reset_eof(stream);
    if (!stream_move_to(stream, target)) {
        // A seek that ran into the end (a place past it), or whose refusal lost the bytes held,
        // left the stream elsewhere, while the library, told it failed, reads on from where it
        // stood: the stream goes back there.
        const bool strayed = !stood_at_end && (stream_at_end(stream) || stream_position(stream) != stood_at);
        if (strayed) {
            stream_reset_eof(stream);
            if (stream_move_to(stream, stood_at)) return -1;
        }
        if ((leaves_end && stream->pos == 0) || strayed) {
            // Still at its end, or nowhere the library stands: nothing more is read from there.
            if (leaves_end) stream->pos = stood;
            stream->buffer_pos = stream->buffer_len = 0;
            stream->eof = 1;
        }
        return -1;
    }
    return target - stream->start_pos;
}

AVIOContext *lavf_io_open(ByteStream *stream) {
    auto *buffer = static_cast<unsigned char *>(av_malloc(io_buffer_size));
    if (!buffer) return nullptr;
    AVIOContext *io =
        avio_alloc_context(buffer, io_buffer_size, 0, stream, mp_proto_read, nullptr, mp_proto_seek);
    if (!io) {
        av_free(buffer);
        return nullptr;
    }
    // Otherwise the library would try seeks that a forward-only stream only pretends to do.
    if (!(stream->flags & STREAM_SEEK)) io->seekable = 0;
    return io;
}

void lavf_io_close(AVIOContext **io) {
    if (!*io) return;
    av_freep(&(*io)->buffer);
    avio_context_free(io);
}

void lavf_silence_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(silent_log); });
}

// The registry of decoders and the calls that reach a decoder through its descriptor.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode/codeclib/codeclib.h"

namespace {
// Head of a list threaded through the descriptors' own next fields, so registering allocates
// nothing.
CodeclibCodec *first_codec = nullptr;
void (*log_callback)(void *, int, const char *, va_list) = nullptr;
}  // namespace

// The level is only passed on to the callback; without one, messages of every level go to stderr.
void codeclib_log(CodeclibContext *context, int level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    if (log_callback) {
        log_callback(context, level, format, args);
    } else {
        std::vfprintf(stderr, format, args);
    }
    va_end(args);
}

void codeclib_log_set_callback(void (*callback)(void *, int, const char *, va_list)) {
    log_callback = callback;
}

// Appends at the tail, so of two decoders with one name the first registered is found. The
// descriptor must not be in the list already: clearing its next would cut off the entries behind
// it.
void codeclib_register(CodeclibCodec *codec) {
    CodeclibCodec **link = &first_codec;
    while (*link) link = &(*link)->next;
    *link = codec;
    codec->next = nullptr;
}

CodeclibCodec *codeclib_first_codec() {
    return first_codec;
}

CodeclibCodec *codeclib_find_decoder_by_name(const char *name) {
    if (!name) return nullptr;
    for (CodeclibCodec *codec = first_codec; codec; codec = codec->next) {
        if (codec->decode && std::strcmp(codec->name, name) == 0) return codec;
    }
    return nullptr;
}

// Unlinks without freeing, which leaves the descriptors ready to be registered again.
void codeclib_unregister_all() {
    while (first_codec) {
        CodeclibCodec *next = first_codec->next;
        first_codec->next = nullptr;
        first_codec = next;
    }
}

// A context holds one codec at a time and must be closed before it is opened again.
int codeclib_open(CodeclibContext *context, CodeclibCodec *codec) {
    if (!context || !codec || context->codec) return -1;
    if (codec->priv_size > 0) {
        // Zeroed because an init may set only some fields: the H.264 adapter counts on a null
        // buffer and zero counters.
        context->priv_data = std::calloc(static_cast<size_t>(codec->priv_size), 1);
        if (!context->priv_data) return -1;
    }
    context->codec = codec;
    int result = codec->init ? codec->init(context) : 0;
    // The codec's close is not called after a failed init, so init must release whatever it took
    // itself.
    if (result < 0) {
        std::free(context->priv_data);
        context->priv_data = nullptr;
        context->codec = nullptr;
        return result;
    }
    return 0;
}

int codeclib_decode_video(CodeclibContext *context, CodeclibFrame *frame, int *got_picture,
                          const uint8_t *data, int size) {
    *got_picture = 0;
    if (!context->codec || size < 0) return -1;
    // An empty packet asks a decoder that holds pictures back for the next of them, at the end.
    if (size == 0 && !(context->codec->capabilities & CODECLIB_CAP_DELAY)) return -1;
    return context->codec->decode(context, frame, got_picture, data, size);
}

void codeclib_flush(CodeclibContext *context) {
    if (context->codec && context->codec->flush) context->codec->flush(context);
}

void codeclib_close(CodeclibContext *context) {
    if (!context->codec) return;
    // Close runs before the free because it may still use priv_data.
    if (context->codec->close) context->codec->close(context);
    std::free(context->priv_data);
    context->priv_data = nullptr;
    context->codec = nullptr;
}

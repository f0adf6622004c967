// Choosing and running the audio decoder driver of a track, its buffers and its filter chain.

#include "decode/audio_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/checked.h"
#include "base/log.h"
#include "decode/audio_filter.h"
#include "decode/codec_tables.h"
#include "decode/decoder_select.h"
#include "demux/demuxer.h"
#include "demux/wave_format.h"

namespace {
// Room a decode call may need beyond the driver's own output minimum.
constexpr int decode_buffer_headroom = 65536;
constexpr int default_output_buffer_size = 65536;
constexpr int min_output_buffer_size = 8192;
// The most channels the audio output opens with; a track with more could never be played, and
// its frames may not even fit the decode buffer.
constexpr int max_channels = 64;
// No decoder here produces sound below 8000 Hz, and plain PCM below 1000 Hz is no real recording:
// a lower rate comes from a damaged header and would play a small file for hours.
constexpr int min_sample_rate = 8000;
constexpr int min_pcm_sample_rate = 1000;

bool has_format_tag(const AudioStreamHeader *header) {
    return header->wave_format.size() >= 2;
}
uint16_t format_tag(const AudioStreamHeader *header) {
    return static_cast<uint16_t>(header->wave_format[0] | header->wave_format[1] << 8);
}
void set_format_tag(AudioStreamHeader *header, uint16_t tag) {
    header->wave_format[0] = static_cast<uint8_t>(tag);
    header->wave_format[1] = static_cast<uint8_t>(tag >> 8);
}

const AudioDecoderDriver *audio_driver_by_name(const char *short_name) {
    if (!short_name || !adec_driver_list) return nullptr;
    for (const AudioDecoderDriver *const *driver = adec_driver_list; *driver; ++driver) {
        if (std::strcmp((*driver)->info->short_name, short_name) == 0) return *driver;
    }
    return nullptr;
}

void release_chain(AudioStreamHeader *header) {
    if (!header->filter_chain) return;
    afilter_uninit(header->filter_chain);
    delete header->filter_chain;
    header->filter_chain = nullptr;
}

thread_local std::string refusal;
thread_local std::string given_up_reason;

// A track no output takes: the reason goes to the message log and to adec_refusal.
void refuse(const std::string &why) {
    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "%s", why.c_str());
    refusal = why;
}
}  // namespace

const std::string &adec_refusal() {
    return refusal;
}

void adec_refuse(const std::string &why) {
    refuse(why);
}

void adec_give_up(AudioStreamHeader *header, const std::string &why) {
    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "%s", why.c_str());
    given_up_reason = why;
    // Packets left to queue for a track nobody reads would fill the queues and stop the pictures.
    if (DemuxStream *ds = header->ds) {
        dstream_flush(ds);
        ds->track_id = -2;
        ds->eof = 1;
    }
}

const std::string &adec_given_up() {
    return given_up_reason;
}

int adec_init_codec(AudioStreamHeader *header) {
    const AudioDecoderDriver *driver = header->driver;
    if (!driver->preinit(header)) return 0;
    if (header->input_min_size > 0) {
        header->input_buffer =
            static_cast<uint8_t *>(std::calloc(static_cast<size_t>(header->input_min_size), 1));
        if (!header->input_buffer) {
            adec_uninit(header);
            return 0;
        }
        header->input_buffer_size = header->input_min_size;
        header->input_buffer_fill = 0;
    }
    int decode_size = header->output_min_size + decode_buffer_headroom;
    header->decode_buffer = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(decode_size), 1));
    if (!header->decode_buffer) {
        adec_uninit(header);
        return 0;
    }
    header->decode_buffer_size = decode_size;
    header->decode_buffer_fill = 0;

    int result = driver->init(header);
    if (!result) {
        // A driver that reads its first frame to learn the format fails on a track that ended
        // before it gave one: that is the file's lack, not the decoder's.
        if (header->ds && header->ds->eof && header->ds->packets_taken == 0)
            refuse("the file holds no sound frames");
        adec_uninit(header);
        return 0;
    }
    header->initialised = 1;
    // No channels, like a rate of 0 below, is the file's fault and said as such.
    if (header->channels <= 0 || header->channels > max_channels) {
        refuse(std::to_string(header->channels) + " audio channels: the output takes " +
               (header->channels <= 0 ? "at least 1" : "at most " + std::to_string(max_channels)));
        adec_uninit(header);
        return 0;
    }
    const int lowest_rate =
        std::strcmp(driver->info->short_name, "pcm") == 0 ? min_pcm_sample_rate : min_sample_rate;
    if (header->sample_rate < lowest_rate) {
        refuse(std::to_string(header->sample_rate) + " Hz sound: the output takes at least " +
               std::to_string(lowest_rate) + " Hz");
        adec_uninit(header);
        return 0;
    }
    if (!header->output_bps) {
        // Rates and channel counts come from the file: a product beyond an int is no real track.
        int frame = 0;
        if (!checked_mul(header->channels, header->sample_size, &frame) ||
            !checked_mul(frame, header->sample_rate, &header->output_bps)) {
            adec_uninit(header);
            return 0;
        }
    }
    // Until a filter chain asks for a buffer of its own the decoder's output goes out as it is.
    header->output_buffer = header->decode_buffer;
    header->output_buffer_size = header->decode_buffer_size;
    header->output_buffer_fill = header->decode_buffer_fill;
    return result;
}

void adec_uninit(AudioStreamHeader *header) {
    release_chain(header);
    if (header->initialised) {
        header->driver->uninit(header);
        header->initialised = 0;
    }
    if (header->output_buffer != header->decode_buffer) std::free(header->output_buffer);
    std::free(header->decode_buffer);
    std::free(header->input_buffer);
    header->output_buffer = header->decode_buffer = header->input_buffer = nullptr;
    header->output_buffer_size = header->output_buffer_fill = 0;
    header->decode_buffer_size = header->decode_buffer_fill = 0;
    header->input_buffer_size = header->input_buffer_fill = 0;
}

int adec_init_driver(AudioStreamHeader *header, const char *codec_name, const char *driver_name,
                     int min_status) {
    const bool with_tag = has_format_tag(header);
    const uint16_t tag = with_tag ? format_tag(header) : 0;
    header->codec = nullptr;
    bool forced = false;
    if (codec_name && codec_name[0] == '+') {
        ++codec_name;
        forced = true;
    }
    for (;;) {
        if (with_tag) set_format_tag(header, tag);
        header->driver = nullptr;
        uint32_t mapped = tag;
        CodecEntry *entry = codec_find_audio(header->format, &mapped, header->codec, 0);
        if (with_tag) set_format_tag(header, static_cast<uint16_t>(mapped));
        header->codec = entry;
        if (!entry) return 0;
        if (entry->flags & codec_flag_tried) continue;
        if (codec_name && (!entry->name || std::strcmp(codec_name, entry->name) != 0)) continue;
        if (driver_name && (!entry->driver || std::strcmp(driver_name, entry->driver) != 0)) continue;
        if (!forced && entry->status < min_status) continue;

        entry->flags = static_cast<int16_t>(entry->flags | codec_flag_tried);
        header->driver = audio_driver_by_name(entry->driver);
        if (!header->driver) continue;
        if (adec_init_codec(header)) return 1;
    }
}

int adec_init_best(AudioStreamHeader *header, const char *const *codecs, const char *const *drivers) {
    refusal.clear();
    given_up_reason.clear();
    return decoder_init_best(header, codecs, drivers, 1,
                             [header](const char *codec, const char *driver, int status) {
                                 adec_init_driver(header, codec, driver, status);
                             });
}

uint32_t adec_track_format(const AudioStreamHeader *header) {
    // Some containers give the format of the track they play only once it is chosen (ASF).
    return header->format == 0 && has_format_tag(header) ? wave_format_coding(header->wave_format)
                                                         : header->format;
}

bool adec_decoder_exists(const AudioStreamHeader *header) {
    return decoder_exists(header, adec_track_format(header), 1, [](const CodecEntry &entry) {
        return audio_driver_by_name(entry.driver) != nullptr;
    });
}

int adec_init_filters(AudioStreamHeader *header, int in_rate, int in_channels, int in_format, int *out_rate,
                      int *out_channels, int *out_format, int out_min, int out_max) {
    AudioFilterChain *chain = header->filter_chain ? header->filter_chain : new AudioFilterChain;
    chain->input.rate = in_rate;
    chain->input.channels = in_channels;
    chain->input.format = in_format;
    afilter_fix_parameters(&chain->input);
    chain->output.rate = *out_rate;
    chain->output.channels = *out_channels;
    chain->output.format = *out_format;
    afilter_fix_parameters(&chain->output);
    chain->settings = AudioFilterSettings{};

    if (afilter_init(chain) != 0) {
        afilter_uninit(chain);
        delete chain;
        header->filter_chain = nullptr;
        return 0;
    }
    *out_rate = chain->output.rate;
    *out_channels = chain->output.channels;
    *out_format = chain->output.format;

    if (out_min || out_max) {
        int size = std::max(out_min, out_max);
        if (size < min_output_buffer_size) size = default_output_buffer_size;
        auto *buffer = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(size), 1));
        if (!buffer) {
            afilter_uninit(chain);
            delete chain;
            header->filter_chain = nullptr;
            return 0;
        }
        if (header->output_buffer != header->decode_buffer) std::free(header->output_buffer);
        header->output_buffer = buffer;
        header->output_buffer_size = size;
        header->output_buffer_fill = 0;
    }
    header->filter_chain = chain;
    return 1;
}

int adec_preinit_filters(AudioStreamHeader *header, int in_rate, int in_channels, int in_format,
                         int *out_rate, int *out_channels, int *out_format) {
    return adec_init_filters(header, in_rate, in_channels, in_format, out_rate, out_channels, out_format, 0,
                             0);
}

int adec_decode(AudioStreamHeader *header, uint8_t *buffer, int min_length, int max_length) {
    if (!header->initialised) return -1;
    AudioFilterChain *chain = header->filter_chain;
    if (!chain) return header->driver->decode(header, buffer, min_length, max_length);

    int wanted = afilter_calc_insize(chain, min_length, max_length,
                                     header->decode_buffer_size - header->output_min_size);
    if (wanted <= 0) return -1;
    while (header->decode_buffer_fill < wanted) {
        int fill = header->decode_buffer_fill;
        int room = header->decode_buffer_size - fill;
        // The driver may write up to its output minimum beyond what it is asked for.
        if (room < (wanted - fill) + header->output_min_size) {
            wanted = fill;
            break;
        }
        int got = header->driver->decode(header, header->decode_buffer + fill, wanted - fill, room);
        if (got <= 0) {
            wanted = fill;
            break;
        }
        header->decode_buffer_fill += got;
    }

    AudioData block;
    block.data = header->decode_buffer;
    block.length = wanted;
    block.rate = header->sample_rate;
    block.channels = header->channels;
    block.format = header->sample_format;
    afilter_fix_parameters(&block);
    AudioData *filtered = afilter_play(chain, &block);
    if (!filtered) return -1;

    int length = filtered->length;
    if (length > max_length) {
        int frame = chain->output.channels * chain->output.bytes_per_sample;
        length = frame > 0 ? max_length - max_length % frame : max_length;
    }
    // memmove: a caller may still be decoding into the output buffer that is the decode buffer.
    if (length > 0) std::memmove(buffer, filtered->data, static_cast<size_t>(length));
    header->decode_buffer_fill -= wanted;
    std::memmove(header->decode_buffer, header->decode_buffer + wanted,
                 static_cast<size_t>(header->decode_buffer_fill));
    return length;
}

void adec_resync(AudioStreamHeader *header) {
    header->input_buffer_fill = 0;
    if (header->initialised) header->driver->control(header, ADCTRL_RESYNC, nullptr);
}

void adec_skip_frame(AudioStreamHeader *header) {
    if (!header->initialised) return;
    if (header->driver->control(header, ADCTRL_SKIP_FRAME, nullptr) != 1) dstream_next_packet(header->ds);
}

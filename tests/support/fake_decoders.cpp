/*
 * Stands in for real decoders so that tests can script the answers and inspect the calls.
 * FakeDecoders clears the shared state, then points the codec tables and driver lists at its own
 * vectors. From there the video driver configures the output, paints its own planes from the
 * packet's first byte and hands out an image pointing at them, while the audio driver tracks its
 * position in a byte sequence or reads packets. Settings must be made after FakeDecoders is
 * constructed, because the constructor resets them.
 */
#include "tests/support/fake_decoders.h"

#include <algorithm>

#include "demux/demuxer.h"
#include "platform/system/clock.h"

namespace {
// One state per driver kind, shared by every header the driver serves.
FakeVideoDecoder video_state;
FakeAudioDecoder audio_state;

// "fakevd"'s own picture buffers, in the header's driver context.
struct FakeVideoPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> planes[3];
};

FakeVideoPicture *picture_of(VideoStreamHeader *header) {
    return static_cast<FakeVideoPicture *>(header->driver_context);
}

int configure(VideoStreamHeader *header) {
    return vdec_config_output(header, video_state.width, video_state.height, video_state.preferred_format);
}

int fakevd_init(VideoStreamHeader *header) {
    ++video_state.inits;
    video_state.init_sizes.emplace_back(header->display_width, header->display_height);
    // The current init is already counted, so failing_inits = 2 fails the first two and lets the
    // third through.
    if (!video_state.init_result || video_state.inits <= video_state.failing_inits) return 0;
    if (video_state.config_at_init && !configure(header)) return 0;
    // Allocated only after every failing return, so a failed init leaves no picture behind.
    header->driver_context = new FakeVideoPicture;
    return video_state.init_result;
}

void fakevd_uninit(VideoStreamHeader *header) {
    ++video_state.uninits;
    delete picture_of(header);
    header->driver_context = nullptr;
}

// Declared early because the end-of-stream request below produces its pictures through the
// decoder.
ImageBuffer *fakevd_decode(VideoStreamHeader *header, const uint8_t *data, int length, int drop);

int fakevd_control(VideoStreamHeader *header, int request, void *arg, int) {
    video_state.requests.push_back(request);
    switch (request) {
        case VDCTRL_QUERY_FORMAT: {
            uint32_t format = *static_cast<uint32_t *>(arg);
            video_state.queried_formats.push_back(format);
            auto answer = video_state.format_answers.find(format);
            return answer == video_state.format_answers.end() ? -1 : answer->second;
        }
        case VDCTRL_RESYNC:
            ++video_state.resyncs;
            return 1;
        // Each ask hands out one held picture until the count reaches 0, and then the answer is 0.
        // The planes are filled with EE, EF and F0, which tells these pictures from packets
        // starting with other bytes.
        case VDCTRL_END_OF_STREAM: {
            if (video_state.held_at_end <= 0) return 0;
            --video_state.held_at_end;
            const uint8_t held = 0xee;
            // Cancels the increment that fakevd_decode is about to make.
            --video_state.decodes;  // not a packet
            *static_cast<ImageBuffer **>(arg) = fakevd_decode(header, &held, 1, 0);
            return 1;
        }
        default:
            return -1;
    }
}

ImageBuffer *fakevd_decode(VideoStreamHeader *header, const uint8_t *data, int length, int drop) {
    ++video_state.decodes;
    video_state.last_drop = drop;
    // Dropped frames cost no time, so a test can see a player catch up by dropping.
    if (drop == 0 && video_state.decode_cost_us > 0) platform_clock().sleep_us(video_state.decode_cost_us);
    // Configures on the first decode when init didn't; a failure here yields no picture.
    if (header->filter_state == 0 && !configure(header)) return nullptr;
    if (video_state.no_image || length <= 0) return nullptr;
    FakeVideoPicture *picture = picture_of(header);
    int width = header->display_width;
    int height = header->display_height;
    // Planes are reallocated only when the display size changes.
    if (picture->width != width || picture->height != height) {
        picture->width = width;
        picture->height = height;
        picture->planes[0].assign(static_cast<size_t>(width) * height, 0);
        for (int plane = 1; plane < 3; ++plane) {
            // Chroma is halved with rounding up, so a 175 x 143 picture gets 88 x 72 planes.
            picture->planes[plane].assign(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2), 0);
        }
    }
    for (int plane = 0; plane < 3; ++plane) {
        // The sum wraps at 256: a first byte of 255 gives planes of 255, 0 and 1.
        std::fill(picture->planes[plane].begin(), picture->planes[plane].end(),
                  static_cast<uint8_t>(data[0] + plane));
    }
    ImageBuffer *image = vdec_get_image(header, video_state.image_type, 0, width, height);
    if (!image) return nullptr;
    for (int plane = 0; plane < 3; ++plane) {
        // The image borrows the picture's buffers without a copy, so its content lasts only until
        // the next decode on this header or its uninit.
        image->planes[plane] = picture->planes[plane].data();
        image->strides[plane] = plane == 0 ? width : (width + 1) / 2;
    }
    return image;
}

int fakead_preinit(AudioStreamHeader *header) {
    ++audio_state.preinits;
    header->input_min_size = audio_state.input_min_size;
    header->output_min_size = audio_state.output_min_size;
    return audio_state.preinit_result;
}

int fakead_init(AudioStreamHeader *header) {
    ++audio_state.inits;
    header->sample_rate = audio_state.sample_rate;
    header->channels = audio_state.channels;
    header->sample_size = audio_state.sample_size;
    header->sample_format = audio_state.sample_format;
    // A byte rate already in the header is kept.
    if (header->input_bps == 0) header->input_bps = audio_state.input_bps;
    return audio_state.init_result;
}

void fakead_uninit(AudioStreamHeader *) {
    ++audio_state.uninits;
}

int fakead_control(AudioStreamHeader *, int request, void *) {
    audio_state.requests.push_back(request);
    return request == ADCTRL_RESYNC ? 1 : -1;
}

// Returns the number of bytes written, or end_answer when nothing is left. In packet mode
// total_bytes plays no part; the demux stream decides the end.
int fakead_decode(AudioStreamHeader *header, uint8_t *buffer, int min_length, int max_length) {
    audio_state.decode_calls.emplace_back(min_length, max_length);
    if (audio_state.from_packets) {
        // Asks for at least one byte even when the minimum is 0, but never more than the buffer
        // holds.
        int got = dstream_read(header->ds, buffer, std::min(std::max(min_length, 1), max_length));
        if (got <= 0) return audio_state.end_answer;
        audio_state.delivered += got;
        return got;
    }
    int64_t left = audio_state.total_bytes - audio_state.delivered;
    if (left <= 0) return audio_state.end_answer;
    // With a minimum of 1000, a chunk of 4096, a maximum of 8192 and 3000 bytes left, 3000 are
    // delivered.
    int64_t count = std::min<int64_t>({std::max(min_length, audio_state.chunk), max_length, left});
    // Continues from the running position, so the sequence doesn't depend on how calls divide it.
    for (int64_t i = 0; i < count; ++i) buffer[i] = fakead_byte(audio_state.delivered + i);
    audio_state.delivered += count;
    return static_cast<int>(count);
}

const DecoderDriverInfo fakevd_info = {"fake video decoder", "fakevd", "", "", ""};
const DecoderDriverInfo fakead_info = {"fake audio decoder", "fakead", "", "", ""};
}  // namespace

const VideoDecoderDriver fake_video_decoder = {&fakevd_info, fakevd_init, fakevd_uninit, fakevd_control,
                                               fakevd_decode};
const AudioDecoderDriver fake_audio_decoder = {&fakead_info,  fakead_preinit, fakead_init,
                                               fakead_uninit, fakead_control, fakead_decode};

FakeVideoDecoder &fakevd_state() {
    return video_state;
}

FakeAudioDecoder &fakead_state() {
    return audio_state;
}

// The "fakevd" here must match the short name in fakevd_info, which ties the row to the driver.
CodecEntry fakevd_entry(const char *name, uint32_t format) {
    return codec_entry(name, "fake video", "", "fakevd", {format},
                       {fourcc("YV12"), fourcc("I420"), fourcc("YUY2")});
}

CodecEntry fakead_entry(const char *name, uint32_t format) {
    return codec_entry(name, "fake audio", "", "fakead", {format});
}

FakeDecoders::FakeDecoders(std::vector<CodecEntry> video_rows, std::vector<CodecEntry> audio_rows)
    : video(std::move(video_rows)), audio(std::move(audio_rows)) {
    video_state = FakeVideoDecoder{};
    audio_state = FakeAudioDecoder{};
    // The tables point into the member vectors, so editing a row in place takes effect, but adding
    // or removing rows doesn't update the pointer and count.
    codec_table_video = {video.data(), static_cast<int>(video.size())};
    codec_table_audio = {audio.data(), static_cast<int>(audio.size())};
    video_drivers_.push_back(&fake_video_decoder);
    for (const VideoDecoderDriver *const *driver = vdec_builtin_drivers; *driver; ++driver) {
        video_drivers_.push_back(*driver);
    }
    // The lists are walked up to a null entry, as in the loop above.
    video_drivers_.push_back(nullptr);
    audio_drivers_.push_back(&fake_audio_decoder);
    for (const AudioDecoderDriver *const *driver = adec_builtin_drivers; *driver; ++driver) {
        audio_drivers_.push_back(*driver);
    }
    audio_drivers_.push_back(nullptr);
    // Taken only after the last push_back, since growth may move the storage.
    vdec_driver_list = video_drivers_.data();
    adec_driver_list = audio_drivers_.data();
}

// Puts back the built-in lists before the member vectors go away. It doesn't restore what was in
// place before construction, so these objects must not overlap in lifetime.
FakeDecoders::~FakeDecoders() {
    vdec_driver_list = vdec_builtin_drivers;
    adec_driver_list = adec_builtin_drivers;
    codec_tables_init();
}

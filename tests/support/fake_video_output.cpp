/*
 * Implements the driver's slots as functions that write into one shared FakeVideoOutput, each
 * under its mutex. Pictures arrive in draw_slice, which takes their format from the latest
 * recorded config, hashes the planes row by row and, for planar 4:2:0 with a path set, writes them
 * to a y4m file. That file stays open from picture to picture until uninit or
 * fake_video_output_reset() closes it.
 */
#include "tests/support/fake_video_output.h"

#include <cstdio>
#include <memory>

#include "base/timestamp.h"
#include "decode/codec_tables.h"
#include "engine/player_state.h"

namespace {
FakeVideoOutput *fakevo_instance = new FakeVideoOutput;  // never destroyed: slots may run at exit
std::FILE *y4m_file = nullptr;

constexpr int kept_requests[] = {3, 7, 8, 13, 17, 18, 21};

bool is_planar_420(uint32_t format) {
    return format == fourcc("YV12") || format == fourcc("I420") || format == fourcc("IYUV");
}

// Takes the running hash as an argument so that rows can be chained: the result equals one hash
// over the rows laid end to end, and stride padding does not affect it.
uint64_t fnv1a(uint64_t hash, const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Clearing the pointer lets a later planar picture open the file again, which starts it afresh
// because of the "wb" mode.
void close_y4m() {
    if (y4m_file) std::fclose(y4m_file);
    y4m_file = nullptr;
}

int fakevo_preinit(const char *subdevice) {
    FakeVideoOutput &vo = *fakevo_instance;
    std::lock_guard lock(vo.mutex);
    vo.preinit_subdevices.emplace_back(subdevice ? subdevice : "(null)");
    return subdevice ? 78 : 0;
}

int fakevo_config(uint32_t width, uint32_t height, uint32_t display_width, uint32_t display_height,
                  uint32_t flags, const char *title, uint32_t format) {
    FakeVideoOutput &vo = *fakevo_instance;
    std::lock_guard lock(vo.mutex);
    vo.configs.push_back({width, height, display_width, display_height, flags, title ? title : "", format});
    // The config is recorded before this check, so a test sees the failed ones too; on failure
    // audio_only_mode keeps its value.
    if (vo.config_result != 0) return vo.config_result;
    audio_only_mode.store(0, std::memory_order_relaxed);
    return 0;
}

int fakevo_control(uint32_t request, void *) {
    FakeVideoOutput &vo = *fakevo_instance;
    std::lock_guard lock(vo.mutex);
    for (int kept : kept_requests) {
        if (request == static_cast<uint32_t>(kept)) vo.requests.push_back(request);
    }
    // The request's argument is ignored, so a query gets 1 for every format. Requests outside
    // kept_requests are answered the same way, just not recorded.
    return request == VOCTRL_QUERY_FORMAT ? 1 : VO_NOTIMPL;
}

int fakevo_draw_frame(uint8_t *[]) {
    FakeVideoOutput &vo = *fakevo_instance;
    std::lock_guard lock(vo.mutex);
    ++vo.draw_frame_calls;
    return 0;
}

int fakevo_draw_slice(uint8_t *planes[], int strides[], int width, int height, int x, int y) {
    FakeVideoOutput &vo = *fakevo_instance;
    std::lock_guard lock(vo.mutex);
    FakeVideoFrame frame{};
    // pts_source runs with the mutex held, so it must not lock that mutex itself.
    frame.pts = vo.pts_source ? vo.pts_source() : no_pts_value;
    frame.width = width;
    frame.height = height;
    frame.x = x;
    frame.y = y;
    frame.format = vo.configs.empty() ? 0 : vo.configs.back().format;
    const bool planar = is_planar_420(frame.format);
    const int plane_count = planar ? 3 : 1;
    if (!vo.y4m_path.empty() && planar && !y4m_file) {
        y4m_file = std::fopen(vo.y4m_path.c_str(), "wb");
        // The header is written once per opened file and carries the size of the picture that
        // opened it.
        if (y4m_file) std::fprintf(y4m_file, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", width, height);
    }
    if (y4m_file) std::fputs("FRAME\n", y4m_file);
    for (int plane = 0; plane < plane_count; ++plane) {
        // Chroma planes are half the size, rounded up: a 175x143 picture has 88x72 chroma samples.
        int plane_width = plane == 0 ? width : (width + 1) / 2;
        int plane_height = plane == 0 ? height : (height + 1) / 2;
        uint64_t hash = 0xcbf29ce484222325ull;
        // A null plane is skipped and keeps the starting hash, with no bytes stored or written for
        // it.
        for (int row = 0; row < plane_height && planes[plane]; ++row) {
            const uint8_t *line = planes[plane] + static_cast<ptrdiff_t>(row) * strides[plane];
            hash = fnv1a(hash, line, static_cast<size_t>(plane_width));
            if (vo.keep_planes)
                frame.planes[plane].insert(frame.planes[plane].end(), line, line + plane_width);
            if (y4m_file) std::fwrite(line, 1, static_cast<size_t>(plane_width), y4m_file);
        }
        frame.plane_hash[plane] = hash;
    }
    vo.frames.push_back(std::move(frame));
    return 0;
}

void fakevo_draw_osd() {
    std::lock_guard lock(fakevo_instance->mutex);
    ++fakevo_instance->draw_osd_calls;
}

void fakevo_flip_page() {
    std::lock_guard lock(fakevo_instance->mutex);
    ++fakevo_instance->flip_page_calls;
}

void fakevo_check_events() {
    std::lock_guard lock(fakevo_instance->mutex);
    ++fakevo_instance->check_events_calls;
}

void fakevo_uninit() {
    std::lock_guard lock(fakevo_instance->mutex);
    ++fakevo_instance->uninit_calls;
    close_y4m();
}

const OutputDriverInfo fakevo_info = {"fake video output", "fake", "", ""};
}  // namespace

// The initializers are positional, so their order must follow the members of VideoOutputDriver.
const VideoOutputDriver fake_video_output = {
    &fakevo_info,      fakevo_preinit,  fakevo_config,    fakevo_control,      fakevo_draw_frame,
    fakevo_draw_slice, fakevo_draw_osd, fakevo_flip_page, fakevo_check_events, fakevo_uninit};

FakeVideoOutput &fake_video_output_state() {
    return *fakevo_instance;
}

FakeVideoOutput &fake_video_output_reset() {
    close_y4m();
    FakeVideoOutput &vo = *fakevo_instance;
    std::lock_guard lock(vo.mutex);
    // The fields are reset one by one because the mutex makes the struct unassignable; a new
    // setting or record needs its line here too.
    vo.config_result = 0;
    vo.keep_planes = false;
    vo.y4m_path.clear();
    vo.pts_source = nullptr;
    vo.preinit_subdevices.clear();
    vo.configs.clear();
    vo.requests.clear();
    vo.frames.clear();
    vo.draw_frame_calls = vo.draw_osd_calls = vo.flip_page_calls = vo.check_events_calls = vo.uninit_calls =
        0;
    return vo;
}

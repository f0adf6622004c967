/*
 * Turns a property dictionary into a zeroed, aligned pixel buffer. The create function checks the
 * sizes before it allocates, then passes the memory to the CoreSurfaceBuffer, which owns it until
 * its destructor. Locking only moves a counter, so the base address can be read with or without a
 * lock.
 */
#include "platform/coresurface/core_surface.h"

#include <cstdlib>
#include <cstring>

const CFStringRef kCoreSurfaceBufferGlobal = "CoreSurfaceBufferGlobal";
const CFStringRef kCoreSurfaceBufferMemoryRegion = "CoreSurfaceBufferMemoryRegion";
const CFStringRef kCoreSurfaceBufferPitch = "CoreSurfaceBufferPitch";
const CFStringRef kCoreSurfaceBufferWidth = "CoreSurfaceBufferWidth";
const CFStringRef kCoreSurfaceBufferHeight = "CoreSurfaceBufferHeight";
const CFStringRef kCoreSurfaceBufferPixelFormat = "CoreSurfaceBufferPixelFormat";
const CFStringRef kCoreSurfaceBufferAllocSize = "CoreSurfaceBufferAllocSize";

namespace {
// Rows start on cache lines when the pitch allows, as in graphics memory.
constexpr size_t surface_alignment = 64;
// Far beyond any screen; a larger request is a mistake, not a surface.
constexpr size_t max_surface_bytes = 64u << 20;
}  // namespace

CoreSurfaceBuffer::CoreSurfaceBuffer(int width, int height, int pitch, size_t alloc_size, uint8_t *memory)
    : width_(width), height_(height), pitch_(pitch), alloc_size_(alloc_size), memory_(memory) {}

CoreSurfaceBuffer::~CoreSurfaceBuffer() {
    // Pairs with aligned_alloc in CoreSurfaceBufferCreate; memory from new would not do here.
    std::free(memory_);
}

CoreSurfaceBufferRef CoreSurfaceBufferCreate(CFDictionaryRef properties) {
    if (!properties) return nullptr;
    // The typed lookup converts nothing, so a number stored as bool or text counts as missing.
    auto width = CFDictionaryGetTyped<int32_t>(properties, kCoreSurfaceBufferWidth);
    auto height = CFDictionaryGetTyped<int32_t>(properties, kCoreSurfaceBufferHeight);
    auto pitch = CFDictionaryGetTyped<int32_t>(properties, kCoreSurfaceBufferPitch);
    auto format = CFDictionaryGetTyped<int32_t>(properties, kCoreSurfaceBufferPixelFormat);
    auto alloc = CFDictionaryGetTyped<int32_t>(properties, kCoreSurfaceBufferAllocSize);
    if (!width || !height || !pitch || !format || !alloc) return nullptr;
    if (*width <= 0 || *height <= 0 || *format != kCoreSurfacePixelFormatARGB) return nullptr;
    // Widened to 64 bits because a product such as 65536 x 65536 overflows an int. A 320 x 480
    // surface needs a pitch of at least 1280 and, at that pitch, 614400 bytes.
    int64_t row_bytes = int64_t{*width} * 4;
    if (*pitch < row_bytes || *alloc < int64_t{*pitch} * *height) return nullptr;

    size_t size = static_cast<size_t>(*alloc);
    // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 bytes become 128,
    // while allocSize() still reports 100.
    size_t rounded = (size + surface_alignment - 1) / surface_alignment * surface_alignment;
    if (rounded > max_surface_bytes) return nullptr;
    auto *memory = static_cast<uint8_t *>(std::aligned_alloc(surface_alignment, rounded));
    if (!memory) return nullptr;
    std::memset(memory, 0, rounded);
    return ns::make<CoreSurfaceBuffer>(*width, *height, *pitch, size, memory);
}

int CoreSurfaceBufferLock(CoreSurfaceBuffer *surface, uint32_t) {
    if (!surface) return -1;
    surface->locks_++;
    return 0;
}

int CoreSurfaceBufferUnlock(CoreSurfaceBuffer *surface) {
    if (!surface) return -1;
    // An unlock without a lock leaves the count at 0 and still reports success.
    if (surface->locks_ > 0) surface->locks_--;
    return 0;
}

void *CoreSurfaceBufferGetBaseAddress(CoreSurfaceBuffer *surface) {
    return surface ? surface->baseAddress() : nullptr;
}

#pragma once
// CoreSurface: pixel buffers in graphics memory, described by a property dictionary. Here the
// memory is an aligned allocation; a buffer is a retained object, so a layer can show it.

#include <cstddef>
#include <cstdint>

#include "platform/foundation/cf_dictionary.h"
#include "platform/foundation/ns_object.h"
#include "platform/quartz/ca_layer.h"

extern const CFStringRef kCoreSurfaceBufferGlobal;        // boolean
extern const CFStringRef kCoreSurfaceBufferMemoryRegion;  // text, "PurpleGFXMem"
extern const CFStringRef kCoreSurfaceBufferPitch;         // bytes per row
extern const CFStringRef kCoreSurfaceBufferWidth;         // pixels
extern const CFStringRef kCoreSurfaceBufferHeight;        // pixels
extern const CFStringRef kCoreSurfaceBufferPixelFormat;   // FourCC, only 'ARGB' (4 bytes a pixel)
extern const CFStringRef kCoreSurfaceBufferAllocSize;     // bytes

// The FourCC whose bytes in memory are 'A', 'R', 'G', 'B'.
constexpr int32_t kCoreSurfacePixelFormatARGB = 'A' | 'R' << 8 | 'G' << 16 | 'B' << 24;

class CoreSurfaceBuffer : public ns::Object, public ca::CAPixelSource {
  public:
    CoreSurfaceBuffer(int width, int height, int pitch, size_t alloc_size, uint8_t *memory);

    uint8_t *baseAddress() const { return memory_; }
    size_t allocSize() const { return alloc_size_; }
    int lockCount() const { return locks_; }

    const uint8_t *pixelBase() const override { return memory_; }
    int pixelWidth() const override { return width_; }
    int pixelHeight() const override { return height_; }
    int bytesPerRow() const override { return pitch_; }

  private:
    ~CoreSurfaceBuffer() override;
    friend int CoreSurfaceBufferLock(CoreSurfaceBuffer *, uint32_t);
    friend int CoreSurfaceBufferUnlock(CoreSurfaceBuffer *);

    int width_, height_, pitch_;
    size_t alloc_size_;
    uint8_t *memory_;
    int locks_ = 0;
};
using CoreSurfaceBufferRef = ns::Ref<CoreSurfaceBuffer>;

// A new buffer, zero-filled, or null when the properties do not describe one (missing or
// non-positive sizes, a pitch below width x 4, an alloc size below pitch x height, another
// pixel format) or the memory is not there.
CoreSurfaceBufferRef CoreSurfaceBufferCreate(CFDictionaryRef properties);
// Lock and unlock keep the pixels in place, which ours always are; 0, or -1 for a null buffer.
int CoreSurfaceBufferLock(CoreSurfaceBuffer *surface, uint32_t flags);
int CoreSurfaceBufferUnlock(CoreSurfaceBuffer *surface);
// Null for a null buffer.
void *CoreSurfaceBufferGetBaseAddress(CoreSurfaceBuffer *surface);

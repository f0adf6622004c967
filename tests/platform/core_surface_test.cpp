/*
 * Checks that a surface is created from a property dictionary only when the properties fit
 * together, and that its memory is aligned, zeroed and as large as asked. Both tests start from
 * the same valid set of screen properties; the second spoils one property at a time. Failure shows
 * as a null reference, a null address or -1, not as a crash.
 */
#include "platform/coresurface/core_surface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

namespace {

// Four bytes a pixel and no padding between rows: 480 x 320 gives a pitch of 1920 and a size of
// 614400.
CFDictionary screen_properties(int width, int height) {
    CFDictionary properties;
    CFDictionarySetValue(&properties, kCoreSurfaceBufferGlobal, true);
    CFDictionarySetValue(&properties, kCoreSurfaceBufferMemoryRegion, std::string("PurpleGFXMem"));
    CFDictionarySetValue(&properties, kCoreSurfaceBufferPitch, int32_t{width * 4});
    CFDictionarySetValue(&properties, kCoreSurfaceBufferWidth, int32_t{width});
    CFDictionarySetValue(&properties, kCoreSurfaceBufferHeight, int32_t{height});
    CFDictionarySetValue(&properties, kCoreSurfaceBufferPixelFormat, kCoreSurfacePixelFormatARGB);
    CFDictionarySetValue(&properties, kCoreSurfaceBufferAllocSize, int32_t{width * 4 * height});
    return properties;
}

}  // namespace

TEST(CoreSurface, CreatesAZeroedAlignedBufferOfItsAllocSize) {
    // Compares the constant as it lies in memory, so the letters must be in this order for the
    // machine's own byte order.
    EXPECT_EQ(std::memcmp(&kCoreSurfacePixelFormatARGB, "ARGB", 4), 0);
    CFDictionary properties = screen_properties(480, 320);
    CoreSurfaceBufferRef surface = CoreSurfaceBufferCreate(&properties);
    ASSERT_TRUE(surface);
    auto *base = static_cast<uint8_t *>(CoreSurfaceBufferGetBaseAddress(surface.get()));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 64, 0u);
    EXPECT_EQ(surface->allocSize(), 614400u);
    EXPECT_EQ(surface->bytesPerRow(), 1920);
    // ASSERT stops at the first byte that is not zero, instead of reporting up to 614400 of them.
    for (size_t i = 0; i < surface->allocSize(); i++) ASSERT_EQ(base[i], 0) << i;
    base[614399] = 1;  // the whole size is ours
    EXPECT_EQ(CoreSurfaceBufferLock(surface.get(), 3), 0);
    EXPECT_EQ(surface->lockCount(), 1);
    EXPECT_EQ(CoreSurfaceBufferUnlock(surface.get()), 0);
    EXPECT_EQ(surface->lockCount(), 0);
}

TEST(CoreSurface, RefusesPropertiesThatDescribeNoBuffer) {
    // Two of these miss by a single byte: 1919 is one less than 480 x 4, and 614399 one less than
    // 1920 x 320. The last has the right number but as a string, so the type counts too.
    const std::function<void(CFDictionary &)> spoilers[] = {
        [](CFDictionary &p) { p.values.erase(kCoreSurfaceBufferWidth); },
        [](CFDictionary &p) { CFDictionarySetValue(&p, kCoreSurfaceBufferHeight, int32_t{0}); },
        [](CFDictionary &p) { CFDictionarySetValue(&p, kCoreSurfaceBufferPitch, int32_t{1919}); },
        [](CFDictionary &p) { CFDictionarySetValue(&p, kCoreSurfaceBufferAllocSize, int32_t{614399}); },
        [](CFDictionary &p) { CFDictionarySetValue(&p, kCoreSurfaceBufferPixelFormat, int32_t{0x32315659}); },
        [](CFDictionary &p) { CFDictionarySetValue(&p, kCoreSurfaceBufferWidth, std::string("480")); },
    };
    int index = 0;
    for (const auto &spoil : spoilers) {
        CFDictionary properties = screen_properties(480, 320);
        spoil(properties);
        EXPECT_FALSE(CoreSurfaceBufferCreate(&properties)) << "case " << index++;
    }
    EXPECT_FALSE(CoreSurfaceBufferCreate(nullptr));
    EXPECT_EQ(CoreSurfaceBufferGetBaseAddress(nullptr), nullptr);
    EXPECT_EQ(CoreSurfaceBufferLock(nullptr, 3), -1);
}

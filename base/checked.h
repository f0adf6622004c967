#pragma once
// Checked arithmetic for sizes, counts and offsets that come from files and network peers.
// One home for these checks: every parser uses them instead of writing its own.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

// Sum and product that report overflow instead of wrapping: true and *out set when it fits.
template <typename T, typename A, typename B>
[[nodiscard]] constexpr bool checked_add(A a, B b, T *out) {
    return !__builtin_add_overflow(a, b, out);
}
template <typename T, typename A, typename B>
[[nodiscard]] constexpr bool checked_mul(A a, B b, T *out) {
    return !__builtin_mul_overflow(a, b, out);
}

// True when [offset, offset + length) lies inside a buffer of `size` bytes.
[[nodiscard]] constexpr bool range_fits(uint64_t size, uint64_t offset, uint64_t length) {
    return offset <= size && length <= size - offset;
}

// The largest single allocation a file or peer may make us do.
constexpr size_t max_untrusted_alloc = 64u << 20;

// True when a size read from outside may be allocated (positive and at most the cap).
template <typename T>
[[nodiscard]] constexpr bool alloc_size_ok(T size, size_t cap = max_untrusted_alloc) {
    if constexpr (std::is_signed_v<T>) {
        if (size < 0) return false;
    }
    return static_cast<uint64_t>(size) <= cap;
}

// A floating-point value as an integer type, truncated toward zero; a value beyond the type's
// range is held at its bound instead of making the conversion undefined, and NaN gives 0.
template <typename T, typename F>
[[nodiscard]] constexpr T saturate_cast(F value) {
    static_assert(std::is_integral_v<T> && std::is_floating_point_v<F>);
    if (!(value == value)) return 0;
    if (value >= static_cast<F>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if (value <= static_cast<F>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    return static_cast<T>(value);
}

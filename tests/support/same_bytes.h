#pragma once
// Two texts of any size compared without printing them whole: gtest's diff of two large texts
// grows to gigabytes.

#include <gtest/gtest.h>

#include <string_view>

// Success when the bytes are the same; else a failure that tells the two sizes and the first
// offset where they differ, with a few bytes of each from there, escaped.
testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected);

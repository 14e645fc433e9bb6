// Where the PWG raster page header keeps the fields this driver writes and its viewer reads.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kPwgHeaderSize = 1796;
constexpr uint32_t kPwgColorSpaceSgray = 18;
constexpr uint32_t kPwgColorSpaceSrgb = 19;

// Byte offsets of the header fields; every number field is a big-endian 32-bit value.
enum PwgHeaderOffset : size_t {
    kOffsetSyncName = 0,
    kOffsetMediaType = 128,
    kOffsetResolutionX = 276,
    kOffsetResolutionY = 280,
    kOffsetPageWidth = 352,
    kOffsetPageHeight = 356,
    kOffsetWidth = 372,
    kOffsetHeight = 376,
    kOffsetBitsPerColor = 384,
    kOffsetBitsPerPixel = 388,
    kOffsetBytesPerLine = 392,
    kOffsetColorSpace = 400,
    kOffsetNumColors = 420
};

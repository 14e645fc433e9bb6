// Checking a JPEG or PNG document before PAPPL decodes it: the whole image is decoded in a
// child process under limits of processor time, memory and wall-clock time, and its pixels
// are thrown away. Knows nothing of PAPPL; image_filter.cpp puts it in front of PAPPL's filters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum class ImageFormat { kJpeg, kPng };

// The largest image printed, in pixels: 120 million. The models' largest page, Tabloid at 600
// dpi, has 6600 x 10200 = 67 million pixels, and PAPPL scales every image to the page, so more
// pixels add memory and time but no detail; the limit is still above a 100-megapixel camera's
// photo. PAPPL's decoder holds the whole image in the server (3 bytes a colour pixel: 360 MB
// at this limit).
constexpr uint64_t kMaxImagePixels = 120'000'000;

// What the check may take. A child that goes beyond it is ended.
struct ImageLimits {
    uint32_t nMaxWidth = 16384;   // pixels a side: PAPPL's own limits (jpeg-x-dimension-supported)
    uint32_t nMaxHeight = 16384;
    uint64_t nMaxPixels = kMaxImagePixels;
    uint64_t nMaxBytes = 1U << 30;         // width x height x colours: PAPPL's image size limit
    uint64_t nMemoryBytes = 1ULL << 30;    // address space the decoder may add (a progressive
                                           // JPEG keeps 2 bytes a sample: 720 MB at the limit)
    int nCpuSeconds = 20;
    int nWallMilliseconds = 30'000;
};

enum class ImageVerdict {
    kPrintable,   // decoded whole, within every limit
    kDamaged,     // the decoder found the file broken, cut short or not of its format
    kTooLarge,    // dimensions beyond the limits (known from the header, before any decoding)
    kNotSquare,   // a horizontal resolution unlike the vertical one, which PAPPL does not print
    kTooCostly,   // the decoder went beyond its time or memory
    kCancelled,   // isCancelled said so while the check ran; the child was ended
    kNotChecked,  // no child could be started
};

struct ImageCheck {
    ImageVerdict verdict = ImageVerdict::kNotChecked;
    std::string message;  // for the job: what is wrong, with the values ("The PNG image is ...")
    uint32_t nWidth = 0, nHeight = 0;
};

// "JPEG" or "PNG".
const char* ImageFormatName(ImageFormat format);

// Decodes the file at path in a child process within limits. isCancelled is asked every few
// milliseconds while the child runs; once it says true the child is killed and reaped, and
// the verdict is kCancelled. The child (forked, not executed) writes nothing to the standard
// descriptors, keeps none of the caller's other descriptors, calls nothing but libpng, libjpeg,
// the C library and operator new, and shows as "kv-image-check" in ps.
// REQUIRES: the caller's thread may wait for as long as the limits allow.
ImageCheck CheckImageFile(const std::string& path, ImageFormat format, const ImageLimits& limits,
                          const std::function<bool()>& isCancelled);

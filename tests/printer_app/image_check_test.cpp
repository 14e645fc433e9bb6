// The JPEG and PNG check in-process: good images pass with their size, damaged ones are named
// with what is wrong, dimensions are refused before the decoder takes memory, and a check is
// ended by its cancel, its wall-clock limit and its memory limit, its child always reaped.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "printer-app/image_check.h"
#include "tests/support/test_helpers.h"
#include "tests/printer_app/test_images.h"

namespace {

using namespace printer_app_test;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs CheckImageFile on images built in memory and compares the verdict, message and size it
// returns. Image bytes go through File into a folder of the fixture, and Check then runs the check
// on that path and looks for children left behind. The cancel and time limit test calls
// CheckImageFile directly, so that one large file serves its four runs. GoogleTest builds a new
// fixture for each test, so neither the folder nor the file count carries over. The child test
// covers the whole process: a test that starts a child of its own must reap it before calling
// Check.
class ImageCheckTest : public ::testing::Test {
protected:
    TempDir m_dir;
    int m_nFiles = 0;

    std::string File(const std::string& content) {
        // The count goes up before it is used, so the first file is image-1 and a later call in
        // the same test never overwrites an earlier image.
        const std::string path = m_dir / ("image-" + std::to_string(++m_nFiles));
        WriteFile(path, content);
        return path;
    }

    // The cancel callback always answers false, so a check run through here can end only by its
    // result or by a limit. Left out, limits takes the defaults of ImageLimits.
    ImageCheck Check(const std::string& content, ImageFormat format, const ImageLimits& limits = {}) {
        const ImageCheck check = CheckImageFile(File(content), format, limits, [] { return false; });
        // The child is always reaped: none is left behind.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        // With WNOHANG, waitpid returns 0 for a child still running and a pid for one that ended
        // unreaped. Only -1 with ECHILD means there is no child at all; -1 alone could be another
        // error.
        EXPECT_EQ(errno, ECHILD);
        return check;
    }
};

TEST_F(ImageCheckTest, GoodImagesArePrintableWithTheirSize) {
    PngPicture grey;
    grey.bColour = false;
    // Unequal sides, so that a width and height returned in the wrong order would show.
    grey.nWidth = 300;
    grey.nHeight = 20;
    PngPicture interlaced;
    interlaced.bInterlaced = true;
    PngPicture square;  // 300 dpi both ways
    // PNG stores density per metre: 11811 x 0.0254 is 300 dpi. Equal values on both axes must not
    // lead to kNotSquare.
    square.nXPixelsPerMetre = square.nYPixelsPerMetre = 11811;
    JpegPicture progressive;
    progressive.bProgressive = true;
    // 90 is not a multiple of the 8-pixel JPEG block (11 blocks and 2 pixels), so the size must
    // come from the header and not from whole blocks.
    progressive.nWidth = 90;
    struct Case {
        const char* pszWhat;
        std::string image;
        ImageFormat format;
        uint32_t nWidth, nHeight;
    };
    for (const Case& c : {Case{"PNG, colour", MakePng(PngPicture{}), ImageFormat::kPng, 64, 64},
                          Case{"PNG, grey", MakePng(grey), ImageFormat::kPng, 300, 20},
                          Case{"PNG, interlaced", MakePng(interlaced), ImageFormat::kPng, 64, 64},
                          Case{"PNG, square pixels", MakePng(square), ImageFormat::kPng, 64, 64},
                          Case{"JPEG, baseline", MakeJpeg(JpegPicture{}), ImageFormat::kJpeg, 64, 64},
                          Case{"JPEG, progressive", MakeJpeg(progressive), ImageFormat::kJpeg, 90, 64}}) {
        const ImageCheck check = Check(c.image, c.format);
        EXPECT_EQ(check.verdict, ImageVerdict::kPrintable) << c.pszWhat << ": " << check.message;
        EXPECT_EQ(check.nWidth, c.nWidth) << c.pszWhat;
        EXPECT_EQ(check.nHeight, c.nHeight) << c.pszWhat;
        EXPECT_EQ(check.message, "") << c.pszWhat;
    }
}

TEST_F(ImageCheckTest, DamagedImagesAreNamedWithWhatIsWrong) {
    const std::string png = MakePng(PngPicture{});
    const size_t nIdat = FindPngChunk(png, "IDAT");
    const size_t nIdatLength = PngChunkLength(png, nIdat);
    std::string badCrc = png;
    // A PNG chunk is 4 bytes of length, 4 of type, the data, then the checksum, so this index is
    // the checksum's first byte. XOR with a nonzero value is sure to change it, while the image
    // data stays intact.
    badCrc[nIdat + 8 + nIdatLength] = static_cast<char>(badCrc[nIdat + 8 + nIdatLength] ^ 0x5A);
    // Cuts just before the closing chunk: the image data is all there, yet the file must still
    // count as damaged.
    std::string noEnd = png.substr(0, FindPngChunk(png, "IEND"));
    const std::string jpeg = MakeJpeg(JpegPicture{});
    // 0xDA marks the start of scan. The cut case below keeps everything up to it and half of the
    // rest, so the header reads well and the damage shows only while decoding.
    const size_t nScan = FindJpegMarker(jpeg, 0xDA);
    struct Case {
        const char* pszWhat;
        std::string image;
        ImageFormat format;
        const char* pszMessage;
    };
    for (const Case& c : {
             Case{"empty", "", ImageFormat::kPng, "The PNG image is damaged: the file ends after 0 bytes"},
             Case{"PNG signature only", png.substr(0, 8), ImageFormat::kPng, "The PNG image is damaged: the file ends after 8 bytes"},
             Case{"PNG cut after 378 bytes", png.substr(0, 378), ImageFormat::kPng,
                  "The PNG image is damaged: the file ends after 378 bytes, before the image is complete"},
             Case{"PNG without its end chunk", noEnd, ImageFormat::kPng, "The PNG image is damaged: the file ends after"},
             Case{"PNG with a wrong image data checksum", badCrc, ImageFormat::kPng, "The PNG image is damaged: IDAT: CRC error"},
             Case{"a JPEG sent as PNG", jpeg, ImageFormat::kPng, "The PNG image is damaged: Not a PNG file"},
             Case{"JPEG start marker only", jpeg.substr(0, 2), ImageFormat::kJpeg,
                  "The JPEG image is damaged: Premature end of JPEG file"},
             Case{"JPEG cut within its scan", jpeg.substr(0, nScan + (jpeg.size() - nScan) / 2), ImageFormat::kJpeg,
                  "The JPEG image is damaged: Premature end of JPEG file"},
             Case{"JPEG with garbage after its header", WithGarbageScan(jpeg, 6000), ImageFormat::kJpeg,
                  "The JPEG image is damaged: "},
             Case{"a PNG sent as JPEG", png, ImageFormat::kJpeg, "The JPEG image is damaged: Not a JPEG file"},
         }) {
        const ImageCheck check = Check(c.image, c.format);
        EXPECT_EQ(check.verdict, ImageVerdict::kDamaged) << c.pszWhat << ": " << check.message;
        // rfind with position 0 can match only at the start, so this is a prefix test. It lets the
        // table leave out endings such as a byte count or the decoder's own wording.
        EXPECT_EQ(check.message.rfind(c.pszMessage, 0), 0U) << c.pszWhat << ": " << check.message;
    }
}

TEST_F(ImageCheckTest, ImagesBeyondTheLimitsAreRefusedByTheirHeader) {
    const std::string png = MakePng(PngPicture{});
    const std::string jpeg = MakeJpeg(JpegPicture{});
    PngPicture wide;
    // Only the side limit can refuse this one: 20000 is over 16384, but 20000 x 2 is just 40000
    // pixels.
    wide.nWidth = 20000;
    wide.nHeight = 2;
    wide.bNoise = false;
    PngPicture tall;  // 300 x 600 dpi
    tall.nXPixelsPerMetre = 11811;
    // 23622 x 0.0254 is 600 dpi, twice the horizontal density. The image is small, so its pixel
    // shape is the only ground for refusal.
    tall.nYPixelsPerMetre = 23622;
    // A decoder with 1 MB to spare decodes the small images; one that took memory for the
    // dimensions in the header first would fail with "memory", not "too large".
    ImageLimits tight;
    tight.nMemoryBytes = 1 << 20;
    struct Case {
        const char* pszWhat;
        std::string image;
        ImageFormat format;
        ImageVerdict verdict;
        const char* pszMessage;
    };
    // The 11000 x 11000 case passes both side limits and fails on the total alone: 121000000
    // pixels against 120000000.
    for (const Case& c : {
             Case{"PNG header of 100000 x 100000", WithPngSize(png, 100000, 100000), ImageFormat::kPng, ImageVerdict::kTooLarge,
                  "The PNG image is too large to print: 100000 x 100000 pixels, where the printer takes at most 16384 x 16384 and "
                  "120000000 pixels in all"},
             Case{"PNG of 11000 x 11000 (too many pixels, each side within)", WithPngSize(png, 11000, 11000), ImageFormat::kPng,
                  ImageVerdict::kTooLarge, "The PNG image is too large to print: 11000 x 11000 pixels, where"},
             Case{"PNG header of 3000000 x 1", WithPngSize(png, 3000000, 1), ImageFormat::kPng, ImageVerdict::kTooLarge,
                  "The PNG image is too large to print: 3000000 x 1 pixels"},
             Case{"PNG of 20000 x 2, complete", MakePng(wide), ImageFormat::kPng, ImageVerdict::kTooLarge,
                  "The PNG image is too large to print: 20000 x 2 pixels"},
             Case{"PNG of 300 x 600 dpi", MakePng(tall), ImageFormat::kPng, ImageVerdict::kNotSquare,
                  "The PNG image has pixels that are not square (300 x 600 dpi)"},
             Case{"JPEG frame of 60000 x 60000", WithJpegSize(jpeg, 60000, 60000), ImageFormat::kJpeg, ImageVerdict::kTooLarge,
                  "The JPEG image is too large to print: 60000 x 60000 pixels"},
             Case{"JPEG frame of 65535 x 65535", WithJpegSize(jpeg, 65535, 65535), ImageFormat::kJpeg, ImageVerdict::kTooLarge,
                  "The JPEG image is too large to print"},
         }) {
        const ImageCheck check = Check(c.image, c.format, tight);
        EXPECT_EQ(check.verdict, c.verdict) << c.pszWhat << ": " << check.message;
        EXPECT_EQ(check.message.rfind(c.pszMessage, 0), 0U) << c.pszWhat << ": " << check.message;
    }
    // PAPPL's own limits, when lower, hold as well: its sides, and the bytes it holds the
    // pixels in (3 a colour pixel).
    ImageLimits papplLimits;
    // 2000 x 2000 pixels at 3 bytes are 12000000 bytes, or 11.4 MB when divided by 1048576, which
    // is over these 8 MB. The sides and the pixel total are within the printer's limits, so the
    // byte limit decides.
    papplLimits.nMaxBytes = 8 << 20;
    const ImageCheck bytes = Check(WithPngSize(png, 2000, 2000), ImageFormat::kPng, papplLimits);
    EXPECT_EQ(bytes.verdict, ImageVerdict::kTooLarge);
    EXPECT_EQ(bytes.message, "The PNG image is too large to print: 2000 x 2000 pixels take 11.4 MB, more than the 8.0 MB the server "
                             "allows an image");
    papplLimits.nMaxWidth = 32;
    // The 64 x 64 picture needs 12288 bytes, so this limit is one byte short. With the width limit
    // of 32, two limits are now exceeded at once.
    papplLimits.nMaxBytes = 64 * 64 * 3 - 1;
    EXPECT_EQ(Check(png, ImageFormat::kPng, papplLimits).verdict, ImageVerdict::kTooLarge);
    // The width now fits exactly, which leaves the missing byte as the reason for the next
    // refusal.
    papplLimits.nMaxWidth = 64;
    EXPECT_EQ(Check(png, ImageFormat::kPng, papplLimits).verdict, ImageVerdict::kTooLarge);
    // Both limits now equal what the image needs, and it must pass: a limit is the largest value
    // allowed, not the first one refused.
    papplLimits.nMaxBytes = 64 * 64 * 3;
    EXPECT_EQ(Check(png, ImageFormat::kPng, papplLimits).verdict, ImageVerdict::kPrintable);
}

// A valid image whose decoding takes a good part of a second at least.
std::string LargeInterlacedPng() {
    // 100 million pixels, under the total of 120 million and with sides under 16384, so the size
    // check lets the image through to the slow decoding.
    PngPicture large;
    large.nWidth = 10000;
    large.nHeight = 10000;
    // Interlaced PNG data comes in seven passes over the picture, which adds to the decoder's
    // work.
    large.bInterlaced = true;
    large.bNoise = false;
    large.nCompression = 9;
    return MakePng(large);
}

TEST_F(ImageCheckTest, CancelAndTheTimeLimitEndTheCheckAndItsChild) {
    // The image is built and written before the clock starts, so the time limits below measure the
    // check alone.
    const std::string path = File(LargeInterlacedPng());
    auto start = std::chrono::steady_clock::now();
    // Cancelled from the very first look, so the check must end long before the decoding could.
    const ImageCheck cancelled = CheckImageFile(path, ImageFormat::kPng, {}, [] { return true; });
    EXPECT_EQ(cancelled.verdict, ImageVerdict::kCancelled) << cancelled.message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);

    // Cancelled while it runs, after a few looks.
    int nLooks = 0;
    // The first three looks answer false and the fourth true, so the cancel arrives with the check
    // under way.
    const ImageCheck later = CheckImageFile(path, ImageFormat::kPng, {}, [&nLooks] { return ++nLooks > 3; });
    EXPECT_EQ(later.verdict, ImageVerdict::kCancelled) << later.message;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);

    ImageLimits quick;
    quick.nWallMilliseconds = 50;
    // Restarted, or the two cancelled checks above would count towards the time allowed here.
    start = std::chrono::steady_clock::now();
    const ImageCheck slow = CheckImageFile(path, ImageFormat::kPng, quick, [] { return false; });
    EXPECT_EQ(slow.verdict, ImageVerdict::kTooCostly) << slow.message;
    EXPECT_EQ(slow.message, "Decoding the PNG image took longer than 0.05 s");
    // Far above the 50 ms limit, to leave room for ending and reaping the child on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);

    // Given the time, the same image is printable.
    const ImageCheck whole = CheckImageFile(path, ImageFormat::kPng, {}, [] { return false; });
    // Shows that the earlier verdicts came from the cancel and the clock, not from the image or
    // the default limits.
    EXPECT_EQ(whole.verdict, ImageVerdict::kPrintable) << whole.message;
}

TEST_F(ImageCheckTest, ADecoderBeyondItsMemoryEndsTheCheck) {
    // A progressive JPEG keeps every coefficient of the image: about 27 MB here.
    JpegPicture progressive;
    progressive.bProgressive = true;
    progressive.nWidth = 3000;
    // 9 million pixels are well within the size limits, so the check has to reach the decoder and
    // its memory limit.
    progressive.nHeight = 3000;
    ImageLimits tight;
    tight.nMemoryBytes = 8 << 20;
    const std::string image = MakeJpeg(progressive);
    const ImageCheck check = Check(image, ImageFormat::kJpeg, tight);
    EXPECT_EQ(check.verdict, ImageVerdict::kTooCostly) << check.message;
    EXPECT_EQ(check.message, "Decoding the JPEG image needs more than the 8 MB of memory it may use");
    // The same bytes pass under the default limits, so the refusal above was due to the 8 MB
    // alone.
    EXPECT_EQ(Check(image, ImageFormat::kJpeg).verdict, ImageVerdict::kPrintable);
}

}  // namespace

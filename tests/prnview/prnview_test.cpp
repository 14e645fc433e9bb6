// The printer-stream viewer prnview: a second reader of the filter's output, and its refusals of
// hostile streams (wrong pixel formats, impossible sizes, bombs) with bounded memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/filter_fixture.h"
#include "tools/prnview/job_report.h"
#include "tools/prnview/png_pages.h"
#include "tools/prnview/printer_stream.h"

namespace {

using namespace testing_support;

// gzip of text, followed by nZeros zero bytes (fed in pieces, so a bomb needs no big buffer).
std::string Gzip(const std::string& data, uint64_t nZeros = 0) {
    // Window bits of 31 are 15 plus 16, which makes zlib wrap the deflate data in a gzip header
    // and trailer instead of its own zlib format.
    z_stream zStream{};
    deflateInit2(&zStream, Z_BEST_SPEED, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    const std::string zeros(1 << 20, '\0');
    // zStream carries its state from one call to the next, so pieces fed in turn become one gzip
    // stream. deflate runs again whenever it fills the whole chunk, because more output may then
    // be waiting; a chunk left partly empty shows that the piece is used up. zlib takes a
    // non-const input pointer, hence the const_cast.
    auto feed = [&](const char* pData, size_t nSize, int nFlush) {
        zStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pData));
        zStream.avail_in = static_cast<uInt>(nSize);
        char chunk[65536];
        do {
            zStream.next_out = reinterpret_cast<Bytef*>(chunk);
            zStream.avail_out = sizeof(chunk);
            deflate(&zStream, nFlush);
            out.append(chunk, sizeof(chunk) - zStream.avail_out);
        } while (zStream.avail_out == 0);
    };
    feed(data.data(), data.size(), Z_NO_FLUSH);
    // The same block of 1 MiB is fed again and again, so 2^28 zeros take 256 turns and no further
    // memory. With nZeros at 0 the loop does not run.
    for (uint64_t nLeft = nZeros; nLeft > 0;) {
        const size_t nTake = static_cast<size_t>(std::min<uint64_t>(nLeft, zeros.size()));
        feed(zeros.data(), nTake, Z_NO_FLUSH);
        nLeft -= nTake;
    }
    // Finishing with no new input pushes out what deflate still holds and writes the gzip checksum
    // and length. Without this step the result would be a cut stream.
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&zStream);
    return out;
}

// 15 bytes: nine for the escape sequence and six for the PJL line. A stream that stops here is
// therefore refused at byte 15.
const std::string kUelPjl = "\033%-12345X@PJL \n";
const std::string kHeader = kUelPjl + "@PJL ENTER LANGUAGE=PWGRASTER\n";
const std::string kTrailer = "\033%-12345X\033%-12345X\n";

// A zero in one of the last three fields asks PageHeader for the value that fits the others, so a
// case names only the field it wants wrong. The price is that a real zero cannot be written to
// those three through this struct.
struct PageFormat {
    uint32_t nWidth, nHeight;
    uint32_t nBitsPerPixel = 8, nBytesPerLine = 0;  // 0: width x bits per pixel / 8
    uint32_t nColorSpace = 0, nNumColors = 0;       // 0: sGray with 1 colour, sRGB with 3
};

// A PWG page header with the given format.
std::string PageHeader(const PageFormat& format) {
    std::string header(1796, '\0');
    header.replace(0, 9, "PwgRaster");
    // Writes the number with its highest byte first: 20400 (0x4FB0) becomes 00 00 4F B0. The
    // offsets count from the start of the page header; in a raster they lie 4 higher, after the
    // sync word, so the width put at 372 is reported at byte 376.
    auto put = [&header](size_t nOffset, uint32_t nValue) {
        for (int i = 0; i < 4; ++i) header[nOffset + i] = static_cast<char>(nValue >> (24 - 8 * i));
    };
    // Any depth but 24 counts as grey. A page of 16 bits per pixel thus gets a consistent grey
    // colour space and colour count, and only its depth is left to be refused.
    const bool bGrey = format.nBitsPerPixel != 24;
    put(372, format.nWidth);
    put(376, format.nHeight);
    put(384, 8);
    put(388, format.nBitsPerPixel);
    // The product is taken in 64 bits because the width of 4294967295 times 8 does not fit in 32.
    // Divided by 8 it fits again, so that case keeps matching bytes per line and fails on its
    // width alone.
    put(392, format.nBytesPerLine != 0 ? format.nBytesPerLine
                                       : static_cast<uint32_t>(uint64_t{format.nWidth} * format.nBitsPerPixel / 8));
    put(400, format.nColorSpace != 0 ? format.nColorSpace : (bGrey ? 18 : 19));
    put(420, format.nNumColors != 0 ? format.nNumColors : (bGrey ? 1 : 3));
    return header;
}

std::string GreyPageHeader(uint32_t nWidth, uint32_t nHeight) {
    return PageHeader({.nWidth = nWidth, .nHeight = nHeight});
}

// Lines of one pixel value: every line the same, joined with the repeat byte.
std::string UniformLines(uint32_t nWidth, uint32_t nHeight, const std::string& pixel) {
    std::string line;
    // A run byte holds the number of pixels less one, and one run covers at most 128 pixels. A
    // width of 20400 gives 159 full runs and one of 48, so 160 runs in all, 640 bytes a line with
    // three-byte pixels.
    for (uint32_t nLeft = nWidth; nLeft > 0;) {
        const uint32_t nTake = std::min<uint32_t>(nLeft, 128);
        line += static_cast<char>(nTake - 1) + pixel;
        nLeft -= nTake;
    }
    std::string lines;
    // The repeat byte before a line holds the number of equal lines less one, up to 256 of them.
    // 4000 lines take 15 full groups and one of 160, so the whole page is 16 groups of 641 bytes.
    for (uint32_t nLeft = nHeight; nLeft > 0;) {
        const uint32_t nTake = std::min<uint32_t>(nLeft, 256);
        lines += static_cast<char>(nTake - 1) + line;
        nLeft -= nTake;
    }
    return lines;
}

std::string Stream(const std::string& raster) {
    return kHeader + Gzip(raster) + kTrailer;
}

// One page of 4 x 2 pixels: repeat byte 1 stands for two lines, run byte 3 for four pixels of
// value 0x41. The sync word takes 4 bytes and the header 1796, so the lines start at byte 1800 and
// the raster ends at 1803. The offsets expected below rest on this layout.
const std::string kGoodRaster = "RaS2" + GreyPageHeader(4, 2) + std::string("\x01\x03\x41", 3);
// Ten characters and 68 zeros make the 78 that a job setting log must have.
const std::string kGoodLog = "F230403623" + std::string(68, '0');

// How a process ended, with its peak memory.
struct MeasuredRun {
    // Stays -1 for a process that a signal ended, so a crash cannot pass for an exit status.
    int nExitStatus = -1;
    long nPeakKiB = 0;
    std::string err;
};

// Runs prnview with the arguments, standard output discarded, and measures its peak resident memory.
MeasuredRun RunMeasured(const std::vector<std::string>& args) {
    TempDir dir;
    // The process is started by hand because wait4 returns the resource usage of just this child,
    // while a total over all children would mix in other runs.
    const pid_t nPid = fork();
    if (nPid == 0) {
        const int nNull = open("/dev/null", O_WRONLY);
        const int nErr = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(nNull, 1);
        dup2(nErr, 2);
        // execv wants a writable, null-terminated array. The pointers lead into args, which lives
        // until the call replaces the process image.
        std::vector<char*> argv{const_cast<char*>(PRNVIEW_BINARY)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(PRNVIEW_BINARY, argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stream buffers that the
        // child copied from the test process, and 127 shows up as the wrong exit status in the
        // caller.
        _exit(127);
    }
    int nStatus = 0;
    rusage usage{};
    wait4(nPid, &nStatus, 0, &usage);
    // Linux gives ru_maxrss in KiB, the unit of kBoundedKiB.
    return {WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1, usage.ru_maxrss, ReadFile(dir / "err")};
}

// Peak memory allowed for any stream: a few line buffers, zlib and libpng, the program itself
// (sanitizer builds included), far below any page.
constexpr long kBoundedKiB = 96 * 1024;

class PrnViewTest : public ::testing::Test {
protected:
    // The stream goes to a file whose path is added last, so extra holds the options that come
    // before it. The fixture is built anew for each test, so no pages or job file of another test
    // are in dir.
    ProcessResult Inspect(const std::string& stream, std::vector<std::string> extra = {}) {
        WriteFile(dir / "job.prn", stream);
        extra.push_back(dir / "job.prn");
        return RunProcess(PRNVIEW_BINARY, extra);
    }
    TempDir dir;
};

TEST_F(PrnViewTest, DescribesAFilterJobAndWritesItsPagesIntoANewFolder) {
    TempDir modelDir;
    const FilterModel model = MakeFilterModel(modelDir, 20, 10, "KVMonoColor=Mono\nCopies=2\nBrightness=-3\nKVColorMatching=None\n");
    // One input page with Copies=2 must come out as two pages in the stream, which is why a page 2
    // is expected below.
    const ProcessResult job = RunFilter({"-pi", model.paperInf, "-rc", model.rc},
                                        {.stdinData = PpmPage(20, 10, TextLikePixels(20, 10, 1)), .env = {{"TITLE", "t"}}});
    ASSERT_EQ(job.nExitStatus, 0);
    // Neither new nor pages exists yet, so the viewer has to make both levels.
    const std::string pngs = dir / "new/pages";
    const ProcessResult result = Inspect(job.out, {"--png", pngs});
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    // Brightness is looked for twice: as the plain setting and as a field of the job setting log,
    // where -3 is the 16-bit two's complement FFFD (65536 - 3 = 65533).
    for (const std::string& text : std::vector<std::string>{"  Paper size                       A4\n", "  Brightness                       -3\n",
                                    "  Brightness               FFFD     -3\n", "  Colour matching          00       none\n",
                                    "2 page(s)", "page 2: 20 x 10 pixels, 8-bit sGray, 600 x 600 dpi, 595 x 842 points; 10 lines in",
                                    "Wrote " + pngs + "/page-2.png\n"}) {
        EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
    }
    EXPECT_TRUE(FileExists(pngs + "/page-1.png"));
    // A PNG file starts with the byte 0x89 followed by these three letters.
    EXPECT_EQ(ReadFile(pngs + "/page-2.png").substr(1, 3), "PNG");
    EXPECT_EQ(FilesWithPrefix(pngs, "page-").size(), 2u);
}

struct MalformedCase {
    const char* pszName;
    std::string stream;
    std::string message;  // what standard error must contain
};

// googletest calls this to show the parameter of a failed case. The name is readable, while the
// members hold binary streams of up to 70000 bytes and more.
void PrintTo(const MalformedCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one of PrnViewTest.
class PrnViewMalformedTest : public PrnViewTest, public ::testing::WithParamInterface<MalformedCase> {};

// Every case also asks for PNG pages: the pages before the fault are whole PNG files, and the
// page at the fault leaves nothing behind.
TEST_P(PrnViewMalformedTest, RefusedWithTheOffsetAndNoPartialPage) {
    const ProcessResult result = Inspect(GetParam().stream, {"--png", dir / "pages"});
    EXPECT_EQ(result.nExitStatus, 1);
    // Nothing of the report may appear for a refused stream, even when the fault comes after whole
    // pages.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    // A complete PNG file ends with the type of its IEND chunk and that chunk's checksum, which is
    // constant because the chunk is empty.
    const std::string pngEnd("IEND\xae\x42\x60\x82", 8);
    for (const std::string& name : FilesWithPrefix(dir / "pages", "page-")) {
        const std::string png = ReadFile(dir / "pages/" + name);
        // The std::min keeps the start within the file: a file of 3 bytes is compared whole and
        // fails the check, where a plain subtraction would wrap around and make substr throw.
        EXPECT_EQ(png.substr(png.size() - std::min(png.size(), pngEnd.size())), pngEnd) << name;
        EXPECT_NE(result.err.find("wrote " + dir / "pages/" + name + " before the fault"), std::string::npos) << result.err;
    }
}

// Builds the header anew instead of using kHeader, since the log line has to stand before the
// ENTER LANGUAGE line that ends the header.
std::string WithLog(const std::string& log) {
    return kUelPjl + "@PJL JOBSETTINGLOG DRIVER=" + log + "\n@PJL ENTER LANGUAGE=PWGRASTER\n" + Gzip(kGoodRaster) + kTrailer;
}

// 15 bytes of kUelPjl and 26 of the line's start put the log at byte 41, so a bad digit at index
// 20 is reported at byte 61.
const size_t kLogOffset = (kUelPjl + "@PJL JOBSETTINGLOG DRIVER=").size();

// Raster offsets count the unpacked bytes from the sync word, PJL offsets the bytes of the file.
// In the line data, byte 1800 is the repeat count and 1801 the run: 0x80 is the count 128 itself,
// and 4 means five pixels on a line of four. TooFewLines and MoreLinesThanTheHeight keep the two
// encoded lines and change the height to 3 and 1. CorruptGzip overwrites bytes 12 to 15, just past
// the 10-byte gzip header, so the compressed data is hit.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrnViewMalformedTest,
    ::testing::Values(
        MalformedCase{"NoUel", "@PJL\n", "malformed PJL header at byte 0"},
        MalformedCase{"NoEnterLanguage", kUelPjl, "malformed PJL header at byte 15"},
        MalformedCase{"EndlessPjlHeader", kUelPjl + std::string(70000, 'x'),
                      "malformed PJL header at byte 65536: no \"ENTER LANGUAGE=PWGRASTER\" in the first 65536 bytes"},
        MalformedCase{"NonHexJobSettingLog", WithLog(kGoodLog.substr(0, 20) + "G" + kGoodLog.substr(21)),
                      "malformed job setting log at byte " + std::to_string(kLogOffset + 20) + ": not a hexadecimal digit"},
        MalformedCase{"ShortJobSettingLog", WithLog(kGoodLog.substr(0, 77)),
                      "malformed job setting log at byte " + std::to_string(kLogOffset) + ": 77 characters, not 78"},
        MalformedCase{"ForeignJobSettingLog", WithLog("X" + kGoodLog.substr(1)),
                      "malformed job setting log at byte " + std::to_string(kLogOffset) + ": does not start with"},
        MalformedCase{"CutGzip", kHeader + Gzip(kGoodRaster).substr(0, 30), "malformed gzip stream at byte"},
        MalformedCase{"CorruptGzip", kHeader + Gzip(kGoodRaster).replace(12, 4, "\xff\xff\xff\xff") + kTrailer,
                      "malformed gzip stream at byte"},
        MalformedCase{"NoTrailer", kHeader + Gzip(kGoodRaster), "malformed PJL trailer at byte"},
        MalformedCase{"EndlessTrailer", kHeader + Gzip(kGoodRaster) + kTrailer + std::string(70000, 'x') + kTrailer,
                      "longer than 65536 bytes"},
        MalformedCase{"NoSyncWord", Stream("RaS3"), "malformed raster at byte 0"},
        MalformedCase{"SixteenBitsPerPixel",
                      Stream("RaS2" + PageHeader({.nWidth = 4, .nHeight = 2, .nBitsPerPixel = 16}) + std::string("\x01\x03\x41\x41", 4)),
                      "malformed raster at byte 392: bits per pixel 16 (8 for sGray or 24 for sRGB)"},
        MalformedCase{"GreyColourSpaceWithRgbPixels",
                      Stream("RaS2" + PageHeader({.nWidth = 4, .nHeight = 2, .nBitsPerPixel = 24, .nColorSpace = 18})),
                      "malformed raster at byte 404: colour space 18 with 24 bits per pixel"},
        MalformedCase{"ThreeColoursOfGrey",
                      Stream("RaS2" + PageHeader({.nWidth = 4, .nHeight = 2, .nNumColors = 3})),
                      "malformed raster at byte 424: number of colours 3 with 8 bits per pixel"},
        MalformedCase{"WidthOfFourGigapixels", Stream("RaS2" + GreyPageHeader(0xFFFFFFFFu, 2)),
                      "malformed raster at byte 376: width 4294967295 pixels (1 to 20400)"},
        MalformedCase{"TallerThanAnyMedium", Stream("RaS2" + GreyPageHeader(4, 20401)),
                      "malformed raster at byte 380: height 20401 pixels (1 to 20400)"},
        MalformedCase{"NoLines", Stream("RaS2" + GreyPageHeader(4, 0)), "malformed raster at byte 380: height 0"},
        MalformedCase{"BytesPerLineDisagree", Stream("RaS2" + PageHeader({.nWidth = 4, .nHeight = 2, .nBytesPerLine = 5})),
                      "malformed raster at byte 396: bytes per line do not match"},
        MalformedCase{"RunCount128", Stream("RaS2" + GreyPageHeader(4, 2) + std::string("\x01\x80\x41", 3)),
                      "malformed raster at byte 1801: run count 128"},
        MalformedCase{"RunPastLineEnd", Stream("RaS2" + GreyPageHeader(4, 2) + std::string("\x01\x04\x41", 3)),
                      "malformed raster at byte 1801: run past the line's end"},
        MalformedCase{"TooFewLines", Stream("RaS2" + GreyPageHeader(4, 3) + std::string("\x01\x03\x41", 3)),
                      "malformed raster at byte 1803: page ends after 2 lines"},
        MalformedCase{"MoreLinesThanTheHeight", Stream("RaS2" + GreyPageHeader(4, 1) + std::string("\x01\x03\x41", 3)),
                      "malformed raster at byte 1803: more lines than the page height"}),
    [](const auto& param) { return std::string(param.param.pszName); });

// The control for the refusals: the same hand-built parts are accepted when nothing in them is
// altered.
TEST_F(PrnViewTest, AcceptsAHandMadeStream) {
    const ProcessResult result = Inspect(Stream(kGoodRaster));
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("page 1: 4 x 2 pixels, 8-bit sGray"), std::string::npos) << result.out;
}

TEST_F(PrnViewTest, PngFolderThatCannotBeMadeIsAnError) {
    // A plain file stands where a parent folder is needed, so the folder cannot be created,
    // whatever rights the test runs with.
    WriteFile(dir / "file", "");
    const ProcessResult result = Inspect(Stream(kGoodRaster), {"--png", dir / "file/pages"});
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_EQ(result.err, "prnview: cannot create the folder " + dir / "file/pages" + "\n");
    EXPECT_EQ(result.out, "");
}

TEST_F(PrnViewTest, ReportThatStandardOutputDoesNotTakeIsAnError) {
    WriteFile(dir / "job.prn", Stream(kGoodRaster));
    // Writes to /dev/full fail with "no space left". The redirection is done by the shell before
    // the viewer starts, and Inspect has no way to pass it, so the job file is written and run
    // here directly.
    const ProcessResult result = RunProcess(PRNVIEW_BINARY, {dir / "job.prn"}, {.shellPrefix = "exec >/dev/full;"});
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_EQ(result.err, "prnview: cannot write the report: No space left on device\n");
}

TEST_F(PrnViewTest, InflateBombIsRefusedWithoutHoldingIt) {
    // One good page, then a quarter of a gigabyte of zeros where the next page header should be: a
    // megabyte on disk.
    WriteFile(dir / "bomb.prn", kHeader + Gzip(kGoodRaster, uint64_t{1} << 28) + kTrailer);
    const MeasuredRun run = RunMeasured({dir / "bomb.prn"});
    EXPECT_EQ(run.nExitStatus, 1);
    EXPECT_NE(run.err.find("malformed raster at byte 1803: page header does not start with \"PwgRaster\""), std::string::npos)
        << run.err;
    // The zeros alone unpack to 256 MiB, so a viewer that held them would go well over the 96 MiB
    // allowed.
    EXPECT_LT(run.nPeakKiB, kBoundedKiB);
}

TEST_F(PrnViewTest, LargestPageIsExpandedLineByLine) {
    // The widest page there is, in colour, a few kilobytes encoded: written as a PNG whose header
    // says its size, with memory for lines, not for the page (245 MB).
    const PageFormat format{.nWidth = kMaxPageSide, .nHeight = 4000, .nBitsPerPixel = 24};
    WriteFile(dir / "large.prn",
              Stream("RaS2" + PageHeader(format) + UniformLines(format.nWidth, format.nHeight, std::string("\xff\xff\xff", 3))));
    const MeasuredRun run = RunMeasured({"--png", dir / "pages", dir / "large.prn"});
    ASSERT_EQ(run.nExitStatus, 0) << run.err;
    EXPECT_LT(run.nPeakKiB, kBoundedKiB);
    const std::string png = ReadFile(dir / "pages/page-1.png");
    // Keeps the substr below within the file.
    ASSERT_GT(png.size(), 24u);
    // After the 8-byte signature and a 4-byte chunk length come the chunk type, the width and the
    // height. The explicit length 12 is needed because the text contains zero bytes.
    EXPECT_EQ(png.substr(12, 12), std::string("IHDR\0\0\x4f\xb0\0\0\x0f\xa0", 12));  // 20400 x 4000
}

// The limits themselves, in-process, scaled down so that crossing them takes a few bytes.
struct LimitCase {
    const char* pszName;
    StreamLimits limits;
    // Whether the parser gets a sink for the pages. Without one the pixels are not expanded, and
    // nMaxRawBytes does not apply.
    bool bSink;
    std::string stream;
    std::string message;  // empty: parsed
};

void PrintTo(const LimitCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class PrnViewLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(PrnViewLimitTest, OutcomeAtTheLimit) {
    const LimitCase& c = GetParam();
    // The source reads the bytes of the test parameter, which outlives it.
    MemorySource source(reinterpret_cast<const uint8_t*>(c.stream.data()), c.stream.size());
    PngPageSink pages("");
    PrinterJob job;
    std::string error;
    const ParseOutcome outcome = ParsePrinterStream(source, c.limits, c.bSink ? &pages : nullptr, &job, &error);
    if (c.message.empty()) {
        EXPECT_EQ(outcome, ParseOutcome::kParsed) << error;
    } else {
        EXPECT_EQ(outcome, ParseOutcome::kMalformed);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// A well-formed trailer of nSize bytes.
std::string TrailerOf(size_t nSize) {
    // The two escape sequences and the newline take 19 bytes and the filler the rest: 27 for a
    // trailer of 46. nSize must be at least 19, or the unsigned subtraction wraps around.
    return "\033%-12345X" + std::string(nSize - 19, '@') + "\033%-12345X\n";
}

// The sync word stands once, before the first page; the second page header follows directly at
// byte 1803.
const std::string kTwoPages = Stream(kGoodRaster + GreyPageHeader(4, 2) + std::string("\x01\x03\x41", 3));

// Each limit is tried at the last value that passes and the first that fails. The two pages expand
// to 8 bytes each, so a budget of 16 is enough and 15 is refused at byte 1803, where the second
// page starts. nMaxPjlBytes bounds header and trailer alike: kHeader has 45 bytes, so 40 cuts it
// off, while 46 lets it through and puts the trailer to the test.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrnViewLimitTest,
    ::testing::Values(
        LimitCase{"WidthAtTheLimit", {.nMaxSide = 4}, true, Stream(kGoodRaster), ""},
        LimitCase{"WidthOverTheLimit", {.nMaxSide = 3}, true, Stream(kGoodRaster), "at byte 376: width 4 pixels (1 to 3)"},
        LimitCase{"PagesAtTheLimit", {.nMaxPages = 2}, false, kTwoPages, ""},
        LimitCase{"PagesOverTheLimit", {.nMaxPages = 1}, false, kTwoPages, "at byte 1803: more than 1 pages"},
        LimitCase{"PixelsAtTheBudget", {.nMaxRawBytes = 16}, true, kTwoPages, ""},
        LimitCase{"PixelsOverTheBudget", {.nMaxRawBytes = 15}, true, kTwoPages,
                  "at byte 1803: the pages would expand to more than 15 bytes"},
        LimitCase{"NoBudgetWithoutExpanding", {.nMaxRawBytes = 15}, false, kTwoPages, ""},
        LimitCase{"PjlHeaderOverTheLimit", {.nMaxPjlBytes = 40}, false, Stream(kGoodRaster), "no \"ENTER LANGUAGE=PWGRASTER\" in the first 40 bytes"},
        LimitCase{"TrailerAtTheLimit", {.nMaxPjlBytes = 46}, false, kHeader + Gzip(kGoodRaster) + TrailerOf(46), ""},
        LimitCase{"TrailerOverTheLimit", {.nMaxPjlBytes = 46}, false, kHeader + Gzip(kGoodRaster) + TrailerOf(47),
                  "longer than 46 bytes"}),
    [](const auto& param) { return std::string(param.param.pszName); });

TEST(PrnViewReportTest, JobSettingLogFieldsAreReadWithoutExceptions) {
    // The report also stands on its own: text that is not hexadecimal is named, never thrown on.
    const std::string report = DescribeJobSettingLog("F230403623" + std::string(8, '0') + "00G1" + std::string(56, '0'));
    EXPECT_NE(report.find("  Print quality            00G1     (not hexadecimal)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  Media                    00000000 plain\n"), std::string::npos) << report;
}

}  // namespace

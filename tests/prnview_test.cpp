// The printer-stream viewer prnview: a second reader of the filter's output, and its refusals.
#include <gtest/gtest.h>

#include <ostream>

#include <zlib.h>

#include <string>

#include "filter_fixture.h"

namespace {

using namespace testing_support;

std::string Gzip(const std::string& data) {
    z_stream zStream{};
    // Adding 16 to the largest window size, 15, selects the gzip format that the printer stream
    // carries.
    deflateInit2(&zStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the output can have, so the single Z_FINISH call below
    // completes the stream. It has to follow deflateInit2, whose settings it takes into account.
    std::string out(deflateBound(&zStream, data.size()) + 64, '\0');
    zStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zStream.avail_in = static_cast<uInt>(data.size());
    zStream.next_out = reinterpret_cast<Bytef*>(out.data());
    zStream.avail_out = static_cast<uInt>(out.size());
    deflate(&zStream, Z_FINISH);
    // Drops the unused end of the buffer; leftover zeros would otherwise stand between the gzip
    // data and the PJL trailer.
    out.resize(zStream.total_out);
    deflateEnd(&zStream);
    return out;
}

const std::string kHeader = "\033%-12345X@PJL \n@PJL ENTER LANGUAGE=PWGRASTER\n";
const std::string kTrailer = "\033%-12345X\033%-12345X\n";

// A PWG page header for a grey page of nWidth x nHeight.
std::string GreyPageHeader(uint32_t nWidth, uint32_t nHeight) {
    std::string header(1796, '\0');
    header.replace(0, 9, "PwgRaster");
    // Stores a number as four bytes, highest first, at an offset within the page header. Messages
    // of the viewer count from the sync word, 4 bytes earlier.
    auto put = [&header](size_t nOffset, uint32_t nValue) {
        for (int i = 0; i < 4; ++i) header[nOffset + i] = static_cast<char>(nValue >> (24 - 8 * i));
    };
    put(372, nWidth);
    put(376, nHeight);
    put(384, 8);
    put(388, 8);
    // Bytes per line equal the width because a grey pixel takes one byte.
    put(392, nWidth);
    put(400, 18);
    put(420, 1);
    return header;
}

class PrnViewTest : public ::testing::Test {
protected:
    // Saves the stream as a file and runs the viewer on it, with the options in extra placed
    // before the path.
    ProcessResult Inspect(const std::string& stream, std::vector<std::string> extra = {}) {
        WriteFile(dir / "job.prn", stream);
        extra.push_back(dir / "job.prn");
        return RunProcess(PRNVIEW_BINARY, extra);
    }
    TempDir dir;
};

TEST_F(PrnViewTest, DescribesAFilterJobAndWritesItsPages) {
    TempDir modelDir;
    const FilterModel model = MakeFilterModel(modelDir, 20, 10, "KVMonoColor=Mono\nCopies=2\nBrightness=-3\nKVColorMatching=None\n");
    const ProcessResult job = RunFilter({"-pi", model.paperInf, "-rc", model.rc},
                                        {.stdinData = PpmPage(20, 10, TextLikePixels(20, 10, 1)), .env = {{"TITLE", "t"}}});
    ASSERT_EQ(job.nExitStatus, 0);
    const ProcessResult result = Inspect(job.out, {"--png", dir.path()});
    // The pages go into the folder that already holds job.prn.
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    // The brightness of -3 is expected both as a plain number and as FFFD, its 16-bit two's
    // complement in the job setting log. Page 2 exists because the model's settings ask for two
    // copies.
    for (const char* pszText : {"  Paper size                       A4\n", "  Brightness                       -3\n",
                                "  Brightness               FFFD     -3\n", "  Colour matching          00       none\n",
                                "2 page(s)", "page 2: 20 x 10 pixels, 8-bit sGray, 600 x 600 dpi, 595 x 842 points; 10 lines in"}) {
        EXPECT_NE(result.out.find(pszText), std::string::npos) << pszText << "\n" << result.out;
    }
    EXPECT_TRUE(FileExists(dir / "page-1.png"));
    EXPECT_EQ(ReadFile(dir / "page-2.png").substr(1, 3), "PNG");
}

struct MalformedCase {
    const char* pszName;
    std::string stream;
    std::string message;  // what standard error must contain
};

// Lets googletest show a failed case by its name instead of its raw bytes.
void PrintTo(const MalformedCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

// Takes Inspect and the folder from PrnViewTest; the interface class adds only the parameter, with
// no second test base.
class PrnViewMalformedTest : public PrnViewTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(PrnViewMalformedTest, RefusedWithTheOffset) {
    const ProcessResult result = Inspect(GetParam().stream);
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

// Two equal lines (repeat byte 1) of four pixels (run byte 3). With 4 bytes of sync word and 1796
// of header, the line data covers bytes 1800 to 1802.
const std::string kGoodRaster = "RaS2" + GreyPageHeader(4, 2) + std::string("\x01\x03\x41", 3);

// The run cases change the byte at 1801: 0x80 is the count 128, and 4 stands for five pixels where
// the line has four. TooFewLines declares a height of 3 over data for two lines, so the fault is
// found at the end of the data, byte 1803. CutGzip keeps 30 bytes, too few for the compressed
// raster to end.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrnViewMalformedTest,
    ::testing::Values(
        MalformedCase{"NoUel", "@PJL\n", "malformed PJL header at byte 0"},
        MalformedCase{"NoEnterLanguage", "\033%-12345X@PJL \n", "malformed PJL header at byte 15"},
        MalformedCase{"CutGzip", kHeader + Gzip(kGoodRaster).substr(0, 30), "malformed gzip stream at byte"},
        MalformedCase{"NoTrailer", kHeader + Gzip(kGoodRaster), "malformed PJL trailer at byte"},
        MalformedCase{"NoSyncWord", kHeader + Gzip("RaS3") + kTrailer, "malformed raster at byte 0"},
        MalformedCase{"RunCount128",
                      kHeader + Gzip("RaS2" + GreyPageHeader(4, 2) + std::string("\x01\x80\x41", 3)) + kTrailer,
                      "malformed raster at byte 1801: run count 128"},
        MalformedCase{"RunPastLineEnd",
                      kHeader + Gzip("RaS2" + GreyPageHeader(4, 2) + std::string("\x01\x04\x41", 3)) + kTrailer,
                      "malformed raster at byte 1801: run past the line's end"},
        MalformedCase{"TooFewLines",
                      kHeader + Gzip("RaS2" + GreyPageHeader(4, 3) + std::string("\x01\x03\x41", 3)) + kTrailer,
                      "malformed raster at byte 1803: page ends after 2 lines"}),
    [](const auto& param) { return std::string(param.param.pszName); });

// Shows that the header, raster and trailer built here are valid as they stand, so that a refusal
// above comes from the one part its case changes.
TEST_F(PrnViewTest, AcceptsAHandMadeStream) {
    const ProcessResult result = Inspect(kHeader + Gzip(kGoodRaster) + kTrailer);
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("page 1: 4 x 2 pixels, 8-bit sGray"), std::string::npos) << result.out;
}

}  // namespace

// PWG line encoding, grey conversion and the page header.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "filter/pwg_encoder.h"
#include "tests/support/pwg_reference_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const Bytes& line, uint32_t nUnitBytes) {
    LineEncoder encoder;
    encoder.nLineBytes = static_cast<uint32_t>(line.size());
    encoder.nUnitBytes = nUnitBytes;
    const int64_t nLength = EncodePwgLine(&encoder, line.data());
    EXPECT_GT(nLength, 0);
    return Bytes(encoder.pOutBuf.get(), encoder.pOutBuf.get() + nLength);
}

// Units spelled as letters: each letter one grey byte.
Bytes Grey(const std::string& letters) {
    return Bytes(letters.begin(), letters.end());
}

struct ExampleCase {
    std::string line;
    Bytes encoded;
};

void PrintTo(const ExampleCase& c, std::ostream* pOut) {
    *pOut << (c.line.size() > 12 ? std::to_string(c.line.size()) + " units" : '"' + c.line + '"');
}

class EncodeExampleTest : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(EncodeExampleTest, OneByteUnits) {
    EXPECT_EQ(Encode(Grey(GetParam().line), 1), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, EncodeExampleTest,
    ::testing::Values(ExampleCase{"XXXY", {0, 2, 'X', 0, 'Y'}},
                      ExampleCase{"XYYZ", {0, 0, 'X', 1, 'Y', 0, 'Z'}},
                      ExampleCase{"WXYZ", {0, 0xFD, 'W', 'X', 'Y', 'Z'}},
                      ExampleCase{"X", {0, 0, 'X'}},
                      ExampleCase{"XY", {0, 0xFF, 'X', 'Y'}},
                      ExampleCase{"XX", {0, 1, 'X'}},
                      ExampleCase{"XYY", {0, 0, 'X', 1, 'Y'}},
                      ExampleCase{std::string(130, 'X'), {0, 127, 'X', 1, 'X'}},
                      ExampleCase{std::string(128, 'X'), {0, 127, 'X'}},
                      ExampleCase{std::string(129, 'X'), {0, 127, 'X', 0, 'X'}}));

Bytes Alternating(size_t nUnits) {
    Bytes line(nUnits);
    for (size_t i = 0; i < nUnits; ++i) line[i] = static_cast<uint8_t>(i % 2 ? 'B' : 'A');
    return line;
}

TEST(EncodePwgLineTest, LiteralRunsStopAt128Units) {
    const Bytes encoded128 = Encode(Alternating(128), 1);
    ASSERT_EQ(encoded128.size(), 1u + 1 + 128);
    EXPECT_EQ(encoded128[1], 129);  // 257 - 128
    const Bytes encoded130 = Encode(Alternating(130), 1);
    ASSERT_EQ(encoded130.size(), 1u + 1 + 128 + 1 + 2);
    EXPECT_EQ(encoded130[1], 129);
    EXPECT_EQ(encoded130[130], 255);  // the last two units: 257 - 2
}

TEST(EncodePwgLineTest, ColourUnitsOfThreeBytes) {
    // Three different pixels: one literal run of three.
    const Bytes line = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(Encode(line, 3), (Bytes{0, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Bytes that repeat within a pixel are not a run; equal pixels are.
    const Bytes run = {7, 7, 7, 7, 7, 7, 7, 7, 7, 1, 2, 3};
    EXPECT_EQ(Encode(run, 3), (Bytes{0, 2, 7, 7, 7, 0, 1, 2, 3}));
    const Bytes shifted = {1, 2, 1, 2, 1, 2};  // equal bytes at distance 2 do not make equal pixels
    EXPECT_EQ(Encode(shifted, 3), (Bytes{0, 0xFF, 1, 2, 1, 2, 1, 2}));
}

TEST(EncodePwgLineTest, RandomLinesDecodeBackWithinTheBound) {
    std::mt19937 random(12345);
    for (uint32_t nUnitBytes : {1u, 3u}) {
        for (int nTrial = 0; nTrial < 400; ++nTrial) {
            const size_t nUnits = 1 + random() % 700;
            Bytes line(nUnits * nUnitBytes);
            const int nAlphabet = 1 + nTrial % 4;  // few values make runs of every length
            for (auto& byte : line) byte = static_cast<uint8_t>(random() % nAlphabet);
            const Bytes encoded = Encode(line, nUnitBytes);
            EXPECT_LE(encoded.size(), EncodedLineBound(line.size(), nUnitBytes));
            Bytes decoded;
            int nRepeat = -1;
            ASSERT_TRUE(DecodePwgLine(encoded.data(), encoded.size(), nUnitBytes, line.size(), &decoded, &nRepeat));
            EXPECT_EQ(nRepeat, 0);
            EXPECT_EQ(decoded, line);
        }
    }
}

TEST(EncodePwgLineTest, WorstCaseLinesFitTheBound) {
    // A unit followed by a pair is the costliest pattern: two count bytes per three units.
    Bytes line;
    for (int i = 0; i < 3000; ++i) line.insert(line.end(), {'A', 'B', 'B'});
    for (uint32_t nUnitBytes : {1u, 3u}) {
        const Bytes encoded = Encode(line, nUnitBytes);
        EXPECT_LE(encoded.size(), EncodedLineBound(line.size(), nUnitBytes));
    }
}

TEST(RgbToGrayTest, FormulaInItsOrderTruncated) {
    struct Case { uint8_t r, g, b, grey; };
    for (const Case& c : {Case{255, 255, 255, 255}, Case{0, 0, 0, 0}, Case{23, 23, 23, 22},
                          Case{255, 0, 0, 76}, Case{0, 255, 0, 150}, Case{0, 0, 255, 28}}) {
        const uint8_t rgb[3] = {c.r, c.g, c.b};
        uint8_t grey = 1;
        RgbToGray(&grey, rgb, 1);
        EXPECT_EQ(grey, c.grey) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

// The formula as written, evaluated where the compiler cannot fuse it.
volatile double g_dSink;
uint8_t ReferenceGrey(uint8_t r, uint8_t g, uint8_t b) {
    volatile double dBlue = b * 0.11;
    volatile double dGreen = g * 0.59;
    volatile double dSum = dBlue + dGreen;
    volatile double dRed = r * 0.3;
    volatile double dGrey = dSum + dRed;
    return static_cast<uint8_t>(dGrey);
}

TEST(RgbToGrayTest, SampleOfTriplesMatchesTheUnfusedFormula) {
    std::vector<uint8_t> rgb;
    for (int r = 0; r < 256; r += 3) {
        for (int g = 0; g < 256; g += 5) {
            for (int b = 0; b < 256; b += 7) rgb.insert(rgb.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
        }
    }
    std::vector<uint8_t> grey(rgb.size() / 3);
    RgbToGray(grey.data(), rgb.data(), static_cast<int64_t>(grey.size()));
    for (size_t i = 0; i < grey.size(); ++i) {
        ASSERT_EQ(grey[i], ReferenceGrey(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2])) << i;
    }
}

// Runs of every length up to 40 pixels, each starting where the last one ended, so runs begin
// and end at every offset of the eight-pixel steps.
TEST(RgbToGrayTest, RunsOfEveryLengthMatchPixelByPixel) {
    std::vector<uint8_t> rgb;
    for (int nRun = 1; nRun <= 40; ++nRun) {
        const uint8_t r = static_cast<uint8_t>(nRun * 37), g = static_cast<uint8_t>(255 - nRun), b = static_cast<uint8_t>(nRun * 5);
        for (int i = 0; i < nRun; ++i) rgb.insert(rgb.end(), {r, g, b});
        rgb.insert(rgb.end(), {uint8_t(r ^ 1), g, b});  // a single differing pixel between runs
    }
    std::vector<uint8_t> grey(rgb.size() / 3);
    for (size_t nWidth : {grey.size(), grey.size() - 5, size_t{9}, size_t{7}}) {
        std::fill(grey.begin(), grey.end(), uint8_t{0xA5});
        RgbToGray(grey.data(), rgb.data(), static_cast<int64_t>(nWidth));
        for (size_t i = 0; i < grey.size(); ++i) {
            const uint8_t expected = i < nWidth ? ReferenceGrey(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]) : uint8_t{0xA5};
            ASSERT_EQ(grey[i], expected) << "pixel " << i << " of " << nWidth;
        }
    }
}

uint32_t BigEndianAt(const uint8_t* pHeader, size_t nOffset) {
    return (uint32_t(pHeader[nOffset]) << 24) | (uint32_t(pHeader[nOffset + 1]) << 16) |
           (uint32_t(pHeader[nOffset + 2]) << 8) | pHeader[nOffset + 3];
}

TEST(PwgPageHeaderTest, ColourAndGreyFieldsEverythingElseZero) {
    JobSettings settings{};
    settings.nPaperWidth = 595;
    settings.nPaperHeight = 842;
    settings.nPixelWidth = 4960;
    settings.nPixelHeight = 7014;
    settings.nBytesPerLine = 3 * 4960;
    for (int16_t nMono : {int16_t{2}, int16_t{0}}) {
        settings.nMonoColor = nMono;
        const bool bGrey = nMono == 0;
        uint8_t header[kPwgHeaderSize];
        std::memset(header, 0xAA, sizeof(header));
        MakePwgPageHeader(settings, header);
        const std::map<size_t, uint32_t> fields = {
            {276, 600}, {280, 600}, {352, 595}, {356, 842}, {372, 4960}, {376, 7014}, {384, 8},
            {388, bGrey ? 8u : 24u}, {392, bGrey ? 4960u : 14880u}, {400, bGrey ? 18u : 19u}, {420, bGrey ? 1u : 3u}};
        EXPECT_EQ(std::string(reinterpret_cast<char*>(header)), "PwgRaster");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(header + 128)), "auto");
        for (const auto& [nOffset, nValue] : fields) EXPECT_EQ(BigEndianAt(header, nOffset), nValue) << nOffset;
        for (size_t i = 0; i < kPwgHeaderSize; ++i) {
            const bool bText = i < 9 || (i >= 128 && i < 132);
            const bool bField = i >= 276 && fields.count(i - i % 4) != 0;
            if (!bText && !bField) {
                ASSERT_EQ(header[i], 0) << "byte " << i;
            }
        }
    }
}

TEST(PwgPageHeaderTest, NegativeSizesAreSignExtended) {
    JobSettings settings{};
    settings.nPaperWidth = -1;
    settings.nMonoColor = 2;
    uint8_t header[kPwgHeaderSize];
    MakePwgPageHeader(settings, header);
    EXPECT_EQ(BigEndianAt(header, 352), 0xFFFFFFFFu);
}

}  // namespace

// JPEG and PNG documents written with libjpeg and libpng for the image tests, and the ways a
// file gets damaged: cut short, a bad checksum, other dimensions in its header, garbage data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace printer_app_test {

struct PngPicture {
    uint32_t nWidth = 64;
    uint32_t nHeight = 64;
    bool bColour = true;        // RGB, else 8-bit grey
    bool bInterlaced = false;   // Adam7
    bool bNoise = true;         // pseudo-random pixels (they compress badly), else nFlatRgb
    int nCompression = 6;       // zlib level
    uint32_t nXPixelsPerMetre = 0, nYPixelsPerMetre = 0;  // a pHYs chunk when not 0
    uint32_t nFlatRgb = 0xFFFFFF;  // the one colour of a picture without noise (grey: its red byte)
};

// A complete, valid PNG file.
std::string MakePng(const PngPicture& picture);

// Where the chunk of type pszType (4 letters) begins (its length field), or std::string::npos.
size_t FindPngChunk(const std::string& png, const char* pszType);
// The length of the data of the chunk that begins at nChunk.
uint32_t PngChunkLength(const std::string& png, size_t nChunk);
// The same file with other dimensions in IHDR and IHDR's checksum made right again, so that
// only the dimensions are wrong.
std::string WithPngSize(std::string png, uint32_t nWidth, uint32_t nHeight);

struct JpegPicture {
    uint32_t nWidth = 64;
    uint32_t nHeight = 64;
    bool bProgressive = false;
    bool bNoise = true;            // pseudo-random pixels, else nFlatRgb
    uint32_t nFlatRgb = 0xFFFFFF;  // the one colour of a picture without noise
    bool bArithmetic = false;      // arithmetic coding in place of Huffman's
};

// A complete, valid JPEG file (colour, quality 90).
std::string MakeJpeg(const JpegPicture& picture);

// The pixels of a JPEG file as libjpeg decodes them for a reader asking for RGB (3 bytes a
// pixel, rows whole); false when libjpeg refuses the file.
bool DecodeJpegRgb(const std::string& jpeg, std::vector<uint8_t>* pRgb);

// Where the marker 0xFF nMarker first is in the file, or std::string::npos.
size_t FindJpegMarker(const std::string& jpeg, uint8_t nMarker);
// The same file with other dimensions in its frame header (SOF0 or SOF2).
std::string WithJpegSize(std::string jpeg, uint16_t nWidth, uint16_t nHeight);
// The file up to the end of its first scan header, followed by nBytes pseudo-random bytes.
std::string WithGarbageScan(const std::string& jpeg, size_t nBytes);

}  // namespace printer_app_test

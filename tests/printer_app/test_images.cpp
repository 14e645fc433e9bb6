// JPEG and PNG test documents, written with libjpeg and libpng, and their damaged variants.
#include "tests/printer_app/test_images.h"

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>
#include <cstdlib>
#include <vector>

namespace printer_app_test {

namespace {

void AppendToString(png_structp pPng, png_bytep pData, png_size_t nLength) {
    static_cast<std::string*>(png_get_io_ptr(pPng))->append(reinterpret_cast<const char*>(pData), nLength);
}

void NoFlush(png_structp) {}

void FailPng(png_structp pPng, png_const_charp) { png_longjmp(pPng, 1); }

uint32_t ReadBe32(const std::string& data, size_t nAt) {
    uint32_t n = 0;
    for (size_t i = 0; i < 4; ++i) n = (n << 8) | static_cast<uint8_t>(data.at(nAt + i));
    return n;
}

void WriteBe32(std::string* pData, size_t nAt, uint32_t n) {
    for (size_t i = 0; i < 4; ++i) pData->at(nAt + i) = static_cast<char>(n >> (24 - 8 * i));
}

// The pixel rows of a picture: pseudo-random noise from a fixed seed, or the one colour nFlatRgb
// (0xRRGGBB; one channel takes its red byte).
std::vector<uint8_t> PictureRows(uint32_t nWidth, uint32_t nHeight, int nChannels, bool bNoise, uint32_t nFlatRgb) {
    std::vector<uint8_t> pixels(static_cast<size_t>(nWidth) * nHeight * static_cast<size_t>(nChannels));
    if (bNoise) {
        std::mt19937 random(12345);
        for (uint8_t& byte : pixels) byte = static_cast<uint8_t>(random());
    } else {
        for (size_t i = 0; i < pixels.size(); ++i) {
            const int nChannel = nChannels == 3 ? static_cast<int>(i % 3) : 0;
            pixels[i] = static_cast<uint8_t>(nFlatRgb >> (16 - 8 * nChannel));
        }
    }
    return pixels;
}

}  // namespace

namespace {

// Writes the picture's rows (pNoise, or the one flat row for every line) into *pPng; false when
// libpng fails. Holds nothing that a jump out of libpng would have to destroy.
bool WritePng(const PngPicture& picture, const uint8_t* pNoise, const uint8_t* pFlat, size_t nRowBytes, std::string* pPng) {
    png_structp pWrite = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, FailPng, nullptr);
    png_infop pInfo = png_create_info_struct(pWrite);
    if (pWrite == nullptr || pInfo == nullptr || setjmp(png_jmpbuf(pWrite)) != 0) {
        png_destroy_write_struct(&pWrite, &pInfo);
        return false;
    }
    png_set_write_fn(pWrite, pPng, AppendToString, NoFlush);
    png_set_compression_level(pWrite, picture.nCompression);
    png_set_IHDR(pWrite, pInfo, picture.nWidth, picture.nHeight, 8, picture.bColour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 picture.bInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (picture.nXPixelsPerMetre != 0) {
        png_set_pHYs(pWrite, pInfo, picture.nXPixelsPerMetre, picture.nYPixelsPerMetre, PNG_RESOLUTION_METER);
    }
    png_write_info(pWrite, pInfo);
    const int nPasses = png_set_interlace_handling(pWrite);
    for (int nPass = 0; nPass < nPasses; ++nPass) {
        for (uint32_t y = 0; y < picture.nHeight; ++y) {
            const uint8_t* pRow = pNoise != nullptr ? pNoise + static_cast<size_t>(y) * nRowBytes : pFlat;
            png_write_row(pWrite, const_cast<png_bytep>(pRow));
        }
    }
    png_write_end(pWrite, pInfo);
    png_destroy_write_struct(&pWrite, &pInfo);
    return true;
}

}  // namespace

std::string MakePng(const PngPicture& picture) {
    // A picture of one colour is one row written again and again: a large one never exists in
    // memory whole.
    const int nChannels = picture.bColour ? 3 : 1;
    const std::vector<uint8_t> noise = picture.bNoise ? PictureRows(picture.nWidth, picture.nHeight, nChannels, true, 0)
                                                      : std::vector<uint8_t>();
    const std::vector<uint8_t> flat = PictureRows(picture.nWidth, 1, nChannels, false, picture.nFlatRgb);
    std::string png;
    if (!WritePng(picture, picture.bNoise ? noise.data() : nullptr, flat.data(), flat.size(), &png)) return "";
    return png;
}

size_t FindPngChunk(const std::string& png, const char* pszType) {
    for (size_t nAt = 8; nAt + 12 <= png.size();) {
        if (png.compare(nAt + 4, 4, pszType) == 0) return nAt;
        nAt += 12 + ReadBe32(png, nAt);
    }
    return std::string::npos;
}

uint32_t PngChunkLength(const std::string& png, size_t nChunk) { return ReadBe32(png, nChunk); }

std::string WithPngSize(std::string png, uint32_t nWidth, uint32_t nHeight) {
    const size_t nIhdr = FindPngChunk(png, "IHDR");
    WriteBe32(&png, nIhdr + 8, nWidth);
    WriteBe32(&png, nIhdr + 12, nHeight);
    const uLong nCrc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + nIhdr + 4), 4 + 13);
    WriteBe32(&png, nIhdr + 8 + 13, static_cast<uint32_t>(nCrc));
    return png;
}

namespace {

struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void FailJpeg(j_common_ptr pInfo) { std::longjmp(reinterpret_cast<JpegFailure*>(pInfo->err)->jump, 1); }

}  // namespace

namespace {

// Compresses the pixels into a buffer of libjpeg's (freed by the caller); false when libjpeg
// fails. Holds nothing that a jump out of libjpeg would have to destroy.
bool WriteJpeg(const JpegPicture& picture, const uint8_t* pPixels, unsigned char** ppOut, unsigned long* pnOut) {
    jpeg_compress_struct info{};
    JpegFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = FailJpeg;
    if (setjmp(failure.jump) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, ppOut, pnOut);
    info.image_width = picture.nWidth;
    info.image_height = picture.nHeight;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (picture.bProgressive) jpeg_simple_progression(&info);
    if (picture.bArithmetic) info.arith_code = TRUE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW pRow = const_cast<JSAMPROW>(pPixels + static_cast<size_t>(info.next_scanline) * picture.nWidth * 3);
        jpeg_write_scanlines(&info, &pRow, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

std::string MakeJpeg(const JpegPicture& picture) {
    const std::vector<uint8_t> pixels = PictureRows(picture.nWidth, picture.nHeight, 3, picture.bNoise, picture.nFlatRgb);
    unsigned char* pOut = nullptr;
    unsigned long nOut = 0;
    const bool bWritten = WriteJpeg(picture, pixels.data(), &pOut, &nOut);
    std::string jpeg = bWritten ? std::string(reinterpret_cast<const char*>(pOut), nOut) : std::string();
    std::free(pOut);
    return jpeg;
}

namespace {

// Decodes into *pRgb, sized once the header is read; false when libjpeg fails. Holds nothing
// that a jump out of libjpeg would have to destroy.
bool ReadJpeg(const std::string& jpeg, std::vector<uint8_t>* pRgb) {
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = FailJpeg;
    if (setjmp(failure.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const size_t nRowBytes = static_cast<size_t>(info.output_width) * 3;
    pRgb->assign(nRowBytes * info.output_height, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW pRow = pRgb->data() + static_cast<size_t>(info.output_scanline) * nRowBytes;
        jpeg_read_scanlines(&info, &pRow, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool DecodeJpegRgb(const std::string& jpeg, std::vector<uint8_t>* pRgb) {
    pRgb->clear();
    return ReadJpeg(jpeg, pRgb);
}

size_t FindJpegMarker(const std::string& jpeg, uint8_t nMarker) {
    for (size_t nAt = 0; nAt + 1 < jpeg.size(); ++nAt) {
        if (static_cast<uint8_t>(jpeg[nAt]) == 0xFF && static_cast<uint8_t>(jpeg[nAt + 1]) == nMarker) return nAt;
    }
    return std::string::npos;
}

std::string WithJpegSize(std::string jpeg, uint16_t nWidth, uint16_t nHeight) {
    size_t nFrame = FindJpegMarker(jpeg, 0xC0);
    if (nFrame == std::string::npos) nFrame = FindJpegMarker(jpeg, 0xC2);
    // FF Cn, length (2), precision (1), height (2), width (2)
    jpeg.at(nFrame + 5) = static_cast<char>(nHeight >> 8);
    jpeg.at(nFrame + 6) = static_cast<char>(nHeight);
    jpeg.at(nFrame + 7) = static_cast<char>(nWidth >> 8);
    jpeg.at(nFrame + 8) = static_cast<char>(nWidth);
    return jpeg;
}

std::string WithGarbageScan(const std::string& jpeg, size_t nBytes) {
    const size_t nScan = FindJpegMarker(jpeg, 0xDA);
    const size_t nHeaderLength = (static_cast<uint8_t>(jpeg.at(nScan + 2)) << 8) | static_cast<uint8_t>(jpeg.at(nScan + 3));
    std::string damaged = jpeg.substr(0, nScan + 2 + nHeaderLength);
    // No 0xFF: nothing in the garbage reads as a marker, so the decoder takes all of it as data.
    std::mt19937 random(4321);
    for (size_t i = 0; i < nBytes; ++i) damaged += static_cast<char>(random() % 0xFF);
    return damaged;
}

}  // namespace printer_app_test

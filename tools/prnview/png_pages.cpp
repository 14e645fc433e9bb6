// PNG output of decoded pages through libpng; every libpng call sits behind its own setjmp,
// because libpng reports errors by jumping back to the caller.
#include "tools/prnview/png_pages.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace {

// Both callbacks must be given when there is no folder: a null one would make libpng fall back on
// its own stdio functions, which expect a FILE.
void DiscardData(png_structp, png_bytep, png_size_t) {}
void NoFlush(png_structp) {}

std::string SystemError(const std::string& what, const std::string& path) {
    return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

PngPageSink::~PngPageSink() {
    AbandonPage();
}

// Each pointer is tested and then nulled, so this may run at any stage of a page and more than
// once.
void PngPageSink::Close() {
    if (pPng_ != nullptr) png_destroy_write_struct(&pPng_, &pInfo_);
    pPng_ = nullptr;
    pInfo_ = nullptr;
    if (pFile_ != nullptr) std::fclose(pFile_);
    pFile_ = nullptr;
}

// A non-empty temporary_ means an unfinished file is on disk. It is closed before removal because
// some platforms refuse to delete an open file.
void PngPageSink::AbandonPage() {
    Close();
    if (!temporary_.empty()) std::remove(temporary_.c_str());
    temporary_.clear();
}

bool PngPageSink::BeginPage(const PwgPage& page, size_t nIndex, std::string* pError) {
    AbandonPage();
    if (!folder_.empty()) {
        path_ = folder_ + "/page-" + std::to_string(nIndex + 1) + ".png";
        temporary_ = path_ + ".part";
        pFile_ = std::fopen(temporary_.c_str(), "wb");
        if (pFile_ == nullptr) {
            *pError = SystemError("write", temporary_);
            // Forgotten here so that a later AbandonPage does not remove a file this sink could
            // not open.
            temporary_.clear();
            return false;
        }
    }
    // With no error handlers given, libpng's default one jumps to png_jmpbuf. After a failure
    // below, the encoder and the .part file stay in the members until the next BeginPage or the
    // destructor releases them.
    pPng_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    pInfo_ = pPng_ != nullptr ? png_create_info_struct(pPng_) : nullptr;
    if (pInfo_ == nullptr) {
        *pError = "libpng cannot start";
        return false;
    }
    if (setjmp(png_jmpbuf(pPng_)) != 0) {
        *pError = "cannot write " + path_;
        return false;
    }
    if (pFile_ != nullptr) {
        png_init_io(pPng_, pFile_);
    } else {
        png_set_write_fn(pPng_, nullptr, DiscardData, NoFlush);
    }
    // A viewer's pages are looked at, not archived: fast compression, no row filters.
    png_set_compression_level(pPng_, Z_BEST_SPEED);
    png_set_filter(pPng_, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    const int nColourType = page.nBitsPerPixel == 8 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(pPng_, pInfo_, page.nWidth, page.nHeight, 8, nColourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(pPng_, pInfo_);
    return true;
}

// Needs a successful BeginPage. The jump buffer is set anew because the one armed there died when
// that function returned.
bool PngPageSink::WriteLine(const uint8_t* pLine, std::string* pError) {
    if (setjmp(png_jmpbuf(pPng_)) != 0) {
        *pError = "cannot write " + path_;
        return false;
    }
    png_write_row(pPng_, pLine);
    return true;
}

bool PngPageSink::EndPage(std::string* pError) {
    if (setjmp(png_jmpbuf(pPng_)) != 0) {
        *pError = "cannot write " + path_;
        return false;
    }
    png_write_end(pPng_, nullptr);
    png_destroy_write_struct(&pPng_, &pInfo_);
    pPng_ = nullptr;
    pInfo_ = nullptr;
    if (pFile_ == nullptr) return true;
    // Flushing first brings out write errors still hidden in the stdio buffer; the file is closed
    // whatever the result.
    const bool bWritten = std::fflush(pFile_) == 0 && std::ferror(pFile_) == 0;
    const bool bClosed = std::fclose(pFile_) == 0;
    pFile_ = nullptr;
    if (!bWritten || !bClosed) {
        *pError = SystemError("write", temporary_);
        return false;
    }
    // On failure temporary_ stays set, so the AbandonPage that ParsePage then calls removes the
    // file.
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        *pError = SystemError("rename", temporary_);
        return false;
    }
    temporary_.clear();
    written_.push_back(path_);
    return true;
}

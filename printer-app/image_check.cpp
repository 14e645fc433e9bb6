// The JPEG and PNG check: a child process decodes the whole image within limits and reports.
#include "printer-app/image_check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>  // after <cstdio>: it needs FILE
#include <jerror.h>
#include <png.h>

#include "job/child_limits.h"

namespace {

// What the child tells its parent, in one write (well below PIPE_BUF, so it arrives whole).
struct ChildReport {
    int32_t nVerdict = static_cast<int32_t>(ImageVerdict::kNotChecked);
    uint32_t nWidth = 0, nHeight = 0;
    int32_t nColours = 0;          // 1 (grey) or 3, as PAPPL holds the pixels
    int32_t nXdpi = 0, nYdpi = 0;  // as PAPPL reads them
    char szDetail[200] = "";       // the decoder's own words
};

void SetDetail(ChildReport* pReport, const char* pszDetail) {
    std::snprintf(pReport->szDetail, sizeof(pReport->szDetail), "%s", pszDetail);
}

// Whether the dimensions lie within the limits; sets the verdict when not.
bool WithinLimits(const ImageLimits& limits, ChildReport* pReport) {
    const uint64_t nPixels = static_cast<uint64_t>(pReport->nWidth) * pReport->nHeight;
    const uint64_t nColours = pReport->nColours > 0 ? static_cast<uint64_t>(pReport->nColours) : 1;
    if (pReport->nWidth <= limits.nMaxWidth && pReport->nHeight <= limits.nMaxHeight && nPixels <= limits.nMaxPixels &&
        nPixels * nColours <= limits.nMaxBytes) {
        return true;
    }
    pReport->nVerdict = static_cast<int32_t>(ImageVerdict::kTooLarge);
    return false;
}

// ---------------------------------------------------------------------------------------------
// PNG, decoded as PAPPL's filter decodes it (the same libpng calls and transformations), so
// that a file passing here passes there.

bool g_bOutOfMemory = false;  // the child's one thread only

struct PngSource {
    FILE* pFile;
    ChildReport* pReport;
    size_t nRead = 0;
    char szError[160] = "";
};

void ReadPng(png_structp pPng, png_bytep pData, png_size_t nLength) {
    auto* pSource = static_cast<PngSource*>(png_get_io_ptr(pPng));
    const size_t nGot = std::fread(pData, 1, nLength, pSource->pFile);
    pSource->nRead += nGot;
    if (nGot == nLength) return;
    std::snprintf(pSource->szError, sizeof(pSource->szError), "the file ends after %zu bytes, before the image is complete",
                  pSource->nRead);
    png_error(pPng, pSource->szError);
}

void PngFailed(png_structp pPng, png_const_charp pszMessage) {
    auto* pSource = static_cast<PngSource*>(png_get_io_ptr(pPng));
    if (pSource != nullptr) SetDetail(pSource->pReport, pszMessage);
    png_longjmp(pPng, 1);
}

void PngWarned(png_structp, png_const_charp) {}

png_voidp PngAllocate(png_structp, png_alloc_size_t nBytes) {
    void* p = std::malloc(nBytes);
    if (p == nullptr) g_bOutOfMemory = true;
    return p;
}

void PngFree(png_structp, png_voidp p) { std::free(p); }

uint32_t Be32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The dimensions in the file's IHDR, read before libpng sees the file, so that an image too
// large is refused before anything is allocated for it. False when the file does not begin
// with a PNG signature and an IHDR (libpng then says what is wrong).
bool ReadPngHeader(FILE* pFile, uint32_t* pnWidth, uint32_t* pnHeight) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char header[24];
    const bool bRead = std::fread(header, 1, sizeof(header), pFile) == sizeof(header);
    std::rewind(pFile);
    if (!bRead || std::memcmp(header, kSignature, sizeof(kSignature)) != 0 || std::memcmp(header + 12, "IHDR", 4) != 0) {
        return false;
    }
    *pnWidth = Be32(header + 16);
    *pnHeight = Be32(header + 20);
    return true;
}

// Decodes rows into pRow (room for any row within the limits) and reports. Holds nothing
// that libpng's jump out of an error would have to destroy.
void DecodePng(FILE* pFile, const ImageLimits& limits, png_bytep pRow, ChildReport* pReport) {
    if (ReadPngHeader(pFile, &pReport->nWidth, &pReport->nHeight) && !WithinLimits(limits, pReport)) return;
    PngSource source{pFile, pReport};
    png_structp pPng = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngFailed, PngWarned, nullptr, PngAllocate, PngFree);
    png_infop pInfo = pPng != nullptr ? png_create_info_struct(pPng) : nullptr;
    if (pInfo == nullptr) {
        pReport->nVerdict = static_cast<int32_t>(ImageVerdict::kTooCostly);
        png_destroy_read_struct(&pPng, nullptr, nullptr);
        return;
    }
    if (setjmp(png_jmpbuf(pPng)) != 0) {
        pReport->nVerdict = static_cast<int32_t>(g_bOutOfMemory ? ImageVerdict::kTooCostly : ImageVerdict::kDamaged);
        png_destroy_read_struct(&pPng, &pInfo, nullptr);
        return;
    }
    png_set_read_fn(pPng, &source, ReadPng);
#if defined(PNG_SKIP_sRGB_CHECK_PROFILE) && defined(PNG_SET_OPTION_SUPPORTED)
    png_set_option(pPng, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
#endif
    png_read_info(pPng, pInfo);
    const int nColourType = png_get_color_type(pPng, pInfo);
    pReport->nWidth = png_get_image_width(pPng, pInfo);
    pReport->nHeight = png_get_image_height(pPng, pInfo);
    pReport->nColours = (nColourType & PNG_COLOR_MASK_COLOR) != 0 ? 3 : 1;
    pReport->nXdpi = static_cast<int32_t>(png_get_x_pixels_per_inch(pPng, pInfo));
    pReport->nYdpi = static_cast<int32_t>(png_get_y_pixels_per_inch(pPng, pInfo));
    if (!WithinLimits(limits, pReport)) {
        png_destroy_read_struct(&pPng, &pInfo, nullptr);
        return;
    }
    if (pReport->nXdpi != pReport->nYdpi) {
        pReport->nVerdict = static_cast<int32_t>(ImageVerdict::kNotSquare);
        png_destroy_read_struct(&pPng, &pInfo, nullptr);
        return;
    }
    if (png_get_valid(pPng, pInfo, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(pPng);
#ifdef PNG_TRANSFORM_SCALE_16
    if (png_get_bit_depth(pPng, pInfo) > 8) png_set_scale_16(pPng);
#else
    if (png_get_bit_depth(pPng, pInfo) > 8) png_set_strip_16(pPng);
#endif
    if (png_get_bit_depth(pPng, pInfo) < 8) png_set_packing(pPng);
    if ((nColourType & PNG_COLOR_MASK_PALETTE) != 0) png_set_palette_to_rgb(pPng);
    png_color_16 background{};
    background.red = background.green = background.blue = 65535;
    png_set_background(pPng, &background, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1);
    for (int nPass = png_set_interlace_handling(pPng); nPass > 0; --nPass) {
        for (uint32_t y = 0; y < pReport->nHeight; ++y) png_read_row(pPng, pRow, nullptr);
    }
    png_read_end(pPng, pInfo);
    png_destroy_read_struct(&pPng, &pInfo, nullptr);
    pReport->nVerdict = static_cast<int32_t>(ImageVerdict::kPrintable);
}

// ---------------------------------------------------------------------------------------------
// JPEG, decoded as PAPPL's filter decodes it. libjpeg goes on past data it cannot decode (a
// file cut short, a corrupt scan) and fills the rest of the image with grey, telling only a
// warning: those warnings count as damage here, since the page would not show the image.

struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    ChildReport* pReport;
};

void JpegFailed(j_common_ptr pInfo) {
    auto* pFailure = reinterpret_cast<JpegFailure*>(pInfo->err);
    char szMessage[JMSG_LENGTH_MAX];
    (*pInfo->err->format_message)(pInfo, szMessage);
    SetDetail(pFailure->pReport, szMessage);
    const int nCode = pInfo->err->msg_code;
    // Beyond max_memory_to_use libjpeg asks for a backing store, which it does not have.
    const bool bMemory = nCode == JERR_OUT_OF_MEMORY || nCode == JERR_NO_BACKING_STORE;
    pFailure->pReport->nVerdict = static_cast<int32_t>(bMemory ? ImageVerdict::kTooCostly
                                                       : nCode == JERR_IMAGE_TOO_BIG ? ImageVerdict::kTooLarge
                                                                                     : ImageVerdict::kDamaged);
    std::longjmp(pFailure->jump, 1);
}

bool LosesImageData(int nCode) {
    return nCode == JWRN_JPEG_EOF || nCode == JWRN_HIT_MARKER || nCode == JWRN_HUFF_BAD_CODE || nCode == JWRN_MUST_RESYNC ||
           nCode == JWRN_ARITH_BAD_CODE;
}

void JpegMessage(j_common_ptr pInfo, int nLevel) {
    if (nLevel < 0 && LosesImageData(pInfo->err->msg_code)) JpegFailed(pInfo);
}

void JpegSilent(j_common_ptr) {}

// PAPPL's reading of the JPEG resolution.
void JpegResolution(const jpeg_decompress_struct& info, ChildReport* pReport) {
    if (info.density_unit == 1) {
        pReport->nXdpi = info.X_density;
        pReport->nYdpi = info.Y_density;
    } else if (info.density_unit == 2) {
        pReport->nXdpi = info.X_density * 254 / 100;
        pReport->nYdpi = info.Y_density * 254 / 100;
    }
}

// Decodes scanlines into pRow (room for any line within the limits) and reports. Holds
// nothing that the jump out of an error would have to destroy.
void DecodeJpeg(FILE* pFile, const ImageLimits& limits, JSAMPROW pRow, ChildReport* pReport) {
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    failure.pReport = pReport;
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = JpegFailed;
    failure.manager.emit_message = JpegMessage;
    failure.manager.output_message = JpegSilent;
    if (setjmp(failure.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, pFile);
    jpeg_read_header(&info, TRUE);
    pReport->nWidth = info.image_width;
    pReport->nHeight = info.image_height;
    pReport->nColours = info.num_components > 1 ? 3 : 1;
    JpegResolution(info, pReport);
    if (!WithinLimits(limits, pReport)) {
        jpeg_destroy_decompress(&info);
        return;
    }
    if (pReport->nXdpi != pReport->nYdpi) {
        pReport->nVerdict = static_cast<int32_t>(ImageVerdict::kNotSquare);
        jpeg_destroy_decompress(&info);
        return;
    }
    info.quantize_colors = FALSE;
    info.out_color_space = pReport->nColours == 1 ? JCS_GRAYSCALE : JCS_RGB;
    info.mem->max_memory_to_use = static_cast<long>(limits.nMemoryBytes);
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, &pRow, 1);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    pReport->nVerdict = static_cast<int32_t>(ImageVerdict::kPrintable);
}

// ---------------------------------------------------------------------------------------------
// The child.

// The forked child: a copy of the server with one thread. It keeps only the image file and the
// report pipe, takes its limits, decodes, reports and ends without running anything of the
// server's (no atexit handlers, no stdio buffers flushed).
[[noreturn]] void RunCheck(int nReportFd, const char* pszPath, ImageFormat format, const ImageLimits& limits) {
    prctl(PR_SET_NAME, "kv-image-check");
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // the job's thread went: nobody waits for the answer
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGXCPU, &byDefault, nullptr);  // the processor time limit ends the child
    ChildReport report;
    const int nImageFd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (nImageFd < 0) {
        SetDetail(&report, std::strerror(errno));
        (void)!write(nReportFd, &report, sizeof(report));
        _exit(0);
    }
    // The server's sockets and files stay with the server.
    const unsigned nLow = static_cast<unsigned>(std::min(nImageFd, nReportFd));
    const unsigned nHigh = static_cast<unsigned>(std::max(nImageFd, nReportFd));
    if (nLow > 3) close_range(3, nLow - 1, 0);
    if (nHigh > nLow + 1) close_range(nLow + 1, nHigh - 1, 0);
    close_range(nHigh + 1, ~0U, 0);
    // Room for one row of any image within the limits (8 bytes a pixel: 16-bit RGBA), made
    // before the limits so that the decoder's memory comes on top of it.
    std::vector<unsigned char> row(static_cast<size_t>(limits.nMaxWidth) * 8 + 64);
    TakeChildLimits(static_cast<rlim_t>(limits.nCpuSeconds), limits.nMemoryBytes);
    FILE* pFile = fdopen(nImageFd, "rb");
    if (pFile == nullptr) {
        SetDetail(&report, std::strerror(errno));
    } else if (format == ImageFormat::kPng) {
        DecodePng(pFile, limits, row.data(), &report);
    } else {
        DecodeJpeg(pFile, limits, row.data(), &report);
    }
    (void)!write(nReportFd, &report, sizeof(report));
    _exit(0);
}

// A report as a decoder that read hostile data may have left it: its text ends within its
// field, and a verdict that no child gives counts as damage.
void MakeSound(ChildReport* pReport) {
    pReport->szDetail[sizeof(pReport->szDetail) - 1] = '\0';
    const auto verdict = static_cast<ImageVerdict>(pReport->nVerdict);
    const bool bKnown = verdict == ImageVerdict::kPrintable || verdict == ImageVerdict::kDamaged ||
                        verdict == ImageVerdict::kTooLarge || verdict == ImageVerdict::kNotSquare ||
                        verdict == ImageVerdict::kTooCostly || verdict == ImageVerdict::kNotChecked;
    if (!bKnown) pReport->nVerdict = static_cast<int32_t>(ImageVerdict::kDamaged);
}

// Reads the report; false when the child ended without one.
bool ReadReport(int nFd, ChildReport* pReport) {
    char* p = reinterpret_cast<char*>(pReport);
    size_t nLeft = sizeof(*pReport);
    while (nLeft > 0) {
        const ssize_t nRead = read(nFd, p, nLeft);
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0) return false;
        p += nRead;
        nLeft -= static_cast<size_t>(nRead);
    }
    return true;
}

int Reap(pid_t nPid) {
    int nStatus = 0;
    while (waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    return nStatus;
}

std::string Megabytes(uint64_t nBytes) {
    char szText[32];
    std::snprintf(szText, sizeof(szText), "%.1f MB", static_cast<double>(nBytes) / (1 << 20));
    return szText;
}

std::string Describe(ImageFormat format, const ImageLimits& limits, const ChildReport& report, int nStatus) {
    const std::string image = std::string("The ") + ImageFormatName(format) + " image";
    const auto verdict = static_cast<ImageVerdict>(report.nVerdict);
    const std::string detail = report.szDetail;
    switch (verdict) {
    case ImageVerdict::kPrintable:
    case ImageVerdict::kCancelled:
        return "";
    case ImageVerdict::kDamaged:
        return image + " is damaged: " + (detail.empty() ? "its decoder gave up" : detail);
    case ImageVerdict::kTooLarge: {
        const uint64_t nPixels = static_cast<uint64_t>(report.nWidth) * report.nHeight;
        const uint64_t nBytes = nPixels * static_cast<uint64_t>(report.nColours > 0 ? report.nColours : 1);
        const std::string size = std::to_string(report.nWidth) + " x " + std::to_string(report.nHeight) + " pixels";
        if (report.nWidth == 0) return image + " is too large to print: " + detail;
        if (report.nWidth <= limits.nMaxWidth && report.nHeight <= limits.nMaxHeight && nPixels <= limits.nMaxPixels) {
            return image + " is too large to print: " + size + " take " + Megabytes(nBytes) + ", more than the " +
                   Megabytes(limits.nMaxBytes) + " the server allows an image";
        }
        return image + " is too large to print: " + size + ", where the printer takes at most " +
               std::to_string(limits.nMaxWidth) + " x " + std::to_string(limits.nMaxHeight) + " and " +
               std::to_string(limits.nMaxPixels) + " pixels in all";
    }
    case ImageVerdict::kNotSquare:
        return image + " has pixels that are not square (" + std::to_string(report.nXdpi) + " x " + std::to_string(report.nYdpi) +
               " dpi), which the printer cannot print";
    case ImageVerdict::kTooCostly:
        if (WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGXCPU) {
            return std::string("Decoding the ") + ImageFormatName(format) + " image took more than " +
                   std::to_string(limits.nCpuSeconds) + " s of processor time";
        }
        return std::string("Decoding the ") + ImageFormatName(format) + " image needs more than the " +
               std::to_string(limits.nMemoryBytes >> 20) + " MB of memory it may use";
    case ImageVerdict::kNotChecked:
        break;
    }
    return image + " could not be checked" + (detail.empty() ? std::string() : ": " + detail);
}

}  // namespace

const char* ImageFormatName(ImageFormat format) { return format == ImageFormat::kPng ? "PNG" : "JPEG"; }

ImageCheck CheckImageFile(const std::string& path, ImageFormat format, const ImageLimits& limits,
                          const std::function<bool()>& isCancelled) {
    ImageCheck check;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        check.message = std::string("The ") + ImageFormatName(format) + " image could not be checked: " + std::strerror(errno);
        return check;
    }
    const pid_t nPid = fork();
    if (nPid == 0) {
        close(fds[0]);
        RunCheck(fds[1], path.c_str(), format, limits);
    }
    close(fds[1]);
    if (nPid < 0) {
        close(fds[0]);
        check.message = std::string("The ") + ImageFormatName(format) + " image could not be checked: " + std::strerror(errno);
        return check;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.nWallMilliseconds);
    ChildReport report;
    bool bReported = false;
    enum class Stop { kNone, kCancelled, kTimedOut, kNoWait } stop = Stop::kNone;
    int nError = 0;
    while (stop == Stop::kNone) {
        if (isCancelled && isCancelled()) {
            stop = Stop::kCancelled;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            stop = Stop::kTimedOut;
        } else {
            pollfd wait{fds[0], POLLIN, 0};
            const int nReady = poll(&wait, 1, 20);
            if (nReady < 0 && errno != EINTR) {
                nError = errno;
                stop = Stop::kNoWait;
            }
            if (nReady > 0) {
                bReported = ReadReport(fds[0], &report);
                if (bReported) MakeSound(&report);
                break;
            }
        }
    }
    if (stop != Stop::kNone) kill(nPid, SIGKILL);
    close(fds[0]);
    const int nStatus = Reap(nPid);
    if (stop == Stop::kCancelled) {
        check.verdict = ImageVerdict::kCancelled;
        return check;
    }
    if (stop == Stop::kTimedOut) {
        char szSeconds[32];
        std::snprintf(szSeconds, sizeof(szSeconds), "%g", limits.nWallMilliseconds / 1000.0);
        check.verdict = ImageVerdict::kTooCostly;
        check.message = std::string("Decoding the ") + ImageFormatName(format) + " image took longer than " + szSeconds + " s";
        return check;
    }
    if (stop == Stop::kNoWait) {
        check.message = std::string("The ") + ImageFormatName(format) + " image could not be checked: " + std::strerror(nError);
        return check;
    }
    if (!bReported) {
        // Ended without a word: the processor time limit, or a crash of the decoder (one that
        // could not handle an allocation failing at the memory limit, say).
        const bool bLimit = WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGXCPU;
        report.nVerdict = static_cast<int32_t>(bLimit ? ImageVerdict::kTooCostly : ImageVerdict::kDamaged);
        if (!bLimit) {
            if (WIFSIGNALED(nStatus)) {
                std::snprintf(report.szDetail, sizeof(report.szDetail), "its decoder failed (%s)", strsignal(WTERMSIG(nStatus)));
            } else {
                std::snprintf(report.szDetail, sizeof(report.szDetail), "its decoder ended without an answer (exit status %d)",
                              WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1);
            }
        }
    }
    check.verdict = static_cast<ImageVerdict>(report.nVerdict);
    check.nWidth = report.nWidth;
    check.nHeight = report.nHeight;
    check.message = Describe(format, limits, report, bReported ? 0 : nStatus);
    return check;
}

// The PWG raster line encoder, the grey conversion and the page header.
#include "filter/pwg_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace {

// Number of leading bytes in which a and b agree, at most nMax; eight bytes at a time.
size_t MatchingBytes(const uint8_t* a, const uint8_t* b, size_t nMax) {
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= nMax; i += 8) {
            uint64_t x;
            uint64_t y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return i + static_cast<size_t>(std::countr_zero(x ^ y) / 8);
        }
    }
    while (i < nMax && a[i] == b[i]) ++i;
    return i;
}

template <size_t kUnit>
bool SameUnit(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, kUnit) == 0;
}

// Encodes nUnits units of kUnit bytes into pOut, repeat byte first. Returns the length.
template <size_t kUnit>
size_t EncodeUnits(const uint8_t* pLine, size_t nUnits, uint8_t* pOut) {
    uint8_t* pOutput = pOut;
    *pOutput++ = 0;  // line repeat byte
    size_t nPos = 0;
    while (nPos < nUnits) {
        const uint8_t* pUnit = pLine + nPos * kUnit;
        if (nPos + 1 == nUnits) {
            *pOutput++ = 0;
            std::memcpy(pOutput, pUnit, kUnit);
            pOutput += kUnit;
            break;
        }
        if (SameUnit<kUnit>(pUnit, pUnit + kUnit)) {
            // Units i and i + 1 are equal exactly when their bytes agree at a distance of one unit.
            const size_t nMaxRun = std::min<size_t>(kPwgMaxRun, nUnits - nPos);
            const size_t nRun = 1 + MatchingBytes(pUnit, pUnit + kUnit, (nMaxRun - 1) * kUnit) / kUnit;
            *pOutput++ = static_cast<uint8_t>(nRun - 1);
            std::memcpy(pOutput, pUnit, kUnit);
            pOutput += kUnit;
            nPos += nRun;
            continue;
        }
        // Literal run: grows while the next unit differs from its successor; the line's last
        // unit joins when there is room.
        size_t nRun = 1;
        while (nRun < kPwgMaxRun && nPos + nRun < nUnits) {
            const size_t nNext = nPos + nRun;
            if (nNext + 1 < nUnits && SameUnit<kUnit>(pLine + nNext * kUnit, pLine + (nNext + 1) * kUnit)) break;
            ++nRun;
        }
        *pOutput++ = nRun == 1 ? 0 : static_cast<uint8_t>(257 - nRun);
        std::memcpy(pOutput, pUnit, nRun * kUnit);
        pOutput += nRun * kUnit;
        nPos += nRun;
    }
    return static_cast<size_t>(pOutput - pOut);
}

void PutBigEndian32(uint8_t* pTarget, int64_t nValue) {
    const uint32_t nBits = static_cast<uint32_t>(nValue);
    pTarget[0] = static_cast<uint8_t>(nBits >> 24);
    pTarget[1] = static_cast<uint8_t>(nBits >> 16);
    pTarget[2] = static_cast<uint8_t>(nBits >> 8);
    pTarget[3] = static_cast<uint8_t>(nBits);
}


constexpr int kPwgResolution = 600;

}  // namespace

uint64_t EncodedLineBound(uint64_t nLineBytes, uint32_t nUnitBytes) {
    // Every run costs one count byte and covers at least one unit.
    return 1 + (nLineBytes / nUnitBytes) * (nUnitBytes + 1);
}

int64_t EncodePwgLine(LineEncoder* pEncoder, const uint8_t* pLine) {
    const uint64_t nNeeded = std::max<uint64_t>({2ull * pEncoder->nLineBytes, 65536ull,
                                                 EncodedLineBound(pEncoder->nLineBytes, pEncoder->nUnitBytes)});
    if (pEncoder->nOutBufSize < nNeeded) {
        pEncoder->pOutBuf.reset(new (std::nothrow) uint8_t[nNeeded]);
        pEncoder->nOutBufSize = pEncoder->pOutBuf ? nNeeded : 0;
        if (!pEncoder->pOutBuf) return -1;
    }
    const size_t nUnits = pEncoder->nLineBytes / pEncoder->nUnitBytes;
    const size_t nLength = pEncoder->nUnitBytes == 3 ? EncodeUnits<3>(pLine, nUnits, pEncoder->pOutBuf.get())
                                                     : EncodeUnits<1>(pLine, nUnits, pEncoder->pOutBuf.get());
    return static_cast<int64_t>(nLength);
}

void RgbToGray(uint8_t* pGray, const uint8_t* pRgb, int64_t nWidth) {
    // Pages are mostly runs of one colour: a pixel equal to the one before takes its grey, and
    // inside a run eight pixels at a time are checked. Eight pixels each equal their predecessor
    // exactly when their 24 bytes agree with the 24 bytes one pixel earlier.
    uint32_t nPreviousPixel = 0xFFFFFFFFu;  // no pixel has this value
    uint8_t nPreviousGray = 0;
    for (int64_t i = 0; i < nWidth;) {
        const uint32_t nPixel = uint32_t(pRgb[0]) | (uint32_t(pRgb[1]) << 8) | (uint32_t(pRgb[2]) << 16);
        const bool bInRun = nPixel == nPreviousPixel;
        if (!bInRun) {
            const double dGray = (pRgb[2] * 0.11 + pRgb[1] * 0.59) + pRgb[0] * 0.3;
            nPreviousGray = static_cast<uint8_t>(dGray);
            nPreviousPixel = nPixel;
        }
        pGray[i++] = nPreviousGray;
        pRgb += 3;
        if (!bInRun) continue;
        while (i + 8 <= nWidth && std::memcmp(pRgb, pRgb - 3, 24) == 0) {
            std::memset(pGray + i, nPreviousGray, 8);
            i += 8;
            pRgb += 24;
        }
    }
}

void MakePwgPageHeader(const JobSettings& settings, uint8_t (&header)[kPwgHeaderSize]) {
    std::memset(header, 0, sizeof(header));
    std::memcpy(header + kOffsetSyncName, "PwgRaster", 9);
    std::memcpy(header + kOffsetMediaType, "auto", 4);
    const bool bGrey = IsGreyPage(settings);
    PutBigEndian32(header + kOffsetResolutionX, kPwgResolution);
    PutBigEndian32(header + kOffsetResolutionY, kPwgResolution);
    PutBigEndian32(header + kOffsetPageWidth, settings.nPaperWidth);
    PutBigEndian32(header + kOffsetPageHeight, settings.nPaperHeight);
    PutBigEndian32(header + kOffsetWidth, settings.nPixelWidth);
    PutBigEndian32(header + kOffsetHeight, settings.nPixelHeight);
    PutBigEndian32(header + kOffsetBitsPerColor, 8);
    PutBigEndian32(header + kOffsetBitsPerPixel, bGrey ? 8 : 24);
    PutBigEndian32(header + kOffsetBytesPerLine, bGrey ? settings.nPixelWidth : settings.nBytesPerLine);
    PutBigEndian32(header + kOffsetColorSpace, bGrey ? kPwgColorSpaceSgray : kPwgColorSpaceSrgb);
    PutBigEndian32(header + kOffsetNumColors, bGrey ? 1 : 3);
}

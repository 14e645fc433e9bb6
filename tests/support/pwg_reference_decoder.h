// An independent decoder of PWG raster lines for the tests, written from the line format alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes one encoded line of exactly nLength bytes: the repeat byte, then runs of units of
// nUnitBytes until nLineBytes are filled. Returns false when the data is malformed (the byte
// 128, a run past the line's end, bytes left over, or too few).
inline bool DecodePwgLine(const uint8_t* pData, size_t nLength, unsigned nUnitBytes, size_t nLineBytes,
                          std::vector<uint8_t>* pLine, int* pRepeat) {
    if (nLength < 1) return false;
    *pRepeat = pData[0];
    pLine->clear();
    size_t nPos = 1;
    while (pLine->size() < nLineBytes) {
        if (nPos >= nLength) return false;
        const uint8_t nCount = pData[nPos++];
        if (nCount == 128) return false;
        if (nCount < 128) {
            const size_t nUnits = nCount + 1u;
            if (nPos + nUnitBytes > nLength || pLine->size() + nUnits * nUnitBytes > nLineBytes) return false;
            for (size_t i = 0; i < nUnits; ++i) pLine->insert(pLine->end(), pData + nPos, pData + nPos + nUnitBytes);
            nPos += nUnitBytes;
        } else {
            const size_t nBytes = (257u - nCount) * nUnitBytes;
            if (nPos + nBytes > nLength || pLine->size() + nBytes > nLineBytes) return false;
            pLine->insert(pLine->end(), pData + nPos, pData + nPos + nBytes);
            nPos += nBytes;
        }
    }
    return nPos == nLength;
}

#include <string>

// One page of a PWG stream as the line format spells it.
struct ReferencePage {
    std::vector<uint8_t> header;               // the 1796 header bytes
    std::vector<int> repeats;                  // the repeat byte of every encoded line, in order
    std::vector<uint8_t> pixels;               // the decoded page
};

inline uint32_t ReferenceBigEndian(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Splits a whole stream ("RaS2", then header and lines per page) strictly: every page must hold
// exactly Height lines and nothing may follow the last page. Returns false when it does not.
inline bool ParsePwgStream(const std::string& raster, std::vector<ReferencePage>* pPages) {
    pPages->clear();
    if (raster.compare(0, 4, "RaS2") != 0) return false;
    const auto* pData = reinterpret_cast<const uint8_t*>(raster.data());
    size_t nPos = 4;
    while (nPos < raster.size()) {
        if (raster.size() - nPos < 1796) return false;
        ReferencePage page;
        page.header.assign(pData + nPos, pData + nPos + 1796);
        const uint32_t nHeight = ReferenceBigEndian(pData + nPos + 376);
        const uint32_t nBitsPerPixel = ReferenceBigEndian(pData + nPos + 388);
        const uint32_t nBytesPerLine = ReferenceBigEndian(pData + nPos + 392);
        const unsigned nUnit = nBitsPerPixel / 8;
        nPos += 1796;
        uint32_t nLines = 0;
        while (nLines < nHeight) {
            // Find the encoded line's length by decoding it byte by byte.
            size_t nEnd = nPos + 1;
            size_t nFilled = 0;
            while (nFilled < nBytesPerLine) {
                if (nEnd >= raster.size()) return false;
                const uint8_t nCount = pData[nEnd++];
                const size_t nBytes = nCount < 128 ? nUnit : (257u - nCount) * nUnit;
                nFilled += nCount < 128 ? (nCount + 1u) * nUnit : nBytes;
                nEnd += nBytes;
            }
            if (nEnd > raster.size()) return false;
            std::vector<uint8_t> line;
            int nRepeat = 0;
            if (!DecodePwgLine(pData + nPos, nEnd - nPos, nUnit, nBytesPerLine, &line, &nRepeat)) return false;
            page.repeats.push_back(nRepeat);
            for (int i = 0; i <= nRepeat; ++i) page.pixels.insert(page.pixels.end(), line.begin(), line.end());
            nLines += static_cast<uint32_t>(nRepeat) + 1;
            nPos = nEnd;
        }
        if (nLines != nHeight) return false;
        pPages->push_back(std::move(page));
    }
    return true;
}

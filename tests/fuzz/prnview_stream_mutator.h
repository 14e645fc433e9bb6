// A structure-aware mutator for printer streams: a random change inside a gzip member almost
// never inflates, so the stream is split into PJL header, raster and trailer, one part is
// changed, and the raster is compressed again. Page header fields get whole new values now and
// then, and whole pages are rewritten in other pixel formats and sizes, since that is where the
// faults of a stream reader live.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* pData, size_t nSize, size_t nMaxSize);

namespace prnview_fuzz {

struct StreamParts {
    std::string header, raster, trailer;
};

constexpr size_t kMaxMutatedRaster = 1 << 20;

inline bool SplitStream(const uint8_t* pData, size_t nSize, StreamParts* pParts) {
    const std::string data(reinterpret_cast<const char*>(pData), nSize);
    const std::string end = "@PJL ENTER LANGUAGE=PWGRASTER\n";
    const size_t nHeaderEnd = data.find(end);
    if (nHeaderEnd == std::string::npos) return false;
    const size_t nGzip = nHeaderEnd + end.size();
    z_stream zStream{};
    if (inflateInit2(&zStream, 16 + MAX_WBITS) != Z_OK) return false;
    zStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + nGzip));
    zStream.avail_in = static_cast<uInt>(data.size() - nGzip);
    // One buffer for every call: a fresh megabyte each time would cost more than the run.
    static std::vector<char> buffer(kMaxMutatedRaster);
    zStream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    zStream.avail_out = static_cast<uInt>(buffer.size());
    const int nResult = inflate(&zStream, Z_FINISH);
    const std::string raster(buffer.data(), zStream.total_out);
    const size_t nConsumed = zStream.total_in;
    inflateEnd(&zStream);
    if (nResult != Z_STREAM_END) return false;
    *pParts = {data.substr(0, nGzip), raster, data.substr(nGzip + nConsumed)};
    return true;
}

inline std::string Gzip(const std::string& raster) {
    z_stream zStream{};
    if (deflateInit2(&zStream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    std::string out(deflateBound(&zStream, raster.size()) + 64, '\0');
    zStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raster.data()));
    zStream.avail_in = static_cast<uInt>(raster.size());
    zStream.next_out = reinterpret_cast<Bytef*>(out.data());
    zStream.avail_out = static_cast<uInt>(out.size());
    deflate(&zStream, Z_FINISH);
    out.resize(zStream.total_out);
    deflateEnd(&zStream);
    return out;
}

// Lets libFuzzer's own mutations change text, with room to grow.
inline void MutatePart(std::string* pPart, size_t nRoom) {
    const size_t nSize = pPart->size();
    pPart->resize(nSize + nRoom);
    const size_t nNewSize =
        LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(pPart->data()), nSize, pPart->size());
    pPart->resize(nNewSize);
}

// Gives one 32-bit field of one page header a new value: a few bits flipped, a byte changed, or
// a value from the edges of what fields hold.
inline void MutatePageField(std::string* pRaster, std::minstd_rand& random) {
    static const size_t kFields[] = {276, 280, 352, 356, 372, 376, 384, 388, 392, 400, 420};
    std::vector<size_t> pages;
    for (size_t nPos = pRaster->find("PwgRaster"); nPos != std::string::npos; nPos = pRaster->find("PwgRaster", nPos + 1)) {
        if (nPos + 1796 <= pRaster->size()) pages.push_back(nPos);
    }
    if (pages.empty()) return;
    const size_t nAt = pages[random() % pages.size()] + kFields[random() % std::size(kFields)];
    uint32_t nValue = 0;
    for (int i = 0; i < 4; ++i) nValue = (nValue << 8) | static_cast<uint8_t>((*pRaster)[nAt + i]);
    static const uint32_t kEdges[] = {0, 1, 2, 3, 8, 16, 24, 32, 48, 255, 256, 0x7FFF, 0xFFFF, 0x10000, 0x7FFFFFFF,
                                      0x80000000u, 0xFFFFFFFFu};
    switch (random() % 4) {
        case 0: nValue ^= 1u << (random() % 32); break;
        case 1: nValue = kEdges[random() % std::size(kEdges)]; break;
        case 2: nValue = nValue * 2 + static_cast<uint32_t>(random() % 3); break;
        default: nValue = static_cast<uint32_t>(random()) >> (random() % 32); break;
    }
    for (int i = 0; i < 4; ++i) (*pRaster)[nAt + i] = static_cast<char>(nValue >> (24 - 8 * i));
}

// Writes a page anew with a pixel format of its own, its header fields agreeing with each other
// (bits per pixel, bytes per line, colour space) and lines that decode to exactly its size: one
// line of runs, repeated down the page. Reaches what only a consistent page reaches.
inline void ReformatPage(std::string* pRaster, std::minstd_rand& random) {
    const size_t nPage = pRaster->find("PwgRaster");
    if (nPage == std::string::npos || nPage + 1796 > pRaster->size()) return;
    auto get = [&](size_t nField) {
        uint32_t nValue = 0;
        for (int i = 0; i < 4; ++i) nValue = (nValue << 8) | static_cast<uint8_t>((*pRaster)[nPage + nField + i]);
        return nValue;
    };
    auto put = [&](size_t nField, uint32_t nValue) {
        for (int i = 0; i < 4; ++i) (*pRaster)[nPage + nField + i] = static_cast<char>(nValue >> (24 - 8 * i));
    };
    static const uint32_t kBits[] = {1, 4, 8, 8, 16, 24, 24, 32, 48};
    static const uint32_t kSides[] = {1, 128, 129, 2048, 4096, 20400, 20401, 65535, 0x10000, 0x7FFFFFFF, 0x80000000u,
                                      0xFFFFFFFFu};
    const uint32_t nBits = kBits[random() % std::size(kBits)];
    uint32_t nWidth = get(372), nHeight = get(376);
    if (random() % 2 == 0) nWidth = kSides[random() % std::size(kSides)];
    if (random() % 2 == 0) nHeight = kSides[random() % std::size(kSides)];
    const uint32_t nBytesPerLine = static_cast<uint32_t>(uint64_t{nWidth} * nBits / 8);
    put(372, nWidth);
    put(376, nHeight);
    put(384, nBits >= 8 && nBits % 3 == 0 ? nBits / 3 : nBits);
    put(388, nBits);
    put(392, nBytesPerLine);
    put(400, nBits == 24 || nBits == 48 ? 19 : 18);
    put(420, nBits == 24 || nBits == 48 ? 3 : 1);
    // The page's lines, when they fit; else the old lines stay and the header alone changed.
    const size_t nUnit = nBits >= 8 ? nBits / 8 : 1;
    const uint64_t nRuns = (uint64_t{nBytesPerLine} / nUnit + 127) / 128;
    const uint64_t nLines = (uint64_t{nHeight} + 255) / 256;
    if (nBytesPerLine % nUnit != 0 || nLines * (1 + nRuns * (1 + nUnit)) > (1u << 20)) return;
    std::string pixel;
    for (size_t i = 0; i < nUnit; ++i) pixel.push_back(static_cast<char>(random()));
    std::string line;
    for (uint64_t nLeft = nBytesPerLine / nUnit; nLeft > 0;) {
        const uint64_t nTake = std::min<uint64_t>(nLeft, 128);
        line += static_cast<char>(nTake - 1) + pixel;
        nLeft -= nTake;
    }
    std::string body;
    for (uint64_t nLeft = nHeight; nLeft > 0;) {
        const uint64_t nTake = std::min<uint64_t>(nLeft, 256);
        body += static_cast<char>(nTake - 1) + line;
        nLeft -= nTake;
    }
    *pRaster = pRaster->substr(0, nPage + 1796) + body;
}

// Changes, inserts or removes one character of the job setting log, a field of its own in the
// PJL header that a whole-header mutation seldom lands on.
inline void MutateJobSettingLog(std::string* pHeader, std::minstd_rand& random) {
    const std::string key = "JOBSETTINGLOG DRIVER=";
    const size_t nKey = pHeader->find(key);
    if (nKey == std::string::npos) return;
    const size_t nStart = nKey + key.size();
    const size_t nEnd = pHeader->find('\n', nStart);
    if (nEnd == std::string::npos || nEnd == nStart) return;
    const size_t nAt = nStart + random() % (nEnd - nStart);
    switch (random() % 3) {
        case 0: pHeader->erase(nAt, 1); break;
        case 1: pHeader->insert(nAt, 1, "0F9Ag-x \x00"[random() % 10]); break;
        default: (*pHeader)[nAt] = static_cast<char>(random()); break;
    }
}

inline size_t MutateStream(uint8_t* pData, size_t nSize, size_t nMaxSize, unsigned int nSeed) {
    std::minstd_rand random(nSeed);
    StreamParts parts;
    if (random() % 8 == 0 || !SplitStream(pData, nSize, &parts)) return LLVMFuzzerMutate(pData, nSize, nMaxSize);
    switch (random() % 9) {
        case 0: MutatePart(&parts.header, 64); break;
        case 8: MutateJobSettingLog(&parts.header, random); break;
        case 1: MutatePart(&parts.trailer, 64); break;
        case 2:
        case 3: MutatePageField(&parts.raster, random); break;
        case 4:
        case 5: ReformatPage(&parts.raster, random); break;
        default: MutatePart(&parts.raster, 256); break;
    }
    const std::string stream = parts.header + Gzip(parts.raster) + parts.trailer;
    if (stream.size() > nMaxSize) return LLVMFuzzerMutate(pData, nSize, nMaxSize);
    std::memcpy(pData, stream.data(), stream.size());
    return stream.size();
}

}  // namespace prnview_fuzz

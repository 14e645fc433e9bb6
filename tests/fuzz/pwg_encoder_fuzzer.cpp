// Fuzzes the PWG line encoder: every line must decode back to itself with the reference decoder,
// never contain the count byte 128, and stay within the encoder's size bound.
#include <cstdint>
#include <vector>

#include "filter/pwg_encoder.h"
#include "tests/support/pwg_reference_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 2) return 0;
    const uint32_t nUnitBytes = (pData[0] & 1) ? 3 : 1;
    const uint8_t nAlphabet = pData[1];  // folds bytes onto few values, so runs of every kind occur
    std::vector<uint8_t> line(pData + 2, pData + nSize);
    line.resize(line.size() - line.size() % nUnitBytes);
    if (line.empty()) return 0;
    if (nAlphabet != 0) {
        for (uint8_t& byte : line) byte = static_cast<uint8_t>(byte % (nAlphabet % 8 + 1));
    }
    LineEncoder encoder;
    encoder.nLineBytes = static_cast<uint32_t>(line.size());
    encoder.nUnitBytes = nUnitBytes;
    const int64_t nLength = EncodePwgLine(&encoder, line.data());
    if (nLength <= 0 || static_cast<uint64_t>(nLength) > EncodedLineBound(line.size(), nUnitBytes)) __builtin_trap();
    std::vector<uint8_t> decoded;
    int nRepeat = -1;
    if (!DecodePwgLine(encoder.pOutBuf.get(), static_cast<size_t>(nLength), nUnitBytes, line.size(), &decoded, &nRepeat)) {
        __builtin_trap();
    }
    if (nRepeat != 0 || decoded != line) __builtin_trap();
    return 0;
}

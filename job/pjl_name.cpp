// Making job titles and user names fit for the PJL header.
#include "job/pjl_name.h"

#include <cstdint>

namespace {

constexpr char kReplacement = '?';

// The length of the UTF-8 character at the start of bytes (the shortest form, no surrogate,
// at most U+10FFFF), or 0 when it does not start with one. *pnCode receives the character.
size_t CharacterLength(std::string_view bytes, uint32_t* pnCode) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t nLead = byte(0);
    if (nLead < 0x80) {
        *pnCode = nLead;
        return 1;
    }
    size_t nLength = 0;
    uint8_t nLow = 0x80, nHigh = 0xBF;  // the range of the second byte
    if (nLead >= 0xC2 && nLead <= 0xDF) {
        nLength = 2;
    } else if (nLead >= 0xE0 && nLead <= 0xEF) {
        nLength = 3;
        if (nLead == 0xE0) nLow = 0xA0;   // no overlong form
        if (nLead == 0xED) nHigh = 0x9F;  // no surrogate
    } else if (nLead >= 0xF0 && nLead <= 0xF4) {
        nLength = 4;
        if (nLead == 0xF0) nLow = 0x90;   // no overlong form
        if (nLead == 0xF4) nHigh = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (bytes.size() < nLength) return 0;
    uint32_t nCode = nLead & (0xFF >> (nLength + 1));
    for (size_t i = 1; i < nLength; ++i) {
        const uint8_t nByte = byte(i);
        if (nByte < (i == 1 ? nLow : 0x80) || nByte > (i == 1 ? nHigh : 0xBF)) return 0;
        nCode = (nCode << 6) | (nByte & 0x3F);
    }
    *pnCode = nCode;
    return nLength;
}

bool IsControlOrQuote(uint32_t nCode) { return nCode < 0x20 || (nCode >= 0x7F && nCode <= 0x9F) || nCode == '"'; }

}  // namespace

std::string PjlName(std::string_view text) {
    std::string name;
    bool bReplacing = false;  // the last thing kept stands for bytes that are no UTF-8
    for (size_t nAt = 0; nAt < text.size();) {
        uint32_t nCode = 0;
        const size_t nLength = CharacterLength(text.substr(nAt), &nCode);
        if (nLength == 0) {
            // One '?' for a run of bad bytes: a title in another encoding keeps its shape
            // without a '?' for every byte.
            if (!bReplacing) {
                if (name.size() + 1 > kMaxPjlNameBytes) break;
                name += kReplacement;
            }
            bReplacing = true;
            ++nAt;
            continue;
        }
        if (!IsControlOrQuote(nCode)) {
            if (name.size() + nLength > kMaxPjlNameBytes) break;
            name.append(text.substr(nAt, nLength));
            bReplacing = false;
        }
        nAt += nLength;
    }
    return name;
}

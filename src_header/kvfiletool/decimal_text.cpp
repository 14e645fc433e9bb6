// Decimal text conversion shared by the settings readers.
#include "kvfiletool/decimal_text.h"

#include <cstdint>
#include <cstdlib>

long long ReadDecimal(const char* pszText) {
    return std::strtoll(pszText, nullptr, 10);
}

short LowSixteenBits(long long nValue) {
    return static_cast<short>(static_cast<uint16_t>(static_cast<unsigned long long>(nValue) & 0xFFFFu));
}

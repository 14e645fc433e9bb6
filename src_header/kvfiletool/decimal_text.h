// Reading decimal numbers from settings text the way the C library's strtol reads them.
#pragma once

// Reads pszText as a signed base-10 number: leading white space, an optional sign, digits,
// stopping at the first other character; 0 when there are no digits. A number beyond the
// range of long long saturates to its nearest end, so it never wraps into a smaller one.
long long ReadDecimal(const char* pszText);

// The low 16 bits of nValue as a signed number, the way a 16-bit field keeps it.
short LowSixteenBits(long long nValue);

// Reading the PJL name lines of a printer stream back (JOBNAME, JOB NAME, EOJ NAME, USERNAME),
// and telling with iconv whether their bytes are valid UTF-8 and which characters they hold.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The code points of UTF-8 text as iconv reads them; nothing when it is no valid UTF-8.
inline std::optional<std::u32string> DecodeUtf8(const std::string& text) {
    iconv_t converter = iconv_open("UTF-32LE", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(text.size() * 4 + 4, '\0');
    char* pIn = const_cast<char*>(text.data());
    size_t nIn = text.size();
    char* pOut = out.data();
    size_t nOut = out.size();
    const size_t nResult = iconv(converter, &pIn, &nIn, &pOut, &nOut);
    iconv_close(converter);
    if (nResult == static_cast<size_t>(-1) || nIn != 0) return std::nullopt;
    std::u32string codes;
    for (const char* p = out.data(); p < pOut; p += 4) {
        uint32_t nCode = 0;
        std::memcpy(&nCode, p, 4);
        codes.push_back(static_cast<char32_t>(nCode));
    }
    return codes;
}

// The value of every line of text that starts with prefix (a line of its own, or right after
// a UEL as the trailer's EOJ is), its quotes taken off.
inline std::vector<std::string> PjlLineValues(const std::string& text, const std::string& prefix) {
    std::vector<std::string> values;
    for (size_t nAt = text.find(prefix); nAt != std::string::npos; nAt = text.find(prefix, nAt + 1)) {
        if (nAt > 0 && text[nAt - 1] != '\n' && text[nAt - 1] != 'X') continue;
        const size_t nStart = nAt + prefix.size();
        const size_t nEnd = text.find('\n', nStart);
        std::string value = text.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        values.push_back(value);
    }
    return values;
}

// Whether a PJL name is what the printer may get: valid UTF-8 of at most nMaxBytes bytes
// without control characters (U+0000-U+001F, U+007F-U+009F) or double quotes. "" when it is,
// otherwise what is wrong.
inline std::string PjlNameFault(const std::string& value, size_t nMaxBytes) {
    if (value.size() > nMaxBytes) return std::to_string(value.size()) + " bytes";
    const std::optional<std::u32string> codes = DecodeUtf8(value);
    if (!codes) return "no valid UTF-8";
    for (char32_t nCode : *codes) {
        if (nCode < 0x20 || (nCode >= 0x7F && nCode <= 0x9F) || nCode == '"') {
            return "character U+" + std::to_string(static_cast<uint32_t>(nCode)) + " (decimal)";
        }
    }
    return "";
}

}  // namespace testing_support

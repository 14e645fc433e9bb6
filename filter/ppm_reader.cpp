// The strict PPM page header reader.
#include "ppm_reader.h"

#include <cstring>

namespace {

enum class Token { kMagic, kWidth, kHeight, kMaxValue };

bool IsPpmWhitespace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int ReadPpmHeader(FILE* pFile) {
    char szToken[kPpmMaxTokenLength + 1] = {};
    int nLength = 0;
    Token expected = Token::kMagic;
    bool bInComment = false;
    bool bAnyRead = false;

    for (;;) {
        const int c = std::getc(pFile);
        if (c == EOF) return bAnyRead ? -1 : 1;
        bAnyRead = true;
        if (bInComment) {
            if (c == '\n' || c == '\r') bInComment = false;
            continue;
        }
        if (nLength == 0 && c == '#') {
            bInComment = true;
            continue;
        }
        if (!IsPpmWhitespace(c)) {
            if (nLength == kPpmMaxTokenLength) return -1;
            szToken[nLength++] = static_cast<char>(c);
            continue;
        }
        // Whitespace ends a token; where a token would begin it is an error.
        if (nLength == 0) return -1;
        switch (expected) {
            case Token::kMagic:
                if (std::strcmp(szToken, "P6") != 0) return -1;
                expected = Token::kWidth;
                break;
            case Token::kWidth: expected = Token::kHeight; break;  // the numbers are not used:
            case Token::kHeight: expected = Token::kMaxValue; break;  // the page size comes from the paper files
            case Token::kMaxValue: return 0;
        }
        std::memset(szToken, 0, sizeof(szToken));
        nLength = 0;
    }
}

// The strict PPM page header reader.
#include "filter/ppm_reader.h"

#include <cstring>

namespace {

// Turns a stream of bytes into the three numbers of a page header with a small state machine.
// ParsePpmHeader collects bytes into a token until whitespace ends it, then uses the expected
// Token to decide where it goes and what follows. ReadPpmHeader runs the same loop on a FILE and
// drops the numbers.
enum class Token { kMagic, kWidth, kHeight, kMaxValue };

bool IsPpmWhitespace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The token as a number, or -1 when it is not one of at most 9 decimal digits.
long TokenNumber(const char* pszToken) {
    const size_t nLength = std::strlen(pszToken);
    // Nine digits give at most 999999999, which fits even a 32-bit long, so the sum below cannot
    // overflow.
    if (nLength == 0 || nLength > 9) return -1;
    long nValue = 0;
    for (size_t i = 0; i < nLength; ++i) {
        if (pszToken[i] < '0' || pszToken[i] > '9') return -1;
        nValue = nValue * 10 + (pszToken[i] - '0');
    }
    return nValue;
}

}  // namespace

int ParsePpmHeader(const std::function<int()>& nextByte, PpmSize* pSize) {
    char szToken[kPpmMaxTokenLength + 1] = {};
    int nLength = 0;
    Token expected = Token::kMagic;
    bool bInComment = false;
    bool bAnyRead = false;
    *pSize = PpmSize{};

    for (;;) {
        const int c = nextByte();
        if (c < 0) return bAnyRead ? -1 : 1;
        bAnyRead = true;
        if (bInComment) {
            // The line end is consumed with the comment, so it does not count as whitespace before
            // a token.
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
            case Token::kWidth:
                // A bad number is stored as -1 and parsing goes on, so a caller that needs the
                // size must check it.
                pSize->nWidth = TokenNumber(szToken);
                expected = Token::kHeight;
                break;
            case Token::kHeight:
                pSize->nHeight = TokenNumber(szToken);
                expected = Token::kMaxValue;
                break;
            case Token::kMaxValue:
                pSize->nMaxValue = TokenNumber(szToken);
                return 0;
        }
        // The zeros also terminate the next token: without them "50" after "100" would read as
        // "500".
        std::memset(szToken, 0, sizeof(szToken));
        nLength = 0;
    }
}

int ReadPpmHeader(FILE* pFile) {
    PpmSize size;
    return ParsePpmHeader(
        [pFile]() {
            const int c = std::getc(pFile);
            return c == EOF ? -1 : c;
        },
        &size);
}

// Writing the PJL job header and trailer.
#include "filter/pjl_job.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filter/job_setting_log.h"
#include "kvfiletool/decimal_text.h"
#include "filter/printer_output.h"

namespace {

// UEL is the escape sequence that makes the printer leave its current language and read PJL again.
constexpr std::string_view kUel = "\033%-12345X";
constexpr int kSpecialRedMax = 168;

// The result is dropped because WriteToPrinter remembers a failure and sends nothing afterwards;
// WriteJobHeader therefore returns 0 even then, and PrinterOutputFailed tells the caller.
void Write(std::string_view text) {
    WriteToPrinter(text.data(), text.size());
}

// An environment variable; unset counts the same as empty.
std::string_view Env(const char* pszName) {
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr ? std::string_view(pszValue) : std::string_view();
}

// Taking an unsigned char keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative
// and being dropped.
bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// `prefix"value"` and a line feed, written when the variable is set and not empty.
void WriteQuotedLine(std::string_view prefix, const char* pszVariable) {
    const std::string_view value = Env(pszVariable);
    if (value.empty()) return;
    Write(prefix);
    Write("\"");
    Write(QuotedPjlValue(value));
    Write("\"\n");
}

struct CodeWord {
    int nCode;
    const char* pszWord;
};

constexpr CodeWord kPaperWords[] = {
    {5, "LEGAL"},       {7, "EXECUTIVE"},  {9, "A4"},           {11, "A5"},           {13, "B5"},
    {14, "FOLIO"},      {20, "COM10"},     {27, "DL"},          {28, "C5"},           {34, "JISB5"},
    {35, "B6"},         {37, "MONARCH"},   {43, "POSTCARD"},    {61, "A5L"},          {69, "JISB6"},
    {70, "A6"},         {73, "JENVCHOU3"}, {74, "A4SHORT"},     {75, "ROC16K"},       {76, "SIXTEENK184X260"},
    {77, "SIXTEENK195X270"}, {78, "MEXICANLEGAL"}, {79, "INDIALEGAL"}, {91, "ENVYOU4"}, {295, "P3X5"},
};

// By MediaType code; 4 and everything above 12 are REGULAR.
constexpr const char* kMediaWords[] = {"REGULAR", "THIN",      "THICK",   "THICK2",   "REGULAR",
                                       "RECYCLED", "BOND",     "ENVELOPES", "ENVTHIN", "ENVTHICK",
                                       "POSTCARD", "LABEL",    "GLOSSY"};

// By InputSlot code 0..6; Manual (7) has no tray, anything else is AUTO.
constexpr const char* kTrayWords[] = {"AUTO", "TRAY1", "TRAY2", "TRAY3", "TRAY4", "TRAY5", "MPTRAY"};
constexpr uint16_t kManualFeedSlot = 7;

// A code missing from the table gives LETTER, which therefore needs no entry there.
const char* PaperWord(int16_t nPageSize) {
    for (const CodeWord& entry : kPaperWords) {
        if (entry.nCode == nPageSize) return entry.pszWord;
    }
    return "LETTER";
}

const char* MediaWord(int16_t nMediaType) {
    // A negative code turns into a large one, -1 into 65535, so the single upper bound check below
    // also keeps it out of the table.
    const uint16_t nCode = static_cast<uint16_t>(nMediaType);
    return nCode < std::size(kMediaWords) ? kMediaWords[nCode] : "REGULAR";
}

const char* ColorModeWord(int16_t nColorMatching) {
    switch (nColorMatching) {
        case 3: return "AUTO";
        case 2: return "VIVID";
        case 1: return "NORMAL";
        default: return "NONE";
    }
}

// The line must stay under 50 characters, because snprintf returns the length it needed, not the
// length it stored. The longest format, SPECIALREDNUMBER, takes 26 characters, at most 11 for an
// int and a line feed: 38.
void WriteNumberLine(const char* pszFormat, int nValue) {
    char szLine[50];
    const int nLength = std::snprintf(szLine, sizeof(szLine), pszFormat, nValue);
    if (nLength > 0) Write(std::string_view(szLine, static_cast<size_t>(nLength)));
}

// The words carry their own line feed, so callers must not add one as they do after PaperWord.
const char* OnOffWord(int nValue) {
    return nValue != 0 ? "ON\n" : "OFF\n";
}

// Only the first nine characters are compared with RECOMMEND, so longer text starting with it
// counts too. Other non-empty values are read as a number and sent as CUSTOM.
void WriteSpecialRed() {
    Write("@PJL SET SPECIALREDMODE=");
    const std::string_view value = Env("KVREDVAL");
    if (value.empty()) {
        Write("OFF\n");
    } else if (value.substr(0, 9) == "RECOMMEND") {
        Write("RECOMMEND\n");
    } else {
        const long long nNumber = ReadDecimal(value.data());  // the variable's own text, NUL-terminated
        // The range is checked before the cast, so a huge number cannot wrap in int: 200 becomes
        // 168 and -5 becomes 0.
        const int nClamped = nNumber < 0 ? 0 : (nNumber > kSpecialRedMax ? kSpecialRedMax : static_cast<int>(nNumber));
        Write("CUSTOM\n");
        WriteNumberLine("@PJL SET SPECIALREDNUMBER=%d\n", nClamped);
    }
}

}  // namespace

std::string QuotedPjlValue(std::string_view value) {
    std::string result;
    for (char c : value) {
        // A double quote would end the PJL value early and a line feed would end the line, so both
        // are dropped, not escaped: a"b becomes ab.
        if (c != '"' && !IsControl(static_cast<unsigned char>(c))) result += c;
    }
    return result;
}

std::string UnquotedPjlValue(std::string_view value) {
    std::string result;
    for (char c : value) {
        // Double quotes stay, as nothing encloses the value; a line feed would still cut the line
        // short.
        if (!IsControl(static_cast<unsigned char>(c))) result += c;
    }
    return result;
}

int WriteJobHeader(const JobSettings& settings) {
    Write(kUel);
    Write("@PJL \n");

    // Repeats the HOLD choice for the job setting log, so it must change together with the lines
    // written below.
    int bHold = 0;
    const std::string_view password = Env("PASSWORD");
    if (!password.empty()) {
        Write("@PJL SET HOLD=STORE\n@PJL SET HOLDTYPE=PRIVATE\n@PJL SET HOLDKEY=");
        Write(UnquotedPjlValue(password));
        Write("\n");
        bHold = 1;
    } else {
        Write("@PJL SET HOLD=OFF\n");
    }
    WriteQuotedLine("@PJL SET USERNAME=", "OWNER");
    WriteQuotedLine("@PJL SET JOBNAME=", "TITLE");
    WriteQuotedLine("@PJL SET LOGINUSER=", "OWNER");
    WriteQuotedLine("@PJL JOB NAME=", "TITLE");
    WriteSpecialRed();
    Write("@PJL SET STRINGCODESET=UTF8\n");

    Write("@PJL SET PAPER=");
    Write(PaperWord(settings.nPageSize));
    Write("\n");

    // Only 0 gives GRAYSCALE, the same test IsGreyPage makes for the raster data, so the two must
    // change together.
    switch (settings.nMonoColor) {
        case 2: Write("@PJL SET RENDERMODE=COLOR\n@PJL SET COLORADAPT=ON\n"); break;
        case 0: Write("@PJL SET RENDERMODE=GRAYSCALE\n@PJL SET COLORADAPT=OFF\n"); break;
        default: Write("@PJL SET RENDERMODE=COLOR\n@PJL SET COLORADAPT=OFF\n"); break;
    }
    Write(settings.nTonerSaveMode != 0 ? "@PJL SET ECONOMODE=ON\n" : "@PJL SET ECONOPRINT=OFF\n");
    Write(settings.nResolution == 2 ? "@PJL SET APTMODE=ON\n" : "@PJL SET APTMODE=OFF\n");
    switch (settings.nDuplex) {
        case 1: Write("@PJL SET DUPLEX=ON\n@PJL SET BINDING=SHORTEDGE\n"); break;
        case 2: Write("@PJL SET DUPLEX=ON\n@PJL SET BINDING=LONGEDGE\n"); break;
        default: Write("@PJL SET DUPLEX=OFF\n"); break;
    }

    Write("@PJL SET MEDIATYPE=");
    Write(MediaWord(settings.nMediaType));
    Write("\n");

    // After the cast -1 is 65535, which is neither 7 nor an index of the tray table, and so ends
    // up as AUTO.
    const uint16_t nSlot = static_cast<uint16_t>(settings.nInputSlot);
    if (nSlot == kManualFeedSlot) {
        Write("@PJL SET MANUALFEED=ON\n");
    } else {
        Write("@PJL SET MANUALFEED=OFF\n@PJL SET SOURCETRAY=");
        Write(nSlot < std::size(kTrayWords) ? kTrayWords[nSlot] : kTrayWords[0]);
        Write("\n");
    }

    // Stays 1 for the log unless OUTPUTTRAY is exactly OFF; when the variable is unset or empty,
    // no OUTBIN line is written.
    int nOutBin = 1;
    const std::string_view outputTray = Env("OUTPUTTRAY");
    if (outputTray == "OFF") {
        Write("@PJL SET OUTBIN=UPPER\n@PJL SET FINISH=NONE\n");
        nOutBin = 2;
    } else if (!outputTray.empty()) {
        Write("@PJL SET OUTBIN=AUTO\n");
    }

    Write("@PJL SET LESSPAPERCURL=");
    // One setting drives both switches: 1 turns on this one and 2 the next, so they are never on
    // together.
    Write(OnOffWord(settings.nImproveOutput == 1));
    Write("@PJL SET FIXINTENSITYUP=");
    Write(OnOffWord(settings.nImproveOutput == 2));

    Write("@PJL SET COLORMODE=");
    Write(ColorModeWord(settings.nColorMatching));
    Write("\n");
    if (settings.nColorMatching != 3) {
        Write("@PJL SET IMPROVEGRAY=");
        Write(OnOffWord(settings.nGray));
        Write("@PJL SET UCRGCRFORIMAGE=");
        Write(OnOffWord(settings.nEnhanceBlkPrt));
        WriteNumberLine("@PJL SET BRIGHTNESS=%d\n", settings.nBrightness);
        WriteNumberLine("@PJL SET CONTRAST=%d\n", settings.nContrast);
        WriteNumberLine("@PJL SET DENSITYRED=%d\n", settings.nRedKey);
        WriteNumberLine("@PJL SET DENSITYGREEN=%d\n", settings.nGreenKey);
        WriteNumberLine("@PJL SET DENSITYBLUE=%d\n", settings.nBlueKey);
    }

    Write("@PJL JOBSETTINGLOG DRIVER=");
    char szLog[kJobSettingLogLength];
    const int16_t nLogLength = GetJobSettingLog(settings, bHold, nOutBin, szLog, sizeof(szLog));
    if (nLogLength > 0) {
        // The view is capped at the buffer size should the reported length be larger; a length of
        // zero or less leaves DRIVER= empty, still ended by the line feed below.
        Write(std::string_view(szLog, std::min<size_t>(static_cast<size_t>(nLogLength), sizeof(szLog))));
    }
    Write("\n");
    Write("@PJL SET FIDELITY=TRUE\n");
    // Must stay last: the printer reads what follows as PWG raster, no longer as PJL settings.
    Write("@PJL ENTER LANGUAGE=PWGRASTER\n");
    return 0;
}

int WriteJobTrailer() {
    // The first UEL takes the printer out of the raster language, so that the EOJ line is read as
    // PJL.
    Write(kUel);
    WriteQuotedLine("@PJL EOJ NAME=", "TITLE");
    Write(kUel);
    Write("\n");
    return 0;
}

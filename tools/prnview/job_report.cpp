// Plain-word descriptions of the PJL header, the job setting log and the pages.
#include "tools/prnview/job_report.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

namespace {

// Turns a parsed printer job into text for a reader: its PJL settings, its fixed-width job setting
// log and its pages. Two constant tables drive the first two: one gives PJL keys their meanings,
// the other lists the log's fields in order, and its widths decide where the log is cut. What the
// tables do not know is shown as its raw key or number, not rejected. The three public functions
// share nothing that changes, so they can be called in any order.
const std::map<std::string, std::string> kPjlMeanings = {
    {"HOLD", "Hold the job at the printer"},     {"HOLDTYPE", "Kind of held job"},
    {"HOLDKEY", "PIN to release the held job"},  {"USERNAME", "User name"},
    {"JOBNAME", "Job name"},                      {"LOGINUSER", "Login user"},
    {"SPECIALREDMODE", "Special red"},           {"SPECIALREDNUMBER", "Special red value"},
    {"STRINGCODESET", "Character set"},          {"PAPER", "Paper size"},
    {"RENDERMODE", "Colour or greyscale"},       {"COLORADAPT", "Automatic colour/mono"},
    {"ECONOMODE", "Toner save"},                 {"ECONOPRINT", "Toner save"},
    {"APTMODE", "Fine quality"},                 {"DUPLEX", "Two-sided printing"},
    {"BINDING", "Binding edge"},                 {"MEDIATYPE", "Media type"},
    {"MANUALFEED", "Manual feed"},               {"SOURCETRAY", "Paper source"},
    {"OUTBIN", "Output bin"},                    {"FINISH", "Finishing"},
    {"LESSPAPERCURL", "Reduce paper curl"},      {"FIXINTENSITYUP", "Improve toner fixing"},
    {"COLORMODE", "Colour matching"},            {"IMPROVEGRAY", "Improve grey"},
    {"UCRGCRFORIMAGE", "Enhance black printing"}, {"BRIGHTNESS", "Brightness"},
    {"CONTRAST", "Contrast"},                    {"DENSITYRED", "Red density"},
    {"DENSITYGREEN", "Green density"},           {"DENSITYBLUE", "Blue density"},
    {"FIDELITY", "Stop on unsupported settings"}};

// The width counts hexadecimal digits, not bytes. The names are keyed by the parsed number, so a
// key may be written in decimal or hexadecimal.
struct LogField {
    const char* pszName;
    int nWidth;
    std::map<unsigned, std::string> names;  // known values
};

// Must stand before kLogFields, which copies it while being built: objects in one file are
// initialised in the order they are defined.
const std::map<unsigned, std::string> kOnOff = {{0, "off"}, {1, "on"}};

// The order and the widths are the log's layout. The widths add up to 68 digits, which with the 10
// characters of the prefix make the 78 of a whole log, so changing one width shifts every field
// after it. Media 261, for example, stands in the log as 00000105. An empty map means the value is
// shown as a number.
const std::vector<LogField> kLogFields = {
    {"Media", 8, {{0, "plain"}, {4, "thin"}, {1, "thick"}, {2, "thicker"}, {9, "recycled"}, {5, "bond"},
                  {6, "envelope"}, {8, "thin envelope"}, {7, "thick envelope"}, {10, "postcard"}, {11, "label"},
                  {12, "glossy"}, {261, "inkjet"}, {280, "inkjet hagaki"}, {273, "glossy hagaki"},
                  {283, "plain hagaki"}, {279, "inkjet hagaki address"}, {272, "glossy hagaki address"},
                  {282, "plain hagaki address"}}},
    {"Print quality", 4, {{1, "draft"}, {2, "normal"}, {3, "fine"}}},
    {"Colour matching", 2, {{0, "none"}, {1, "auto"}, {2, "normal"}, {4, "vivid"}}},
    {"Improve grey", 2, kOnOff},
    {"Enhance black printing", 2, kOnOff},
    {"Brightness", 4, {}},
    {"Contrast", 4, {}},
    {"Red density", 4, {}},
    {"Green density", 4, {}},
    {"Blue density", 4, {}},
    {"Paper size code", 4, {}},
    {"Colour or mono", 4, {{1, "mono"}, {2, "colour"}}},
    {"Duplex", 4, {{0, "off"}, {0x0102, "on, short edge"}, {0x0100, "on, long edge"}}},
    {"Paper source", 4, {{1, "tray 1"}, {2, "tray 2"}, {256, "tray 3"}, {257, "tray 4"}, {270, "tray 5"},
                         {258, "MP tray"}, {4, "manual"}, {7, "auto"}}},
    {"Toner save", 2, kOnOff},
    {"Held private job", 2, kOnOff},
    {"Output bin", 4, {{1, "auto"}, {2, "upper"}}},
    {"Improve output", 2, {{0, "off"}, {1, "reduce paper curl"}, {0x10, "improve toner fixing"}}},
    {"Skip blank pages", 2, kOnOff},
    {"Reserved", 2, {}}};

// The value of a field's hexadecimal digits; false for any other character.
bool ParseHex(const std::string& digits, unsigned* pValue) {
    // Eight digits, the widest field, just fill a 32-bit unsigned. The caller's value is written
    // only on success.
    unsigned nValue = 0;
    for (const char c : digits) {
        const char* pszDigits = "0123456789ABCDEF";
        // strchr would find the terminator of the digit string when asked for a NUL, so a NUL is
        // ruled out first. Lower-case letters are raised to upper case: 'c' becomes 'C', at index
        // 12.
        const char* pszFound = c != '\0' ? std::strchr(pszDigits, c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c) : nullptr;
        if (pszFound == nullptr) return false;
        nValue = nValue * 16 + static_cast<unsigned>(pszFound - pszDigits);
    }
    *pValue = nValue;
    return true;
}

// Decides by the names in kLogFields, so renaming a field there can change how its value is shown.
// The lower-case "density" matches the red, green and blue fields.
bool IsSignedField(const std::string& name) {
    return name == "Brightness" || name == "Contrast" || name.find("density") != std::string::npos;
}

std::string ColourSpaceName(uint32_t nColorSpace) {
    switch (nColorSpace) {
        case 18: return "sGray";
        case 19: return "sRGB";
        default: return "colour space " + std::to_string(nColorSpace);
    }
}

}  // namespace

// Shows only the lines that begin with "@PJL SET " and passes over the rest. "@PJL SET DUPLEX=ON"
// becomes "Two-sided printing" followed by ON; an unknown key stands for itself.
std::string DescribePjlHeader(const std::string& header) {
    std::ostringstream text;
    std::istringstream lines(header);
    for (std::string line; std::getline(lines, line);) {
        const std::string set = "@PJL SET ";
        if (line.compare(0, set.size(), set) != 0) continue;
        const std::string setting = line.substr(set.size());
        // Without an equals sign, find returns npos: the key is then the whole setting, and so is
        // the value below, because npos + 1 wraps to 0.
        const std::string key = setting.substr(0, setting.find('='));
        const auto meaning = kPjlMeanings.find(key);
        char szLine[512];
        std::snprintf(szLine, sizeof(szLine), "  %-32s %s\n",
                      (meaning != kPjlMeanings.end() ? meaning->second : key).c_str(),
                      setting.substr(setting.find('=') + 1).c_str());
        text << szLine;
    }
    return text.str();
}

std::string DescribeJobSettingLog(const std::string& log) {
    std::ostringstream text;
    // Checked before anything is cut, so each substr below gets its full width. A log that does
    // not fit is shown as it came instead of being decoded in part.
    if (log.size() != kJobSettingLogSize || log.compare(0, 10, kJobSettingLogPrefix) != 0) {
        text << "  (not a 78-character log with the prefix " << kJobSettingLogPrefix << ": \"" << log << "\")\n";
        return text.str();
    }
    // The first field follows the 10 characters compared above.
    size_t nPos = 10;
    for (const LogField& field : kLogFields) {
        const std::string digits = log.substr(nPos, static_cast<size_t>(field.nWidth));
        nPos += static_cast<size_t>(field.nWidth);
        unsigned nValue = 0;
        std::string meaning;
        const bool bHex = ParseHex(digits, &nValue);
        // After a failed parse nValue is still 0 and may well find a name such as "off"; the test
        // of bHex has to come first so that it is not shown.
        const auto name = field.names.find(nValue);
        if (!bHex) {
            meaning = "(not hexadecimal)";
        } else if (name != field.names.end()) {
            meaning = name->second;
        } else if (IsSignedField(field.pszName)) {
            // The digits hold a 16-bit two's complement number: FFFE parses as 65534 and is shown
            // as -2.
            meaning = std::to_string(static_cast<int16_t>(nValue));
        } else {
            meaning = std::to_string(nValue);
        }
        char szLine[256];
        std::snprintf(szLine, sizeof(szLine), "  %-24s %-8s %s\n", field.pszName, digits.c_str(), meaning.c_str());
        text << szLine;
    }
    return text.str();
}

// Gives one line per page, counted from 1, and an empty text for a job without pages. The pixel
// lines can outnumber the encoded ones, because PWG raster stores a run of equal lines once with a
// repeat count.
std::string DescribePages(const PrinterJob& job) {
    std::ostringstream text;
    for (size_t i = 0; i < job.pages.size(); ++i) {
        const PwgPage& page = job.pages[i];
        // The raw size is multiplied in 64 bits: 70000 lines of 70000 bytes are 4900000000, more
        // than 32 bits hold.
        text << "  page " << i + 1 << ": " << page.nWidth << " x " << page.nHeight << " pixels, " << page.nBitsPerPixel
             << "-bit " << ColourSpaceName(page.nColorSpace) << ", " << page.nResolutionX << " x " << page.nResolutionY
             << " dpi, " << page.nPageWidth << " x " << page.nPageHeight << " points; " << page.nHeight
             << " lines in " << page.nEncodedLines << " encoded lines, " << page.nEncodedBytes << " bytes encoded, "
             << static_cast<uint64_t>(page.nHeight) * page.nBytesPerLine << " bytes raw\n";
    }
    return text.str();
}

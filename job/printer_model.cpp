// Reading a model's description, paper files, function list and rc file.
#include "job/printer_model.h"

#include <cups/cups.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "printconf/function_list.h"
#include "kvfiletool/settings_text.h"
#include "kvfiletool/unique_file.h"

namespace {

// 2540 hundredths of a millimetre to the inch, 72 points to the inch: 595 points come to 20990.
constexpr double kHundredthsMmPerPoint = 2540.0 / 72.0;
// Whole points rarely hit a metric size exactly: 595 x 842 points convert to 20990 x 29704, while
// A4 is 21000 x 29700. The slack lets the two count as the same paper.
constexpr int kSizeTolerance100mm = 100;  // 1 mm

// One "Name: numbers..." entry of a paper file.
using PaperEntries = std::map<std::string, std::vector<long>>;

// Reads every "Name: n n ..." line of a paper file (comment lines and, for paperinfij2, the
// header line have no ":" before their numbers and are skipped). Lines over 1023 characters
// arrive in pieces, as the settings library reads them; such pieces never parse as entries.
bool ReadPaperEntries(const std::string& path, PaperEntries* pEntries) {
    UniqueFile pFile = OpenFile(path.c_str(), "r");
    if (!pFile) return false;
    char szLine[kLineBufferSize];
    while (ReadTextLine(szLine, sizeof(szLine), pFile.get()) != nullptr) {
        if (szLine[0] == '#') continue;
        char* pszColon = std::strchr(szLine, ':');
        // A line without a colon, or with nothing before it, names no paper.
        if (pszColon == nullptr || pszColon == szLine) continue;
        std::string name(szLine, static_cast<size_t>(pszColon - szLine));
        std::vector<long> numbers;
        const char* p = pszColon + 1;
        // strtol skips leading blanks and leaves pszEnd at p when no number follows, which ends
        // the loop. "A4: 10 20 x" therefore gives 10 and 20, and the rest of the line is ignored.
        for (;;) {
            char* pszEnd = nullptr;
            const long nValue = std::strtol(p, &pszEnd, 10);
            if (pszEnd == p) break;
            numbers.push_back(nValue);
            p = pszEnd;
        }
        // The first entry for a name wins. A name without numbers is not stored, so a later line
        // can still supply them.
        if (!numbers.empty() && pEntries->count(name) == 0) (*pEntries)[name] = numbers;
    }
    return true;
}

// Makes a settings name usable inside a PWG size name, byte by byte and without changing its
// length: "My Form" becomes "my-form". The casts to unsigned char are needed because isalnum and
// tolower are undefined for negative values.
std::string Lowercase(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else result += '-';
    }
    return result;
}

bool CloseTo(int nA, int nB) { return std::abs(nA - nB) <= kSizeTolerance100mm; }

// The PWG name of a paper: the standard name for its size where one exists (looked up by
// the settings name first, then by size), otherwise a self-describing "om_" name.
void NamePaper(ModelPaper* pPaper) {
    const int nWidth = static_cast<int>(std::lround(pPaper->nWidthPoints * kHundredthsMmPerPoint));
    const int nLength = static_cast<int>(std::lround(pPaper->nHeightPoints * kHundredthsMmPerPoint));
    pwg_media_t* pMedia = pwgMediaForPPD(pPaper->name.c_str());
    // The name found by the settings name counts only if it is a standard one and its size agrees
    // in both directions; a familiar name on a different size would otherwise announce the wrong
    // paper. Failing that, the size alone decides.
    if (pMedia == nullptr || std::strncmp(pMedia->pwg, "custom_", 7) == 0 || !CloseTo(pMedia->width, nWidth) ||
        !CloseTo(pMedia->length, nLength)) {
        pMedia = pwgMediaForSize(nWidth, nLength);
    }
    // The same conditions again, because the lookup by size can also come back with nothing or
    // with a "custom_" name.
    if (pMedia != nullptr && std::strncmp(pMedia->pwg, "custom_", 7) != 0 && CloseTo(pMedia->width, nWidth) &&
        CloseTo(pMedia->length, nLength)) {
        // The standard's own dimensions are stored, not the converted ones: a paper of 595 x 842
        // points is recorded as 21000 x 29700, the numbers a client asking for A4 sends.
        pPaper->pwgName = pMedia->pwg;
        pPaper->nWidth100mm = pMedia->width;
        pPaper->nLength100mm = pMedia->length;
        return;
    }
    char szName[128];
    pwgFormatSizeName(szName, sizeof(szName), "om", Lowercase(pPaper->name).c_str(), nWidth, nLength, "mm");
    pPaper->pwgName = szName;
    pPaper->nWidth100mm = nWidth;
    pPaper->nLength100mm = nLength;
}

// Always returns false, so that a caller can set the message and leave in one statement. pError
// must not be null.
bool Fail(std::string* pError, const std::string& message) {
    *pError = message;
    return false;
}

// Says why a model file could not be used: it cannot be opened (with the system's reason), or
// it can and is not valid.
std::string ModelFileProblem(const std::string& path, const char* pszWhat) {
    // Opened again only to word the message: the reader that failed before has not said why.
    UniqueFile pFile = OpenFile(path.c_str(), "r");
    if (!pFile) return std::string("Cannot read the printer model's ") + pszWhat + " " + path + ": " + std::strerror(errno);
    return std::string("The printer model's ") + pszWhat + " " + path + " is not valid";
}

// Only the exact spellings count; "yes" or an empty value is refused and leaves *pValue alone.
bool ParseYesNo(const std::string& value, bool* pValue) {
    if (value != "Yes" && value != "No") return false;
    *pValue = value == "Yes";
    return true;
}

bool ParseNumber(const std::string& value, int nMin, int nMax, int* pValue) {
    // Digits only, so signs and blanks are refused, and at most six of them, so atoi cannot
    // overflow an int. *pValue is written only once the range check has passed as well.
    if (value.empty() || value.size() > 6 || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const int nValue = std::atoi(value.c_str());
    if (nValue < nMin || nValue > nMax) return false;
    *pValue = nValue;
    return true;
}

// The field of the printer's IEEE 1284 device ID that a description line names (DeviceMFG,
// DeviceMDL, DeviceCMD), or null. The PPD carries the ID and the application's auto-detection
// matches it: one text for both doors.
std::string* DeviceIdField(DeviceId* pId, const std::string& name) {
    // The pointer leads into *pId, so the caller can store the value through it; null tells it
    // that the line is no device ID field.
    if (name == "DeviceMFG") return &pId->manufacturer;
    if (name == "DeviceMDL") return &pId->model;
    if (name == "DeviceCMD") return &pId->commandSet;
    return nullptr;
}

// Whether choice is enabled for the item in the function list.
bool ChoiceEnabled(const RcInfo& settings, int nItem, const char* pszChoice) {
    const SettingItem& item = settings.pItems[nItem];
    for (int i = 0; i < item.nCount; ++i) {
        if (item.nEnable[i] == 1 && std::strcmp(item.ppszValue[i], pszChoice) == 0) return true;
    }
    return false;
}

}  // namespace

// The name becomes a folder and part of file names, so it may hold neither '/' nor '.': "../x" is
// refused, as is an empty name or one of kPrinterNameSize bytes or more.
bool IsSafeModelName(const std::string& model) {
    if (model.empty() || model.size() >= kPrinterNameSize) return false;
    return std::all_of(model.begin(), model.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

// A folder that cannot be opened gives an empty list, the same as a folder without models.
std::vector<std::string> FindModels(const std::string& prefix) {
    std::vector<std::string> models;
    DIR* pDir = opendir(prefix.c_str());
    if (pDir == nullptr) return models;
    while (const dirent* pEntry = readdir(pDir)) {
        const std::string name = pEntry->d_name;
        struct stat info {};
        // The name check comes first and also drops "." and "..". Having a paperinfij2 file is
        // what makes a folder a model; its other files are not looked at until it is loaded.
        if (IsSafeModelName(name) && stat((prefix + "/" + name + "/bin/inf/paperinfij2").c_str(), &info) == 0) {
            models.push_back(name);
        }
    }
    closedir(pDir);
    // readdir promises no order; sorting makes the list the same on every call.
    std::sort(models.begin(), models.end());
    return models;
}

// Starts from the settings that LoadModelFilesFrom prepared with the function list, then reads the
// rc file over them. When that fails, *pSettings has already been overwritten.
bool ReadModelDefaults(const ModelFiles& files, RcInfo* pSettings, std::string* pError) {
    *pSettings = files.settings;
    if (ReadRcFile(files.rcPath.c_str(), pSettings) != 0) return Fail(pError, ModelFileProblem(files.rcPath, "settings file"));
    return true;
}

// Collects everything in a local description and hands it over only at the end, so a failure
// leaves *pDescription as it was. Reading is strict: the first bad line ends it.
bool ReadModelDescription(const std::string& path, ModelDescription* pDescription, std::string* pError) {
    std::ifstream file(path);
    if (!file) return Fail(pError, ModelFileProblem(path, "description"));
    ModelDescription description;
    bool bName = false, bColor = false, bDuplex = false, bResolution = false, bSpeed = false, bToners = false;
    int nLine = 0;
    for (std::string line; std::getline(file, line);) {
        ++nLine;
        // Removed before the test for an empty line, so a blank line with a Windows line ending is
        // skipped too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t nEqual = line.find('=');
        const std::string name = line.substr(0, nEqual);
        const std::string value = nEqual == std::string::npos ? "" : line.substr(nEqual + 1);
        // Without '=' the whole line is taken as the name, and bOk starts false. The branches only
        // narrow it further, so such a line is refused even when the name is known.
        bool bOk = nEqual != std::string::npos;
        if (name == "Description") {
            description.name = value;
            bOk = bOk && !value.empty() && value.size() <= 127;
            bName = true;
        } else if (name == "ColorPrinter") {
            bOk = bOk && ParseYesNo(value, &description.bColor);
            bColor = true;
        } else if (name == "DuplexUnit") {
            bOk = bOk && ParseYesNo(value, &description.bDuplexUnit);
            bDuplex = true;
        } else if (name == "Resolution") {
            bOk = bOk && ParseNumber(value, 72, 2400, &description.nResolution);
            bResolution = true;
        } else if (name == "PagesPerMinute") {
            bOk = bOk && ParseNumber(value, 1, 1000, &description.nPagesPerMinute);
            bSpeed = true;
        } else if (name == "Toners") {
            // For "K,C" nStart goes 0, 2, 4 and the loop ends past the size of 3. The <= matters:
            // with "K," it allows one more round at 2, which finds an empty toner and refuses the
            // line. An empty value is refused the same way, and so is a ninth toner.
            for (size_t nStart = 0; bOk && nStart <= value.size();) {
                const size_t nComma = value.find(',', nStart);
                const std::string toner = value.substr(nStart, nComma == std::string::npos ? std::string::npos : nComma - nStart);
                bOk = !toner.empty() && description.toners.size() < 8;
                description.toners.push_back(toner);
                nStart = nComma == std::string::npos ? value.size() + 1 : nComma + 1;
            }
            bToners = true;
        } else if (std::string* pField = DeviceIdField(&description.deviceId, name)) {
            *pField = value;
            bOk = bOk && IsDeviceIdField(value);
        } else {
            // A misspelt name is reported with its line number here, not later as a missing entry.
            bOk = false;
        }
        if (!bOk) return Fail(pError, "The printer model's description " + path + " has a bad line " + std::to_string(nLine) + ": " + line);
    }
    const DeviceId& id = description.deviceId;
    // The device ID fields have no flags of their own: one that is still empty counts as not
    // given.
    const bool bDeviceId = !id.manufacturer.empty() && !id.model.empty() && !id.commandSet.empty();
    if (!bName || !bColor || !bDuplex || !bResolution || !bSpeed || !bToners || !bDeviceId) {
        return Fail(pError, "The printer model's description " + path +
                                " must give Description, ColorPrinter, DuplexUnit, Resolution, PagesPerMinute, Toners,"
                                " DeviceMFG, DeviceMDL and DeviceCMD");
    }
    *pDescription = description;
    return true;
}

bool LoadModelFiles(const std::string& prefix, const std::string& model, ModelFiles* pFiles, std::string* pError) {
    return LoadModelFilesAt(prefix + "/" + model + "/bin", model, pFiles, pError);
}

bool LoadModelFilesAt(const std::string& binFolder, const std::string& model, ModelFiles* pFiles, std::string* pError) {
    return LoadModelFilesFrom(binFolder + "/inf", binFolder, model, pFiles, pError);
}

// Loads in a fixed order: description, function list, rc file, papers. Later steps use what
// earlier ones stored in *pFiles, so after a failure it is partly filled and must not be used.
bool LoadModelFilesFrom(const std::string& fileFolder, const std::string& binFolder, const std::string& model,
                        ModelFiles* pFiles, std::string* pError) {
    // Checked before the name goes into the file names below and before any file is opened.
    if (!IsSafeModelName(model)) return Fail(pError, "Unusable model name");
    pFiles->model = model;
    pFiles->binFolder = binFolder;
    const std::string inf = fileFolder + "/";
    pFiles->paperInfoPath = inf + "paperinfij2";
    pFiles->rcPath = inf + "kv" + model + "rc";
    pFiles->functionListPath = inf + "kv" + model + "func";
    pFiles->descriptionPath = inf + "kv" + model + "desc";

    if (!ReadModelDescription(pFiles->descriptionPath, &pFiles->description, pError)) return false;
    // Must come before the printer name is set and the function list is read, as both write into
    // these settings.
    ResetRcInfo(&pFiles->settings);
    std::snprintf(pFiles->settings.szPrinterName, sizeof(pFiles->settings.szPrinterName), "%s", model.c_str());
    if (ReadFunctionList(pFiles->functionListPath.c_str(), &pFiles->settings) != 0) {
        return Fail(pError, ModelFileProblem(pFiles->functionListPath, "function list"));
    }
    // The function list offers what the printer has: the two must tell the same.
    const bool bOffersColor = ChoiceEnabled(pFiles->settings, kItemMonoColor, "FullColor") ||
                              ChoiceEnabled(pFiles->settings, kItemMonoColor, "Auto");
    const bool bOffersDuplex = ChoiceEnabled(pFiles->settings, kItemDuplex, "DuplexNoTumble") ||
                               ChoiceEnabled(pFiles->settings, kItemDuplex, "DuplexTumble");
    // Refused in both directions: a colour model whose list offers no colour choice fails just
    // like a monochrome one whose list does.
    if (bOffersColor != pFiles->description.bColor || bOffersDuplex != pFiles->description.bDuplexUnit) {
        return Fail(pError, "The printer model's description " + pFiles->descriptionPath +
                                " and its function list disagree on colour or two-sided printing");
    }
    // The values read are dropped. Reading them here makes an unusable rc file fail while loading,
    // not at the first job, and pFiles->settings stays without the defaults.
    RcInfo defaults{};
    if (!ReadModelDefaults(*pFiles, &defaults, pError)) return false;

    // Pixel sizes, sizes in points and printable areas come from three files and are joined by
    // paper name. All three files must open, even though a single paper may lack an area.
    PaperEntries pixels, points, areas;
    if (!ReadPaperEntries(pFiles->paperInfoPath, &pixels) || !ReadPaperEntries(inf + "PaperDimension", &points) ||
        !ReadPaperEntries(inf + "ImagingArea", &areas)) {
        return Fail(pError, "Cannot read the printer model's paper files in " + inf);
    }
    const SettingItem& pageSize = pFiles->settings.pItems[kItemPageSize];
    // Loading into a ModelFiles used before must not add to its old papers.
    pFiles->papers.clear();
    for (int i = 0; i < pageSize.nCount; ++i) {
        if (pageSize.nEnable[i] == 0) continue;
        ModelPaper paper;
        paper.name = pageSize.ppszValue[i];
        const auto pixel = pixels.find(paper.name);
        const auto point = points.find(paper.name);
        // A paper without both sizes is passed over instead of failing the model; only a model
        // left with no paper at all is refused below.
        if (pixel == pixels.end() || point == points.end() || pixel->second.size() < 2 || point->second.size() < 2) continue;
        // Tested while still long, so the casts below lose nothing; a number too big for strtol,
        // which returns the largest long, is caught here too.
        if (pixel->second[0] <= 0 || pixel->second[1] <= 0 || pixel->second[0] > 32767 || pixel->second[1] > 32767 ||
            point->second[0] <= 0 || point->second[1] <= 0 || point->second[0] > 32767 || point->second[1] > 32767) {
            continue;
        }
        paper.nPixelWidth = static_cast<int>(pixel->second[0]);
        paper.nPixelHeight = static_cast<int>(pixel->second[1]);
        paper.nWidthPoints = static_cast<int>(point->second[0]);
        paper.nHeightPoints = static_cast<int>(point->second[1]);
        const auto area = areas.find(paper.name);
        // Without a full area the paper stays usable and keeps the margins ModelPaper starts with.
        if (area != areas.end() && area->second.size() >= 4) {
            const long nLeft = area->second[0], nBottom = area->second[1], nRight = area->second[2], nTop = area->second[3];
            // The area gives edges measured from the bottom left corner, while margins are
            // distances from each paper edge. On 595 x 842 points, an area of 12 12 583 830 gives
            // 12 on all four sides, the right one as 595 - 583. An area reaching beyond the paper
            // gives 0, and no margin exceeds 200.
            paper.nMarginPoints[0] = static_cast<int>(std::clamp(nLeft, 0L, 200L));
            paper.nMarginPoints[1] = static_cast<int>(std::clamp(nBottom, 0L, 200L));
            paper.nMarginPoints[2] = static_cast<int>(std::clamp(paper.nWidthPoints - nRight, 0L, 200L));
            paper.nMarginPoints[3] = static_cast<int>(std::clamp(paper.nHeightPoints - nTop, 0L, 200L));
        }
        // Has to run before the duplicate test, which compares the PWG name set here.
        NamePaper(&paper);
        const bool bDuplicate = std::any_of(pFiles->papers.begin(), pFiles->papers.end(),
                                            [&](const ModelPaper& other) { return other.pwgName == paper.pwgName; });
        // Two settings names of the same size can end up with one PWG name. The first in the
        // function list's order stays, so a PWG name leads to a single paper.
        if (!bDuplicate) pFiles->papers.push_back(paper);
    }
    if (pFiles->papers.empty()) return Fail(pError, "No paper size of " + model + " has complete paper file entries");
    return true;
}

// The name is tried on all papers before any size is; in a single loop an earlier paper of nearly
// the same size would win over the one named. Width and length are not swapped, so a landscape
// request does not match a portrait paper. The pointer leads into files.papers and lasts only as
// long as that list is unchanged.
const ModelPaper* FindPaper(const ModelFiles& files, const std::string& pwgName, int nWidth100mm, int nLength100mm) {
    for (const ModelPaper& paper : files.papers) {
        if (paper.pwgName == pwgName) return &paper;
    }
    for (const ModelPaper& paper : files.papers) {
        if (CloseTo(paper.nWidth100mm, nWidth100mm) && CloseTo(paper.nLength100mm, nLength100mm)) return &paper;
    }
    return nullptr;
}

// Compares the settings name, not the PWG name, and exactly, including case. A paper dropped as a
// duplicate while loading is not found.
const ModelPaper* FindPaperByName(const ModelFiles& files, const std::string& name) {
    for (const ModelPaper& paper : files.papers) {
        if (paper.name == name) return &paper;
    }
    return nullptr;
}

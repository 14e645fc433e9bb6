// Writes the PPD of a model from its description (name, device ID, colour, speed), its function
// list (which choices it offers), its rc file (the defaults) and its paper files (sizes and
// printable areas).
// Usage: make_ppd <model> <folder with the model's files> <installed bin folder>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "job/printer_model.h"
#include "kvfiletool/settings_text.h"
#include "cups/ppd_options.h"

namespace {

// "Key: numbers..." lines of a paper file, by PageSize value.
std::map<std::string, std::string> ReadPaperFile(const std::string& path) {
    std::map<std::string, std::string> entries;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        const size_t nColon = line.find(':');
        if (line.empty() || line[0] == '#' || nColon == std::string::npos) continue;
        std::istringstream numbers(line.substr(nColon + 1));
        std::string text;
        for (std::string number; numbers >> number;) text += (text.empty() ? "" : " ") + number;
        entries.emplace(line.substr(0, nColon), text);
    }
    return entries;
}

int EnabledChoices(const SettingItem& item) {
    int nCount = 0;
    for (int i = 0; i < item.nCount; ++i) nCount += item.nEnable[i] == 1 ? 1 : 0;
    return nCount;
}

// A settings option whose default stands for the model's stored default: the model-default
// choice, listed first, or (Duplex) one of the option's own choices. A model that allows one
// choice or none (Duplex on a printer without a duplex unit) has nothing to offer there.
void PrintOption(const RcInfo& info, const JobOption& option) {
    const SettingItem& item = info.pItems[option.nItem];
    if (EnabledChoices(item) < 2) return;
    const bool bOwnChoice = std::strcmp(option.pszPpdDefault, kModelDefaultChoice) == 0;
    std::printf("\n*OpenUI *%s/%s: PickOne\n", option.pszPpdKeyword, option.pszLabel);
    std::printf("*OrderDependency: %d AnySetup *%s\n", option.nPpdOrder, option.pszPpdKeyword);
    std::printf("*Default%s: %s\n", option.pszPpdKeyword, option.pszPpdDefault);
    if (bOwnChoice) std::printf("*%s %s/%s: \"\"\n", option.pszPpdKeyword, kModelDefaultChoice, kModelDefaultLabel);
    for (int i = 0; i < item.nCount; ++i) {
        if (item.nEnable[i] != 1) continue;
        const std::string choice = PpdChoiceFromValue(option.nItem, item.ppszValue[i]);
        const std::string label = PpdChoiceLabel(option.nItem, item.ppszValue[i], item.ppszDisplay[i]);
        std::printf("*%s %s/%s: \"\"\n", option.pszPpdKeyword, choice.c_str(), label.c_str());
    }
    std::printf("*CloseUI: *%s\n", option.pszPpdKeyword);
}

// The colour mode, as CUPS maps it to print-color-mode (see ppd_options.h).
void PrintColorModel() {
    std::printf("\n*OpenUI *%s/Color Mode: PickOne\n*OrderDependency: %d AnySetup *%s\n", kColorModelKeyword,
                20 + kItemMonoColor, kColorModelKeyword);
    std::printf("*Default%s: %s\n", kColorModelKeyword, kColorChoice);
    std::printf("*%s %s/Color: \"\"\n*%s %s/Grayscale: \"\"\n", kColorModelKeyword, kColorChoice, kColorModelKeyword,
                kGreyChoice);
    std::printf("*CloseUI: *%s\n", kColorModelKeyword);
}

// Job options the printer takes besides the rc file's settings (output bin, special red):
// their choices from the option table; their defaults are the printer's own.
void PrintEnvironmentOption(const JobOption& option) {
    std::printf("\n*OpenUI *%s/%s: PickOne\n*OrderDependency: %d AnySetup *%s\n", option.pszPpdKeyword, option.pszLabel,
                option.nPpdOrder, option.pszPpdKeyword);
    std::printf("*Default%s: %s\n", option.pszPpdKeyword, option.pszPpdDefault);
    for (int i = 0; i < kJobChoiceCount; ++i) {
        const JobChoice& choice = kJobChoices[i];
        if (choice.nItem != -1 || std::strcmp(choice.pszEnvironment, option.pszEnvironment) != 0 || choice.pszPpd == nullptr) continue;
        std::printf("*%s %s/%s: \"\"\n", option.pszPpdKeyword, choice.pszPpd, choice.pszLabel);
    }
    std::printf("*CloseUI: *%s\n", option.pszPpdKeyword);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("Usage: make_ppd <model> <folder with the model's files> <installed bin folder>\n", stderr);
        return 2;
    }
    const std::string model = argv[1], folder = argv[2], installed = argv[3];
    ModelFiles files;
    std::string error;
    if (!LoadModelFilesFrom(folder, installed, model, &files, &error)) {
        std::fprintf(stderr, "make_ppd: %s\n", error.c_str());
        return 1;
    }
    RcInfo info{};
    if (!ReadModelDefaults(files, &info, &error)) {
        std::fprintf(stderr, "make_ppd: %s\n", error.c_str());
        return 1;
    }
    const ModelDescription& description = files.description;
    const auto dimensions = ReadPaperFile(folder + "/PaperDimension");
    const auto areas = ReadPaperFile(folder + "/ImagingArea");

    std::string upper = model;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* pszName = description.name.c_str();
    std::printf("*PPD-Adobe: \"4.3\"\n");
    std::printf("*%% PPD of the %s %s laser printer. Made by make_ppd; do not edit.\n", pszName,
                description.bColor ? "colour" : "monochrome");
    std::printf("*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n");
    std::printf("*LanguageEncoding: ISOLatin1\n*PCFileName: \"%s.PPD\"\n", upper.c_str());
    std::printf("*Manufacturer: \"Kelvane\"\n*Product: \"(%s)\"\n*ModelName: \"%s\"\n", upper.c_str(), pszName);
    std::printf("*ShortNickName: \"%s\"\n*NickName: \"%s, kelvane driver\"\n", pszName, pszName);
    // What the printer reports of itself: CUPS and desktop tools pick this PPD for it by that.
    std::printf("*1284DeviceID: \"%s\"\n", DeviceIdText(description.deviceId).c_str());
    std::printf("*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: %s\n*DefaultColorSpace: %s\n",
                description.bColor ? "True" : "False", description.bColor ? "RGB" : "Gray");
    std::printf("*FileSystem: False\n*Throughput: \"%d\"\n*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n",
                description.nPagesPerMinute);
    std::printf("*cupsVersion: 2.4\n*cupsManualCopies: False\n*cupsMaxCopies: %d\n", info.pItems[kItemCopies].nMax);
    // A hold PIN of four digits (job-password in IPP); the filter hands it to the printer only.
    std::printf("*cupsJobPassword: \"1111\"\n");
    std::printf("*cupsFilter2: \"application/vnd.cups-pdf application/octet-stream 0 pdftokelvane\"\n");
    std::printf("*KVModel: \"%s\"\n*KVModelFolder: \"%s\"\n", model.c_str(), installed.c_str());

    const SettingItem& pageSize = info.pItems[kItemPageSize];
    const std::string defaultSize = pageSize.ppszValue[pageSize.nIndex];
    std::map<std::string, bool> listed;
    std::string sizes, regions, areaLines, dimensionLines;
    for (int i = 0; i < pageSize.nCount; ++i) {
        const std::string size = pageSize.ppszValue[i];
        if (pageSize.nEnable[i] != 1 || listed[size] || !dimensions.count(size) || !areas.count(size)) continue;
        listed[size] = true;
        const std::string label = PpdChoiceLabel(kItemPageSize, size, pageSize.ppszDisplay[i]);
        const std::string dimension = dimensions.at(size);
        const std::string setPage = "\"<</PageSize[" + dimension + "]/ImagingBBox null>>setpagedevice\"\n";
        sizes += "*PageSize " + size + "/" + label + ": " + setPage;
        regions += "*PageRegion " + size + "/" + label + ": " + setPage;
        areaLines += "*ImageableArea " + size + "/" + label + ": \"" + areas.at(size) + "\"\n";
        dimensionLines += "*PaperDimension " + size + "/" + label + ": \"" + dimension + "\"\n";
    }
    std::printf("\n*OpenUI *PageSize/Media Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n");
    std::printf("*DefaultPageSize: %s\n%s*CloseUI: *PageSize\n", defaultSize.c_str(), sizes.c_str());
    std::printf("\n*OpenUI *PageRegion/Media Size: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n");
    std::printf("*DefaultPageRegion: %s\n%s*CloseUI: *PageRegion\n", defaultSize.c_str(), regions.c_str());
    std::printf("\n*DefaultImageableArea: %s\n%s", defaultSize.c_str(), areaLines.c_str());
    std::printf("\n*DefaultPaperDimension: %s\n%s", defaultSize.c_str(), dimensionLines.c_str());
    for (int i = 0; i < kJobOptionCount; ++i) {
        if (IsPpdSetting(kJobOptions[i])) PrintOption(info, kJobOptions[i]);
    }
    // A monochrome model prints grey whatever is asked: it has no colour mode to choose.
    if (description.bColor) PrintColorModel();
    for (int i = 0; i < kJobOptionCount; ++i) {
        const JobOption& option = kJobOptions[i];
        if (IsPpdEnvironmentOption(option) && (description.bColor || !option.bColourOnly)) PrintEnvironmentOption(option);
    }
    std::printf("\n*DefaultFont: Courier\n*Font Courier: Standard \"(002.004S)\" Standard ROM\n");
    return 0;
}

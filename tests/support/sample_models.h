// The sample models under model/ and what the tests expect of each, one row a model: its PPD and
// printed pages through CUPS (tests/cups/cups_test.cpp) and the choices its kvprintconf takes and
// refuses (tests/printconf/printconf_test.cpp). Both tests fail on a folder under model/ without
// its row here, so a new model is printed and configured as soon as it is added.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace testing_support {

struct SampleModel {
    const char* pszModel;
    const char* pszName;         // the description's product name
    bool bColor, bDuplex;        // ColorModel and two-sided Duplex choices in the PPD
    const char* pszDefaultSize;  // the rc file's PageSize, the PPD's default
    unsigned nWidth, nHeight;    // its pixels at 600 dpi
    const char* pszPaperPjl;     // its PJL paper name
    std::vector<std::string> slots, otherSlots;  // InputSlot choices the PPD has, and some it must not have
    // kvprintconf's switches: values the model's tool stores, and values it refuses (with the
    // exit status).
    std::vector<std::pair<std::string, std::string>> accepted;
    std::vector<std::tuple<std::string, std::string, int>> refused;
    // The IEEE 1284 device ID of its printers: the PPD's *1284DeviceID, what CUPS and the
    // application's -m auto pick the model by (tests/cups/device_id_test.cpp).
    const char* pszDeviceId = "";
};

inline const std::vector<SampleModel>& SampleModels() {
    static const std::vector<SampleModel> models = {
        {"kc350", "Kelvane KC350", true, true, "A4", 4961, 7016, "A4", {"AutoSelect", "Tray1", "Tray2", "MPTray", "Manual"},
         {"Tray3", "Tray4"},
         {{"-corm", "FullColor"}, {"-corm", "Auto"}, {"-duplex", "DuplexNoTumble"}, {"-duplex", "DuplexTumble"},
          {"-inslot", "Tray2"}, {"-inslot", "MPTray"}, {"-pt", "A4"}, {"-md", "Glossy"}, {"-cm", "Vivid"}, {"-red", "5"},
          {"-satu", "-20"}, {"-copies", "999"}},
         {{"-inslot", "Tray3", 11}, {"-inslot", "Tray4", 11}, {"-pt", "KvA4_B", 11}, {"-reso", "Draft", 11},
          {"-copies", "1000", 12}},
         "MFG:Kelvane;MDL:KC350;CMD:PJL,PWG;"},
        {"km200", "Kelvane KM200", false, false, "Letter", 5100, 6600, "LETTER", {"AutoSelect", "Tray1", "Tray3", "Tray4", "Manual"},
         {"Tray2", "MPTray"},
         {{"-corm", "Mono"}, {"-duplex", "None"}, {"-inslot", "Tray3"}, {"-inslot", "Tray4"}, {"-inslot", "Manual"},
          {"-pt", "Letter"}, {"-pt", "Kv3x5"}, {"-md", "BOND"}, {"-ts", "ON"}, {"-brit", "-20"}, {"-copies", "99"}},
         {{"-corm", "FullColor", 11}, {"-corm", "Auto", 11}, {"-duplex", "DuplexTumble", 11},
          {"-duplex", "DuplexNoTumble", 11}, {"-inslot", "Tray2", 11}, {"-inslot", "MPTray", 11}, {"-md", "Glossy", 11},
          {"-cm", "Vivid", 11}, {"-pt", "A3", 11}, {"-copies", "100", 12}, {"-red", "5", 12}, {"-satu", "1", 12}},
         "MFG:Kelvane;MDL:KM200;CMD:PJL,PWG;"},
    };
    return models;
}

// The names of the rows, in order.
inline std::vector<std::string> SampleModelNames() {
    std::vector<std::string> names;
    for (const SampleModel& sample : SampleModels()) names.push_back(sample.pszModel);
    return names;
}

// The folders in modelFolder (the tree's model/), sorted: the models the build installs and packages.
inline std::vector<std::string> ModelFolders(const std::string& modelFolder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(modelFolder)) {
        if (entry.is_directory()) names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testing_support

// Each model's PPD as CUPS finds it for a printer it discovered: the IEEE 1284 device ID in the
// PPD (*1284DeviceID), and lpinfo --device-id through a private cupsd (tests/tools/private-cupsd)
// with every model's PPD installed beside the system's, for the IDs such printers send.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/private_cups.h"
#include "tests/support/sample_models.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace testing_support;

// The MDL of a sample model's device ID ("KC350" of "MFG:Kelvane;MDL:KC350;CMD:PJL,PWG;").
std::string ModelField(const SampleModel& sample) {
    const std::string id = sample.pszDeviceId;
    const size_t nAt = id.find(";MDL:");
    return nAt == std::string::npos ? "" : id.substr(nAt + 5, id.find(';', nAt + 5) - nAt - 5);
}

// The value of a PPD's main keyword line ("*Keyword: value"), or "" when it has none.
std::string PpdLine(const std::string& ppd, const std::string& keyword) {
    std::istringstream lines(ppd);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("*" + keyword + ":", 0) == 0) return line.substr(keyword.size() + 2);
    }
    return "";
}

std::string MakePpd(const std::string& model) {
    const std::string folder = std::string(KV_SOURCE_DIR) + "/model/" + model;
    const ProcessResult ppd = RunProcess(MAKE_PPD_BINARY, {model, folder, "/opt/kelvane/" + model + "/bin"});
    EXPECT_EQ(ppd.nExitStatus, 0) << ppd.err;
    return ppd.out;
}

TEST(PpdDeviceIdTest, EveryModelsPpdNamesItsPrinter) {
    ASSERT_EQ(SampleModelNames(), ModelFolders(std::string(KV_SOURCE_DIR) + "/model")) << "tests/support/sample_models.h";
    for (const SampleModel& sample : SampleModels()) {
        EXPECT_EQ(PpdLine(MakePpd(sample.pszModel), "1284DeviceID"), " \"" + std::string(sample.pszDeviceId) + "\"") << sample.pszModel;
    }
}

// A model whose description lacks a field of the device ID, or has one that would end the ID's
// field or the PPD's quoted text, gets no PPD; make_ppd names what is wrong.
TEST(PpdDeviceIdTest, AModelWithoutAWholeDeviceIdGetsNoPpd) {
    const std::string source = std::string(KV_SOURCE_DIR) + "/model/kc350/";
    const std::string description = ReadFile(source + "kvkc350desc");
    const struct {
        const char* pszName;
        const char* pszLine;     // the DeviceMDL line's place takes this
        const char* pszMessage;  // what make_ppd's message holds
    } kCases[] = {
        {"no model", "", "DeviceMDL"},
        {"a semicolon", "DeviceMDL=KC350;CMD:PCL\n", "DeviceMDL=KC350;CMD:PCL"},
        {"a quote", "DeviceMDL=KC350\"\n", "DeviceMDL=KC350\""},
        {"a line break of its own", "DeviceMDL=KC\r350\n", "DeviceMDL=KC"},
        {"nothing", "DeviceMDL=\n", "DeviceMDL="},
    };
    for (const auto& c : kCases) {
        TempDir folder;
        for (const char* pszFile : {"paperinfij2", "ImagingArea", "PaperDimension", "kvkc350func", "kvkc350rc"}) {
            WriteFile(folder / pszFile, ReadFile(source + pszFile));
        }
        const size_t nAt = description.find("DeviceMDL=");
        ASSERT_NE(nAt, std::string::npos);
        WriteFile(folder / "kvkc350desc", description.substr(0, nAt) + c.pszLine + description.substr(description.find('\n', nAt) + 1));
        const ProcessResult ppd = RunProcess(MAKE_PPD_BINARY, {"kc350", folder.path(), "/opt/kelvane/kc350/bin"});
        EXPECT_NE(ppd.nExitStatus, 0) << c.pszName;
        EXPECT_NE(ppd.err.find(c.pszMessage), std::string::npos) << c.pszName << ": " << ppd.err;
        EXPECT_EQ(ppd.out.find("*1284DeviceID"), std::string::npos) << c.pszName;
    }
}

// The ppd-name of every line lpinfo -m printed, best match first.
std::vector<std::string> PpdNames(const std::string& listing) {
    std::vector<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find(' ')));
    return names;
}

class LpinfoDeviceIdTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* pszTool : {"/usr/sbin/cupsd", "/usr/sbin/lpinfo"}) {
            if (access(pszTool, X_OK) != 0) GTEST_SKIP() << pszTool << " is not installed";
        }
        if (geteuid() != 0) GTEST_SKIP() << "a private cupsd needs root";
        cups_ = std::make_unique<PrivateCups>("kc350", std::string(KV_SOURCE_DIR) + "/model/kc350");
        ASSERT_TRUE(cups_->started());
        // The other models' PPDs beside it, as a package installs them all; the scheduler's
        // driver lister looks at the folder again at every request.
        for (const SampleModel& sample : SampleModels()) {
            const std::string path = cups_->dir() + "/ppd/" + sample.pszModel + ".ppd";
            if (FileExists(path)) continue;
            WriteFile(path, MakePpd(sample.pszModel));
            chmod(path.c_str(), 0644);
        }
    }

    // What lpinfo --device-id id -m lists, one "ppd-name make-and-model" line each.
    std::string Lpinfo(const std::string& deviceId) const {
        return RunProcess("/usr/sbin/lpinfo", {"-h", cups_->server(), "--device-id", deviceId, "-m"}).out;
    }

    std::unique_ptr<PrivateCups> cups_;
};

// The IDs real printers send: ours exactly, with the class and description keys around it, in
// other letter cases, and with the command set missing. Each lists our PPD of that model first,
// and never the other model's; other printers find none of ours.
TEST_F(LpinfoDeviceIdTest, EachModelsDeviceIdFindsItsPpdFirstAndNoOtherPrinterFindsOne) {
    struct Variant {
        const char* pszName;
        std::string (*make)(const std::string& mfg, const std::string& mdl);
    };
    const Variant kVariants[] = {
        {"as the PPD has it",
         [](const std::string& mfg, const std::string& mdl) { return "MFG:" + mfg + ";MDL:" + mdl + ";CMD:PJL,PWG;"; }},
        {"with class and description",
         [](const std::string& mfg, const std::string& mdl) {
             return "MFG:" + mfg + ";CMD:PJL,PWG;MDL:" + mdl + ";CLS:PRINTER;DES:" + mfg + " " + mdl + " Laser;";
         }},
        {"keys in small letters",
         [](const std::string& mfg, const std::string& mdl) { return "mfg:" + mfg + ";mdl:" + mdl + ";cmd:PJL,PWG;cls:PRINTER;"; }},
        {"values in capitals", [](const std::string& mfg, const std::string& mdl) {
             std::string id = "MFG:" + mfg + ";MDL:" + mdl + ";";
             for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return id;
         }},
        {"without a command set",
         [](const std::string& mfg, const std::string& mdl) { return "CLS:PRINTER;MFG:" + mfg + ";MDL:" + mdl + ";"; }},
    };
    for (const SampleModel& id : SampleModels()) {
        ASSERT_FALSE(ModelField(id).empty()) << id.pszModel << ": " << id.pszDeviceId;
        for (const Variant& variant : kVariants) {
            const std::string deviceId = variant.make("Kelvane", ModelField(id));
            const std::string listing = Lpinfo(deviceId);
            const std::vector<std::string> names = PpdNames(listing);
            if (names.empty()) {
                ADD_FAILURE() << id.pszModel << ", " << variant.pszName << ": nothing for " << deviceId;
                continue;
            }
            EXPECT_EQ(names[0], "extra-1/" + std::string(id.pszModel) + ".ppd")
                << id.pszModel << ", " << variant.pszName << ": " << deviceId << "\n" << listing;
            for (const SampleModel& other : SampleModels()) {
                if (&other == &id) continue;
                EXPECT_EQ(listing.find("extra-1/" + std::string(other.pszModel) + ".ppd"), std::string::npos)
                    << id.pszModel << ", " << variant.pszName << ": the " << other.pszModel << " PPD is offered\n" << listing;
            }
        }
    }
    // A printer of another make, or another model whose name holds ours, finds none of our
    // PPDs. (CUPS takes a PPD whose values hold the printer's: a printer reporting "MDL:KC35"
    // would be offered ours.)
    for (const char* pszDeviceId : {"MFG:Kelvane;MDL:KC3500;CMD:PJL,PWG;", "MFG:Kelvane;MDL:XKM200;CMD:PJL,PWG;",
                                    "MFG:Acme;MDL:KC350;CMD:PJL,PWG;", "MFG:HP;MDL:Color LaserJet CM3530 MFP;CMD:PJL,PDF;"}) {
        const std::string listing = Lpinfo(pszDeviceId);
        EXPECT_EQ(listing.find("extra-1/"), std::string::npos) << pszDeviceId << "\n" << listing;
    }
}

}  // namespace

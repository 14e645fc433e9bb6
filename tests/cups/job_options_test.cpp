// A CUPS job's settings: the job's option first, then the queue's default (the PPD default an
// administrator set), then the model's stored default (rc file); the colour mode as cupsd
// really passes it; the hold PIN, output bin and special red; refused values.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "printconf/function_list.h"
#include "cups/job_options.h"
#include "kvfiletool/settings_text.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace testing_support;

const std::string kModel = std::string(KV_SOURCE_DIR) + "/model/kc350/";

struct Job {
    bool bOk = false;
    RcInfo* pRcInfo = nullptr;
    JobRequest extras;
    std::string err;
};

// The sample model's PPD, as make_ppd writes it for the build's installation.
const std::string& SamplePpd() {
    static const std::string ppd = RunProcess(MAKE_PPD_BINARY, {"kc350", kModel, "/opt/kelvane/kc350/bin"}).out;
    return ppd;
}

std::string Value(const RcInfo* pRcInfo, int nItem) {
    const SettingItem& item = pRcInfo->pItems[nItem];
    return IsChoiceItem(nItem) ? std::string(item.ppszValue[item.nIndex]) : std::to_string(item.nValue);
}

// Runs the option resolution with a queue PPD whose defaults are changed as an administrator
// would (lines "*DefaultX: Y" replaced) and an rc file with the given lines changed.
Job Resolve(const std::string& options, const std::vector<std::pair<std::string, std::string>>& queueDefaults = {},
            const std::vector<std::pair<std::string, std::string>>& rcValues = {}, const char* pszCopies = "1") {
    TempDir dir;
    std::string ppd = SamplePpd();
    for (const auto& [keyword, choice] : queueDefaults) {
        const std::string line = "*Default" + keyword + ": ";
        const size_t nAt = ppd.find(line);
        EXPECT_NE(nAt, std::string::npos) << keyword;
        ppd.replace(nAt, ppd.find('\n', nAt) - nAt, line + choice);
    }
    WriteFile(dir / "q.ppd", ppd);
    std::string rc = ReadFile(kModel + "kvkc350rc");
    for (const auto& [name, value] : rcValues) {
        const size_t nAt = rc.find("\n" + name + "=");
        EXPECT_NE(nAt, std::string::npos) << name;
        rc.replace(nAt + 1, rc.find('\n', nAt + 1) - nAt - 1, name + "=" + value);
    }
    WriteFile(dir / "rc", rc);

    Job job;
    job.pRcInfo = GetProgramRcInfo();
    ResetRcInfo(job.pRcInfo);
    std::snprintf(job.pRcInfo->szPrinterName, sizeof(job.pRcInfo->szPrinterName), "kc350");
    EXPECT_EQ(ReadFunctionList((kModel + "kvkc350func").c_str(), job.pRcInfo), 0u);
    EXPECT_EQ(ReadRcFile((dir / "rc").c_str(), job.pRcInfo), 0u);
    ppd_file_t* pPpd = ppdOpenFile((dir / "q.ppd").c_str());
    EXPECT_NE(pPpd, nullptr);
    cups_option_t* pOptions = nullptr;
    const int nOptions = cupsParseOptions(options.c_str(), 0, &pOptions);
    testing::internal::CaptureStderr();
    job.bOk = ApplyJobOptions(pPpd, nOptions, pOptions, pszCopies, job.pRcInfo, &job.extras);
    job.err = testing::internal::GetCapturedStderr();
    cupsFreeOptions(nOptions, pOptions);
    ppdClose(pPpd);
    return job;
}

using Settings = std::vector<std::pair<std::string, std::string>>;

struct PrecedenceCase {
    const char* pszName;
    std::string options;  // as cupsd passes them (it adds print-color-mode to every job)
    Settings queue;       // defaults the administrator set
    Settings rc;          // kvprintconf's stored defaults
    int nItem;
    const char* pszExpected;
};

// Test names in listings: the case's name, not its bytes.
void PrintTo(const PrecedenceCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class PrecedenceTest : public ::testing::TestWithParam<PrecedenceCase> {};

TEST_P(PrecedenceTest, JobThenQueueThenModel) {
    const PrecedenceCase& c = GetParam();
    const Job job = Resolve(c.options, c.queue, c.rc);
    ASSERT_TRUE(job.bOk) << job.err;
    EXPECT_EQ(Value(job.pRcInfo, c.nItem), c.pszExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Options, PrecedenceTest,
    ::testing::Values(
        // The colour mode, as cupsd 2.4 passes it on a colour queue (default RGB) and a grey one.
        PrecedenceCase{"NewQueueFollowsModelAuto", "print-color-mode=color", {}, {}, kItemMonoColor, "Auto"},
        PrecedenceCase{"NewQueueFollowsModelMono", "print-color-mode=color", {}, {{"KVMonoColor", "Mono"}}, kItemMonoColor, "Mono"},
        PrecedenceCase{"JobGreyOnColourQueue", "print-color-mode=monochrome ColorModel=Gray", {}, {}, kItemMonoColor, "Mono"},
        PrecedenceCase{"JobColorModelBeatsQueueMode", "ColorModel=RGB print-color-mode=monochrome", {}, {{"KVMonoColor", "Mono"}},
                       kItemMonoColor, "FullColor"},
        PrecedenceCase{"GreyQueue", "print-color-mode=monochrome ColorModel=Gray", {{"ColorModel", "Gray"}}, {}, kItemMonoColor, "Mono"},
        PrecedenceCase{"JobColourOnGreyQueue", "print-color-mode=color", {{"ColorModel", "Gray"}}, {}, kItemMonoColor, "FullColor"},
        // Options with the model-default choice.
        PrecedenceCase{"ModelMediaType", "", {}, {{"MediaType", "Thick"}}, kItemMediaType, "Thick"},
        PrecedenceCase{"QueueMediaType", "", {{"MediaType", "Thin"}}, {{"MediaType", "Thick"}}, kItemMediaType, "Thin"},
        PrecedenceCase{"JobMediaType", "MediaType=Glossy", {{"MediaType", "Thin"}}, {{"MediaType", "Thick"}}, kItemMediaType, "Glossy"},
        PrecedenceCase{"JobAsksModelDefault", "MediaType=PrinterDefault", {{"MediaType", "Thin"}}, {{"MediaType", "Thick"}},
                       kItemMediaType, "Thick"},
        PrecedenceCase{"ModelCollate", "", {}, {{"Collate", "ON"}}, kItemCollate, "ON"},
        PrecedenceCase{"JobCollateFromIpp", "collate=false", {}, {{"Collate", "ON"}}, kItemCollate, "OFF"},
        PrecedenceCase{"JobCollateFromDocumentHandling", "multiple-document-handling=separate-documents-collated-copies", {}, {},
                       kItemCollate, "ON"},
        // Duplex: None is the PPD's default and stands for the model's; sides (cupsd adds Duplex) wins.
        PrecedenceCase{"ModelDuplex", "", {}, {{"KVDuplex", "DuplexTumble"}}, kItemDuplex, "DuplexTumble"},
        PrecedenceCase{"QueueDuplex", "", {{"Duplex", "DuplexNoTumble"}}, {}, kItemDuplex, "DuplexNoTumble"},
        PrecedenceCase{"JobOneSided", "sides=one-sided Duplex=None", {{"Duplex", "DuplexNoTumble"}}, {{"KVDuplex", "DuplexTumble"}},
                       kItemDuplex, "None"},
        PrecedenceCase{"JobSides", "sides=two-sided-short-edge", {}, {}, kItemDuplex, "DuplexTumble"},
        // The paper size always comes from the queue or the job; numbers from the job or the model.
        PrecedenceCase{"QueuePaper", "", {{"PageSize", "Letter"}}, {{"PageSize", "A5"}}, kItemPageSize, "Letter"},
        PrecedenceCase{"JobMedia", "media=A5", {}, {}, kItemPageSize, "A5"},
        PrecedenceCase{"ModelBrightness", "", {}, {{"Brightness", "3"}}, kItemBrightness, "3"},
        PrecedenceCase{"JobBrightness", "Brightness=-5", {}, {{"Brightness", "3"}}, kItemBrightness, "-5"}),
    [](const ::testing::TestParamInfo<PrecedenceCase>& param) { return std::string(param.param.pszName); });

TEST(JobExtrasTest, PinOutputBinSpecialRedAndCopies) {
    Job job = Resolve("job-password=0472 output-bin=upper KVSpecialRed=120", {}, {}, "3");
    ASSERT_TRUE(job.bOk) << job.err;
    EXPECT_EQ(job.extras.pin, "0472");
    EXPECT_EQ(job.extras.outputTray, "OFF");
    EXPECT_EQ(job.extras.specialRed, "120");
    EXPECT_EQ(job.extras.nCopies, 3);
    EXPECT_EQ(job.err.find("0472"), std::string::npos);

    job = Resolve("", {{"OutputBin", "Upper"}, {"KVSpecialRed", "Recommend"}});
    EXPECT_EQ(job.extras.outputTray, "OFF");
    EXPECT_EQ(job.extras.specialRed, "RECOMMEND");
    job = Resolve("");
    EXPECT_EQ(job.extras.pin, "");
    EXPECT_EQ(job.extras.outputTray, "");
    EXPECT_EQ(job.extras.specialRed, "");
}

TEST(JobExtrasTest, RefusedValuesFailTheJobWithAReason) {
    struct Case {
        std::string options;
        const char* pszCopies;
        const char* pszError;
    };
    const Case cases[] = {
        {"job-password=12345", "1", "ERROR: The job's PIN (job-password) must be 4 digits"},
        {"job-password=12a4", "1", "ERROR: The job's PIN (job-password) must be 4 digits"},
        {"KVSpecialRed=169", "1", "ERROR: KVSpecialRed=169 is not available on this printer"},
        {"", "1000", "ERROR: Copies=1000 is outside 1 to 999 on this printer"},
        {"Brightness=50", "1", "ERROR: Brightness=50 is outside -20 to 20 on this printer"},
        {"MediaType=Inkjet", "1", "ERROR: MediaType=Inkjet is not available on this printer"},
    };
    for (const Case& c : cases) {
        const Job job = Resolve(c.options, {}, {}, c.pszCopies);
        EXPECT_FALSE(job.bOk) << c.options;
        EXPECT_NE(job.err.find(c.pszError), std::string::npos) << job.err;
        EXPECT_EQ(job.err.find("12345"), std::string::npos);
    }
}

TEST(JobOptionNotesTest, OnlyOptionsNobodyKnowsAreNoted) {
    const Job job = Resolve("media=A4 sides=one-sided number-up=1 job-uuid=urn:uuid:1 finishings=3 Brightness=2 Duplex=None "
                            "PageSize=A4 print-color-mode=color collate FooBar=1");
    ASSERT_TRUE(job.bOk) << job.err;
    EXPECT_EQ(job.err, "DEBUG: Option FooBar is not one of this printer's; ignored\n");
}

}  // namespace

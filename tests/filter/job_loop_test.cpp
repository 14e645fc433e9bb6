// The job loop with recording operations: the order of the calls, the lines and copies they
// get, and the messages and outcomes of its failure table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "filter/job_loop.h"
#include "tests/support/test_helpers.h"

namespace {

// Records the operations the loop calls; StartJob or StartPage can be made to fail.
struct Recorder {
    std::vector<std::string> calls;
    std::string lineStarts;  // first byte of every line WritePageData got
    int nStartJobResult = 0;
    int nStartPageResult = 0;
    std::string truncateAtStartPage;  // folder whose files StartPage empties, from its 2nd call
    int nStartPages = 0;
};
Recorder g_recorder;

int RecordStartJob(const JobSettings*, JobContext* pContext) {
    g_recorder.calls.push_back("StartJob");
    pContext->nPageCount = 0;
    return g_recorder.nStartJobResult;
}
int RecordEndJob(const JobSettings*, JobContext*) {
    g_recorder.calls.push_back("EndJob");
    return 0;
}
int RecordStartPage(const JobSettings*, JobContext* pContext) {
    ++pContext->nPageCount;
    g_recorder.calls.push_back("StartPage " + std::to_string(pContext->pLine[0]));
    if (++g_recorder.nStartPages >= 2 && !g_recorder.truncateAtStartPage.empty()) {
        for (const auto& entry : std::filesystem::directory_iterator(g_recorder.truncateAtStartPage)) {
            std::filesystem::resize_file(entry.path(), 0);
        }
    }
    return g_recorder.nStartPageResult;
}
int RecordEndPage(const JobSettings*, JobContext*) {
    g_recorder.calls.push_back("EndPage");
    return 0;
}
int RecordWritePageData(const JobSettings*, JobContext* pContext) {
    g_recorder.calls.push_back("WritePageData");
    g_recorder.lineStarts += static_cast<char>(pContext->pLine[0]);
    return 0;
}

const PageOperations kRecordingOperations = {RecordStartJob, RecordEndJob, RecordStartPage, RecordEndPage,
                                             RecordWritePageData};

class JobLoopTest : public ::testing::Test {
protected:
    void SetUp() override { g_recorder = Recorder(); }

    // Runs a job of nWidth x nHeight pixel pages whose lines start with "1", "2", ... on page 1, "a",
    // "b", ... on page 2; nBytes cuts the input after that many pixel bytes of the last page.
    int Run(int nPages, int nHeight = 1, int nCopies = 1, size_t nLastPageBytes = std::string::npos, int nWidth = 2) {
        input.clear();
        for (int i = 1; i <= nPages; ++i) {
            std::string pixels;
            for (int y = 0; y < nHeight; ++y) {
                pixels += std::string(1, char((i == 1 ? '1' : 'a' + (i - 2) * 8) + y)) + std::string(3 * nWidth - 1, 'B');
            }
            if (i == nPages) pixels = pixels.substr(0, std::min(nLastPageBytes, pixels.size()));
            input += "P6 " + std::to_string(nWidth) + " " + std::to_string(nHeight) + " 255\n" + pixels;
        }
        FILE* pInput = fmemopen(input.data(), input.size(), "rb");
        JobSettings settings{};
        settings.pInputFile = pInput;
        settings.nPixelWidth = static_cast<int16_t>(nWidth);
        settings.nPixelHeight = static_cast<int16_t>(nHeight);
        settings.nBytesPerLine = 3 * nWidth;
        settings.nCopies = static_cast<int16_t>(nCopies);
        testing::internal::CaptureStderr();
        const int nResult = RunJobWith(&settings, &kRecordingOperations);
        err = testing::internal::GetCapturedStderr();
        std::fclose(pInput);
        return nResult;
    }

    std::string input;
    std::string err;
};

TEST_F(JobLoopTest, OperationsRunInOrder) {
    EXPECT_EQ(Run(2), 0);
    EXPECT_EQ(g_recorder.calls, (std::vector<std::string>{"StartJob", "StartPage 49", "WritePageData", "EndPage",
                                                          "StartPage 97", "WritePageData", "EndPage", "EndJob"}));
    EXPECT_EQ(err, "INFO: The printer is ready to print.\n");
}

TEST_F(JobLoopTest, FailingStartJobEndsTheJob) {
    g_recorder.nStartJobResult = 3;
    EXPECT_EQ(Run(2), 0);
    EXPECT_EQ(g_recorder.calls, (std::vector<std::string>{"StartJob", "EndJob"}));
    EXPECT_EQ(err, "ERROR: Initializing printer for new job failed.\nINFO: The printer is ready to print.\n");
}

TEST_F(JobLoopTest, FailingStartPageEndsTheJobAfterThatPage) {
    g_recorder.nStartPageResult = 4;
    EXPECT_EQ(Run(2), 0);
    EXPECT_EQ(g_recorder.calls, (std::vector<std::string>{"StartJob", "StartPage 49", "EndPage", "EndJob"}));
    EXPECT_EQ(err, "ERROR: Initializing the printer for new page failed.\nINFO: The printer is ready to print.\n");
}

// Lines reach the operations one by one, with StartPage seeing the first; uncollated copies get
// the same lines again from the copy file, and a page cut short ends in black (zero) lines.
TEST_F(JobLoopTest, EveryLineOfEveryCopyReachesWritePageData) {
    EXPECT_EQ(Run(2, 3, 2, 8), 0);
    const std::vector<std::string> page49 = {"StartPage 49", "WritePageData", "WritePageData", "WritePageData", "EndPage"};
    const std::vector<std::string> page97 = {"StartPage 97", "WritePageData", "WritePageData", "WritePageData", "EndPage"};
    std::vector<std::string> expected = {"StartJob"};
    for (const auto* pPage : {&page49, &page49, &page97, &page97}) expected.insert(expected.end(), pPage->begin(), pPage->end());
    expected.push_back("EndJob");
    EXPECT_EQ(g_recorder.calls, expected);
    EXPECT_EQ(g_recorder.lineStarts, std::string("123123ab") + '\0' + "ab" + '\0');
    EXPECT_EQ(err, "INFO: The printer is ready to print.\n");
}

// A copy whose rows cannot all be read back from the copy file stops in its middle: the page is
// never ended, so nothing of it can be sent as if it were whole, and the job ends.
TEST_F(JobLoopTest, CopyCutShortInItsMiddleIsNeverEnded) {
    testing_support::TempDir tmp;
    setenv("TMPDIR", tmp.path().c_str(), 1);
    g_recorder.truncateAtStartPage = tmp.path();
    // Pages taller than one read of rows (256 KiB), so the copy file is read in several pieces.
    EXPECT_EQ(Run(1, 10000, 2, std::string::npos, 10), 0);
    unsetenv("TMPDIR");
    EXPECT_EQ(std::count(g_recorder.calls.begin(), g_recorder.calls.end(), "StartPage 49"), 2);
    EXPECT_EQ(std::count(g_recorder.calls.begin(), g_recorder.calls.end(), "EndPage"), 1);
    EXPECT_EQ(g_recorder.calls.back(), "EndJob");
    EXPECT_EQ(err, "ERROR: Reading raster data from temporary file failed!\nINFO: The printer is ready to print.\n");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "copy file left";
}

}  // namespace

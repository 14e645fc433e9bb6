// The job loop with operations that fail: the messages and outcomes of its failure table.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "job_loop.h"

namespace {

// Records the operations the loop calls; StartJob or StartPage can be made to fail.
struct Recorder {
    std::vector<std::string> calls;
    int nStartJobResult = 0;
    int nStartPageResult = 0;
};
// The operations are plain functions without a test object, so they report through this global.
// SetUp replaces it before each test, which clears the calls and sets both results back to 0.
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
    // Run writes the page number as the first pixel byte, so "StartPage 2" in the list shows that
    // the second page's data was already in the buffer when the operation was called.
    g_recorder.calls.push_back("StartPage " + std::to_string(pContext->pPageBuffer[0]));
    return g_recorder.nStartPageResult;
}
int RecordEndPage(const JobSettings*, JobContext*) {
    g_recorder.calls.push_back("EndPage");
    return 0;
}
int RecordWritePageData(const JobSettings*, JobContext*) {
    g_recorder.calls.push_back("WritePageData");
    return 0;
}

const PageOperations kRecordingOperations = {RecordStartJob, RecordEndJob, RecordStartPage, RecordEndPage,
                                             RecordWritePageData};

class JobLoopTest : public ::testing::Test {
protected:
    void SetUp() override { g_recorder = Recorder(); }

    // Runs a job of 2 x 1 pixel pages whose first byte is the page number.
    int Run(int nPages, int nHeight = 1) {
        input.clear();
        // Each page is a P6 header for 2 x 1 pixels followed by 2 * 3 = 6 bytes: the page number,
        // then "BCDEF". The header says height 1 even when nHeight differs.
        for (int i = 1; i <= nPages; ++i) input += "P6 2 1 255\n" + std::string(1, char(i)) + "BCDEF";
        // The stream reads directly from the member's memory, so input must not change until
        // fclose.
        FILE* pInput = fmemopen(input.data(), input.size(), "rb");
        JobSettings settings{};
        settings.pInputFile = pInput;
        settings.nPixelWidth = 2;
        settings.nPixelHeight = static_cast<int16_t>(nHeight);
        settings.nBytesPerLine = 6;
        settings.nCopies = 1;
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
    EXPECT_EQ(g_recorder.calls, (std::vector<std::string>{"StartJob", "StartPage 1", "WritePageData", "EndPage",
                                                          "StartPage 2", "WritePageData", "EndPage", "EndJob"}));
    EXPECT_EQ(err, "INFO: The printer is ready to print.\n");
}

TEST_F(JobLoopTest, FailingStartJobEndsTheJob) {
    g_recorder.nStartJobResult = 3;
    // The job still returns 0 although StartJob gave 3; the failure shows only in the message and
    // the calls.
    EXPECT_EQ(Run(2), 0);
    EXPECT_EQ(g_recorder.calls, (std::vector<std::string>{"StartJob", "EndJob"}));
    EXPECT_EQ(err, "ERROR: Initializing printer for new job failed.\nINFO: The printer is ready to print.\n");
}

TEST_F(JobLoopTest, FailingStartPageEndsTheJobAfterThatPage) {
    g_recorder.nStartPageResult = 4;
    EXPECT_EQ(Run(2), 0);
    // A failed StartPage skips WritePageData but not EndPage, and page 2 is never started. EndJob
    // still runs.
    EXPECT_EQ(g_recorder.calls, (std::vector<std::string>{"StartJob", "StartPage 1", "EndPage", "EndJob"}));
    EXPECT_EQ(err, "ERROR: Initializing the printer for new page failed.\nINFO: The printer is ready to print.\n");
}

TEST_F(JobLoopTest, PageWithoutPixelsIsInvalid) {
    EXPECT_EQ(Run(2, 0), 0);
    // With height 0 in the settings, StartPage and WritePageData are left out, yet EndPage and
    // EndJob are still called.
    EXPECT_EQ(g_recorder.calls, (std::vector<std::string>{"StartJob", "EndPage", "EndJob"}));
    EXPECT_EQ(err, "Invalid Parameter(s).\nINFO: The printer is ready to print.\n");
}

}  // namespace

// Faults at random moments: SIGTERM anywhere in multi-page jobs with copies, with a printer that
// takes data at once and one that takes it slowly, and kvprintconf killed in the middle of its
// rewrite. Bounded in count and time.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include <thread>

#include "tests/support/filter_fixture.h"
#include "tests/support/stream_readback.h"
#include "filter/copy_file.h"

namespace {

using namespace testing_support;

constexpr const char* kUel = "\033%-12345X";

struct RandomCancelCase {
    const char* pszName;
    int nWidth, nHeight, nPages, nRuns;
    bool bNoise;              // pixels that compress badly: the printer connection fills up
    size_t nSlowReadBytes;    // a printer taking this many bytes every 10 ms; 0 reads at once
};

void PrintTo(const RandomCancelCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class RandomCancelTest : public ::testing::TestWithParam<RandomCancelCase> {};

// SIGTERM at random moments of a job with three uncollated copies. Every run ends in order
// (killed before the first page with nothing written, or a stream that ends with the trailer),
// and what went out, with the padding taken out, inflates to whole pages that are a prefix of
// the job's page order. No spool or copy file is left.
TEST_P(RandomCancelTest, EveryRunEndsInOrderWithWholePages) {
    const RandomCancelCase& c = GetParam();
    TempDir dir;
    const FilterModel model = MakeFilterModel(dir, c.nWidth, c.nHeight, "Copies=3\nKVMonoColor=Mono\n");
    std::string input;
    std::vector<Pixels> expected;  // the grey pages in the order the printer must get them
    for (int nPage = 0; nPage < c.nPages; ++nPage) {
        const Pixels rgb = c.bNoise ? MakePixels(c.nWidth, c.nHeight,
                                                 [nPage](int x, int y) { return uint32_t((x + 13 * nPage) * 2654435761u ^ y * 40503u); })
                                    : TextLikePixels(c.nWidth, c.nHeight, nPage);
        input += PpmPage(c.nWidth, c.nHeight, rgb);
        for (int nCopy = 0; nCopy < 3; ++nCopy) expected.push_back(ExpectedGrey(rgb));
    }
    const ProcessOptions slow{.nSlowReadBytes = c.nSlowReadBytes};
    // The moments are spread over the time a whole job takes here.
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult whole = RunFilter({"-pi", model.paperInf, "-rc", model.rc}, {.stdinData = input, .nSlowReadBytes = c.nSlowReadBytes});
    ASSERT_EQ(whole.nExitStatus, 0);
    const auto nJobMicroseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    std::mt19937 random(20261215);
    int nCancelled = 0, nKilled = 0, nCompleted = 0;
    for (int nRun = 0; nRun < c.nRuns; ++nRun) {
        TempDir tmp;
        ProcessOptions options = slow;
        options.env = {{"TMPDIR", tmp.path()}};
        RunningProcess filter(FilterBinary(), {"-pi", model.paperInf, "-rc", model.rc}, options);
        std::thread feeder([&filter, &input] {
            filter.Write(input);
            filter.CloseInput();
        });
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (nJobMicroseconds + 1)));
        filter.Signal(SIGTERM);
        feeder.join();
        const ProcessResult result = filter.Finish();
        SCOPED_TRACE("run " + std::to_string(nRun));
        if (result.nSignal == SIGTERM) {
            // Only before the first page: nothing may have been written.
            EXPECT_EQ(result.out, "");
            ++nKilled;
        } else {
            EXPECT_EQ(result.nExitStatus, 0) << result.err;
            ASSERT_GE(result.out.size(), 20u);
            EXPECT_EQ(result.out.compare(0, 9, kUel), 0);
            EXPECT_EQ(result.out.compare(result.out.size() - 10, 10, std::string(kUel) + "\n"), 0);
            const bool bCompleted = result.err.find("ready to print") != std::string::npos;
            bCompleted ? ++nCompleted : ++nCancelled;
            const PrinterStream stream = bCompleted ? SplitPrinterStream(result.out) : SplitCancelledStream(result.out);
            ASSERT_TRUE(stream.bValid) << stream.error;
            std::vector<RasterPage> pages;
            std::string error;
            ASSERT_TRUE(ReadPwgPages(stream.raster, &pages, &error)) << error;
            ASSERT_LE(pages.size(), expected.size());
            if (bCompleted) {
                EXPECT_EQ(pages.size(), expected.size());
            }
            for (size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(pages[i].pixels == expected[i]) << "page " << i + 1;
        }
        EXPECT_TRUE(LeftoverSpoolFiles(result).empty());
        EXPECT_EQ(FilesWithPrefix(tmp.path(), "0").size(), 0u) << "temporary copy file left";
    }
    std::printf("%d runs: %d cancelled in a page, %d before the first page, %d completed\n", c.nRuns, nCancelled, nKilled,
                nCompleted);
}

INSTANTIATE_TEST_SUITE_P(
    Printers, RandomCancelTest,
    ::testing::Values(RandomCancelCase{"FastPrinter", 600, 400, 12, 40, false, 0},
                      // 16 KiB every 10 ms: cancels land while writes to the printer are blocked.
                      RandomCancelCase{"SlowPrinter", 300, 200, 3, 12, true, 16384}),
    [](const ::testing::TestParamInfo<RandomCancelCase>& param) { return std::string(param.param.pszName); });

TEST(CreateTempFileTest, OwnerOnlyFileInTmpdirAndNoCutPath) {
    TempDir dir;
    setenv("TMPDIR", dir.path().c_str(), 1);
    char szPath[1024];
    const int nFd = CreateTempFile(szPath, sizeof(szPath));
    ASSERT_GE(nFd, 0);
    close(nFd);
    const std::string name = std::filesystem::path(szPath).filename();
    EXPECT_EQ(std::string(szPath), dir / name);
    EXPECT_EQ(name.size(), 13u);  // 8 + 5 hexadecimal digits
    EXPECT_EQ(FileMode(szPath), 0600);

    setenv("TMPDIR", (dir.path() + std::string(1100, 'x')).c_str(), 1);
    EXPECT_EQ(CreateTempFile(szPath, sizeof(szPath)), -1);
    setenv("TMPDIR", (dir / "missing").c_str(), 1);
    EXPECT_EQ(CreateTempFile(szPath, sizeof(szPath)), -1);
    unsetenv("TMPDIR");
}

TEST(KilledRewriteTest, RcFileIsAlwaysACompleteVersion) {
    const std::string model = "killtest" + std::to_string(getpid() % 10000);
    const std::string folder = std::string(KV_TEST_MODEL_PREFIX) + "/" + model + "/bin/inf";
    std::filesystem::create_directories(folder);
    const std::string rc = folder + "/kv" + model + "rc";
    WriteFile(folder + "/kv" + model + "func", "[SelectionItem]\nCopies={\"1~999\"}\n");
    WriteFile(rc, "[" + model + "]\nCopies=1\n");
    // The moments are spread over the time a whole rewrite takes here.
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult whole = RunProcess(KVPRINTCONF_TEST_BINARY, {"-copies", "1"}, {}, "kvprintconf_" + model);
    ASSERT_EQ(whole.nExitStatus, 0) << whole.err;
    WriteFile(rc, "[" + model + "]\nCopies=1\n");
    const auto nRunMicroseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    std::mt19937 random(7);
    int nKilledEarly = 0;
    for (int nRun = 0; nRun < 60; ++nRun) {
        const std::string copies = std::to_string(2 + nRun);
        const pid_t pid = fork();
        if (pid == 0) {
            execl(KVPRINTCONF_TEST_BINARY, ("kvprintconf_" + model).c_str(), "-copies", copies.c_str(), nullptr);
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (nRunMicroseconds * 5 / 4 + 1)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) ++nKilledEarly;
        const std::string content = ReadFile(rc);
        SCOPED_TRACE("run " + std::to_string(nRun) + ": " + content);
        // Either the version before this run (one line or the whole canonical file) or the new one.
        const bool bFirst = content == "[" + model + "]\nCopies=1\n";
        const bool bCanonical = content.compare(0, model.size() + 3, "[" + model + "]\n") == 0 &&
                                std::count(content.begin(), content.end(), '\n') == 23 &&
                                content.back() == '\n' && content.find("\nLanguage=us\n") != std::string::npos;
        EXPECT_TRUE(bFirst || bCanonical);
    }
    std::printf("60 rewrites: %d killed before they ended\n", nKilledEarly);
    std::filesystem::remove_all(std::string(KV_TEST_MODEL_PREFIX) + "/" + model);
}

}  // namespace

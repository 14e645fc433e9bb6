// The Printer Application's soak with printer faults (tests/tools/soak/, the program
// printer_app_soak) run with the tests' settings: 100 jobs within 150 s, a new seed each run.
// KV_SOAK_SEED=SEED replays a run's plan (the seed is printed first), KV_SOAK_JOBS and
// KV_SOAK_SECONDS change its length; bench/soak runs thousands of jobs. The soak's report and
// every failure come out as it runs.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr long kJobs = 100;
constexpr long kSeconds = 150;

long EnvNumber(const char* pszName, long nDefault) {
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr && *pszValue != '\0' ? std::strtol(pszValue, nullptr, 10) : nDefault;
}

// Runs the program with its output going where the test's goes; its exit status, or -1 when it
// did not start or did not exit.
int RunInTheForeground(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t nPid = -1;
    if (posix_spawn(&nPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int nStatus = 0;
    while (waitpid(nPid, &nStatus, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

TEST(PrinterAppSoak, JobsCancelsAndPrinterFaultsEndInOrderAndTheServerKeepsAnswering) {
    const unsigned long long nSeed = static_cast<unsigned long long>(EnvNumber("KV_SOAK_SEED", static_cast<long>(std::random_device{}() % 1000000)));
    const long nJobs = EnvNumber("KV_SOAK_JOBS", kJobs);
    const long nSeconds = EnvNumber("KV_SOAK_SECONDS", kSeconds);
    std::printf("[soak] seed %llu, %ld jobs, time limit %ld s (replay: KV_SOAK_SEED=%llu)\n", nSeed, nJobs, nSeconds, nSeed);
    const int nStatus = RunInTheForeground({SOAK_DRIVER, "--seed", std::to_string(nSeed), "--jobs", std::to_string(nJobs), "--seconds",
                                            std::to_string(nSeconds)});
    EXPECT_EQ(nStatus, 0) << "the soak failed (seed " << nSeed << "): its report and failures are above";
}

}  // namespace

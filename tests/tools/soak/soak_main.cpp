// printer_app_soak: the Printer Application's soak as a program of its own (soak.h says what it
// runs and checks). Exit status 0 when every check held, 1 when one failed, 2 on bad arguments.
//   printer_app_soak [--seed SEED] [--jobs JOBS] [--seconds SECONDS]
// SEED: the plan's seed (a new one each run unless given; printed first, to replay the run);
// JOBS: how many jobs (default 100); SECONDS: the run's time limit (default 150).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/tools/soak/soak.h"

namespace {

constexpr int kDefaultJobs = 100;
constexpr unsigned long long kDefaultSeconds = 150;
constexpr unsigned long long kMaxJobs = 1000000;
constexpr unsigned long long kMaxSeconds = 100000000;
constexpr size_t kFailuresListed = 30;

struct Settings {
    unsigned long long nSeed = 0;
    bool bSeedGiven = false;
    int nJobs = kDefaultJobs;
    unsigned long long nSeconds = kDefaultSeconds;
};

// A decimal number of digits only, within nMax; false otherwise.
bool ParseNumber(const char* pszText, unsigned long long nMax, unsigned long long* pValue) {
    if (pszText == nullptr || *pszText < '0' || *pszText > '9') return false;
    char* pszEnd = nullptr;
    errno = 0;
    const unsigned long long nValue = std::strtoull(pszText, &pszEnd, 10);
    if (errno != 0 || *pszEnd != '\0' || nValue > nMax) return false;
    *pValue = nValue;
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: printer_app_soak [--seed SEED] [--jobs 1..%llu] [--seconds 1..%llu]\n", kMaxJobs, kMaxSeconds);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; i += 2) {
        const char* pszValue = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long long nValue = 0;
        if (std::strcmp(argv[i], "--seed") == 0 && ParseNumber(pszValue, ~0ULL, &nValue)) {
            settings.nSeed = nValue;
            settings.bSeedGiven = true;
        } else if (std::strcmp(argv[i], "--jobs") == 0 && ParseNumber(pszValue, kMaxJobs, &nValue) && nValue > 0) {
            settings.nJobs = static_cast<int>(nValue);
        } else if (std::strcmp(argv[i], "--seconds") == 0 && ParseNumber(pszValue, kMaxSeconds, &nValue) && nValue > 0) {
            settings.nSeconds = nValue;
        } else {
            return Usage();
        }
    }
    if (!settings.bSeedGiven) settings.nSeed = std::random_device{}() % 1000000;
    std::printf("[soak] seed %llu, %d jobs, time limit %llu s (replay: --seed %llu)\n", settings.nSeed, settings.nJobs, settings.nSeconds,
                settings.nSeed);
    std::fflush(stdout);

    soak::Soak soak(settings.nSeed, settings.nJobs, static_cast<double>(settings.nSeconds));
    const bool bSetUp = soak.SetUp();
    if (bSetUp) {
        soak.Run();
        soak.CheckAfterRun();
        soak.CheckStreams();
        soak.Report();
    }
    const std::vector<std::string> failures = soak.Failures();
    if (bSetUp && failures.empty()) {
        std::filesystem::remove_all(soak.KeepEvidence());
        std::printf("[soak] passed (seed %llu)\n", settings.nSeed);
        return 0;
    }
    std::printf("[soak] work folder kept: %s\n", soak.KeepEvidence().c_str());
    std::printf("[soak] FAILED: %s%zu failures (seed %llu):\n", bSetUp ? "" : "the set-up failed; ", failures.size(), settings.nSeed);
    for (size_t i = 0; i < failures.size() && i < kFailuresListed; ++i) std::printf("  %s\n", failures[i].c_str());
    std::fflush(stdout);
    return 1;
}

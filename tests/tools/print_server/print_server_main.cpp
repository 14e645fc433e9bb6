// print_server_bench: the print server benchmark as a program (print_server.h says what it runs,
// measures and checks). Exit status 0 when every check held, 1 when one failed, 2 on bad
// arguments.
//   print_server_bench [--short] [--seed N] [--printers N] [--clients N] [--jobs N] [--in-flight N]
//       [--cancel-percent N] [--slow-percent N] [--dead N] [--slow-rate BYTES:MS] [--monitor-rate N]
//       [--mix default|ready] [--server-cores LIST] [--load-cores LIST] [--server-env NAME=VALUE]...
//       [--seconds N] [--drain N] [--after N] [--stack-samples N] [--stack-after-ms N]
//       [--stack-folder DIR] [--keep]
// --short: 8 printers, 6 clients, 60 jobs, 30 in flight, 5 s idle after (later options override).
// LIST: CPUs as taskset takes them ("0-3", "4-7,12"). The bench itself runs on --load-cores.
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/tools/print_server/print_server.h"

namespace {

// Caps the printed list alone: with 45 failures the FAILED line still says 45, and 30 of them
// follow.
constexpr size_t kFailuresListed = 30;

// A decimal number of digits only, within [nMin, nMax]; false otherwise.
bool ParseNumber(const char* pszText, unsigned long long nMin, unsigned long long nMax, unsigned long long* pValue) {
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge value, so the
    // first character must already be a digit. Null and empty text end here too.
    if (pszText == nullptr || *pszText < '0' || *pszText > '9') return false;
    char* pszEnd = nullptr;
    errno = 0;
    const unsigned long long nValue = std::strtoull(pszText, &pszEnd, 10);
    // errno is cleared beforehand because strtoull sets it on overflow but does not reset it on
    // success. The end pointer must reach the terminator, so "12x" fails. *pValue is left alone
    // unless the range check passes as well.
    if (errno != 0 || *pszEnd != '\0' || nValue < nMin || nValue > nMax) return false;
    *pValue = nValue;
    return true;
}

// "0-3,8": CPUs below CPU_SETSIZE, each range ascending; false otherwise.
bool ParseCpuList(const std::string& text, cpu_set_t* pSet) {
    // The set is filled while the text is read, so after a false return it may hold part of the
    // list: "1,x" leaves CPU 1 in it.
    CPU_ZERO(pSet);
    size_t nAt = 0;
    while (nAt < text.size()) {
        size_t nEnd = text.find(',', nAt);
        if (nEnd == std::string::npos) nEnd = text.size();
        const std::string item = text.substr(nAt, nEnd - nAt);
        const size_t nDash = item.find('-');
        unsigned long long nFirst = 0, nLast = 0;
        // Without a dash nDash is npos and substr takes the whole item, which then counts as a
        // range of one CPU. An empty item, as in "1,,2", fails in ParseNumber.
        if (!ParseNumber(item.substr(0, nDash).c_str(), 0, CPU_SETSIZE - 1, &nFirst)) return false;
        nLast = nFirst;
        // The first CPU is the lower bound for the second, so "3-0" is refused, and "2-" fails on
        // its empty end.
        if (nDash != std::string::npos && (!ParseNumber(item.substr(nDash + 1).c_str(), nFirst, CPU_SETSIZE - 1, &nLast))) return false;
        for (unsigned long long n = nFirst; n <= nLast; ++n) CPU_SET(static_cast<int>(n), pSet);
        // For the last item nEnd is the text's size, which puts nAt past the end and stops the
        // loop.
        nAt = nEnd + 1;
        if (nEnd + 1 == text.size()) return false;  // a trailing comma
    }
    return !text.empty();
}

// Checks BYTES:MS, as in "4096:100", and drops the numbers, since the caller keeps the text
// itself. Both parts must be at least 1; BYTES may go up to 1073741824 and MS up to 60000.
bool ParseSlowRate(const std::string& text) {
    const size_t nColon = text.find(':');
    unsigned long long nValue = 0;
    return nColon != std::string::npos && ParseNumber(text.substr(0, nColon).c_str(), 1, 1 << 30, &nValue) &&
           ParseNumber(text.substr(nColon + 1).c_str(), 1, 60000, &nValue);
}

// NAME=VALUE, NAME of capitals, digits and underscores.
bool ParseEnv(const std::string& text, std::map<std::string, std::string>* pEnv) {
    // The first equals sign splits the text, so "A=b=c" sets A to "b=c" and "A=" gives it an empty
    // value. A repeated name replaces the earlier value.
    const size_t nEquals = text.find('=');
    if (nEquals == 0 || nEquals == std::string::npos) return false;
    const std::string name = text.substr(0, nEquals);
    for (char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    (*pEnv)[name] = text.substr(nEquals + 1);
    return true;
}

// Overwrites these seven fields whatever they held, so main must call it before it reads the other
// options.
void ShortForm(print_server::Settings* pSettings) {
    pSettings->nPrinters = 8;
    pSettings->nClients = 6;
    pSettings->nJobs = 60;
    pSettings->nInFlight = 30;
    pSettings->dSeconds = 60;
    pSettings->dDrainSeconds = 40;
    pSettings->dAfterSeconds = 5;
}

// Returns the status for bad arguments, so that main can print the usage and leave in one
// statement.
int Usage() {
    std::fprintf(stderr,
                 "usage: print_server_bench [--short] [--seed N] [--printers N] [--clients N] [--jobs N] [--in-flight N]\n"
                 "       [--cancel-percent N] [--slow-percent N] [--dead N] [--slow-rate BYTES:MS] [--monitor-rate N]\n"
                 "       [--mix default|ready] [--server-cores LIST] [--load-cores LIST] [--server-env NAME=VALUE]...\n"
                 "       [--seconds N] [--drain N] [--after N] [--stack-samples N] [--stack-after-ms N] [--stack-folder DIR] [--keep]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    print_server::Settings settings;
    bool bSeedGiven = false;
    // A pass of its own for --short, so that its values go in first and an explicit option wins on
    // either side of it: "--jobs 10 --short" still runs 10 jobs.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0) ShortForm(&settings);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--short") continue;
        if (name == "--keep") {
            settings.bKeepWork = true;
            continue;
        }
        // From here on the option needs a value; ++i steps over it so that the next round starts
        // at an option name.
        if (i + 1 >= argc) return Usage();
        const char* pszValue = argv[++i];
        unsigned long long n = 0;
        // Scratch for checking the two CPU lists; the settings keep the text.
        cpu_set_t cpus;
        const auto number = [&](unsigned long long nMin, unsigned long long nMax) { return ParseNumber(pszValue, nMin, nMax, &n); };
        // The name is tested before the value in each condition, so the value is parsed with the
        // range of the matching option. A known name with a bad value falls through to Usage, as
        // an unknown name does.
        if (name == "--seed" && number(0, ~0ULL)) settings.nSeed = n, bSeedGiven = true;
        else if (name == "--printers" && number(1, 500)) settings.nPrinters = static_cast<int>(n);
        else if (name == "--clients" && number(1, 500)) settings.nClients = static_cast<int>(n);
        else if (name == "--jobs" && number(1, 1000000)) settings.nJobs = static_cast<int>(n);
        else if (name == "--in-flight" && number(1, 100000)) settings.nInFlight = static_cast<int>(n);
        else if (name == "--cancel-percent" && number(0, 100)) settings.nCancelPercent = static_cast<int>(n);
        else if (name == "--slow-percent" && number(0, 100)) settings.nSlowPercent = static_cast<int>(n);
        else if (name == "--dead" && number(0, 500)) settings.nDead = static_cast<int>(n);
        else if (name == "--slow-rate" && ParseSlowRate(pszValue)) settings.slowRate = pszValue;
        else if (name == "--monitor-rate" && number(1, 1000)) settings.dMonitorPerSecond = static_cast<double>(n);
        else if (name == "--mix" && (std::strcmp(pszValue, "default") == 0 || std::strcmp(pszValue, "ready") == 0))
            settings.mix = std::strcmp(pszValue, "ready") == 0 ? print_server::Mix::kReady : print_server::Mix::kDefault;
        else if (name == "--server-cores" && ParseCpuList(pszValue, &cpus)) settings.serverCores = pszValue;
        else if (name == "--load-cores" && ParseCpuList(pszValue, &cpus)) settings.loadCores = pszValue;
        else if (name == "--server-env" && ParseEnv(pszValue, &settings.serverEnv)) continue;
        else if (name == "--seconds" && number(1, 10000000)) settings.dSeconds = static_cast<double>(n);
        else if (name == "--drain" && number(1, 10000000)) settings.dDrainSeconds = static_cast<double>(n);
        else if (name == "--after" && number(0, 100000)) settings.dAfterSeconds = static_cast<double>(n);
        else if (name == "--stack-samples" && number(0, 1000)) settings.nStackSamples = static_cast<int>(n);
        else if (name == "--stack-after-ms" && number(1, 100000)) settings.dStackAfterMs = static_cast<double>(n);
        else if (name == "--stack-folder" && *pszValue != '\0') settings.stackFolder = pszValue;
        else return Usage();
    }
    // Compared after the loop because the two options may come in either order. With 8 printers, 7
    // dead are accepted and 8 are refused.
    if (settings.nDead >= settings.nPrinters) return Usage();
    if (settings.nStackSamples > 0 && settings.stackFolder.empty()) settings.bKeepWork = true;  // they are in it
    // The flag is needed because 0 is a valid seed. A drawn seed lies between 0 and 999999.
    if (!bSeedGiven) settings.nSeed = std::random_device{}() % 1000000;
    // The bench's own threads and the emulators it starts run on the load's CPUs.
    cpu_set_t loadCpus;
    // Pid 0 means the calling thread. On Linux, threads and processes created later inherit its
    // CPU mask, so this must come before the Bench can start any.
    if (!settings.loadCores.empty() && (!ParseCpuList(settings.loadCores, &loadCpus) || sched_setaffinity(0, sizeof(loadCpus), &loadCpus) != 0)) {
        std::fprintf(stderr, "print_server_bench: cannot run on CPUs %s: %s\n", settings.loadCores.c_str(), std::strerror(errno));
        return 2;
    }
    // Printed and flushed before the set-up, so that the seed is on record even if the run hangs
    // or dies.
    std::printf("[bench] seed %llu (replay: --seed %llu)\n", settings.nSeed, settings.nSeed);
    std::fflush(stdout);

    print_server::Bench bench(settings);
    const bool bSetUp = bench.SetUp();
    if (bSetUp) {
        bench.Run();
        bench.CheckAfterRun();
        bench.CheckStreams();
        bench.Report();
    }
    // Fetched after the steps above, so that a failure recorded by any of them counts, and also
    // after a failed set-up, when those steps were skipped.
    const std::vector<std::string> failures = bench.Failures();
    const std::string work = bench.WorkFolder();
    // A failed set-up fails the run even if the list is empty, hence both tests. This is the one
    // branch that may delete the work folder; a failing run keeps it with or without --keep.
    if (bSetUp && failures.empty()) {
        if (settings.bKeepWork) std::printf("[bench] work folder kept: %s\n", work.c_str());
        else std::filesystem::remove_all(work);
        std::printf("[bench] passed (seed %llu)\n", settings.nSeed);
        return 0;
    }
    std::printf("[bench] work folder kept: %s\n", work.c_str());
    std::printf("[bench] FAILED: %s%zu failures (seed %llu):\n", bSetUp ? "" : "the set-up failed; ", failures.size(), settings.nSeed);
    for (size_t i = 0; i < failures.size() && i < kFailuresListed; ++i) std::printf("  %s\n", failures[i].c_str());
    std::fflush(stdout);
    return 1;
}
